/*
 * Checks the tree records of xtree and the handles and iterators that read and change them. Most
 * tests parse a short literal, take the first top-level node through Root, and compare what the
 * handles report with the fields of the record underneath. Handles and iterators refer to records
 * of the parser's tree, so each parser stays in scope until its test ends. Records made directly
 * with new_node belong to no parser and are released with free_tree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "XmlTreeDump.h"
#include "xml/XmlNode.h"
#include "xml/XmlParser.h"

using namespace xtree;

namespace {

// Takes the first child of the document, which is the root element only because the texts parsed
// here begin with it. A declaration or comment in front would be returned instead.
xml_node Root(const xml_parser& parser) { return parser.document_node().child(0); }

}  // namespace

// A handle without a record still answers: texts are "" rather than null, counts are 0, navigation
// and appending give another empty handle, and a change returns false. Callers can therefore chain
// calls and test only the last result.
TEST(XmlNode, EmptyHandleAnswersEverything) {
    xml_node empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.record(), nullptr);
    EXPECT_EQ(empty.kind(), kind_null);
    EXPECT_STREQ(empty.name(), "");
    EXPECT_STREQ(empty.value(), "");
    EXPECT_EQ(empty.children(), 0);
    EXPECT_EQ(empty.attributes(), 0);
    EXPECT_TRUE(empty.child(0).empty());
    EXPECT_TRUE(empty.attribute(0).empty());
    EXPECT_TRUE(empty.parent().empty());
    EXPECT_TRUE(empty.append_attribute("a", "b").empty());
    EXPECT_TRUE(empty.append_child(kind_element).empty());
    EXPECT_FALSE(empty.set_name("x"));
    EXPECT_TRUE(xml_node(nullptr).empty());
    // With no children, begin and end coincide, so a loop runs zero times and begin is already out
    // of bounds.
    EXPECT_TRUE(empty.children_begin() == empty.children_end());
    EXPECT_TRUE(empty.children_begin().oob());
}

TEST(XmlNode, CopiesOfEmptyHandlesUseTheirOwnBlank) {
    std::vector<xml_node> handles;
    {
        // The source handle is destroyed at the end of this block, and the vector may relocate its
        // elements on the second push_back. A copy that still pointed into its source would dangle
        // in the loop below.
        xml_node empty;
        handles.push_back(empty);
        handles.push_back(empty);
    }
    for (const xml_node& handle : handles) {
        EXPECT_TRUE(handle.empty());
        EXPECT_EQ(handle.kind(), kind_null);
    }
    xml_node assigned;
    assigned = handles[0];
    EXPECT_TRUE(assigned.empty());
}

TEST(XmlNode, Accessors) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<r a='1' b='2'>text<c/><!--x--></r>"));
    xml_node document = parser.document_node();
    EXPECT_EQ(document.kind(), kind_document);
    // The document is its own parent. A walk towards the top has to stop when the parent's record
    // equals the current one, because it never meets an empty handle there.
    EXPECT_EQ(document.parent().record(), document.record());
    xml_node r = Root(parser);
    EXPECT_EQ(r.kind(), kind_element);
    EXPECT_STREQ(r.name(), "r");
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(r.parent().record(), document.record());
    // Text, elements and comments share one index: the text is 0, c is 1 and the comment is 2. An
    // index equal to the count, or a negative one, gives an empty handle.
    EXPECT_EQ(r.children(), 3);
    EXPECT_EQ(r.child(0).kind(), kind_text);
    EXPECT_STREQ(r.child(0).value(), "text");
    EXPECT_STREQ(r.child(0).name(), "");
    EXPECT_STREQ(r.child(1).name(), "c");
    EXPECT_EQ(r.child(2).kind(), kind_comment);
    EXPECT_TRUE(r.child(3).empty());
    EXPECT_TRUE(r.child(-1).empty());
    EXPECT_EQ(r.attributes(), 2);
    EXPECT_STREQ(r.attribute(0).name(), "a");
    EXPECT_STREQ(r.attribute(1).value(), "2");
    EXPECT_TRUE(r.attribute(2).empty());
    EXPECT_TRUE(r.attribute(-1).empty());
}

TEST(XmlNode, ChildIterators) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<r><a/><b/><c/></r>"));
    xml_node r = Root(parser);
    xml_node::xml_node_iterator begin = r.children_begin();
    xml_node::xml_node_iterator end = r.children_end();
    EXPECT_EQ(begin.subscript(), 0);
    EXPECT_EQ(end.subscript(), 3);  // the end equals the count
    EXPECT_TRUE(begin.good());
    EXPECT_FALSE(begin.oob());
    EXPECT_TRUE(end.oob());
    std::string names;
    for (xml_node::xml_node_iterator it = r.begin(); it != r.end(); ++it) names += it->name();
    EXPECT_EQ(names, "abc");
    names.clear();
    for (xml_node& child : r) names += child.name();
    EXPECT_EQ(names, "abc");

    xml_node::xml_node_iterator it = r.children_begin();
    // Stepping in front of the first child is allowed. The index becomes -1 and dereferencing
    // gives an empty handle, and the iterator is usable again once subscript(2) puts it back in
    // range.
    --it;
    EXPECT_EQ(it.subscript(), -1);
    EXPECT_TRUE(it.oob());
    EXPECT_TRUE((*it).empty());
    it.subscript(2);
    EXPECT_STREQ((*it).name(), "c");
    EXPECT_TRUE(it < end);
    EXPECT_TRUE(end > it);
    EXPECT_TRUE(it <= it);
    EXPECT_TRUE(end >= it);
    // The step from index 2 to 3 reaches the child count, which is exactly where end stands.
    ++it;
    EXPECT_TRUE(it == end);
    EXPECT_TRUE((*it).empty());

    // Assignment copies record and index; copies keep their own handle.
    xml_node::xml_node_iterator copy(begin);
    copy = it;
    EXPECT_EQ(copy.subscript(), 3);
    EXPECT_EQ(copy.record(), r.record());
    xml_node::xml_node_iterator other(begin);
    // The reference is to the handle inside the iterator, not to a child. After the step and the
    // next dereference, first reads "b" too, so code that wants to keep a child must copy the
    // xml_node.
    xml_node& first = *other;
    ++other;
    xml_node& second = *other;
    EXPECT_EQ(&first, &second);  // one owned handle, re-targeted
    EXPECT_STREQ(second.name(), "b");

    // A record without children is never good.
    xml_node a = r.child(0);
    EXPECT_FALSE(a.children_begin().good());
    EXPECT_TRUE(a.children_begin() == a.children_end());
}

TEST(XmlNode, AttributeIterators) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<r x='1' y='2'><e/></r>"));
    xml_node r = Root(parser);
    std::string seen;
    for (auto it = r.attributes_begin(); it != r.attributes_end(); ++it) {
        seen += it->name();
        seen += (*it).value();
    }
    EXPECT_EQ(seen, "x1y2");
    EXPECT_EQ(r.attributes_end().subscript(), 2);
    EXPECT_TRUE(r.attributes_end().oob());
    auto before = r.attributes_begin();
    --before;
    EXPECT_TRUE(before.oob());
    EXPECT_TRUE((*before).empty());
    // An element without attributes has an array but is not good.
    EXPECT_FALSE(r.child(0).attributes_begin().good());
    EXPECT_NE(r.child(0).record()->attributes, nullptr);
}

// The kind alone decides which arrays new_node allocates. An array that exists starts with one
// free slot and a count of 0, and one that does not is null with capacity 0.
TEST(XmlNode, CreationRule) {
    struct Expect {
        node_kind kind;
        bool attributes;
        bool children;
    };
    const Expect table[] = {{kind_null, true, false},         {kind_document, false, true},
                            {kind_element, true, true},       {kind_text, false, false},
                            {kind_cdata, false, false},       {kind_comment, false, false},
                            {kind_instruction, true, false},  {kind_include, false, false},
                            {kind_doctype, true, true},       {kind_entity_decl, true, false},
                            {kind_attlist_decl, true, false}, {kind_element_decl, true, false},
                            {kind_notation_decl, true, false}, {kind_attribute_node, false, false}};
    for (const Expect& e : table) {
        t_xml_node_struct* node = new_node(e.kind);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->kind, e.kind);
        // A record outside a tree is its own parent, the same state detach_child leaves behind.
        EXPECT_EQ(node->parent, node);
        EXPECT_EQ(node->name, nullptr);
        EXPECT_EQ(node->value, nullptr);
        // Both flags start true although the texts are null, since no heap copy exists yet.
        EXPECT_TRUE(node->name_in_buffer);
        EXPECT_TRUE(node->value_in_buffer);
        EXPECT_EQ(node->attribute_count, 0u);
        EXPECT_EQ(node->child_count, 0u);
        EXPECT_EQ(node->attributes != nullptr, e.attributes) << e.kind;
        EXPECT_EQ(node->attribute_capacity, e.attributes ? 1u : 0u);
        EXPECT_EQ(node->children != nullptr, e.children) << e.kind;
        EXPECT_EQ(node->child_capacity, e.children ? 1u : 0u);
        free_tree(node);
    }
}

TEST(XmlNode, AppendAttributeCopiesBothTexts) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<r a='1'/>"));
    xml_node r = Root(parser);
    std::string name = "b";
    std::string value = "2";
    xml_attribute b = r.append_attribute(name.c_str(), value.c_str());
    ASSERT_FALSE(b.empty());
    // Changing the source strings after the call shows that the attribute holds copies and not the
    // caller's pointers.
    name[0] = 'x';
    value[0] = 'y';
    EXPECT_STREQ(b.name(), "b");
    EXPECT_STREQ(b.value(), "2");
    EXPECT_FALSE(b.record()->name_in_buffer);
    EXPECT_FALSE(b.record()->value_in_buffer);
    // The parsed attribute filled the single starting slot, so the append grows the array from 1
    // to 2 and not by the parser's increment of four.
    EXPECT_EQ(r.record()->attribute_capacity, 2u);  // grown by one slot
    // A null name or value is refused before anything is added, so the count below stays at 2.
    EXPECT_TRUE(r.append_attribute(nullptr, "v").empty());
    EXPECT_TRUE(r.append_attribute("n", nullptr).empty());
    EXPECT_EQ(r.attributes(), 2);
    EXPECT_EQ(xml_test::Dump(r.record()), "element 'r' @'a'='1' @'b'='2'\n");
}

TEST(XmlNode, ChangedTextsFollowTheLengthRule) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<name x='value'>text</name>"));
    xml_node r = Root(parser);
    // Keeps the address of the parsed name, so that an overwrite in place can be told from a move
    // to the heap.
    char* const inBuffer = r.record()->name;
    ASSERT_TRUE(r.set_name("nm"));  // not longer: overwritten in place
    EXPECT_EQ(r.record()->name, inBuffer);
    EXPECT_TRUE(r.record()->name_in_buffer);
    ASSERT_TRUE(r.set_name("a-longer-name"));  // longer: a heap copy
    EXPECT_NE(r.record()->name, inBuffer);
    EXPECT_FALSE(r.record()->name_in_buffer);
    EXPECT_STREQ(r.name(), "a-longer-name");
    // Five characters fit where the 13 of "a-longer-name" stood.
    ASSERT_TRUE(r.set_name("short"));  // the heap copy is reused in place
    EXPECT_STREQ(r.name(), "short");
    // Source and destination overlap here, shifted by one byte: "short" + 1 is "hort". The text
    // must be moved in a way that allows overlap, and the old text must not be freed before it is
    // read.
    ASSERT_TRUE(r.set_name(r.name() + 1));  // a part of itself
    EXPECT_STREQ(r.name(), "hort");

    xml_node text = r.child(0);
    EXPECT_FALSE(text.set_name("n"));  // text has no name
    ASSERT_TRUE(text.set_value("a much longer text"));
    EXPECT_STREQ(text.value(), "a much longer text");
    EXPECT_FALSE(r.set_value("elements hold no value"));

    xml_attribute x = r.attribute(0);
    ASSERT_TRUE(x.set_value("v"));
    EXPECT_TRUE(x.record()->value_in_buffer);
    ASSERT_TRUE(x.set_value("a value longer than before"));
    EXPECT_FALSE(x.record()->value_in_buffer);
    // Null is accepted here and removes the name, unlike in append_attribute, where it is refused.
    ASSERT_TRUE(x.set_name(nullptr));
    EXPECT_FALSE(x.has_name());
    EXPECT_FALSE(xml_attribute().set_value("x"));
}

TEST(XmlNode, AppendDetachAndFree) {
    xml_parser parser;
    ASSERT_TRUE(parser.load("<r><a><b/></a><c/></r>"));
    xml_node r = Root(parser);
    xml_node added = r.append_child(kind_element);
    ASSERT_FALSE(added.empty());
    ASSERT_TRUE(added.set_name("d"));
    EXPECT_EQ(added.parent().record(), r.record());
    EXPECT_EQ(r.record()->child_capacity, 5u);  // 1, then 5 while parsing; room left
    // Detaching closes the gap, so c and d move down to 0 and 1. The record keeps its own child b
    // and now belongs to the caller, who has to attach it again or free it.
    t_xml_node_struct* a = detach_child(r.record(), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parent, a);
    EXPECT_EQ(xml_test::Dump(r.record()), "element 'r'\n  element 'c'\n  element 'd'\n");
    // Only two children are left, so index 2 is out of range and gives null.
    EXPECT_EQ(detach_child(r.record(), 2), nullptr);
    // The 1 is not a position: a comes back as the last child, behind c and d.
    ASSERT_TRUE(append_child(r.record(), a, 1));
    EXPECT_EQ(a->parent, r.record());
    EXPECT_EQ(xml_test::Dump(r.record()), "element 'r'\n  element 'c'\n  element 'd'\n  element 'a'\n    element 'b'\n");
    // Detaching first takes the record out of r's array, which would otherwise keep a pointer to
    // freed memory.
    free_tree(detach_child(r.record(), 2));
    EXPECT_EQ(r.children(), 2);
}

TEST(XmlNode, FreeTreeReleasesHeapTexts) {
    // LeakSanitizer checks that every heap copy and array goes with the tree.
    t_xml_node_struct* document = new_node(kind_document);
    // Handles do not own their records. d, e and t still exist after free_tree(document) but must
    // not be used any more.
    xml_node d(document);
    xml_node e = d.append_child(kind_element, 4);
    e.set_name("element-with-a-heap-name");
    e.append_attribute("a", "1");
    xml_node t = e.append_child(kind_text);
    t.set_value("text");
    // Together with the text this makes 21 children, so the child array has to be reallocated, and
    // each comment adds a heap value to release.
    for (int i = 0; i < 20; ++i) e.append_child(kind_comment).set_value("c");
    free_tree(document);
    free_tree(nullptr);
}

// Copying the pointer adds a reference to the same object and does not copy the tree, so the count
// is 2 and second sees what holder loaded.
TEST(XmlNode, DocumentHolderIsCounted) {
    hx::smart_ptr::Ptr<hx::xml::CVlmTreeXml> holder(new hx::xml::CVlmTreeXml());
    ASSERT_TRUE(holder->load("<r/>"));
    hx::smart_ptr::Ptr<hx::xml::CVlmTreeXml> second = holder;
    EXPECT_EQ(holder->GetRefCount(), 2);
    EXPECT_STREQ(second->document_node().child(0).name(), "r");
}
