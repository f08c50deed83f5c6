#include "xml/TreeXMLNode.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "xml/AttributeNodes.h"
#include "xml/WildcardMatch.h"
#include "xml/XmlException.h"
#include "xml/xpath/TreeXPathExpression.h"

namespace xtree {

namespace {

const BString kSlash("/", BString::create_borrow);

const char* Text(const char* text) { return text ? text : ""; }

// Attribute nodes below top for the life of the scope, when path holds the
// attribute sign: made for each element when the path first visits it.
// Leaving the scope, also by an error, removes them again, and those beside
// which setting a value made one, inside the subtree or not.
class AttributeNodeScope {
public:
    AttributeNodeScope(t_xml_node_struct* top, const char* path) {
        if (path && std::strchr(path, '@') && top) mOnDemand.reset(new OnDemandAttributeNodes(top));
    }
    AttributeNodeScope(const AttributeNodeScope&) = delete;
    AttributeNodeScope& operator=(const AttributeNodeScope&) = delete;
    ~AttributeNodeScope() {
        mOnDemand.reset();
        for (t_xml_node_struct* base : mBases) remove_attribute_nodes(base);
    }

    // Whether attribute nodes may stand during the call.
    bool active() const { return mOnDemand != nullptr; }
    // Elements under which setting a value made attribute nodes.
    Array<t_xml_node_struct*>& bases() { return mBases; }

private:
    std::unique_ptr<OnDemandAttributeNodes> mOnDemand;
    Array<t_xml_node_struct*> mBases;
};

// Errors of the XML layer leave the path operations as texts.
template <class Call>
auto Guarded(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const XmlException& e) {
        throw e.getDescription();
    }
}

// Whether a record found by a path may leave the call: none of the records
// that stand for attributes (an attribute node, or the text inside one)
// outlives it.
bool Returnable(const t_xml_node_struct* node) {
    if (!node || node->kind == kind_attribute_node) return false;
    const t_xml_node_struct* parent = node->parent;
    return !(parent && parent != node && parent->kind == kind_attribute_node);
}

t_xml_node_struct* Existing(t_xml_node_struct* node) { return node && node->kind != kind_null ? node : nullptr; }

// The missing node at a path: the base before the last "/" and the last step.
struct MissingStep {
    BString base;
    BString last;
};

MissingStep Split(const BString& path) {
    const int slash = path.findPosR(kSlash);
    if (slash < 0) throw BString("Base node not found #1");
    MissingStep step{path.left(slash), path.subString(slash + 1)};
    if (step.base.getLength() == 0 || step.last.getLength() == 0 || step.last.equals("@")) {
        throw BString("Wrong syntax for this type of expression");
    }
    return step;
}

// Appends a record named last (an attribute node for "@name") to base.
t_xml_node_struct* CreateChild(t_xml_node_struct* base, const BString& last, Array<t_xml_node_struct*>& bases) {
    const bool attribute = last[0] == '@';
    const BString name = (attribute ? last.subString(1) : last).makeUnique();
    t_xml_node_struct* node = append_node(base, kind_element, 1);
    if (!node || !set_text(node->name, node->name_in_buffer, name.getAsCStr())) throw std::bad_alloc();
    if (attribute) {
        node->kind = kind_attribute_node;
        bases.append(base);
    }
    return node;
}

// Replaces the texts of target by value; an attribute node rewrites its
// attribute, moving it to the end of the list (a null value deletes it).
void Assign(t_xml_node_struct* target, const char* value) {
    free_children_of_kind(target, kind_text);

    if (value && *value && (target->kind == kind_element || target->kind == kind_document)) {
        t_xml_node_struct* text = new_node(kind_text);
        if (!text || !set_text(text->value, text->value_in_buffer, value) || !append_child(target, text, 1)) {
            free_tree(text);
            throw std::bad_alloc();
        }
        // The text goes first, before any child elements.
        std::memmove(target->children + 1, target->children, (target->child_count - 1) * sizeof(t_xml_node_struct*));
        target->children[0] = text;
    }

    t_xml_node_struct* parent = target->parent;
    if (target->kind != kind_attribute_node || !parent || parent == target || parent->kind == kind_null) return;
    // The node's name may be the very text of the attribute removed below.
    const std::string name = Text(target->name);
    for (std::uint32_t i = 0; i < parent->attribute_count; ++i) {
        const t_xml_attribute_struct* attribute = parent->attributes[i];
        if (attribute->name && wildcard_match(name.c_str(), attribute->name)) {
            remove_attribute(parent, i);
            break;
        }
    }
    if (value && xml_node(parent).append_attribute(name.c_str(), value).empty()) throw std::bad_alloc();
}

// A copy of one record: kind, name, value and attributes, no children.
// Texts are copied as they stand, whatever the kind (declarations and
// DOCTYPEs have names and values too), and a missing text stays missing: an
// attribute written without a value, or a DOCTYPE string without a name.
t_xml_node_struct* CopyRecord(const t_xml_node_struct* source) {
    t_xml_node_struct* copy = new_node(source ? source->kind : kind_null);
    if (!copy) throw std::bad_alloc();
    if (!source) return copy;
    bool ok = set_text(copy->name, copy->name_in_buffer, source->name) &&
              set_text(copy->value, copy->value_in_buffer, source->value);
    for (std::uint32_t i = 0; ok && i < source->attribute_count; ++i) {
        const t_xml_attribute_struct* from = source->attributes[i];
        t_xml_attribute_struct* to = append_attribute(copy, 1);
        ok = to && set_text(to->name, to->name_in_buffer, from->name) &&
             set_text(to->value, to->value_in_buffer, from->value);
    }
    if (!ok) {
        free_tree(copy);
        throw std::bad_alloc();
    }
    return copy;
}

bool HoldsChildren(const t_xml_node_struct* node) {
    return node->kind == kind_element || node->kind == kind_document;
}

// Records whose children a copy takes along: a DOCTYPE keeps the
// declarations scanned from its subset.
bool CopiesChildren(const t_xml_node_struct* node) { return HoldsChildren(node) || node->kind == kind_doctype; }

// A detached deep copy of source, built without recursion.
t_xml_node_struct* CopyTree(const t_xml_node_struct* source) {
    t_xml_node_struct* top = CopyRecord(source);
    std::vector<std::pair<const t_xml_node_struct*, t_xml_node_struct*>> pending;
    if (source) pending.emplace_back(source, top);
    try {
        while (!pending.empty()) {
            const t_xml_node_struct* from = pending.back().first;
            t_xml_node_struct* to = pending.back().second;
            pending.pop_back();
            if (!CopiesChildren(to) || !from->children) continue;
            for (std::uint32_t i = 0; i < from->child_count; ++i) {
                const t_xml_node_struct* child = from->children[i];
                t_xml_node_struct* copy = CopyRecord(child);
                if (!append_child(to, copy, 1)) {
                    free_tree(copy);
                    throw std::bad_alloc();
                }
                if (child) pending.emplace_back(child, copy);
            }
        }
    } catch (...) {
        free_tree(top);
        throw;
    }
    return top;
}

}  // namespace

