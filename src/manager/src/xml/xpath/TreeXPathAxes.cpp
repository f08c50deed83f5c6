// The steps of TreeXPathExpression: axes, node tests, predicate filtering,
// and the document-order sort that finishes every evaluation.

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xml/xpath/TreeXPathAxisNames.h"
#include "xml/xpath/TreeXPathException.h"
#include "xml/xpath/TreeXPathExpression.h"
#include "xml/xpath/TreeXPathPredicate.h"

namespace xtree {

const BString g_axisChild("child", BString::create_borrow);
const BString g_axisDescendant("descendant", BString::create_borrow);
const BString g_axisParent("parent", BString::create_borrow);
const BString g_axisAncestor("ancestor", BString::create_borrow);
const BString g_axisFollowingSibling("following-sibling", BString::create_borrow);
const BString g_axisPrecedingSibling("preceding-sibling", BString::create_borrow);
const BString g_axisFollowing("following", BString::create_borrow);
const BString g_axisPreceding("preceding", BString::create_borrow);
const BString g_axisDescendantOrSelf("descendant-or-self", BString::create_borrow);
const BString g_axisAncestorOrSelf("ancestor-or-self", BString::create_borrow);
const BString g_axisSelf("self", BString::create_borrow);
const BString g_axisAttribute("attribute", BString::create_borrow);

namespace {

typedef TreeXPathExpression::xp_path_item Step;
typedef TreeXPathNodeSet (TreeXPathExpression::*AxisOperation)(const TreeXPathNodeSet&, const Step&) const;

const BString kAnyNode("node()", BString::create_borrow);
const BString kAnyElement("*", BString::create_borrow);
const BString kTextNode("text()", BString::create_borrow);
const BString kCommentNode("comment()", BString::create_borrow);
const BString kInstructionNode("processing-instruction()", BString::create_borrow);
const BString kSlash("/", BString::create_borrow);

// Intermediate sets keep duplicates, so repeated "//" steps multiply them;
// a set this large means a runaway path, not a document.
const int kMaxNodeSet = 1 << 22;

void Append(TreeXPathNodeSet& set, t_xml_node_struct* node) {
    if (set.getCount() >= kMaxNodeSet) throw TreeXPathException("TreeXPath node set too large");
    set.append(node);
}

// The parent when it is an element; none for the top of a tree (a record
// that is its own parent).
t_xml_node_struct* ElementParent(const t_xml_node_struct* node) {
    t_xml_node_struct* parent = node ? node->parent : nullptr;
    return parent && parent != node && parent->kind == kind_element ? parent : nullptr;
}

// The parent under which node has a position; none at the top of a tree.
t_xml_node_struct* OrderParent(const t_xml_node_struct* node) {
    t_xml_node_struct* parent = node->parent;
    return parent && parent != node && parent->kind != kind_null ? parent : nullptr;
}

int IndexAmongChildren(const t_xml_node_struct* parent, const t_xml_node_struct* node) {
    for (std::uint32_t i = 0; i < parent->child_count; ++i) {
        if (parent->children[i] == node) return static_cast<int>(i);
    }
    return static_cast<int>(parent->child_count);  // not linked: after every child
}

// Child indices of many nodes, each parent's children indexed once.
class IndexCache {
public:
    int indexOf(const t_xml_node_struct* parent, const t_xml_node_struct* node) {
        if (mIndexed.insert(parent).second) {
            for (std::uint32_t i = 0; i < parent->child_count; ++i) mIndex[parent->children[i]] = static_cast<int>(i);
        }
        auto found = mIndex.find(node);
        return found != mIndex.end() ? found->second : static_cast<int>(parent->child_count);
    }

private:
    std::unordered_set<const t_xml_node_struct*> mIndexed;
    std::unordered_map<const t_xml_node_struct*, int> mIndex;
};

// The path of child indices from the top of node's tree. A child of the
// document is known by its own index, so distinct top-level nodes keep
// distinct positions; the document and any other top have the empty path.
void BuildPosition(const t_xml_node_struct* node, std::vector<int>& position, IndexCache* cache) {
    position.clear();
    for (const t_xml_node_struct* current = node; current;) {
        const t_xml_node_struct* parent = OrderParent(current);
        if (!parent) break;
        position.push_back(cache ? cache->indexOf(parent, current) : IndexAmongChildren(parent, current));
        current = parent->kind == kind_document ? nullptr : parent;
    }
    std::reverse(position.begin(), position.end());
}

// Whether the paths of child indices of all nodes together stay small; on
// deep documents they grow with the square of the depth.
bool PositionsFit(const TreeXPathNodeSet& nodes) {
    const long kLimit = 1L << 20;
    long total = 0;
    for (const t_xml_node_struct* node : nodes) {
        for (const t_xml_node_struct* up = node; up && total <= kLimit; up = OrderParent(up)) ++total;
        if (total > kLimit) return false;
    }
    return true;
}

// Positions as one pre-order number each, from one walk of the whole tree:
// the same order as the paths of child indices, at a cost that does not
// grow with the depth. Nodes outside the tree sort last, in input order.
void PreorderPositions(const TreeXPathNodeSet& nodes, std::vector<std::vector<int>>& positions) {
    std::unordered_map<const t_xml_node_struct*, int> number;
    for (const t_xml_node_struct* node : nodes) number.emplace(node, -1);
    t_xml_node_struct* top = nodes[0];
    while (OrderParent(top)) top = OrderParent(top);
    int next = 0;
    std::vector<t_xml_node_struct*> pending{top};
    while (!pending.empty()) {
        t_xml_node_struct* node = pending.back();
        pending.pop_back();
        auto found = number.find(node);
        if (found != number.end()) found->second = next;
        ++next;
        if (node->kind == kind_null || !node->children) continue;
        for (std::uint32_t i = node->child_count; i > 0; --i) {
            if (node->children[i - 1] && node->children[i - 1] != node) pending.push_back(node->children[i - 1]);
        }
    }
    for (int i = 0; i < nodes.getCount(); ++i) {
        const int at = number[nodes[i]];
        positions[static_cast<std::size_t>(i)] = {at >= 0 ? at : next + i};
    }
}

}  // namespace

TreeXPathNodeSet getSubNodes(t_xml_node_struct* node, bool attributeNodesOnly) {
    TreeXPathNodeSet nodes;
    if (!node || node->kind == kind_null || !node->children) return nodes;
    for (std::uint32_t i = 0; i < node->child_count; ++i) {
        t_xml_node_struct* child = node->children[i];
        if (child && (!attributeNodesOnly || child->kind == kind_attribute_node)) nodes.append(child);
    }
    return nodes;
}

TreeXPathNodeSet getSiblingElementNodes(t_xml_node_struct* node) {
    if (!node || node->kind == kind_null || node->kind == kind_document || node->parent == node) {
        return TreeXPathNodeSet();
    }
    return getSubNodes(node->parent, false);
}

Array<int> priv_sortGetIDs(t_xml_node_struct* node) {
    std::vector<int> position;
    if (node) BuildPosition(node, position, nullptr);
    Array<int> ids;
    for (int index : position) ids.append(index);
    return ids;
}

int priv_sortCompareIDs(const Array<int>& a, const Array<int>& b) {
    const int common = std::min(a.getCount(), b.getCount());
    for (int i = 0; i < common; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    if (a.getCount() == b.getCount()) return 0;
    return a.getCount() < b.getCount() ? -1 : 1;
}

TreeXPathNodeSet priv_sortDocumentOrder(const TreeXPathNodeSet& nodes) {
    const int n = nodes.getCount();
    if (n < 2) return nodes;
    std::vector<std::vector<int>> positions(static_cast<std::size_t>(n));
    if (PositionsFit(nodes)) {
        IndexCache cache;
        for (int i = 0; i < n; ++i) BuildPosition(nodes[i], positions[static_cast<std::size_t>(i)], &cache);
    } else {
        PreorderPositions(nodes, positions);
    }
    // A stable sort keeps the first of equal positions in input order first.
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&positions](int a, int b) {
        return positions[static_cast<std::size_t>(a)] < positions[static_cast<std::size_t>(b)];
    });
    TreeXPathNodeSet sorted;
    const std::vector<int>* last = nullptr;
    for (int i : order) {
        const std::vector<int>& position = positions[static_cast<std::size_t>(i)];
        if (last && *last == position) continue;
        sorted.append(nodes[i]);
        last = &position;
    }
    return sorted;
}

