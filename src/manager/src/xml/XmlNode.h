#pragma once
// The record tree of a parsed XML document. Every node is one plain heap
// record holding pointers to its parent, to zero-terminated name and value
// texts and to arrays of attribute and child pointers. Texts either lie in
// the document's parse buffer (the in-buffer flag is true: the parser
// terminated them in place) or are heap copies owned by the record.
//
// The tree is read and changed through light handles (xml_node,
// xml_attribute) and their random-access iterators; none of them owns any
// part of the tree, so they must not outlive it. A tree is released with
// free_tree, which walks it without recursion.
//
// Records, attribute records and pointer arrays come from the tree's own
// allocator (XmlBlocks.h): make, grow and release them only with the
// functions below, never with malloc, realloc or free. Heap copies of texts
// are plain malloc allocations. Texts that lie in a parse buffer live as
// long as that buffer: a record moved to another document takes heap
// copies of them first.

#include <cstdint>
#include <iterator>

namespace xtree {

// Kind of a node record (32-bit in the record).
enum node_kind : std::int32_t {
    kind_null = 0,            // no node: the blank record behind an empty handle
    kind_document = 1,        // the document: root of a tree, its own parent
    kind_element = 2,         // element: name, attributes, children
    kind_text = 3,            // character data: value
    kind_cdata = 4,           // CDATA section: value
    kind_comment = 5,         // comment: value
    kind_instruction = 6,     // processing instruction (the XML declaration too): target as name, pseudo-attributes
    kind_include = 7,         // INCLUDE section: raw content as value
    kind_doctype = 8,         // DOCTYPE: its words as attributes, internal subset as value (and children when scanned)
    kind_entity_decl = 9,     // ENTITY declaration, or a declaration with an unknown keyword: name, body as value
    kind_attlist_decl = 10,   // ATTLIST declaration
    kind_element_decl = 11,   // ELEMENT declaration
    kind_notation_decl = 12,  // NOTATION declaration
    kind_attribute_node = 13  // an attribute shown as a child record, while a path with "@" is evaluated
};

// One attribute: name and value texts with their in-buffer flags. The value
// may be none (an attribute written without "=value").
struct t_xml_attribute_struct {
    char* name;
    bool name_in_buffer;
    char* value;
    bool value_in_buffer;
};

// One node record. Arrays hold count items in capacity slots; children are
// in document order.
struct t_xml_node_struct {
    t_xml_node_struct* parent;           // holder of this record; the document record is its own parent
    char* name;                          // element name, instruction target, declaration name; none for text-like kinds
    bool name_in_buffer;                 // false when name is a heap copy owned by the record
    node_kind kind;
    std::uint32_t attribute_count;
    std::uint32_t attribute_capacity;
    t_xml_attribute_struct** attributes;  // none for kinds without attributes
    std::uint32_t child_count;
    std::uint32_t child_capacity;
    t_xml_node_struct** children;        // none for kinds without children
    char* value;                         // character data, comment, CDATA/INCLUDE content, DOCTYPE subset, declaration body
    bool value_in_buffer;
    // Marks that the XPath engine and the path access set on records while
    // one call runs (each owner clears its own bits before returning); 0
    // otherwise. Lives in what would be padding.
    std::uint8_t scratch;
};

// Bits of t_xml_node_struct::scratch, each with one owner.
enum scratch_bits : std::uint8_t {
    scratch_member = 1,          // XPath sort: in the set being sorted
    scratch_ancestor = 2,        // XPath sort: an ancestor of a member
    scratch_top = 4,             // XPath sort: a top already listed
    scratch_visited = 8,         // XPath descendant walk: met in this step
    scratch_prepared = 16,       // path access: attribute nodes made
    scratch_in_scope = 32,       // path access: lies below the prepared top
    scratch_out_of_scope = 64    // path access: does not
};

// Growth increment of the parser's arrays in this system.
const long default_growth = 4;

// Creates a record of the given kind: no name or value, counts 0, both
// in-buffer flags true; an attribute array of capacity 1 unless the kind is
// document, text, CDATA, comment, INCLUDE or attribute node, and a child
// array of capacity 1 for document, element and DOCTYPE. The record is its
// own parent until it is added somewhere. None when memory runs out.
t_xml_node_struct* new_node(node_kind kind);

// Creates a record of the given kind (as new_node) and adds it as the last
// child of parent. A full array grows by grow slots (at least one), or by
// half its capacity when that is more, so wide arrays cost linear time; the
// same holds for every array below. None, and parent unchanged, when memory
// runs out.
t_xml_node_struct* append_node(t_xml_node_struct* parent, node_kind kind, long grow);

// Adds an existing record (its own parent, as free_tree leaves it) as the
// last child of parent, growing a full child array by grow slots. False when
// memory runs out.
bool append_child(t_xml_node_struct* parent, t_xml_node_struct* child, long grow);

// Takes child [index] out of parent's child array (later children move up)
// and makes it its own parent, ready for free_tree or for append_child
// elsewhere. None when the index is out of range.
t_xml_node_struct* detach_child(t_xml_node_struct* parent, std::uint32_t index);

// Appends a blank attribute record (no name, no value, both flags true) to
// node's attribute array, growing a full array by grow slots. None when
// memory runs out.
t_xml_attribute_struct* append_attribute(t_xml_node_struct* node, long grow);

// Releases an attribute record and its texts that are not in the buffer.
void free_attribute(t_xml_attribute_struct* attribute);

// Takes attribute [index] out of node's attribute array (later ones move
// up) and releases it. False when the index is out of range.
bool remove_attribute(t_xml_node_struct* node, std::uint32_t index);

// Replaces a text of the tree: overwritten in place when the new text is not
// longer than the old one, otherwise replaced by a heap copy (in_buffer
// becomes false; a former heap copy is freed). A null new text removes the
// text. False, and nothing changed, when the copy cannot be allocated.
bool set_text(char*& text, bool& in_buffer, const char* new_text);

// Takes every child of the given kind out of parent's child array (the
// others keep their order) and releases it with its subtree.
void free_children_of_kind(t_xml_node_struct* parent, node_kind kind);

// Releases top and its whole subtree, without recursion: the child counts
// serve as cursors. top must be its own parent: a document record, or a
// subtree taken out with detach_child.
void free_tree(t_xml_node_struct* top);

class xml_node;
class xml_tree_walker;

// Owns one heap object of type T and deletes it with itself; a copy owns a
// copy. The iterators keep the handle they hand out in one.
template <class T>
class forward_class {
public:
    forward_class() : mObject(new T()) {}
    forward_class(const forward_class& other) : mObject(new T(*other.mObject)) {}
    forward_class& operator=(const forward_class& other) {
        *mObject = *other.mObject;
        return *this;
    }
    virtual ~forward_class() { delete mObject; }

