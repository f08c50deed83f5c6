/*
 * Makes, changes and releases the records of the document tree. The functions in namespace blocks
 * do the work for a given arena, and the public ones call the same code without one. A pointer
 * array starts in a slot of the record's own block and moves to a separate block when it grows, so
 * releasing code asks IsOwnSlot first. Texts are freed only when their in-buffer flag is false.
 * The handle methods check for an empty handle or an unfit kind and then use these functions,
 * while traverse walks a subtree with a level stack of its own.
 */
#include "xml/XmlNode.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "xml/XmlBlocks.h"
#include "xml/XmlTreeWalker.h"

namespace xtree {

namespace {

bool HasAttributeArray(node_kind kind) {
    switch (kind) {
    case kind_document:
    case kind_text:
    case kind_cdata:
    case kind_comment:
    case kind_include:
    case kind_attribute_node:
        return false;
    default:
        return true;
    }
}

bool HasChildArray(node_kind kind) {
    return kind == kind_document || kind == kind_element || kind == kind_doctype;
}

// A record's first attribute slot and first child slot live in the record's
// own block, right behind it: most records never hold more than one of
// each, and one block instead of three halves what a parse allocates and
// a release walks. A grown array moves to a block of its own.
struct RecordBlock {
    t_xml_node_struct node;
    t_xml_attribute_struct* attribute;
    t_xml_node_struct* child;
};

// IsOwnSlot casts a record to its block, and FreeRecord releases the block through the record's
// address; both rest on offset 0.
static_assert(offsetof(RecordBlock, node) == 0, "a record's block starts with the record");
inline bool IsOwnSlot(const t_xml_node_struct* node, const void* array) {
    const RecordBlock* block = reinterpret_cast<const RecordBlock*>(node);
    return array == &block->attribute || array == &block->child;
}

// Makes room for one more pointer in an array of count items in capacity
// slots. A full array grows by grow slots, or by half its capacity when
// that is more, so that wide arrays cost linear time. False when memory
// runs out or the count would overflow; the array is then unchanged. owner
// is the record whose array it is: its own slot is copied out, never
// released.
template <class T>
bool ReserveOne(const t_xml_node_struct* owner, T**& array, std::uint32_t count, std::uint32_t& capacity, long grow,
                blocks::Arena* arena) {
    if (array && count < capacity) return true;
    // A grow of 0 or less counts as 1. With grow 4 the capacity goes 1, 5, 9, 13, 19: from 13 on,
    // half the capacity is the larger step.
    const std::uint64_t step = std::max<std::uint64_t>(grow > 0 ? static_cast<std::uint64_t>(grow) : 1u, capacity / 2);
    // Summed in 64 bits and capped at the 32-bit maximum, so the capacity cannot wrap; the test
    // below then refuses an array whose count has reached the cap.
    const std::uint64_t wanted =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(capacity) + step, std::numeric_limits<std::uint32_t>::max());
    if (wanted <= count) return false;
    const std::size_t oldSize = static_cast<std::size_t>(capacity) * sizeof(T*);
    const std::size_t newSize = static_cast<std::size_t>(wanted) * sizeof(T*);
    void* grown;
    // The slot lies inside the record's block and cannot be resized by itself, so its pointer is
    // copied to a new block and the slot is left unused from then on.
    if (array && IsOwnSlot(owner, array)) {
        grown = blocks::Allocate(newSize, arena);
        if (grown) std::memcpy(grown, array, std::min(oldSize, newSize));
    } else {
        grown = blocks::Resize(array, oldSize, newSize, arena);
    }
    if (!grown) return false;
    array = static_cast<T**>(grown);
    capacity = static_cast<std::uint32_t>(wanted);
    return true;
}

void FreeAttribute(t_xml_attribute_struct* attribute, blocks::Releaser& releaser) {
    if (!attribute) return;
    if (!attribute->name_in_buffer) std::free(attribute->name);
    if (!attribute->value_in_buffer) std::free(attribute->value);
    releaser.Release(attribute);
}

// Releases one record whose children are already gone: its attributes,
// arrays and texts that are not in the buffer, then the record.
void FreeRecord(t_xml_node_struct* node, blocks::Releaser& releaser) {
    for (std::uint32_t i = 0; i < node->attribute_count; ++i) FreeAttribute(node->attributes[i], releaser);
    // An own slot goes away with the record's block; released by itself it would be an address
    // inside that block.
    if (!IsOwnSlot(node, node->attributes)) releaser.Release(node->attributes);
    if (!IsOwnSlot(node, node->children)) releaser.Release(node->children);
    if (!node->name_in_buffer) std::free(node->name);
    if (!node->value_in_buffer) std::free(node->value);
    releaser.Release(node);
}

char* CopyText(const char* text) {
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// A former parent is not told: a child still listed elsewhere would end up in two arrays and be
// released twice, so detach it first. Room is made before anything is written, so a failure leaves
// the child and the parent's list as they were.
bool AppendChild(t_xml_node_struct* parent, t_xml_node_struct* child, long grow, blocks::Arena* arena) {
    if (!parent || !child) return false;
    if (!ReserveOne(parent, parent->children, parent->child_count, parent->child_capacity, grow, arena)) return false;
    parent->children[parent->child_count++] = child;
    child->parent = parent;
    return true;
}

}  // namespace

namespace blocks {

t_xml_node_struct* NewNode(node_kind kind, Arena* arena) {
    RecordBlock* block = static_cast<RecordBlock*>(Allocate(sizeof(RecordBlock), arena));
    if (!block) return nullptr;
    t_xml_node_struct* node = &block->node;
    *node = t_xml_node_struct();
    block->attribute = nullptr;
    block->child = nullptr;
    // Being its own parent marks a record that hangs nowhere, the state free_tree asks for.
    node->parent = node;
    node->kind = kind;
    // With no text yet, true means there is nothing to free, so set_text and FreeRecord need no
    // special case.
    node->name_in_buffer = true;
    node->value_in_buffer = true;
    if (HasAttributeArray(kind)) {
        node->attributes = &block->attribute;
        node->attribute_capacity = 1;
    }
    if (HasChildArray(kind)) {
        node->children = &block->child;
        node->child_capacity = 1;
    }
    return node;
}

t_xml_node_struct* AppendNode(t_xml_node_struct* parent, node_kind kind, long grow, Arena* arena) {
    if (!parent) return nullptr;
    t_xml_node_struct* node = NewNode(kind, arena);
    if (!node) return nullptr;
    if (!AppendChild(parent, node, grow, arena)) {
        free_tree(node);
        return nullptr;
    }
    return node;
}

t_xml_attribute_struct* AppendAttribute(t_xml_node_struct* node, long grow, Arena* arena) {
    if (!node) return nullptr;
    if (!ReserveOne(node, node->attributes, node->attribute_count, node->attribute_capacity, grow, arena)) return nullptr;
    t_xml_attribute_struct* attribute =
        static_cast<t_xml_attribute_struct*>(Allocate(sizeof(t_xml_attribute_struct), arena));
    if (!attribute) return nullptr;
    attribute->name = nullptr;
    attribute->name_in_buffer = true;
    attribute->value = nullptr;
    attribute->value_in_buffer = true;
    node->attributes[node->attribute_count++] = attribute;
    return attribute;
}

}  // namespace blocks

t_xml_node_struct* new_node(node_kind kind) { return blocks::NewNode(kind, nullptr); }

t_xml_node_struct* append_node(t_xml_node_struct* parent, node_kind kind, long grow) {
    return blocks::AppendNode(parent, kind, grow, nullptr);
}

bool append_child(t_xml_node_struct* parent, t_xml_node_struct* child, long grow) {
    return AppendChild(parent, child, grow, nullptr);
}

t_xml_attribute_struct* append_attribute(t_xml_node_struct* node, long grow) {
    return blocks::AppendAttribute(node, grow, nullptr);
}

t_xml_node_struct* detach_child(t_xml_node_struct* parent, std::uint32_t index) {
    if (!parent || index >= parent->child_count || !parent->children) return nullptr;
    t_xml_node_struct* child = parent->children[index];
    // Taking index 1 out of 4 children moves two pointers (4 - 1 - 1) up one slot; the capacity
    // stays.
    std::memmove(parent->children + index, parent->children + index + 1,
                 (parent->child_count - index - 1) * sizeof(t_xml_node_struct*));
    --parent->child_count;
    if (child) child->parent = child;
    return child;
}

bool remove_attribute(t_xml_node_struct* node, std::uint32_t index) {
    if (!node || index >= node->attribute_count || !node->attributes) return false;
    free_attribute(node->attributes[index]);
    std::memmove(node->attributes + index, node->attributes + index + 1,
                 (node->attribute_count - index - 1) * sizeof(t_xml_attribute_struct*));
    --node->attribute_count;
    return true;
}

void free_attribute(t_xml_attribute_struct* attribute) {
    blocks::Releaser releaser;
    FreeAttribute(attribute, releaser);
}

bool set_text(char*& text, bool& in_buffer, const char* new_text) {
    if (!new_text) {
        if (!in_buffer) std::free(text);
        text = nullptr;
        in_buffer = true;
        return true;
    }
    const std::size_t length = std::strlen(new_text);
    // Compares with the present text, not with the room it once had: after "abcdef" became "ab", a
    // new "abcd" no longer fits by this test and gets a heap copy. An overwrite leaves the flag
    // alone, since the storage is the same.
    if (text && std::strlen(text) >= length) {
        // memmove: the new text may be a part of the old one.
        std::memmove(text, new_text, length + 1);
        return true;
    }
    char* copy = CopyText(new_text);
    if (!copy) return false;
    if (!in_buffer) std::free(text);
    text = copy;
    in_buffer = false;
    return true;
}

void free_children_of_kind(t_xml_node_struct* parent, node_kind kind) {
    if (!parent || !parent->children) return;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < parent->child_count; ++i) {
        t_xml_node_struct* child = parent->children[i];
        if (child && child->kind == kind) {
            child->parent = child;
            free_tree(child);
        } else {
            // kept does not pass i, so no slot still to be read is overwritten. With kinds T, E,
            // T, E and T removed, the two E end in slots 0 and 1 and kept is 2.
            parent->children[kept++] = child;
        }
    }
    parent->child_count = kept;
}

