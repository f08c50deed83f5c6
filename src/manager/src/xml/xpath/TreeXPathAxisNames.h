#pragma once
// The twelve axis names of location steps, in the order in which a step's
// axis is compared. Borrowed strings: they carry no count, so every thread
// may copy and compare them at any time.

#include "xml/xpath/BString.h"

namespace xtree {

extern const BString g_axisChild;
extern const BString g_axisDescendant;
extern const BString g_axisParent;
extern const BString g_axisAncestor;
extern const BString g_axisFollowingSibling;
extern const BString g_axisPrecedingSibling;
extern const BString g_axisFollowing;
extern const BString g_axisPreceding;
extern const BString g_axisDescendantOrSelf;
extern const BString g_axisAncestorOrSelf;
extern const BString g_axisSelf;
extern const BString g_axisAttribute;

}  // namespace xtree
