/*
 * Passes the message on to XmlException and reports the exception's name as borrowed text.
 */
#include "xml/xpath/TreeXPathException.h"

namespace xtree {

TreeXPathException::TreeXPathException(const BString& description) : XmlException(description) {}

BString TreeXPathException::getException() const {
    return BString("TreeXPathException", BString::create_borrow);
}

}  // namespace xtree