void TreeXPathExpression::appendAll(TreeXPathNodeSet& set, const TreeXPathNodeSet& more) {
    for (t_xml_node_struct* node : more) Append(set, node);
}

TreeXPathNodeSet TreeXPathExpression::processPass(const TreeXPathNodeSet& context, const Step& step) const {
    return processPassAxis(context, step);
}

TreeXPathNodeSet TreeXPathExpression::processPassAxis(const TreeXPathNodeSet& context, const Step& step) const {
    static const struct {
        const BString* name;
        AxisOperation operation;
    } kAxes[] = {
        {&g_axisChild, &TreeXPathExpression::processAxisChild},
        {&g_axisDescendant, &TreeXPathExpression::processAxisDescendant},
        {&g_axisParent, &TreeXPathExpression::processAxisParent},
        {&g_axisAncestor, &TreeXPathExpression::processAxisAncestor},
        {&g_axisFollowingSibling, &TreeXPathExpression::processAxisFollowingSibling},
        {&g_axisPrecedingSibling, &TreeXPathExpression::processAxisPrecedingSibling},
        {&g_axisFollowing, &TreeXPathExpression::processAxisFollowing},
        {&g_axisPreceding, &TreeXPathExpression::processAxisPreceding},
        {&g_axisDescendantOrSelf, &TreeXPathExpression::processAxisDescendantOrSelf},
        {&g_axisAncestorOrSelf, &TreeXPathExpression::processAxisAncestorOrSelf},
        {&g_axisSelf, &TreeXPathExpression::processAxisSelf},
        {&g_axisAttribute, &TreeXPathExpression::processAxisAttribute},
    };
    for (const auto& axis : kAxes) {
        if (step.axis.equals(*axis.name)) return (this->*axis.operation)(context, step);
    }
    throw TreeXPathException("Invalid axis specified: '" + step.axis + "'");
}