    T& operator*() const { return *mObject; }
    T* operator->() const { return mObject; }

private:
    T* mObject;
};

// The type names of a random-access iterator (what std::iterator gave before
// it was deprecated).
template <class T, class Distance, class Pointer, class Reference>
struct random_access_iterator_base {
    typedef std::random_access_iterator_tag iterator_category;
    typedef T value_type;
    typedef Distance difference_type;
    typedef Pointer pointer;
    typedef Reference reference;
};

// Iterator over the children or the attributes of one record: the record,
// a signed index and an owned handle that dereferencing re-targets. The two
// concrete iterators say what "good", "oob" and dereferencing mean;
// comparisons look at the indices only.
template <class T>
class xml_iterator : public random_access_iterator_base<T, long, T*, T&> {
public:
    xml_iterator() : mRecord(nullptr), mIndex(0) {}
    xml_iterator(t_xml_node_struct* record, long index) : mRecord(record), mIndex(index) {}
    xml_iterator(const xml_iterator& other) : mRecord(other.mRecord), mIndex(other.mIndex) {}
    virtual ~xml_iterator() {}

    // The record exists and has at least one item of the walked kind.
    virtual bool good() const = 0;
    // Not good, or the index lies outside the items.
    virtual bool oob() const = 0;
    // Reads or sets the index.
    virtual long subscript() const { return mIndex; }
    virtual void subscript(long index) { mIndex = index; }
    // Copies record and index; the owned handle stays.
    virtual xml_iterator& operator=(const xml_iterator& other) {
        mRecord = other.mRecord;
        mIndex = other.mIndex;
        return *this;
    }
    virtual bool operator==(const xml_iterator& other) const { return mIndex == other.mIndex; }
    virtual bool operator!=(const xml_iterator& other) const { return mIndex != other.mIndex; }
    virtual bool operator<(const xml_iterator& other) const { return mIndex < other.mIndex; }
    virtual bool operator>(const xml_iterator& other) const { return mIndex > other.mIndex; }
    virtual bool operator<=(const xml_iterator& other) const { return mIndex <= other.mIndex; }
    virtual bool operator>=(const xml_iterator& other) const { return mIndex >= other.mIndex; }
    virtual xml_iterator& operator++() {
        ++mIndex;
        return *this;
    }
    virtual xml_iterator& operator--() {
        --mIndex;
        return *this;
    }
    // Points the owned handle at item [index], or at none when oob.
    virtual T& operator*() const = 0;
    virtual T* operator->() const = 0;