void free_tree(t_xml_node_struct* top) {
    if (!top) return;
    blocks::Releaser releaser;
    // Descend along last children; release each childless record and lower
    // its parent's count, so the counts mark how far each level has got.
    t_xml_node_struct* current = top;
    for (;;) {
        if (current->child_count > 0) {
            // For a top with children a and b, b holding c, the order of release is c, b, a, top.
            t_xml_node_struct* last = current->children[current->child_count - 1];
            if (last && last != current) {
                current = last;
                continue;
            }
            --current->child_count;
            continue;
        }
        // top has no parent count to lower, so it leaves the loop childless and is released behind
        // it.
        if (current == top) break;
        t_xml_node_struct* parent = current->parent;
        FreeRecord(current, releaser);
        if (!parent || parent == current) break;  // a broken link: stop rather than loop
        --parent->child_count;
        current = parent;
    }
    FreeRecord(top, releaser);
}

bool xml_attribute::set_name(const char* name) {
    return mAttribute && set_text(mAttribute->name, mAttribute->name_in_buffer, name);
}

bool xml_attribute::set_value(const char* value) {
    return mAttribute && set_text(mAttribute->value, mAttribute->value_in_buffer, value);
}

xml_attribute xml_node::append_attribute(const char* name, const char* value) {
    if (!name || !value || empty()) return xml_attribute();
    // Both copies are made before the tree is touched, so a failure leaves no half-filled
    // attribute in the array.
    char* nameCopy = CopyText(name);
    char* valueCopy = CopyText(value);
    t_xml_attribute_struct* attribute = nameCopy && valueCopy ? xtree::append_attribute(mRoot, 1) : nullptr;
    if (!attribute) {
        std::free(nameCopy);
        std::free(valueCopy);
        return xml_attribute();
    }
    attribute->name = nameCopy;
    attribute->name_in_buffer = false;
    attribute->value = valueCopy;
    attribute->value_in_buffer = false;
    return xml_attribute(attribute);
}

