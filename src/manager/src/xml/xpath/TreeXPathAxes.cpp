// The steps of TreeXPathExpression: axes, node tests, predicate filtering,
// and the document-order sort that finishes every evaluation.

#include <algorithm>
#include <vector>

#include "xml/AttributeNodes.h"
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
// The shared signature of the axis operations, which lets processPassAxis pick one from a table
// and call it on this expression.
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

// The limit is tested before the append, so a set filled through here stops at 1 << 22 = 4194304
// nodes and the next node throws. Code that calls append directly bypasses this limit.
void Append(TreeXPathNodeSet& set, t_xml_node_struct* node) {
    if (set.getCount() >= kMaxNodeSet) throw TreeXPathException("TreeXPath node set too large");
    set.append(node);
}

// The parent when it is an element; none for the top of a tree (a record
// that is its own parent).
t_xml_node_struct* ElementParent(const t_xml_node_struct* node) {
    // A null node has no parent here. The document is not an element, so a climb with this
    // function ends at the outermost element, while one with OrderParent goes on to the document.
    t_xml_node_struct* parent = node ? node->parent : nullptr;
    return parent && parent != node && parent->kind == kind_element ? parent : nullptr;
}

// The parent under which node has a position; none at the top of a tree.
t_xml_node_struct* OrderParent(const t_xml_node_struct* node) {
    t_xml_node_struct* parent = node->parent;
    return parent && parent != node && parent->kind != kind_null ? parent : nullptr;
}

// Scans the children by address, so the cost of a position grows with the number of siblings on
// each level.
int IndexAmongChildren(const t_xml_node_struct* parent, const t_xml_node_struct* node) {
    for (std::uint32_t i = 0; i < parent->child_count; ++i) {
        if (parent->children[i] == node) return static_cast<int>(i);
    }
    return static_cast<int>(parent->child_count);  // not linked: after every child
}

// The path of child indices from the top of node's tree. A child of the
// document is known by its own index, so distinct top-level nodes keep
// distinct positions; the document and any other top have the empty path.
void BuildPosition(const t_xml_node_struct* node, std::vector<int>& position) {
    // Indices are collected from the node upwards and reversed at the end. For the second child of
    // the document's first child the loop pushes 1, then 0, and the result is {0, 1}.
    position.clear();
    for (const t_xml_node_struct* current = node; current;) {
        const t_xml_node_struct* parent = OrderParent(current);
        if (!parent) break;
        position.push_back(IndexAmongChildren(parent, current));
        current = parent->kind == kind_document ? nullptr : parent;
    }
    std::reverse(position.begin(), position.end());
}

// Whether nodes are children of one parent, each once, in child order: the
// common result of a child step, confirmed by one pass over the children.
bool SiblingsInOrder(const TreeXPathNodeSet& nodes) {
    // Reads the first node, so the set must not be empty; priv_sortDocumentOrder tests the count
    // before it calls this.
    const t_xml_node_struct* parent = OrderParent(nodes[0]);
    if (!parent) return false;
    for (const t_xml_node_struct* node : nodes) {
        if (OrderParent(node) != parent) return false;
    }
    // k is the next node still to be found. With children a, b, c the set {a, c} brings k to 2 and
    // passes. For {c, a} only c is found before the children run out, so k stays at 1 and the set
    // goes to the full walk. A repeated node fails in the same way.
    int k = 0;
    for (std::uint32_t i = 0; i < parent->child_count && k < nodes.getCount(); ++i) {
        if (parent->children[i] == nodes[k]) ++k;
    }
    return k == nodes.getCount();
}

// Clears the given scratch bits of every record it was handed, also when an
// error leaves the routine that set them.
class ScratchGuard {
public:
    // Keeps the complement of the bits, so the destructor clears just these and leaves other
    // scratch marks, such as those of a descendant walk, untouched.
    explicit ScratchGuard(std::uint8_t bits) : mKeep(static_cast<std::uint8_t>(~bits)) {}
    ScratchGuard(const ScratchGuard&) = delete;
    ScratchGuard& operator=(const ScratchGuard&) = delete;
    ~ScratchGuard() {
        for (t_xml_node_struct* node : mNodes) node->scratch &= mKeep;
    }
    void add(t_xml_node_struct* node) { mNodes.push_back(node); }
    std::vector<t_xml_node_struct*>& nodes() { return mNodes; }

private:
    std::uint8_t mKeep;
    std::vector<t_xml_node_struct*> mNodes;
};