    t_xml_node_struct* record() const { return mRecord; }

protected:
    t_xml_node_struct* mRecord;
    long mIndex;
    forward_class<T> mHandle;
};

// Handle on one attribute record; empty when it holds none.
class xml_attribute {
public:
    xml_attribute() : mAttribute(nullptr) {}
    explicit xml_attribute(t_xml_attribute_struct* attribute) : mAttribute(attribute) {}
    virtual ~xml_attribute() {}

    bool empty() const { return mAttribute == nullptr; }
    t_xml_attribute_struct* record() const { return mAttribute; }
    bool has_name() const { return mAttribute && mAttribute->name; }
    bool has_value() const { return mAttribute && mAttribute->value; }
    // The texts, or the empty text when there are none.
    const char* name() const { return has_name() ? mAttribute->name : ""; }
    const char* value() const { return has_value() ? mAttribute->value : ""; }
    // Change the texts as set_text does; false for an empty handle or when
    // memory runs out.
    bool set_name(const char* name);
    bool set_value(const char* value);

private:
    t_xml_attribute_struct* mAttribute;
};

// Handle on one node record. An empty handle points at a blank record of
// its own (all zero, kind_null, its own parent), so every accessor works
// without a test for none.
class xml_node {
public:
    class xml_node_iterator;
    class xml_attribute_iterator;
    typedef xml_node_iterator iterator;

    xml_node() { clearBlank(); }
    // A handle on record, or an empty handle when record is none.
    xml_node(t_xml_node_struct* record) {
        clearBlank();
        mRoot = record ? record : &mBlank;
    }
    xml_node(const xml_node& other) {
        clearBlank();
        mRoot = other.empty() ? &mBlank : other.mRoot;
    }
    xml_node& operator=(const xml_node& other) {
        mRoot = other.empty() ? &mBlank : other.mRoot;
        return *this;
    }
    virtual ~xml_node() {}

    bool empty() const { return mRoot == &mBlank; }
    // The record, or none for an empty handle.
    t_xml_node_struct* record() const { return empty() ? nullptr : mRoot; }

    node_kind kind() const { return mRoot->kind; }
    bool has_name() const { return mRoot->name != nullptr; }
    bool has_value() const { return mRoot->value != nullptr; }
    // The texts, or the empty text when the record has none.
    const char* name() const { return mRoot->name ? mRoot->name : ""; }
    const char* value() const { return mRoot->value ? mRoot->value : ""; }
    // The parent (the document is its own parent); empty for an empty handle.
    xml_node parent() const { return xml_node(empty() ? nullptr : mRoot->parent); }

    long children() const { return static_cast<long>(mRoot->child_count); }
    // Child [index], or an empty handle when the index is out of range.
    xml_node child(long index) const {
        return xml_node(index >= 0 && index < children() && mRoot->children ? mRoot->children[index] : nullptr);
    }
    long attributes() const { return static_cast<long>(mRoot->attribute_count); }
    // Attribute [index], or an empty handle when the index is out of range.
    xml_attribute attribute(long index) const {
        return xml_attribute(index >= 0 && index < attributes() && mRoot->attributes ? mRoot->attributes[index]
                                                                                     : nullptr);
    }

