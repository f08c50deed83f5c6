#pragma once
// The document interfaces over the record tree: the parser makes document
// holders (CVlmTreeXml) and node objects over their records; the node
// objects hand paths to the path-addressed access (CTreeXMLNode) and write
// with the tree writer.

#include <functional>

#include "xml/XmlDom.h"
#include "xml/XmlNode.h"
#include "xml/XmlParser.h"

namespace hx {
namespace xml {

// Makes documents over the record tree; holds no state.
class CVlmDomXMLParser_Tree : public IVlmDomXMLParser {
public:
    smart_ptr::Ptr<IVlmDomXMLNode> GetXMLFromScratch(const char* rootName) override;
    smart_ptr::Ptr<IVlmDomXMLNode> GetXMLFromFile(const char* path) override;
    smart_ptr::Ptr<IVlmDomXMLNode> GetXMLFromString(const char* text) override;
    smart_ptr::Ptr<IVlmDomXMLNode> CloneXML(const smart_ptr::Ptr<IVlmDomXMLNode>& node) override;

private:
    // A node object over the document record of a new holder that loaded
    // buffer (malloc'ed, zero-terminated, taken over); none when the holder
    // cannot be made.
    smart_ptr::Ptr<IVlmDomXMLNode> Load(char* buffer);
};

// One record of a document, with the parser that made the document and the
// holder it shares with the other node objects of that document.
class CVlmDomXMLNode_Tree : public IVlmDomXMLNode {
public:
    CVlmDomXMLNode_Tree(const smart_ptr::Ptr<CVlmDomXMLParser_Tree>& parser, const smart_ptr::Ptr<CVlmTreeXml>& tree,
                        xtree::t_xml_node_struct* record);
    ~CVlmDomXMLNode_Tree() override;

    smart_ptr::Ptr<IVlmDomXMLParser> GetParser() override;
    smart_ptr::Ptr<IVlmDomXMLNode> GetRootNode() override;
    std::int32_t GetElementCount(const char* path) override;
    std::string Get(const char* path, const char* defaultValue) override;
    smart_ptr::Ptr<IVlmDomXMLNode> GetNode(const char* path) override;
    DomNodeList GetNodes(const char* path) override;
    bool Set(const char* path, const char* value) override;
    bool SetNode(const char* path, const smart_ptr::Ptr<IVlmDomXMLNode>& source) override;
    bool AddNode(const char* path, const smart_ptr::Ptr<IVlmDomXMLNode>& source) override;
    bool MoveNodeToTop() override;
    std::string XMLToString(bool declaration, bool breaks) override;
    bool XMLToFile(const char* path, bool breaks) override;

    // The record this object stands for.
    xtree::t_xml_node_struct* GetRecord() const { return mRecord; }

private:
    // The holder and its document record exist, the document is not
    // kind_null, and this object has a record.
    bool IsUsable() const;
    // A node object over record of the same document.
    smart_ptr::Ptr<IVlmDomXMLNode> NodeFor(xtree::t_xml_node_struct* record) const;
    // The record of source when it is a usable node object of this kind.
    static xtree::t_xml_node_struct* SourceRecord(const smart_ptr::Ptr<IVlmDomXMLNode>& source);
    // Applies change to the element path finds and the element of source,
    // inside the error boundary at line; false unless both are elements.
    bool ChangeElement(int line, const char* path, const smart_ptr::Ptr<IVlmDomXMLNode>& source,
                       void (*change)(xtree::t_xml_node_struct* target, const xtree::t_xml_node_struct* source));

    smart_ptr::Ptr<CVlmDomXMLParser_Tree> mParser;
    smart_ptr::Ptr<CVlmTreeXml> mTree;
    xtree::t_xml_node_struct* mRecord;
};

// The error boundary of the document interfaces: runs body and returns true,
// or, when body throws, writes one error entry whose source is this file at
// line and returns false. The entry says what was thrown:
//   xtree::BString         xtree::BString Exception/Error="<text>"
//   xtree::XmlException    xtree::XmlException Exception/Error="XmlException"
//   anything else          xtree::Exception GPF caught!
bool RunInXmlBoundary(int line, const std::function<void()>& body);

}  // namespace xml
}  // namespace hx