// Document order by one pre-order walk that enters only the ancestors of
// the nodes: each node is met once, in order, whatever the depth. Marks on
// the records stand for the sets, so the cost is linear in the nodes, their
// ancestors and the children of those.
TreeXPathNodeSet WalkInDocumentOrder(const TreeXPathNodeSet& nodes) {
    // The marks live in the records themselves, so these three bits must be clear on entry. The
    // guard restores that state for the next sort.
    ScratchGuard marks(scratch_member | scratch_ancestor | scratch_top);
    std::vector<t_xml_node_struct*> unique;
    std::vector<t_xml_node_struct*> tops;
    unique.reserve(static_cast<std::size_t>(nodes.getCount()));
    marks.nodes().reserve(static_cast<std::size_t>(nodes.getCount()) * 2);
    for (t_xml_node_struct* node : nodes) {
        // A record that already carries the member mark is a repetition, so duplicates are dropped
        // here.
        if (node->scratch & scratch_member) continue;
        // The guard gets the record before the bit is set. If adding it fails for lack of memory,
        // no mark is left behind that nobody would clear.
        marks.add(node);
        node->scratch |= scratch_member;
        unique.push_back(node);
        t_xml_node_struct* top = node;
        bool known = false;  // the rest of the chain was marked before
        for (t_xml_node_struct* up = OrderParent(node); up; up = OrderParent(up)) {
            // An earlier climb that marked this ancestor also went on to the top of the tree, so
            // the rest can be skipped. This keeps the climbing linear when many nodes share a deep
            // chain.
            if (up->scratch & scratch_ancestor) {
                known = true;
                break;
            }
            marks.add(up);
            up->scratch |= scratch_ancestor;
            top = up;
        }
        // The top mark covers a case that known misses: a top that is itself one of the nodes is
        // recorded without an ancestor mark. A later node below it climbs all the way up, and the
        // top must not be listed twice, or its tree would be walked again.
        if (!known && !(top->scratch & scratch_top)) {
            top->scratch |= scratch_top;
            tops.push_back(top);
        }
    }
    TreeXPathNodeSet sorted;
    std::vector<t_xml_node_struct*> walk;
    // Separate trees follow each other in the order in which their first node was met.
    for (t_xml_node_struct* top : tops) {
        walk.push_back(top);
        while (!walk.empty()) {
            t_xml_node_struct* node = walk.back();
            walk.pop_back();
            if (node->scratch & scratch_member) {
                sorted.append(node);
                // Clearing the mark on output lists a record once. It also leaves the mark only on
                // nodes the walk did not reach, which the last loop looks for.
                node->scratch &= static_cast<std::uint8_t>(~scratch_member);
            }
            // Without an ancestor mark nothing below this record belongs to the set, so its
            // subtree is not entered.
            if (!(node->scratch & scratch_ancestor) || !node->children) continue;
            // Children are pushed last to first, so that the first child is on top of the stack
            // and is taken next.
            for (std::uint32_t i = node->child_count; i > 0; --i) {
                t_xml_node_struct* child = node->children[i - 1];
                // A record that lists itself as a child would otherwise keep the walk going
                // forever.
                if (child && child != node) walk.push_back(child);
            }
        }
    }
    // A record missing from its parent's children cannot be placed: last.
    for (t_xml_node_struct* node : unique) {
        if (node->scratch & scratch_member) {
            sorted.append(node);
            node->scratch &= static_cast<std::uint8_t>(~scratch_member);
        }
    }
    return sorted;
}

}  // namespace

TreeXPathNodeSet getSubNodes(t_xml_node_struct* node, bool attributeNodesOnly) {
    TreeXPathNodeSet nodes;
    // The call comes before children and child_count are read, so that attribute nodes it links
    // into the children are seen. The walks below keep the same order.
    prepare_attribute_nodes(node);
    if (!node || node->kind == kind_null || !node->children) return nodes;
    for (std::uint32_t i = 0; i < node->child_count; ++i) {
        t_xml_node_struct* child = node->children[i];
        if (child && (!attributeNodesOnly || child->kind == kind_attribute_node)) nodes.append(child);
    }
    return nodes;
}