    inline xml_node_iterator children_begin() const;
    inline xml_node_iterator children_end() const;
    inline xml_node_iterator begin() const;
    inline xml_node_iterator end() const;
    inline xml_attribute_iterator attributes_begin() const;
    inline xml_attribute_iterator attributes_end() const;

    // Appends an attribute with heap copies of name and value (growing a
    // full array by one slot) and returns it; an empty attribute handle when
    // either text is missing, the handle is empty or memory runs out.
    xml_attribute append_attribute(const char* name, const char* value);
    // Appends a new record of the given kind as the last child (a full
    // child array grows by grow slots); an empty handle when this handle is
    // empty or memory runs out.
    xml_node append_child(node_kind kind, long grow = 1);
    // Renames an element or instruction as set_text does; false for other
    // kinds, an empty handle or when memory runs out.
    bool set_name(const char* name);
    // Changes the value of a text, CDATA, comment, INCLUDE or attribute-node
    // record as set_text does; false otherwise.
    bool set_value(const char* value);

    // Walks this node's subtree with walker (see xml_tree_walker), without
    // recursion; this node itself is never passed to for_each. False when
    // the walker stopped the walk.
    bool traverse(xml_tree_walker& walker);

protected:
    t_xml_node_struct* mRoot;
    t_xml_node_struct mBlank;

private:
    void clearBlank() {
        mBlank = t_xml_node_struct();
        mBlank.parent = &mBlank;
        mBlank.kind = kind_null;
        mRoot = &mBlank;
    }
};

// Iterator over the children of a record.
class xml_node::xml_node_iterator : public xml_iterator<xml_node> {
public:
    xml_node_iterator() {}
    xml_node_iterator(t_xml_node_struct* record, long index) : xml_iterator<xml_node>(record, index) {}
    xml_node_iterator(const xml_node_iterator& other) : xml_iterator<xml_node>(other) {}
    xml_node_iterator& operator=(const xml_node_iterator& other) {
        xml_iterator<xml_node>::operator=(other);
        return *this;
    }

    bool good() const override { return mRecord && mRecord->children && mRecord->child_count > 0; }
    bool oob() const override {
        return !good() || mIndex < 0 || mIndex >= static_cast<long>(mRecord->child_count);
    }
    xml_node& operator*() const override {
        *mHandle = xml_node(oob() ? nullptr : mRecord->children[mIndex]);
        return *mHandle;
    }
    xml_node* operator->() const override { return &**this; }
};

// Iterator over the attributes of a record.
class xml_node::xml_attribute_iterator : public xml_iterator<xml_attribute> {
public:
    xml_attribute_iterator() {}
    xml_attribute_iterator(t_xml_node_struct* record, long index) : xml_iterator<xml_attribute>(record, index) {}
    xml_attribute_iterator(const xml_attribute_iterator& other) : xml_iterator<xml_attribute>(other) {}
    xml_attribute_iterator& operator=(const xml_attribute_iterator& other) {
        xml_iterator<xml_attribute>::operator=(other);
        return *this;
    }

    bool good() const override { return mRecord && mRecord->attributes && mRecord->attribute_count > 0; }
    bool oob() const override {
        return !good() || mIndex < 0 || mIndex >= static_cast<long>(mRecord->attribute_count);
    }
    xml_attribute& operator*() const override {
        *mHandle = xml_attribute(oob() ? nullptr : mRecord->attributes[mIndex]);
        return *mHandle;
    }
    xml_attribute* operator->() const override { return &**this; }
};

inline xml_node::xml_node_iterator xml_node::children_begin() const { return xml_node_iterator(record(), 0); }
inline xml_node::xml_node_iterator xml_node::children_end() const { return xml_node_iterator(record(), children()); }
inline xml_node::xml_node_iterator xml_node::begin() const { return children_begin(); }
inline xml_node::xml_node_iterator xml_node::end() const { return children_end(); }
inline xml_node::xml_attribute_iterator xml_node::attributes_begin() const {
    return xml_attribute_iterator(record(), 0);
}
inline xml_node::xml_attribute_iterator xml_node::attributes_end() const {
    return xml_attribute_iterator(record(), attributes());
}

}  // namespace xtree