bool TreeXPathExpression::checkForMatch(const t_xml_node_struct* node, const Step& step) const {
    const BString& test = step.nodeTest;
    const node_kind kind = node->kind;
    if (test.equals(kAnyNode)) return true;
    if (test.equals(kAnyElement)) return kind == kind_element;
    if (test.equals(kTextNode)) return kind == kind_text || kind == kind_cdata;
    if (test.equals(kCommentNode)) return kind == kind_comment;
    if (test.equals(kInstructionNode)) return kind == kind_instruction;
    return kind == kind_element && test.equals(node->name ? node->name : "");
}

void TreeXPathExpression::collectRecursive(t_xml_node_struct* top, const Step& step, TreeXPathNodeSet& out) const {
    // Pre-order with an explicit stack: the depth of a document costs heap.
    std::vector<t_xml_node_struct*> pending{top};
    while (!pending.empty()) {
        t_xml_node_struct* node = pending.back();
        pending.pop_back();
        if (checkForMatch(node, step)) Append(out, node);
        if (node->kind == kind_null || !node->children) continue;
        for (std::uint32_t i = node->child_count; i > 0; --i) {
            if (node->children[i - 1]) pending.push_back(node->children[i - 1]);
        }
    }
}

TreeXPathNodeSet TreeXPathExpression::processRecursiveMatch(t_xml_node_struct* node, const Step& step) const {
    TreeXPathNodeSet matches;
    if (node) collectRecursive(node, step, matches);
    return matches;
}

TreeXPathNodeSet TreeXPathExpression::processPredicates(const TreeXPathNodeSet& candidates, const Step& step) const {
    TreeXPathNodeSet working = candidates;
    for (const Array<TreeXPathToken>& tokens : step.predicates) {
        TreeXPathNodeSet kept;
        for (int i = 0; i < working.getCount(); ++i) {
            t_xml_node_struct* node = working[i];
            const TreeXPathToken value = predicate().evaluate(tokens, working, node);
            bool keep = false;
            switch (value.getType()) {
            case TreeXPathToken::type_int:
            case TreeXPathToken::type_double:
                keep = value.getValueNumberInt() == i + 1;
                break;
            case TreeXPathToken::type_nodeset:
                keep = value.getValueNodeSet(value.getValueString().beginsWith(kSlash) ? mRoot : node).getCount() > 0;
                break;
            default:
                // A value that cannot be a boolean empties the whole group.
                if (!value.isCompatibleWith(TreeXPathToken::type_bool)) return TreeXPathNodeSet();
                keep = value.getValueBool();
                break;
            }
            if (keep) kept.append(node);
        }
        working = kept;
    }
    return working;
}

void TreeXPathExpression::appendFiltered(TreeXPathNodeSet& result, const TreeXPathNodeSet& group,
                                         const Step& step) const {
    appendAll(result, processPredicates(group, step));
}

