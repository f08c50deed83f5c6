#pragma once
// The one exception of the XPath engine: every parse, evaluation and
// conversion error, carrying the message text.

#include "xml/XmlException.h"

namespace xtree {

class TreeXPathException : public XmlException {
public:
    explicit TreeXPathException(const BString& description);
    // "TreeXPathException".
    BString getException() const override;
};

}  // namespace xtree
