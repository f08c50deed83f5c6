/*
 * Builds XML output by letting values write themselves into a shared XMLBuffer. An Element numbers
 * each value it takes in and keeps it in a set sorted by that number, so output follows the order
 * of first adding. Writing then recurses: the element calls its attributes and children with the
 * same buffer, whose current depth tells tab how far to indent.
 */
#include "xml/XmlOut.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iomanip>

#include "xml/XmlDom.h"

namespace hx {
namespace xml {

namespace {

// Numbers given to values as they are first added to an element.
std::atomic<std::int32_t> g_nextNumber{1};

// Gives value its number unless it has one already.
void Number4Order(XmlOut& value) {
    if (value.mNumber == 0) value.mNumber = g_nextNumber.fetch_add(1, std::memory_order_relaxed);
}

// A line break, flushed.
void EndLine(XMLBuffer& buffer) { buffer.Stream() << '\n' << std::flush; }

}  // namespace

// Depth and SetDepth use the last entry, so the list must never be empty.
XMLBuffer::XMLBuffer() : mDepths(1, 0.0f), mStream(std::ios::in | std::ios::out) {}

XMLBuffer::~XMLBuffer() {}

bool XmlOut::Order4Number::operator()(const smart_ptr::Ptr<XmlOut>& a, const smart_ptr::Ptr<XmlOut>& b) const {
    const std::int32_t left = a ? a->mNumber : 0;
    const std::int32_t right = b ? b->mNumber : 0;
    if (left != right) return left < right;
    // The address breaks ties, so the set does not drop distinct values with equal numbers as
    // duplicates.
    return a.get() < b.get();
}

XMLBuffer& tab(XMLBuffer& buffer) {
    const float width = 4.0f * buffer.Depth();
    // A fractional width rounds up: depth 0.3 gives 1.2, hence two spaces.
    for (int written = 0; written < width; ++written) buffer.Stream() << ' ';
    return buffer;
}

void MakeStringXMLConform(std::ostream& os, std::string_view text) { os << IVlmDomXMLParser::EncodeXMLQuoting(text); }

XMLBuffer& DateAndTime::operator<<(XMLBuffer& buffer) {
    const std::time_t time = mTime;
    std::tm local;
    if (!localtime_r(&time, &local)) return buffer;
    std::ostream& os = buffer.Stream();
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "2024-01". setw holds for one
    // output only and is repeated.
    os << (local.tm_year + 1900) << std::setfill('0') << '-' << std::setw(2) << (local.tm_mon + 1) << '-'
       << std::setw(2) << local.tm_mday << 'T' << std::setw(2) << local.tm_hour << ':' << std::setw(2) << local.tm_min
       << ':' << std::setw(2) << local.tm_sec;
    return buffer;
}

XMLBuffer& String::operator<<(XMLBuffer& buffer) {
    MakeStringXMLConform(buffer.Stream(), mText);
    return buffer;
}

XMLBuffer& Path::operator<<(XMLBuffer& buffer) {
    std::string path = mPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    MakeStringXMLConform(buffer.Stream(), path);
    return buffer;
}

XMLBuffer& Number::operator<<(XMLBuffer& buffer) {
    buffer.Stream() << mValue;
    return buffer;
}

XMLBuffer& Attribute::operator<<(XMLBuffer& buffer) {
    buffer.Stream() << ' ' << mName << "=\"";
    // Without a value the attribute still appears, as name="".
    if (mValue) *mValue << buffer;
    buffer.Stream() << '"';
    return buffer;
}

void Element::AddChild(const smart_ptr::Ptr<XmlOut>& child) {
    if (!child) return;
    // The number is the set's sort key, so it must be fixed before the insert. Adding the same
    // child again changes nothing.
    Number4Order(*child);
    mChildren.insert(child);
}

void Element::AddAttribute(const smart_ptr::Ptr<XmlOut>& attribute) {
    if (!attribute) return;
    Number4Order(*attribute);
    mAttributes.insert(attribute);
}

XMLBuffer& Element::operator<<(XMLBuffer& buffer) {
    std::ostream& os = tab(buffer).Stream();
    os << '<' << mName;
    for (const smart_ptr::Ptr<XmlOut>& attribute : mAttributes) {
        os << ' ';
        *attribute << buffer;
    }
    if (mChildren.empty() && mTexts.empty()) {
        os << "/>";
        return buffer;
    }
    os << '>';
    EndLine(buffer);
    // Nested elements read this depth from the buffer; it is lowered again before the closing tag.
    buffer.SetDepth(buffer.Depth() + 1.0f);
    for (const smart_ptr::Ptr<XmlOut>& child : mChildren) {
        *child << tab(buffer);
        EndLine(buffer);
    }
    // Texts follow all children, whatever the order of the Add calls.
    for (const std::string& line : mTexts) {
        tab(buffer).Stream() << line;
        EndLine(buffer);
    }
    buffer.SetDepth(buffer.Depth() - 1.0f);
    tab(buffer).Stream() << "</" << mName << '>';
    EndLine(buffer);
    return buffer;
}

}  // namespace xml
}  // namespace hx
