#pragma once
// The two tokenizers of the XPath engine, built once and shared read-only
// (their texts are borrowed, so any thread may use them).

#include "xml/xpath/StringTokenizer.h"

namespace xtree {

// Location paths and steps: quoted text stays whole, brackets nest.
const StringTokenizer& priv_pathTokenizer();
// Predicates: as paths, and parentheses nest as well.
const StringTokenizer& priv_predicateTokenizer();

}  // namespace xtree
