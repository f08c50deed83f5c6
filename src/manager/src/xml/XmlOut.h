#pragma once
// XML written directly as text, without a document: a text buffer with an
// indentation depth, and small reference-counted output values (elements,
// attributes, strings, paths, numbers, date and time) that write themselves
// into it. Values are quoted with the document interfaces' EncodeXMLQuoting.
//
//     hx::xml::XMLBuffer buffer;
//     hx::xml::DateAndTime(start) << buffer;
//     std::string text = buffer.Text();

#include <cstdint>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "smart_ptr.h"

namespace hx {
namespace xml {

// The text being written and its indentation: a list of depths whose last
// entry is the current one (one entry 0 at first), and the stream that
// receives the text.
class XMLBuffer {
public:
    XMLBuffer();
    virtual ~XMLBuffer();

    std::stringstream& Stream() { return mStream; }
    // The text written so far.
    std::string Text() const { return mStream.str(); }
    // The current depth, in levels of four spaces.
    float Depth() const { return mDepths.back(); }
    void SetDepth(float depth) { mDepths.back() = depth; }

private:
    std::vector<float> mDepths;
    std::stringstream mStream;
};

// Base of the output values.
class XmlOut : public smart_ptr::Obj {
public:
    // Orders values by the order in which they were first added to an element.
    struct Order4Number {
        bool operator()(const smart_ptr::Ptr<XmlOut>& a, const smart_ptr::Ptr<XmlOut>& b) const;
    };

    XmlOut() : mNumber(0) {}
    ~XmlOut() override {}

    // Writes the value into buffer's stream; returns buffer so writes chain.
    virtual XMLBuffer& operator<<(XMLBuffer& buffer) = 0;

    // The value's place in the order of values added to elements; 0 until
    // it is first added, then kept.
    std::int32_t mNumber;
};

// Four spaces per level of buffer's current depth; returns buffer.
XMLBuffer& tab(XMLBuffer& buffer);

// Writes text quoted by IVlmDomXMLParser::EncodeXMLQuoting into os.
void MakeStringXMLConform(std::ostream& os, std::string_view text);

// A local date and time "year-mm-ddThh:mm:ss", the year without padding;
// nothing when the time cannot be converted.
class DateAndTime : public XmlOut {
public:
    // time: seconds since 1970.
    explicit DateAndTime(std::int32_t time) : mTime(time) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) override;

    std::int32_t mTime;
};

// A text, quoted.
class String : public XmlOut {
public:
    explicit String(const std::string& text) : mText(text) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) override;

    std::string mText;
};

// A file path with every backslash turned into "/", quoted.
class Path : public XmlOut {
public:
    explicit Path(const std::string& path) : mPath(path) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) override;

    std::string mPath;
};

// A number in decimal.
class Number : public XmlOut {
public:
    explicit Number(std::int32_t number) : mValue(number) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) override;

    std::int32_t mValue;
};

// ' name="value"', the value written by itself.
class Attribute : public XmlOut {
public:
    Attribute(const std::string& name, const smart_ptr::Ptr<XmlOut>& value) : mName(name), mValue(value) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) override;

    std::string mName;
    smart_ptr::Ptr<XmlOut> mValue;
};

// An element: its attributes, then its children and its text lines (not
// quoted), one level deeper, each on a line of its own; "<name/>" when it
// has no children and no text lines.
class Element : public XmlOut {
public:
    typedef std::set<smart_ptr::Ptr<XmlOut>, Order4Number> Values;

    explicit Element(const std::string& name) : mName(name) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) override;

    void AddChild(const smart_ptr::Ptr<XmlOut>& child);
    void AddAttribute(const smart_ptr::Ptr<XmlOut>& attribute);
    void AddText(const std::string& line) { mTexts.push_back(line); }

    std::string mName;
    Values mChildren;
    Values mAttributes;
    std::vector<std::string> mTexts;
};

}  // namespace xml
}  // namespace hx
