#pragma once
// Evaluates XPath location paths over the record tree. The expression holds
// the root node every path starts from (not owned) and, once needed, the
// predicate evaluator with its function registry (owned). Each find call
// parses its text into alternatives of steps and runs them from the root;
// results come in document order without duplicates. Paths always begin
// with "/" and are taken relative to the root node; "|" joins paths.
//
// Evaluation only reads the tree. Errors throw TreeXPathException.

#include "xml/xpath/TreeXPathToken.h"

namespace xtree {

class TreeXPathFunction;
class TreeXPathPredicate;

class TreeXPathExpression {
public:
    // One location step: axis name, node test and bracketed predicates,
    // each as the predicate evaluator's token list.
    struct xp_path_item {
        BString axis;
        BString nodeTest;
        Array<Array<TreeXPathToken>> predicates;
    };
    // One "|"-separated path: its steps in order.
    typedef Array<xp_path_item> Path;

    TreeXPathExpression();
    explicit TreeXPathExpression(t_xml_node_struct* root);
    TreeXPathExpression(const TreeXPathExpression&) = delete;
    TreeXPathExpression& operator=(const TreeXPathExpression&) = delete;
    ~TreeXPathExpression();

    t_xml_node_struct* getRootNode() { return mRoot; }
    const t_xml_node_struct* getRootNode() const { return mRoot; }
    void setRootNode(t_xml_node_struct* root) { mRoot = root; }

    // Registers a function for predicates (the caller keeps ownership); a
    // name registered already leaves the registry unchanged.
    void addFunction(TreeXPathFunction* function);
    void removeFunction(const BString& name);
    // The registered function of that name; null before the evaluator exists.
    TreeXPathFunction* getFunction(const BString& name);
    const TreeXPathFunction* getFunction(const BString& name) const;

    // Parses text and appends its alternatives to parsed.
    void extractInfo(const BString& text, Array<Path>& parsed) const;

    // The nodes path selects, in document order, without duplicates.
    TreeXPathNodeSet findNodes(const BString& path) const;
    TreeXPathNodeSet findNodes(const char* path) const;
    // The first of findNodes, or null.
    t_xml_node_struct* findNode(const BString& path) const;
    // The text of each selected node: the value of its first child.
    Array<BString> findValues(const BString& path) const;
    // The first of findValues, or the empty string.
    BString findValue(const BString& path) const;

    // Evaluates a parsed form as findNodes evaluates the text it came from.
    TreeXPathNodeSet findNodes(const Array<Path>& parsed) const;
    // findNodes of path from root in an expression of its own, with the
    // built-in functions only; the parsed form of each path text is kept
    // per thread, since predicates ask for the same nested path per node.
    static TreeXPathNodeSet findNestedNodes(t_xml_node_struct* root, const BString& path);

    // Applies one step to a context set (processPassAxis).
    TreeXPathNodeSet processPass(const TreeXPathNodeSet& context, const xp_path_item& step) const;

    // One step, dispatched by axis name.
    TreeXPathNodeSet processPassAxis(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    // Whether node passes the step's node test.
    bool checkForMatch(const t_xml_node_struct* node, const xp_path_item& step) const;
    // node and its descendants that pass the node test, in document order.
    TreeXPathNodeSet processRecursiveMatch(t_xml_node_struct* node, const xp_path_item& step) const;
    // The candidates that pass all the step's predicates.
    TreeXPathNodeSet processPredicates(const TreeXPathNodeSet& candidates, const xp_path_item& step) const;

    // The axes; each takes the context set and returns the step's result.
    TreeXPathNodeSet processAxisChild(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisDescendant(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisDescendantOrSelf(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisParent(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisAncestor(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisAncestorOrSelf(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisFollowingSibling(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisPrecedingSibling(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisFollowing(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisPreceding(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisAttribute(const TreeXPathNodeSet& context, const xp_path_item& step) const;
    TreeXPathNodeSet processAxisSelf(const TreeXPathNodeSet& context, const xp_path_item& step) const;

private:
    struct SetShape;
    // One step of findNodes. With asSet only the set of nodes the step
    // selects matters, not their order or repetitions; shape says what is
    // known of the context and is updated for the result.
    TreeXPathNodeSet processStep(const TreeXPathNodeSet& context, const xp_path_item& step, bool asSet,
                                 SetShape& shape) const;
    // The nodes below (with self: at or below) the context that pass the
    // node test, each once; in document order when the context is. starts
    // receives the context nodes whose subtrees were walked (those below
    // none walked before).
    TreeXPathNodeSet descendantsAsSet(const TreeXPathNodeSet& context, const xp_path_item& step, bool self,
                                      TreeXPathNodeSet* starts) const;
    // The children that pass the node test of a set that holds every
    // descendant of its nodes and is sorted; tops are its nodes whose
    // parents are not in it.
    TreeXPathNodeSet childrenOfClosedSet(const TreeXPathNodeSet& context, const xp_path_item& step,
                                         const TreeXPathNodeSet& tops) const;
    // The evaluator, made on first need.
    TreeXPathPredicate& predicate() const;
    // Splits one step text into axis, node test and parsed predicates.
    xp_path_item decomposeStep(const BString& text) const;
    // Appends top and its descendants that pass the node test, in document order.
    void collectRecursive(t_xml_node_struct* top, const xp_path_item& step, TreeXPathNodeSet& out) const;
    // Appends more to set; throws when the set grows beyond any document.
    static void appendAll(TreeXPathNodeSet& set, const TreeXPathNodeSet& more);
    // Filters a group of candidates and appends the survivors to result.
    void appendFiltered(TreeXPathNodeSet& result, const TreeXPathNodeSet& group, const xp_path_item& step) const;
    // For each element of the context, the siblings after (or before) it
    // that pass the node test, filtered as one group; with allLevels, the
    // recursive matches of the siblings of each element ancestor as well,
    // one group per level.
    TreeXPathNodeSet siblingGroups(const TreeXPathNodeSet& context, const xp_path_item& step, bool following,
                                   bool allLevels) const;
    // The siblings after (or before) node that pass the node test, or
    // their recursive matches.
    TreeXPathNodeSet siblings(t_xml_node_struct* node, const xp_path_item& step, bool following,
                              bool recursive) const;

    t_xml_node_struct* mRoot;
    mutable TreeXPathPredicate* mPredicate;
};

// Free functions of the axes and of document order.
// The node's children in order: all, or only its attribute nodes.
TreeXPathNodeSet getSubNodes(t_xml_node_struct* node, bool attributeNodesOnly);
// All children of the node's parent, the node included.
TreeXPathNodeSet getSiblingElementNodes(t_xml_node_struct* node);
// The node's position: the path of child indices from the top of its tree.
Array<int> priv_sortGetIDs(t_xml_node_struct* node);
// -1 when a sorts first, 1 when b does, 0 when equal.
int priv_sortCompareIDs(const Array<int>& a, const Array<int>& b);
// The set in document order without duplicates.
TreeXPathNodeSet priv_sortDocumentOrder(const TreeXPathNodeSet& nodes);

}  // namespace xtree