TreeXPathNodeSet TreeXPathExpression::processAxisChild(const TreeXPathNodeSet& context, const Step& step) const {
    TreeXPathNodeSet result;
    for (t_xml_node_struct* node : context) {
        TreeXPathNodeSet group;
        for (t_xml_node_struct* child : getSubNodes(node, false)) {
            if (checkForMatch(child, step)) group.append(child);
        }
        appendFiltered(result, group, step);
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::processAxisDescendant(const TreeXPathNodeSet& context, const Step& step) const {
    TreeXPathNodeSet all;
    for (t_xml_node_struct* node : context) {
        for (t_xml_node_struct* child : getSubNodes(node, false)) collectRecursive(child, step, all);
    }
    return processPredicates(all, step);
}

TreeXPathNodeSet TreeXPathExpression::processAxisDescendantOrSelf(const TreeXPathNodeSet& context,
                                                                  const Step& step) const {
    TreeXPathNodeSet all;
    for (t_xml_node_struct* node : context) {
        if (node) collectRecursive(node, step, all);
    }
    return processPredicates(all, step);
}

TreeXPathNodeSet TreeXPathExpression::processAxisParent(const TreeXPathNodeSet& context, const Step& step) const {
    TreeXPathNodeSet result;
    for (t_xml_node_struct* node : context) {
        t_xml_node_struct* parent = ElementParent(node);
        if (!parent || !checkForMatch(parent, step)) continue;
        TreeXPathNodeSet group;
        group.append(parent);
        appendFiltered(result, group, step);
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::processAxisAncestor(const TreeXPathNodeSet& context, const Step& step) const {
    TreeXPathNodeSet result;
    for (t_xml_node_struct* node : context) {
        for (t_xml_node_struct* up = ElementParent(node); up; up = ElementParent(up)) {
            if (!checkForMatch(up, step)) continue;
            // Each ancestor is a group of its own.
            TreeXPathNodeSet group;
            group.append(up);
            appendFiltered(result, group, step);
        }
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::processAxisAncestorOrSelf(const TreeXPathNodeSet& context,
                                                                const Step& step) const {
    TreeXPathNodeSet result;
    for (t_xml_node_struct* node : context) {
        if (!node) continue;
        // The node itself is taken without its predicates.
        if (checkForMatch(node, step)) Append(result, node);
        TreeXPathNodeSet group;
        for (t_xml_node_struct* up = ElementParent(node); up; up = ElementParent(up)) {
            if (checkForMatch(up, step)) group.append(up);
        }
        appendFiltered(result, group, step);
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::siblings(t_xml_node_struct* node, const Step& step, bool following,
                                               bool recursive) const {
    TreeXPathNodeSet result;
    const TreeXPathNodeSet all = getSiblingElementNodes(node);
    int at = 0;
    while (at < all.getCount() && all[at] != node) ++at;
    if (at == all.getCount()) return result;
    const int begin = following ? at + 1 : 0;
    const int end = following ? all.getCount() : at;
    for (int i = begin; i < end; ++i) {
        if (recursive) {
            collectRecursive(all[i], step, result);
        } else if (checkForMatch(all[i], step)) {
            Append(result, all[i]);
        }
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::processAxisFollowingSibling(const TreeXPathNodeSet& context,
                                                                  const Step& step) const {
    TreeXPathNodeSet result;
    for (t_xml_node_struct* node : context) {
        if (node && node->kind == kind_element) appendFiltered(result, siblings(node, step, true, false), step);
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::processAxisPrecedingSibling(const TreeXPathNodeSet& context,
                                                                  const Step& step) const {
    TreeXPathNodeSet result;
    for (t_xml_node_struct* node : context) {
        if (node && node->kind == kind_element) appendFiltered(result, siblings(node, step, false, false), step);
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::collectLevels(const TreeXPathNodeSet& context, const Step& step,
                                                    bool following) const {
    TreeXPathNodeSet result;
    for (t_xml_node_struct* node : context) {
        if (!node || node->kind != kind_element) continue;
        // The node's own level, then each element ancestor's, one group each.
        for (t_xml_node_struct* level = node; level; level = ElementParent(level)) {
            appendFiltered(result, siblings(level, step, following, true), step);
        }
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::processAxisFollowing(const TreeXPathNodeSet& context, const Step& step) const {
    return collectLevels(context, step, true);
}

TreeXPathNodeSet TreeXPathExpression::processAxisPreceding(const TreeXPathNodeSet& context, const Step& step) const {
    return collectLevels(context, step, false);
}

TreeXPathNodeSet TreeXPathExpression::processAxisAttribute(const TreeXPathNodeSet& context, const Step& step) const {
    TreeXPathNodeSet all;
    const bool any = step.nodeTest.equals(kAnyElement);
    for (t_xml_node_struct* node : context) {
        for (t_xml_node_struct* attribute : getSubNodes(node, true)) {
            if (any) {
                Append(all, attribute);
            } else if (step.nodeTest.equals(attribute->name ? attribute->name : "")) {
                Append(all, attribute);
                break;  // only the first of that name
            }
        }
    }
    return processPredicates(all, step);
}

TreeXPathNodeSet TreeXPathExpression::processAxisSelf(const TreeXPathNodeSet& context, const Step& step) const {
    return processPredicates(context, step);
}

}  // namespace xtree