t_xml_node_struct* CTreeXMLNode::parentScope() const {
    t_xml_node_struct* parent = mRoot->parent;
    if (mRoot->kind == kind_document || !parent || parent->kind == kind_null) return mRoot;
    return parent;
}

t_xml_node_struct* CTreeXMLNode::FindNode(const char* path) {
    return Guarded([&] {
        AttributeNodeScope scope(mRoot, path);
        t_xml_node_struct* node = TreeXPathExpression(mRoot).findNode(BString(path, BString::create_borrow));
        return Returnable(node) && node != &mBlank ? node : nullptr;
    });
}

Array<t_xml_node_struct*> CTreeXMLNode::FindNodes(const char* path) {
    return Guarded([&] {
        AttributeNodeScope scope(mRoot, path);
        const Array<t_xml_node_struct*> found = TreeXPathExpression(mRoot).findNodes(path);
        if (!scope.active() && !empty()) return found;  // nothing to leave out
        Array<t_xml_node_struct*> nodes;
        // Attribute nodes and their texts are dropped before the scope
        // releases them.
        for (t_xml_node_struct* node : found) {
            if (Returnable(node) && node != &mBlank) nodes.append(node);
        }
        return nodes;
    });
}

BString CTreeXMLNode::FindValue(const char* path) {
    return Guarded([&] {
        AttributeNodeScope scope(parentScope(), path);
        return TreeXPathExpression(mRoot).findValue(BString(path, BString::create_borrow));
    });
}

BString CTreeXMLNode::FindValue(const char* path, bool& found) {
    found = false;
    return Guarded([&] {
        AttributeNodeScope scope(parentScope(), path);
        const Array<BString> values = TreeXPathExpression(mRoot).findValues(BString(path, BString::create_borrow));
        found = values.getCount() > 0;
        return found ? values[0] : BString::null;
    });
}

Array<BString> CTreeXMLNode::FindValues(const char* path) {
    return Guarded([&] {
        AttributeNodeScope scope(mRoot, path);
        return TreeXPathExpression(mRoot).findValues(BString(path, BString::create_borrow));
    });
}

void CTreeXMLNode::SetValue(const char* path, const char* value) {
    Guarded([&] {
        AttributeNodeScope scope(parentScope(), path);
        setValue(BString(path, BString::create_borrow), value, scope.bases());
    });
}

void CTreeXMLNode::SetValueHelper(const char* path, const char* value) {
    Array<t_xml_node_struct*> bases;
    try {
        setValue(BString(path, BString::create_borrow), value, bases);
    } catch (...) {
        for (t_xml_node_struct* base : bases) remove_attribute_nodes(base);
        throw;
    }
    for (t_xml_node_struct* base : bases) remove_attribute_nodes(base);
}

void CTreeXMLNode::setValue(const BString& path, const char* value, Array<t_xml_node_struct*>& bases) {
    const TreeXPathExpression expression(mRoot);
    t_xml_node_struct* target = Existing(expression.findNode(path));
    if (!target) {
        // Missing ancestors are made first, from the deepest existing one
        // down, each with an empty value.
        std::vector<MissingStep> missing;
        for (BString current = path;;) {
            missing.push_back(Split(current));
            if (Existing(expression.findNode(missing.back().base))) break;
            current = missing.back().base;
        }
        for (std::size_t k = missing.size(); k-- > 0;) {
            t_xml_node_struct* base = Existing(expression.findNode(missing[k].base));
            if (!base) throw BString("Base node not found #2");
            if (base->kind != kind_element) throw BString("Desired base note not of type element");
            target = CreateChild(base, missing[k].last, bases);
            if (k > 0) Assign(target, "");
        }
    }
    Assign(target, value);
}

void CTreeXMLNode::AppendTree(const xml_node& source) {
    if (!HoldsChildren(mRoot)) return;
    // Copied apart first, so a source that holds this node stays unchanged
    // while it is read.
    t_xml_node_struct* copy = CopyTree(source.record());
    if (!xtree::append_child(mRoot, copy, 1)) {
        free_tree(copy);
        throw std::bad_alloc();
    }
}

}  // namespace xtree
