/*
 * Implements the two exception types of the XML layer, which share the stored description and
 * differ in the class name they report.
 */
#include "xml/XmlException.h"

namespace xtree {

Exception::Exception(const BString& description) : mDescription(description.makeUnique()) {}

Exception::Exception(const Exception& other) = default;

Exception& Exception::operator=(const Exception& other) = default;

Exception::~Exception() = default;

// The name is a literal that lives as long as the program, so it can be borrowed.
BString Exception::getException() const { return BString("Exception", BString::create_borrow); }

BString Exception::getDescription() const { return mDescription; }

XmlException::XmlException(const BString& description) : Exception(description) {}

BString XmlException::getException() const { return BString("XmlException", BString::create_borrow); }

}  // namespace xtree
