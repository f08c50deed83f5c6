#include "xml/xpath/TreeXPathExpression.h"

#include <string>
#include <unordered_map>

#include "xml/xpath/TreeXPathAxisNames.h"
#include "xml/xpath/TreeXPathException.h"
#include "xml/xpath/TreeXPathPredicate.h"
#include "xml/xpath/TreeXPathTokenizers.h"

namespace xtree {

namespace {

const BString kSlash("/", BString::create_borrow);
const BString kBar("|", BString::create_borrow);
const BString kDot(".", BString::create_borrow);
const BString kDotDot("..", BString::create_borrow);
const BString kAxisSeparator("::", BString::create_borrow);
const BString kAttributeSign("@", BString::create_borrow);
const BString kOpenBracket("[", BString::create_borrow);
const BString kPathDelimiters("/|", BString::create_borrow);
const BString kPredicateDelimiters("[]", BString::create_borrow);
const BString kAnyDescendant("descendant-or-self::node()", BString::create_borrow);
const BString kSelfNode("self::node()", BString::create_borrow);
const BString kParentNode("parent::node()", BString::create_borrow);
const BString kAnyNode("node()", BString::create_borrow);

[[noreturn]] void ThrowInvalid(const BString& text) {
    throw TreeXPathException("Invalid TreeXPath expression: '" + text + "'");
}

}  // namespace

TreeXPathExpression::TreeXPathExpression() : mRoot(nullptr), mPredicate(nullptr) {}

TreeXPathExpression::TreeXPathExpression(t_xml_node_struct* root) : mRoot(root), mPredicate(nullptr) {}

TreeXPathExpression::~TreeXPathExpression() { delete mPredicate; }

TreeXPathPredicate& TreeXPathExpression::predicate() const {
    if (!mPredicate) mPredicate = new TreeXPathPredicate();
    return *mPredicate;
}

void TreeXPathExpression::addFunction(TreeXPathFunction* function) { predicate().addFunction(function); }

void TreeXPathExpression::removeFunction(const BString& name) {
    if (mPredicate) mPredicate->removeFunction(name);
}

TreeXPathFunction* TreeXPathExpression::getFunction(const BString& name) {
    return mPredicate ? mPredicate->getFunction(name) : nullptr;
}

const TreeXPathFunction* TreeXPathExpression::getFunction(const BString& name) const {
    return mPredicate ? static_cast<const TreeXPathPredicate*>(mPredicate)->getFunction(name) : nullptr;
}

TreeXPathExpression::xp_path_item TreeXPathExpression::decomposeStep(const BString& text) const {
    xp_path_item step;
    BString rest = text;
    const int bracket = text.findPos(kOpenBracket);
    if (bracket >= 0) {
        // The contents of each outermost bracket pair, and any text after a
        // closing bracket, are predicates of their own.
        const Array<BString> predicates =
            priv_pathTokenizer().tokenize(text.subString(bracket), kPredicateDelimiters,
                                     StringTokenizer::token_trim | StringTokenizer::token_skip_empty);
        for (const BString& p : predicates) step.predicates.append(predicate().parsePredicate(p));
        rest = text.left(bracket).trim();
    }
    const int separator = rest.findPos(kAxisSeparator);
    if (separator >= 0) {
        step.axis = rest.left(separator);
        rest = rest.subString(separator + kAxisSeparator.getLength());
    } else {
        step.axis = g_axisChild;
    }
    if (rest.getLength() > 0 && rest[0] == '@') {
        step.axis = g_axisAttribute;
        rest = rest.subString(1);
    }
    step.nodeTest = rest;
    return step;
}

void TreeXPathExpression::extractInfo(const BString& text, Array<Path>& parsed) const {
    priv_checkNesting(text);
    Array<BString> tokens = priv_pathTokenizer().tokenize(text, kPathDelimiters,
                                                     StringTokenizer::token_emit_delimiters |
                                                         StringTokenizer::token_trim |
                                                         StringTokenizer::token_skip_empty);
    Path current;
    int i = 0;
    while (i < tokens.getCount()) {
        if (tokens[i].equals(kBar)) {
            if (++i >= tokens.getCount()) break;
            parsed.append(current);
            current = Path();
        }
        if (!tokens[i].equals(kSlash)) ThrowInvalid(text);
        const int q = i + 1;
        if (q >= tokens.getCount()) ThrowInvalid(text);
        if (tokens[q].equals(kSlash)) {
            tokens.set(q, kAnyDescendant);
            tokens.insert(q + 1, kSlash);
        } else if (tokens[q].equals(kDot)) {
            tokens.set(q, kSelfNode);
        } else if (tokens[q].equals(kDotDot)) {
            tokens.set(q, kParentNode);
        }
        current.append(decomposeStep(tokens[q]));
        i = q + 1;
    }
    if (current.getCount() > 0) parsed.append(current);
}

// What is known of the node set between two steps of one path.
struct TreeXPathExpression::SetShape {
    bool sorted = true;     // in document order, each node once
    bool antichain = true;  // no node lies below another
    bool closed = false;    // sorted, and every descendant of a node is in the set too
    TreeXPathNodeSet tops;  // when closed: the nodes whose parents are not in it, in order
};

namespace {

// The steps whose predicates count over the whole step's result rather than
// per context node: for them it matters how often and in which order the
// context holds each node.
bool CountsOverTheWholeStep(const TreeXPathExpression::xp_path_item& step) {
    if (step.predicates.getCount() == 0) return false;
    const BString& axis = step.axis;
    return axis.equals(g_axisDescendant) || axis.equals(g_axisDescendantOrSelf) || axis.equals(g_axisAttribute) ||
           axis.equals(g_axisSelf);
}

}  // namespace

TreeXPathNodeSet TreeXPathExpression::processStep(const TreeXPathNodeSet& context, const xp_path_item& step,
                                                  bool asSet, SetShape& shape) const {
    const bool plain = step.predicates.getCount() == 0;
    const bool descendantOrSelf = step.axis.equals(g_axisDescendantOrSelf);
    if (asSet && plain && (descendantOrSelf || step.axis.equals(g_axisDescendant))) {
        // "//" after "//" adds nothing.
        if (descendantOrSelf && shape.closed && step.nodeTest.equals(kAnyNode)) return context;
        SetShape next;
        TreeXPathNodeSet result = descendantsAsSet(context, step, descendantOrSelf, &next.tops);
        next.sorted = shape.sorted;
        next.antichain = false;
        next.closed = shape.sorted && descendantOrSelf && step.nodeTest.equals(kAnyNode);
        shape = next;
        return result;
    }
    if (asSet && plain && shape.closed && step.axis.equals(g_axisChild)) {
        TreeXPathNodeSet result = childrenOfClosedSet(context, step, shape.tops);
        shape = SetShape();
        shape.antichain = false;
        return result;
    }
    const bool chain = shape.sorted && shape.antichain;
    TreeXPathNodeSet result = processPass(context, step);
    if (chain && (step.axis.equals(g_axisChild) || step.axis.equals(g_axisAttribute))) {
        // Children of nodes none of which lies below another come in order.
        shape = SetShape();
    } else if (!(plain && step.axis.equals(g_axisSelf))) {
        shape = SetShape();
        shape.sorted = shape.antichain = false;
    }
    return result;
}

TreeXPathNodeSet TreeXPathExpression::findNodes(const Array<Path>& parsed) const {
    TreeXPathNodeSet collected;
    bool sorted = true;
    for (const Path& steps : parsed) {
        // Behind the last step that counts over its whole result, only the
        // set of nodes each step selects matters; those steps may drop
        // repetitions, which is what keeps repeated "//" steps linear.
        int exact = -1;
        for (int i = 0; i < steps.getCount(); ++i) {
            if (CountsOverTheWholeStep(steps[i])) exact = i;
        }
        SetShape shape;
        TreeXPathNodeSet context;
        if (mRoot) context.append(mRoot);
        // Every step runs, also on an empty context, so that a bad axis
        // is reported whatever the document holds.
        for (int i = 0; i < steps.getCount(); ++i) context = processStep(context, steps[i], i > exact, shape);
        if (collected.getCount() == 0) {
            collected = context;
            sorted = shape.sorted;
        } else if (context.getCount() > 0) {
            appendAll(collected, context);
            sorted = false;
        }
    }
    return sorted ? collected : priv_sortDocumentOrder(collected);
}

TreeXPathNodeSet TreeXPathExpression::findNodes(const BString& path) const {
    Array<Path> parsed;
    extractInfo(path, parsed);
    return findNodes(parsed);
}

TreeXPathNodeSet TreeXPathExpression::findNestedNodes(t_xml_node_struct* root, const BString& path) {
    // The parsed forms share their texts with the counted strings of this
    // thread only, so each thread keeps its own; a bound keeps odd inputs
    // from growing it without end.
    thread_local std::unordered_map<std::string, Array<Path>> parsedPaths;
    const std::string key(path.getAsCStr() ? path.getAsCStr() : "", static_cast<std::size_t>(path.getLength()));
    auto found = parsedPaths.find(key);
    if (found == parsedPaths.end()) {
        // Parsed from a copy: the steps are slices of the text they came
        // from, and path may be a view of the caller's characters.
        const BString own(key.data(), static_cast<int>(key.size()), BString::create_copy);
        Array<Path> parsed;
        TreeXPathExpression().extractInfo(own.beginsWith(kSlash) ? own : kSlash + own, parsed);
        if (parsedPaths.size() >= 256) parsedPaths.clear();
        found = parsedPaths.emplace(key, parsed).first;
    }
    const Array<Path> parsed = found->second;  // held while predicates may clear the cache
    return TreeXPathExpression(root).findNodes(parsed);
}

TreeXPathNodeSet TreeXPathExpression::findNodes(const char* path) const {
    return findNodes(BString(path, BString::create_borrow));
}

t_xml_node_struct* TreeXPathExpression::findNode(const BString& path) const {
    const TreeXPathNodeSet nodes = findNodes(path);
    return nodes.getCount() > 0 ? nodes[0] : nullptr;
}

namespace {

// The text of node's first child, as an owned copy: attribute nodes and
// the texts they borrow go away after the call.
BString ValueOf(const t_xml_node_struct* node) {
    const t_xml_node_struct* first = node->child_count > 0 && node->children ? node->children[0] : nullptr;
    return first && first->kind != kind_null ? BString(first->value) : BString::null;
}

}  // namespace

Array<BString> TreeXPathExpression::findValues(const BString& path) const {
    Array<BString> values;
    for (const t_xml_node_struct* node : findNodes(path)) values.append(ValueOf(node));
    return values;
}

BString TreeXPathExpression::findValue(const BString& path) const {
    const TreeXPathNodeSet nodes = findNodes(path);
    return nodes.getCount() > 0 ? ValueOf(nodes[0]) : BString::null;
}

}  // namespace xtree
