#pragma once
// A node handle whose operations are addressed by XPath paths evaluated
// from this node: find nodes and values, set a value at a path (creating
// what is missing), append a deep copy of another subtree. It adds no data
// to xml_node and owns nothing; the tree belongs to its document holder.
//
// Paths that contain "@" see attributes as attribute nodes, which exist
// only during the call. Every failure is thrown as a BString holding the
// error text; the tree then holds no attribute nodes.

#include "xml/XmlNode.h"
#include "xml/xpath/Array.h"
#include "xml/xpath/BString.h"

namespace xtree {

class CTreeXMLNode : public xml_node {
public:
    CTreeXMLNode() {}
    CTreeXMLNode(t_xml_node_struct* record) : xml_node(record) {}
    CTreeXMLNode(const xml_node& node) : xml_node(node) {}
    ~CTreeXMLNode() override {}

    // The first node path selects, or null; never an attribute node.
    t_xml_node_struct* FindNode(const char* path);
    // The nodes path selects in document order, without attribute nodes.
    Array<t_xml_node_struct*> FindNodes(const char* path);
    // The value of the first node path selects (its first child's text; an
    // attribute's value), or the empty string.
    BString FindValue(const char* path);
    // FindValue that also tells, in found, whether path selected a node, so
    // a missing node can be told from one without text.
    BString FindValue(const char* path, bool& found);
    // One value per selected node.
    Array<BString> FindValues(const char* path);
    // Sets the text of the node at path, or an attribute for a last step
    // "@name", creating missing elements; a null value deletes an attribute.
    void SetValue(const char* path, const char* value);
    // SetValue without turning attributes into nodes first; errors of the
    // XPath engine pass through unchanged.
    void SetValueHelper(const char* path, const char* value);
    // Appends a deep copy of source, with texts of its own, as the last
    // child of this node (an element or the document).
    void AppendTree(const xml_node& source);

private:
    // SetValueHelper, noting each element under which it made an attribute node.
    void setValue(const BString& path, const char* value, Array<t_xml_node_struct*>& bases);
    // The record whose subtree FindValue and SetValue prepare.
    t_xml_node_struct* parentScope() const;
};

}  // namespace xtree
