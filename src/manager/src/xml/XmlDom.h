#pragma once
// The document interfaces through which everything outside the XML layer
// reads, changes and writes XML documents. A parser makes documents (empty,
// from a file, from a text, as a copy); a node object stands for one record
// of a document and reads and writes values, nodes and node lists at XPath
// location paths evaluated from that record. Every node object of one
// document shares the document, which lives as long as one of them.
//
// Texts in a document keep their entity and character references as
// written. Set stores a value quoted once by EncodeXMLQuoting, Get decodes
// what it finds once by DecodeXMLQuoting, so any value set comes back byte
// for byte. The XML messages and other direct writers of XML use the same
// two functions.
//
// These interfaces are the exception boundary of the XML layer: an
// operation that evaluates a path or writes a document catches whatever
// the layer throws, writes one error entry to the log and returns its plain
// failure result. Nothing escapes to the caller.
//
// A document and its node objects are used by one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "smart_ptr.h"

namespace hx {
namespace xml {

class IVlmDomXMLNode;

// Node objects in the order a path found their records.
typedef std::vector<smart_ptr::Ptr<IVlmDomXMLNode>> DomNodeList;

// Maker of documents. Every document is parsed with growth increment 4,
// owning its tree, under the option mask xtree::opt_default (0xE03F).
class IVlmDomXMLParser : public smart_ptr::Obj {
public:
    ~IVlmDomXMLParser() override {}

    // A new document "<?xml ...?><rootName/>"; rootName none gives "root".
    virtual smart_ptr::Ptr<IVlmDomXMLNode> GetXMLFromScratch(const char* rootName) = 0;
    // A new document from the content of the file at path (embedded files
    // first, then the disk); none when path is none or the file is missing,
    // cannot be read to its end or is empty.
    virtual smart_ptr::Ptr<IVlmDomXMLNode> GetXMLFromFile(const char* path) = 0;
    // A new document from a copy of text. Malformed text gives the partial
    // tree the parser built; none only when text is none or memory runs out.
    virtual smart_ptr::Ptr<IVlmDomXMLNode> GetXMLFromString(const char* text) = 0;
    // A new document whose element is a copy of node's element (name,
    // attributes, children); "<root/>" when node is no usable element.
    virtual smart_ptr::Ptr<IVlmDomXMLNode> CloneXML(const smart_ptr::Ptr<IVlmDomXMLNode>& node) = 0;

    // text quoted for XML: bytes 0x01 to 0x1F as "&#x%02x;", the five
    // markup characters as &quot; &amp; &apos; &lt; &gt;, every other byte
    // (UTF-8 sequences included) as itself. Empty for none.
    static std::string EncodeXMLQuoting(const char* text);
    static std::string EncodeXMLQuoting(std::string_view text);
    // text with its references decoded exactly once: the five named
    // entities and decimal or hexadecimal character references, which give
    // the UTF-8 form of their code point. A reference to 0, to a surrogate
    // or above 0x10FFFF, a malformed one and any other "&" stay as written.
    // Empty for none.
    static std::string DecodeXMLQuoting(const char* text);
    static std::string DecodeXMLQuoting(std::string_view text);
};

// A new parser.
smart_ptr::Ptr<IVlmDomXMLParser> GetDomXmlParser();

// One record of a document. Paths are XPath location paths beginning with
// "/", evaluated from this record; an attribute is read or written by an
// attribute step ("/settings/@version"). A node object whose document or
// record is missing is not usable: its operations return their failure
// result at once, without a log entry.
class IVlmDomXMLNode : public smart_ptr::Obj {
public:
    ~IVlmDomXMLNode() override {}

    // The parser that made the document.
    virtual smart_ptr::Ptr<IVlmDomXMLParser> GetParser() = 0;
    // A node object over the document record; none when there is none.
    virtual smart_ptr::Ptr<IVlmDomXMLNode> GetRootNode() = 0;
    // The number of node objects GetNodes gives for path.
    virtual std::int32_t GetElementCount(const char* path) = 0;
    // The decoded value at path: the text of the first node found (empty for
    // an element without text or an empty attribute), or the decoded
    // defaultValue when path finds nothing or fails.
    virtual std::string Get(const char* path, const char* defaultValue) = 0;
    // A node object over the first record path finds; none when it finds
    // none or fails.
    virtual smart_ptr::Ptr<IVlmDomXMLNode> GetNode(const char* path) = 0;
    // One node object per record path finds, in document order; empty when
    // it finds none or fails.
    virtual DomNodeList GetNodes(const char* path) = 0;
    // Stores value quoted at path, creating the elements the path names;
    // false only when the path fails.
    virtual bool Set(const char* path, const char* value) = 0;
    // Makes the element at path a copy of the source element: the source's
    // valued attributes and copies of its children replace the target's,
    // and it takes the source's name when that is not empty. The source may
    // lie inside the target or hold it. False unless both are elements.
    virtual bool SetNode(const char* path, const smart_ptr::Ptr<IVlmDomXMLNode>& source) = 0;
    // Appends a deep copy of the source element as the last child of the
    // element at path. False unless both are elements.
    virtual bool AddNode(const char* path, const smart_ptr::Ptr<IVlmDomXMLNode>& source) = 0;
    // Makes this record the first child of its parent; false when the
    // parent does not hold it.
    virtual bool MoveNodeToTop() = 0;
    // This node written as text, after the XML declaration when declaration
    // is set, with line breaks and tab indentation when breaks is set.
    virtual std::string XMLToString(bool declaration, bool breaks) = 0;
    // Writes this node with the declaration into a new file (mode 0600)
    // beside path, then renames it over path, so path keeps its old content
    // whenever the write fails. True when written.
    virtual bool XMLToFile(const char* path, bool breaks) = 0;

    // The bytes of the base64 value at path (none: no bytes).
    virtual std::vector<unsigned char> GetBinary(const char* path);
    // The value at path as a decimal number (leading whitespace, a sign,
    // the leading digits; 0 without digits, clamped to 32 bits), or
    // defaultValue when the value is missing or empty.
    virtual std::int32_t GetLong(const char* path, std::int32_t defaultValue);
    // Stores length bytes as base64 at path.
    virtual bool SetBinary(const char* path, const void* bytes, long length);
    // Stores value in decimal at path.
    virtual bool SetLong(const char* path, std::int32_t value);
};

}  // namespace xml
}  // namespace hx