// Returns the parent's children of every kind, not only elements, and node itself is among them;
// siblings relies on finding it there. The document and a record that is its own parent get an
// empty set.
TreeXPathNodeSet getSiblingElementNodes(t_xml_node_struct* node) {
    if (!node || node->kind == kind_null || node->kind == kind_document || node->parent == node) {
        return TreeXPathNodeSet();
    }
    return getSubNodes(node->parent, false);
}

Array<int> priv_sortGetIDs(t_xml_node_struct* node) {
    std::vector<int> position;
    if (node) BuildPosition(node, position);
    Array<int> ids;
    for (int index : position) ids.append(index);
    return ids;
}

// Compares index by index as numbers, so {0, 2} comes before {0, 10}. When one path is the start
// of the other the shorter one is less, which puts an ancestor {0} before its descendant {0, 2}.
int priv_sortCompareIDs(const Array<int>& a, const Array<int>& b) {
    const int common = std::min(a.getCount(), b.getCount());
    for (int i = 0; i < common; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    if (a.getCount() == b.getCount()) return 0;
    return a.getCount() < b.getCount() ? -1 : 1;
}

TreeXPathNodeSet priv_sortDocumentOrder(const TreeXPathNodeSet& nodes) {
    // The count test must come first, because SiblingsInOrder reads the first node. Both shortcuts
    // return the set unchanged; only the walk has duplicates to remove.
    if (nodes.getCount() < 2 || SiblingsInOrder(nodes)) return nodes;
    return WalkInDocumentOrder(nodes);
}

// Goes through Append, so the size limit holds for the running total and not just for one group.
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
        // Names must match exactly. An unknown axis falls out of the loop and throws, even when
        // the context is empty.
        if (step.axis.equals(*axis.name)) return (this->*axis.operation)(context, step);
    }
    throw TreeXPathException("Invalid axis specified: '" + step.axis + "'");
}

namespace {

// A step's node test, read once per step rather than once per node.
class NodeTest {
public:
    // Text that is none of the five special tests is taken as an element name. The test keeps a
    // reference to it, so the step must outlive this object.
    explicit NodeTest(const BString& test) : mName(test) {
        if (test.equals(kAnyNode)) {
            mWhich = kAny;
        } else if (test.equals(kAnyElement)) {
            mWhich = kElement;
        } else if (test.equals(kTextNode)) {
            mWhich = kText;
        } else if (test.equals(kCommentNode)) {
            mWhich = kComment;
        } else if (test.equals(kInstructionNode)) {
            mWhich = kInstruction;
        } else {
            mWhich = kName;
        }
    }

    bool operator()(const t_xml_node_struct* node) const {
        const node_kind kind = node->kind;
        switch (mWhich) {
        case kAny:
            return true;
        case kElement:
            return kind == kind_element;
        case kText:
            // CDATA sections count as text.
            return kind == kind_text || kind == kind_cdata;
        case kComment:
            return kind == kind_comment;
        case kInstruction:
            return kind == kind_instruction;
        case kName:
            break;
        }
        // A name selects elements only, so a child step named id does not return an attribute node
        // of that name; the attribute axis compares names itself.
        return kind == kind_element && NameIs(node->name);
    }

private:
    // Whether name (none reads as empty) is the test's text; the walk stops
    // at the first difference, as names are short and mostly differ early.
    bool NameIs(const char* name) const {
        const int length = mName.getLength();
        if (!name) return length == 0;
        const char* test = mName.getAsCStr();
        for (int i = 0; i < length; ++i) {
            // A shorter name differs at its terminator, so nothing is read behind it: for test
            // "ab" and name "a" the loop ends at i = 1. The zero check on the test does the same
            // for a test with an embedded zero, which would otherwise match the terminator and let
            // the loop run on.
            if (name[i] != test[i] || test[i] == 0) return false;
        }
        // All of the test matched, so the name must end here as well: "abc" is not "ab".
        return name[length] == 0;
    }

    enum Which { kAny, kElement, kText, kComment, kInstruction, kName } mWhich;
    const BString& mName;
};

}  // namespace

