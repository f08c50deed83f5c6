#pragma once
// The predicate engine of the XPath evaluator. It turns the text between
// "[" and "]" into a list of typed tokens once, when a path is parsed, and
// evaluates that list for each node that a step filters. It owns the
// operator table (thirteen two-operand operators; an operator's index is
// its binding strength) and the built-in functions, and keeps the registry
// of callable functions, looked up by name, first match wins.

#include "xml/xpath/TreeXPathToken.h"

namespace xtree {

class TreeXPathFunction;

class TreeXPathPredicate {
public:
    // Builds the operator table and the built-ins, and registers the built-ins.
    TreeXPathPredicate();
    TreeXPathPredicate(const TreeXPathPredicate&) = delete;
    TreeXPathPredicate& operator=(const TreeXPathPredicate&) = delete;
    // Deletes the built-ins and operators; functions added by callers stay theirs.
    ~TreeXPathPredicate();

    // Registers function unless one of its name is registered already.
    void addFunction(TreeXPathFunction* function);
    // Takes the first function of that name out of the registry (not deleted).
    void removeFunction(const BString& name);
    TreeXPathFunction* getFunction(const BString& name);
    const TreeXPathFunction* getFunction(const BString& name) const;
    bool hasFunction(const BString& name) const;

    // The typed token list of one predicate text.
    Array<TreeXPathToken> parsePredicate(const BString& text) const;
    // The value of a token list for node, a member of nodes (the set being
    // filtered); the list is not changed.
    TreeXPathToken evaluate(const Array<TreeXPathToken>& tokens, const TreeXPathNodeSet& nodes,
                            t_xml_node_struct* node) const;
    // The value of tokens [first, last]: one function call (name, "(", the
    // arguments, ")") or one operator section (operand, operator, operand ...).
    TreeXPathToken evaluateSection(const Array<TreeXPathToken>& tokens, const TreeXPathNodeSet& nodes,
                                   t_xml_node_struct* node, int first, int last, bool functionCall) const;

private:
    // The first registered function of that name, or null.
    TreeXPathFunction* find(const BString& name) const;
    TreeXPathToken evaluateCall(const Array<TreeXPathToken>& tokens, const TreeXPathNodeSet& nodes,
                                t_xml_node_struct* node, int first, int last) const;
    TreeXPathToken evaluateOperators(Array<TreeXPathToken> section, const TreeXPathNodeSet& nodes,
                                     t_xml_node_struct* node) const;

    Array<TreeXPathFunction*> mOperators;  // in binding order, weakest first
    Array<TreeXPathFunction*> mBuiltins;   // owned
    Array<TreeXPathFunction*> mRegistry;   // not owned
};

// The passes that prepare the token texts of a predicate, in their order.
// A minus without a space before it joins the words around it.
void priv_parseCheckMinus(Array<BString>& tokens);
// Drops the tokens that are white space only.
void priv_parseRemoveWhitespace(Array<BString>& tokens);
// Joins "!", "<", ">" with a following "=", and a "*" with the word before it.
void priv_parseConcatOperators(Array<BString>& tokens);
// Joins operands that follow each other without an operator between them.
void priv_parseConcatNonOperators(Array<BString>& tokens);
// Joins "(" ")" to the word before them unless it names a registered function.
void priv_checkForNotFunctions(Array<BString>& tokens, const TreeXPathPredicate& predicate);
// Index of the first operator named text, or -1.
int priv_findOperatorIdx(const Array<TreeXPathFunction*>& operators, const BString& text);
// Throws when brackets and parentheses (outside quotes) nest deeper than the
// engine evaluates: nested paths are evaluated by nested calls.
void priv_checkNesting(const BString& text);

}  // namespace xtree