xml_node xml_node::append_child(node_kind kind, long grow) {
    if (empty()) return xml_node();
    return xml_node(append_node(mRoot, kind, grow));
}

bool xml_node::set_name(const char* name) {
    // An empty handle reports kind_null and is refused here, so its blank record is not written.
    if (kind() != kind_element && kind() != kind_instruction) return false;
    return set_text(mRoot->name, mRoot->name_in_buffer, name);
}

bool xml_node::set_value(const char* value) {
    switch (kind()) {
    case kind_text:
    case kind_cdata:
    case kind_comment:
    case kind_include:
    case kind_attribute_node:
        return set_text(mRoot->value, mRoot->value_in_buffer, value);
    default:
        return false;
    }
}

// Calls arrive in document order: for a node with children a and b, a holding x, a walker whose
// depth starts at 0 gets begin, a, x, b, end.
bool xml_node::traverse(xml_tree_walker& walker) {
    // One entry per level being walked: its record, its child count read
    // when the level was entered, and the next child slot.
    struct Level {
        t_xml_node_struct* node;
        std::uint32_t count;
        std::uint32_t next;
    };
    std::vector<Level> levels;
    t_xml_node_struct* entering = mRoot;
    for (;;) {
        t_xml_node_struct* leaving = nullptr;
        if (entering) {
            xml_node handle(entering);
            // The caller's own handle is passed for the top: a new handle built on an empty
            // handle's blank record would no longer count as empty.
            if (walker.depth() == 0 && !walker.begin(entering == mRoot ? *this : handle)) return false;
            if (entering->kind != kind_null) {
                walker.push();
                // The count is fixed on entry, after for_each has seen this node, so children
                // added to it there are still walked while ones added later are not.
                levels.push_back(Level{entering, entering->child_count, 0});
                entering = nullptr;
                continue;
            }
            leaving = entering;
            entering = nullptr;
        } else {
            // levels cannot be empty here, as the walk returns as soon as the last level has gone.
            Level& level = levels.back();
            if (level.next < level.count) {
                // Removing children during the walk can leave level.count too high, so the slot is
                // checked against the present count too.
                const std::uint32_t i = level.next++;
                t_xml_node_struct* child =
                    level.node->children && i < level.node->child_count ? level.node->children[i] : nullptr;
                if (!child) continue;
                xml_node handle(child);
                // A stop returns at once, without pop for the open levels and without end.
                if (!walker.for_each(handle)) return false;
                // The child is entered after for_each returns, so the walker must not release it.
                entering = child;
                continue;
            }
            leaving = level.node;
            levels.pop_back();
            walker.pop();
        }
        bool go_on = true;
        if (walker.depth() == 0) {
            xml_node handle(leaving);
            go_on = walker.end(leaving == mRoot ? *this : handle);
        }
        if (levels.empty() || !go_on) return go_on;
    }
}

}  // namespace xtree