// Reads the node test anew on each call. Loops over many children or descendants build one
// NodeTest instead.
bool TreeXPathExpression::checkForMatch(const t_xml_node_struct* node, const Step& step) const {
    return NodeTest(step.nodeTest)(node);
}

void TreeXPathExpression::collectRecursive(t_xml_node_struct* top, const Step& step, TreeXPathNodeSet& out) const {
    // Pre-order with an explicit stack: the depth of a document costs heap.
    const NodeTest matches(step.nodeTest);
    // The walk includes top itself, which must not be null. Callers that want descendants only
    // pass the children one by one.
    std::vector<t_xml_node_struct*> pending{top};
    while (!pending.empty()) {
        t_xml_node_struct* node = pending.back();
        pending.pop_back();
        if (matches(node)) Append(out, node);
        prepare_attribute_nodes(node);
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

// Applies the predicates one after another, each to what the previous one kept, so positions are
// counted anew. Of five candidates, [3] keeps the third; a following [1] finds it at position 1
// and keeps it, while a following [3] would drop it.
TreeXPathNodeSet TreeXPathExpression::processPredicates(const TreeXPathNodeSet& candidates, const Step& step) const {
    TreeXPathNodeSet working = candidates;
    for (const Array<TreeXPathToken>& tokens : step.predicates) {
        TreeXPathNodeSet kept;
        for (int i = 0; i < working.getCount(); ++i) {
            t_xml_node_struct* node = working[i];
            // The predicate sees the whole working set as well as the node. That set must stay
            // unchanged during the pass, which is why the kept nodes are gathered separately and
            // replace it only afterwards.
            const TreeXPathToken value = predicate().evaluate(tokens, working, node);
            bool keep = false;
            switch (value.getType()) {
            case TreeXPathToken::type_int:
            case TreeXPathToken::type_double:
                // A number is a position, counted from 1, while i starts at 0.
                keep = value.getValueNumberInt() == i + 1;
                break;
            case TreeXPathToken::type_nodeset:
                // The value is a path that is evaluated now: from the root when it begins with a
                // slash, otherwise from the candidate. The node stays if the path selects
                // anything.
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

// The group is the unit in which predicates count positions, so each axis decides through its
// groups what [1] refers to.
void TreeXPathExpression::appendFiltered(TreeXPathNodeSet& result, const TreeXPathNodeSet& group,
                                         const Step& step) const {
    appendAll(result, processPredicates(group, step));
}

TreeXPathNodeSet TreeXPathExpression::processAxisChild(const TreeXPathNodeSet& context, const Step& step) const {
    TreeXPathNodeSet result;
    const NodeTest matches(step.nodeTest);
    for (t_xml_node_struct* node : context) {
        prepare_attribute_nodes(node);
        if (!node || node->kind == kind_null || !node->children) continue;
        // One group per context node: with two context nodes that have three and two matching
        // children, [1] keeps the first child of each, two nodes in all.
        TreeXPathNodeSet group;
        for (std::uint32_t i = 0; i < node->child_count; ++i) {
            t_xml_node_struct* child = node->children[i];
            if (child && matches(child)) group.append(child);
        }
        // Replacing the result loses nothing while it is empty. With predicates the group has to
        // take the other branch, since this one does not filter.
        if (result.getCount() == 0 && step.predicates.getCount() == 0) {
            result = group;  // one context node, or the first with matches
        } else {
            appendFiltered(result, group, step);
        }
    }
    return result;
}

namespace {

// Clears the visited marks of a walk below each of its start nodes when it
// goes, also after an error: a marked record's marked children are walked.
class VisitedMarks {
public:
    VisitedMarks() = default;
    VisitedMarks(const VisitedMarks&) = delete;
    VisitedMarks& operator=(const VisitedMarks&) = delete;
    ~VisitedMarks() {
        std::vector<t_xml_node_struct*> pending;
        for (t_xml_node_struct* start : mStarts) {
            // The start is walked whether or not it is marked, because a descendant walk without
            // self marks only the nodes below it.
            pending.push_back(start);
            while (!pending.empty()) {
                t_xml_node_struct* node = pending.back();
                pending.pop_back();
                // The mark is cleared before the children are looked at, and only marked children
                // are pushed, so a record already handled is not entered again.
                node->scratch &= static_cast<std::uint8_t>(~scratch_visited);
                if (node->kind == kind_null || !node->children) continue;
                for (std::uint32_t i = 0; i < node->child_count; ++i) {
                    t_xml_node_struct* child = node->children[i];
                    if (child && child != node && (child->scratch & scratch_visited)) pending.push_back(child);
                }
            }
        }
    }
    void start(t_xml_node_struct* node) { mStarts.push_back(node); }

private:
    std::vector<t_xml_node_struct*> mStarts;
};

}  // namespace

// Selects the descendants of the whole context, each once, where processAxisDescendant keeps
// repetitions. It ignores predicates, so processStep calls it only for steps that have none. If
// starts is given, it receives the nodes at which a walk began.
TreeXPathNodeSet TreeXPathExpression::descendantsAsSet(const TreeXPathNodeSet& context, const Step& step,
                                                       bool self, TreeXPathNodeSet* starts) const {
    TreeXPathNodeSet result;
    if (context.getCount() == 1 && context[0]) {
        // One subtree meets nothing twice.
        t_xml_node_struct* top = context[0];
        if (starts) starts->append(top);
        if (self) {
            collectRecursive(top, step, result);
        } else {
            for (t_xml_node_struct* child : getSubNodes(top, false)) collectRecursive(child, step, result);
        }
        return result;
    }
    const NodeTest matches(step.nodeTest);
    VisitedMarks marks;
    std::vector<t_xml_node_struct*> pending;
    for (t_xml_node_struct* top : context) {
        // A node met before lies in a subtree already walked.
        if (!top || (top->scratch & scratch_visited)) continue;
        // Registered before anything below it is marked, so that the marks are cleared even if the
        // walk throws.
        marks.start(top);
        if (starts) starts->append(top);
        if (self) {
            pending.push_back(top);
        } else {
            prepare_attribute_nodes(top);
            if (top->kind == kind_null || !top->children) continue;
            for (std::uint32_t i = top->child_count; i > 0; --i) {
                if (top->children[i - 1]) pending.push_back(top->children[i - 1]);
            }
        }
        while (!pending.empty()) {
            t_xml_node_struct* node = pending.back();
            pending.pop_back();
            // Needed although visited children are not pushed further down: without self the start
            // stays unmarked, so a context that holds it twice pushes its children a second time,
            // and they are dropped here.
            if (node->scratch & scratch_visited) continue;
            node->scratch |= scratch_visited;
            if (matches(node)) Append(result, node);
            prepare_attribute_nodes(node);
            if (node->kind == kind_null || !node->children) continue;
            for (std::uint32_t i = node->child_count; i > 0; --i) {
                t_xml_node_struct* child = node->children[i - 1];
                if (child && !(child->scratch & scratch_visited)) pending.push_back(child);
            }
        }
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::childrenOfClosedSet(const TreeXPathNodeSet& context, const Step& step,
                                                          const TreeXPathNodeSet& tops) const {
    // The children of a closed set are its nodes other than its tops,
    // already in document order.
    const NodeTest matches(step.nodeTest);
    TreeXPathNodeSet result;
    int top = 0;
    for (t_xml_node_struct* node : context) {
        // One running index is enough, because the tops must come in the same order as in the
        // context. For the context {r, a, b} with the single top r, the result is a and b, as far
        // as they match.
        if (top < tops.getCount() && node == tops[top]) {
            ++top;
        } else if (matches(node)) {
            result.append(node);
        }
    }
    return result;
}

// Walks from the children, so a context node is not its own descendant. A node below two context
// nodes is listed twice. The predicates then count over the complete list, so [1] keeps one node
// in all, not one per context node.
TreeXPathNodeSet TreeXPathExpression::processAxisDescendant(const TreeXPathNodeSet& context, const Step& step) const {
    TreeXPathNodeSet all;
    for (t_xml_node_struct* node : context) {
        for (t_xml_node_struct* child : getSubNodes(node, false)) collectRecursive(child, step, all);
    }
    return processPredicates(all, step);
}

// Like the descendant axis, with one list for all context nodes, but each walk begins at the
// context node itself.
TreeXPathNodeSet TreeXPathExpression::processAxisDescendantOrSelf(const TreeXPathNodeSet& context,
                                                                  const Step& step) const {
    TreeXPathNodeSet all;
    for (t_xml_node_struct* node : context) {
        if (node) collectRecursive(node, step, all);
    }
    return processPredicates(all, step);
}

// Only an element counts as a parent, so the outermost element yields nothing. Each parent forms a
// group of one, in which [1] keeps it and [2] drops it. Two siblings return their parent twice;
// the final sort removes the repetition.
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
        // Climbs from the nearest element outwards, so the result is not in document order.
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
        // Unlike on the ancestor axis, all ancestors of one node share a group, with the parent
        // first when it matches. Position 2 can therefore select an ancestor here.
        TreeXPathNodeSet group;
        for (t_xml_node_struct* up = ElementParent(node); up; up = ElementParent(up)) {
            if (checkForMatch(up, step)) group.append(up);
        }
        appendFiltered(result, group, step);
    }
    return result;
}

// Returns the siblings on one side of node in child order, unfiltered by predicates. With
// recursive set, each sibling's whole subtree is searched too.
TreeXPathNodeSet TreeXPathExpression::siblings(t_xml_node_struct* node, const Step& step, bool following,
                                               bool recursive) const {
    TreeXPathNodeSet result;
    const TreeXPathNodeSet all = getSiblingElementNodes(node);
    int at = 0;
    while (at < all.getCount() && all[at] != node) ++at;
    // A node that is not linked among its parent's children has no known place, so it gets no
    // siblings.
    if (at == all.getCount()) return result;
    // With five children and node at index 2, following covers 3 and 4, preceding covers 0 and 1.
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

TreeXPathNodeSet TreeXPathExpression::siblingGroups(const TreeXPathNodeSet& context, const Step& step,
                                                    bool following, bool allLevels) const {
    TreeXPathNodeSet result;
    for (t_xml_node_struct* node : context) {
        // Context nodes of other kinds, such as text or attribute nodes, contribute nothing on
        // these four axes.
        if (!node || node->kind != kind_element) continue;
        // The node's own level, then for the following and preceding axes
        // each element ancestor's, one group each.
        for (t_xml_node_struct* level = node; level; level = allLevels ? ElementParent(level) : nullptr) {
            // The level node is left out of its own siblings, so ancestors of the context node do
            // not appear in the result. allLevels doubles as recursive, since the wider axes need
            // the subtrees as well.
            appendFiltered(result, siblings(level, step, following, allLevels), step);
        }
    }
    return result;
}

// This axis and the next three differ only in two flags: which side of the node is taken, and
// whether ancestor levels and subtrees are included.
TreeXPathNodeSet TreeXPathExpression::processAxisFollowingSibling(const TreeXPathNodeSet& context,
                                                                  const Step& step) const {
    return siblingGroups(context, step, true, false);
}

TreeXPathNodeSet TreeXPathExpression::processAxisPrecedingSibling(const TreeXPathNodeSet& context,
                                                                  const Step& step) const {
    return siblingGroups(context, step, false, false);
}

TreeXPathNodeSet TreeXPathExpression::processAxisFollowing(const TreeXPathNodeSet& context, const Step& step) const {
    return siblingGroups(context, step, true, true);
}

TreeXPathNodeSet TreeXPathExpression::processAxisPreceding(const TreeXPathNodeSet& context, const Step& step) const {
    return siblingGroups(context, step, false, true);
}

// Collects the attribute nodes of all context nodes into one list before filtering, so @id[1] over
// three elements keeps one attribute, not three.
TreeXPathNodeSet TreeXPathExpression::processAxisAttribute(const TreeXPathNodeSet& context, const Step& step) const {
    TreeXPathNodeSet all;
    const bool any = step.nodeTest.equals(kAnyElement);
    for (t_xml_node_struct* node : context) {
        prepare_attribute_nodes(node);
        if (!node || node->kind == kind_null || !node->children) continue;
        for (std::uint32_t i = 0; i < node->child_count; ++i) {
            t_xml_node_struct* attribute = node->children[i];
            if (!attribute || attribute->kind != kind_attribute_node) continue;
            if (any) {
                // With "*" every attribute node is taken, so there is no early end as there is for
                // a name.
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
    // Positions are those in the context itself: a predicate [2] keeps its second node.
    return processPredicates(context, step);
}

}  // namespace xtree
