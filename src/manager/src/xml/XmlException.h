#pragma once
// Exceptions of the XML layer. They never leave it: the path-addressed node
// access turns them into thrown texts and the DOM interfaces log those.
// Each carries its description as a shared string.

#include "xml/xpath/BString.h"

namespace xtree {

// Base of the XML layer's exceptions: a description text.
class Exception {
public:
    explicit Exception(const BString& description);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    virtual ~Exception();

    // The class name: "Exception".
    virtual BString getException() const;
    // A copy of the description.
    virtual BString getDescription() const;

protected:
    BString mDescription;
};

// An error of the XML layer.
class XmlException : public Exception {
public:
    explicit XmlException(const BString& description);
    // "XmlException".
    BString getException() const override;
};

}  // namespace xtree
