/*
 * Turns predicate text into typed tokens and reduces such a token list to one value.
 * parsePredicate cuts the text at delimiters, repairs the pieces in several passes that depend on
 * their order, and then gives each piece a type. evaluate works on a copy of the list: it folds
 * the innermost parentheses first, as a function call or as a group, and then the operators that
 * remain. Both stages look functions up in the same registry, so a name registered or removed
 * between them changes what a parsed list can do. Malformed input is reported by
 * TreeXPathException, in part only during evaluation.
 */
#include "xml/xpath/TreeXPathPredicate.h"

#include "xml/xpath/TreeXPathException.h"
#include "xml/xpath/TreeXPathFunctions.h"
#include "xml/xpath/TreeXPathOperators.h"
#include "xml/xpath/TreeXPathTokenizers.h"

namespace xtree {

namespace {

typedef TreeXPathToken Token;

// Brackets and parentheses may nest this deep: far beyond any real path,
// and shallow enough for the nested evaluation of paths inside predicates.
const int kMaxNesting = 64;

const BString kOpen("(", BString::create_borrow);
const BString kClose(")", BString::create_borrow);
const BString kComma(",", BString::create_borrow);
const BString kMinus("-", BString::create_borrow);
const BString kSpace(" ", BString::create_borrow);
const BString kEquals("=", BString::create_borrow);
const BString kStar("*", BString::create_borrow);
const BString kEmptyCall("()", BString::create_borrow);
const BString kTrue("true", BString::create_borrow);
const BString kFalse("false", BString::create_borrow);
// Comparison signs are cut character by character, so "!=" comes apart into "!" and "=" and is
// joined again later. Word operators such as "div" are not delimiters; they are recognized as
// whole pieces.
const BString kDelimiters(" (),+=-*!<>", BString::create_borrow);

// Membership here only makes a piece an operator token. Running it also needs an entry in
// mOperators; the comma has none and serves evaluateCall as the argument separator.
const char* const kOperatorWords[] = {"=", "!=", "<", "<=", ">", ">=", "+", "-",
                                      "*", "div", "mult", "mod", "or", "and", ","};

bool IsOperatorWord(const BString& text) {
    for (const char* word : kOperatorWords) {
        if (text.equals(word)) return true;
    }
    return false;
}

// Delimiters must be emitted as tokens, because they are themselves the operators, parentheses and
// commas of the expression.
const int kPredicateFlags = StringTokenizer::token_emit_delimiters | StringTokenizer::token_trim |
                            StringTokenizer::token_skip_empty;

bool IsParenthesis(const Token& token, const BString& which) {
    return token.getType() == Token::type_parenthesis && token.getValueString().equals(which);
}

bool IsComma(const Token& token) {
    return token.getType() == Token::type_operator && token.getValueString().equals(kComma);
}

// tokens [first, last] replaced by value.
void Replace(Array<Token>& tokens, int first, int last, const Token& value) {
    // Removing from the back keeps the lower indices valid. With first 0 and last 2, the list 1 +
    // 2 loses index 2, then 1, and slot 0 receives the value.
    for (int i = last; i > first; --i) tokens.remove(i);
    tokens.set(first, value);
}

// Both ends are inclusive; a last below first gives an empty list, which evaluateOperators
// rejects.
Array<Token> Slice(const Array<Token>& tokens, int first, int last) {
    Array<Token> part;
    for (int i = first; i <= last; ++i) part.append(tokens[i]);
    return part;
}

// One token text classified; the registry decides function names.
Token Classify(const BString& text, const TreeXPathPredicate& predicate) {
    // The order of the tests matters: an operator word wins over a function name, and a registered
    // function over a number, boolean or path of the same spelling.
    if (IsOperatorWord(text)) return Token(text, Token::type_operator);
    if (text.equals(kOpen) || text.equals(kClose)) return Token(text, Token::type_parenthesis);
    if (predicate.hasFunction(text)) return Token(text, Token::type_function);
    if (text.isValidDouble()) return Token(text, text.isValidInt(10) ? Token::type_int : Token::type_double);
    if (text.equals(kTrue) || text.equals(kFalse)) return Token(text, Token::type_bool);
    const int n = text.getLength();
    // The length test keeps a lone quote character from serving as both its opening and its
    // closing quote. For 'abc', n is 5 and the 3 characters from index 1 remain.
    if (n >= 2 && (text[0] == '"' || text[0] == '\'') && text[n - 1] == text[0]) {
        return Token(text.subString(1, n - 2), Token::type_string);
    }
    // Whatever is left counts as a path. It is not checked here, so a malformed path shows up at
    // evaluation at the earliest.
    return Token(text, Token::type_nodeset);
}

}  // namespace

TreeXPathPredicate::TreeXPathPredicate() {
    mBuiltins.append(new TreeXPathFunctionCount());
    mBuiltins.append(new TreeXPathFunctionLast());
    mBuiltins.append(new TreeXPathFunctionLocalName());
    mBuiltins.append(new TreeXPathFunctionName());
    mBuiltins.append(new TreeXPathFunctionPosition());
    mBuiltins.append(new TreeXPathFunctionConcat());
    mBuiltins.append(new TreeXPathFunctionContains());
    mBuiltins.append(new TreeXPathFunctionNormalizeSpace());
    mBuiltins.append(new TreeXPathFunctionStartsWith());
    mBuiltins.append(new TreeXPathFunctionString());
    mBuiltins.append(new TreeXPathFunctionStringLength());
    mBuiltins.append(new TreeXPathFunctionSubstring());
    mBuiltins.append(new TreeXPathFunctionSubstringAfter());
    mBuiltins.append(new TreeXPathFunctionSubstringBefore());
    mBuiltins.append(new TreeXPathFunctionTranslate());
    mBuiltins.append(new TreeXPathFunctionCeiling());
    mBuiltins.append(new TreeXPathFunctionFloor());
    mBuiltins.append(new TreeXPathFunctionRound());
    mBuiltins.append(new TreeXPathFunctionSum());
    mBuiltins.append(new TreeXPathFunctionBoolean());
    mBuiltins.append(new TreeXPathFunctionFalse());
    mBuiltins.append(new TreeXPathFunctionNot());
    mBuiltins.append(new TreeXPathFunctionTrue());

    // The position in this list is the binding strength, so reordering or inserting changes
    // results. "or" is 0 and binds weakest, "+" is 8, "*" is 10 and "mod" is 12.
    mOperators.append(new TreeXPathOperatorOr());
    mOperators.append(new TreeXPathOperatorAnd());
    mOperators.append(new TreeXPathOperatorEqual());
    mOperators.append(new TreeXPathOperatorNotEqual());
    mOperators.append(new TreeXPathOperatorLessEqual());
    mOperators.append(new TreeXPathOperatorLess());
    mOperators.append(new TreeXPathOperatorGreatEqual());
    mOperators.append(new TreeXPathOperatorGreat());
    mOperators.append(new TreeXPathOperatorAdd());
    mOperators.append(new TreeXPathOperatorSub());
    mOperators.append(new TreeXPathOperatorMult());
    mOperators.append(new TreeXPathOperatorDiv());
    mOperators.append(new TreeXPathOperatorMod());

    // Operators stay out of the registry, so they cannot be called by name with parentheses.
    for (TreeXPathFunction* f : mBuiltins) addFunction(f);
}

// Deletes through the two owning lists and not through mRegistry, which may hold callers'
// functions and may have lost built-ins.
TreeXPathPredicate::~TreeXPathPredicate() {
    for (TreeXPathFunction* f : mBuiltins) delete f;
    for (TreeXPathFunction* f : mOperators) delete f;
}

// Null and an already used name are ignored without notice. To replace a built-in, remove it
// first. The pointer is stored as it is, so a caller's function must live as long as it stays
// registered.
void TreeXPathPredicate::addFunction(TreeXPathFunction* function) {
    if (!function || hasFunction(function->getName())) return;
    mRegistry.append(function);
}

// A removed built-in stays in mBuiltins and is still deleted by the destructor. Token lists parsed
// earlier keep its function token, and evaluateCall then throws because the name is no longer
// found.
void TreeXPathPredicate::removeFunction(const BString& name) {
    for (int i = 0; i < mRegistry.getCount(); ++i) {
        if (mRegistry[i]->isNamed(name)) {
            mRegistry.remove(i);
            return;
        }
    }
}

TreeXPathFunction* TreeXPathPredicate::find(const BString& name) const {
    for (TreeXPathFunction* f : mRegistry) {
        if (f->isNamed(name)) return f;
    }
    return nullptr;
}

TreeXPathFunction* TreeXPathPredicate::getFunction(const BString& name) { return find(name); }

const TreeXPathFunction* TreeXPathPredicate::getFunction(const BString& name) const { return find(name); }

bool TreeXPathPredicate::hasFunction(const BString& name) const { return find(name) != nullptr; }

Array<Token> TreeXPathPredicate::parsePredicate(const BString& text) const {
    // Runs first, so that text nested too deeply is refused before any splitting starts.
    priv_checkNesting(text);
    const StringTokenizer& tokenizer = priv_predicateTokenizer();
    Array<BString> texts = tokenizer.tokenize(text, kDelimiters, kPredicateFlags);
    // Open containers level by level until no token splits further.
    for (int i = 0; i < texts.getCount();) {
        // The index stays put after a split, so the new pieces are themselves examined before the
        // loop moves on.
        Array<BString> pieces = tokenizer.tokenize(texts[i], kDelimiters, kPredicateFlags);
        if (pieces.getCount() <= 1) {
            ++i;
            continue;
        }
        texts.remove(i);
        for (int k = 0; k < pieces.getCount(); ++k) texts.insert(i + k, pieces[k]);
    }
    // The order is binding. The minus pass must still see the spaces that the next pass drops, and
    // "!" must have met its "=" before operands are joined, since "!" alone is not an operator
    // word and would be glued to its neighbour.
    priv_parseCheckMinus(texts);
    priv_parseRemoveWhitespace(texts);
    priv_parseConcatOperators(texts);
    priv_parseConcatNonOperators(texts);
    priv_checkForNotFunctions(texts, *this);

    Array<Token> tokens;
    for (const BString& t : texts) tokens.append(Classify(t, *this));
    return tokens;
}

TreeXPathToken TreeXPathPredicate::evaluate(const Array<Token>& tokens, const TreeXPathNodeSet& nodes,
                                            t_xml_node_struct* node) const {
    // The parsed list serves many nodes, so folding must not touch it. For 2 * (1 + 3), the
    // parentheses are at 2 and 6; tokens 3 to 5 give 4, the list shrinks to 2 * 4, and the final
    // section gives 8.
    Array<Token> work(tokens);
    // Innermost parentheses first, left to right; each group or call is
    // replaced by its value.
    for (;;) {
        int open = -1;
        int close = -1;
        for (int i = 0; i < work.getCount(); ++i) {
            // Each "(" overwrites the previous one, so at the first ")" open marks the innermost
            // pair. Every round removes one pair, which ends the outer loop.
            if (IsParenthesis(work[i], kOpen)) {
                open = i;
            } else if (IsParenthesis(work[i], kClose)) {
                close = i;
                break;
            }
        }
        if (close < 0 && open < 0) break;
        // A ")" without "(", a "(" that never closes, or one that opens the list.
        if (close < 0 || open <= 0) throw TreeXPathException("Invalid TreeXPath expression given");
        // A call replaces its name as well as the parentheses, whereas a group replaces only the
        // parentheses and what they hold. Inner calls are already values when the outer one runs.
        if (work[open - 1].getType() == Token::type_function) {
            Replace(work, open - 1, close, evaluateSection(work, nodes, node, open - 1, close, true));
        } else {
            Replace(work, open, close, evaluateSection(work, nodes, node, open + 1, close - 1, false));
        }
    }
    // A single value or path is a complete predicate, but evaluateOperators needs at least one
    // operator and would throw. An empty list does go there and throws.
    if (work.getCount() == 1) return work[0];
    return evaluateSection(work, nodes, node, 0, work.getCount() - 1, false);
}

TreeXPathToken TreeXPathPredicate::evaluateSection(const Array<Token>& tokens, const TreeXPathNodeSet& nodes,
                                                   t_xml_node_struct* node, int first, int last,
                                                   bool functionCall) const {
    if (first < 0) first = 0;
    if (last >= tokens.getCount()) last = tokens.getCount() - 1;
    if (functionCall) return evaluateCall(tokens, nodes, node, first, last);
    return evaluateOperators(Slice(tokens, first, last), nodes, node);
}

TreeXPathToken TreeXPathPredicate::evaluateCall(const Array<Token>& tokens, const TreeXPathNodeSet& nodes,
                                                t_xml_node_struct* node, int first, int last) const {
    // The shortest call is a name, "(" and ")", hence at least 2 between first and last.
    if (last - first < 2 || !IsParenthesis(tokens[first + 1], kOpen) || !IsParenthesis(tokens[last], kClose)) {
        throw TreeXPathException("Invalid parameters to function given to TreeXPathPredicate::evaluateSection");
    }
    // Arguments are cut at commas: one token passes as it is, more are an
    // operator section, none passes nothing.
    Array<Token> args;
    int start = first + 2;
    // The closing parenthesis at last acts as the final separator. In concat('a','b') the name is
    // at 0: the comma at 3 yields token 2, then the ")" at 5 yields token 4.
    for (int i = start; i <= last; ++i) {
        if (i < last && !IsComma(tokens[i])) continue;
        if (i - start == 1) {
            args.append(tokens[start]);
        } else if (i - start > 1) {
            args.append(evaluateOperators(Slice(tokens, start, i - 1), nodes, node));
        }
        start = i + 1;
    }
    const BString name = tokens[first].getValueString();
    TreeXPathFunction* function = find(name);
    if (!function) throw TreeXPathException("Invalid TreeXPath function specified: '" + name + "'");
    // A parameter count of -1 accepts any number of arguments. An empty place between commas adds
    // none, so it lowers the count tested here.
    if (function->getParmCount() != -1 && function->getParmCount() != args.getCount()) {
        throw TreeXPathException("Invalid number of arguments passed to TreeXPath function '" + name + "'");
    }
    return function->execute(nodes, node, args);
}

TreeXPathToken TreeXPathPredicate::evaluateOperators(Array<Token> section, const TreeXPathNodeSet& nodes,
                                                     t_xml_node_struct* node) const {
    const char* const invalid = "Invalid operation specified in TreeXPath expression";
    // A valid section has an odd number of tokens, three or more. Each fold replaces three tokens
    // by one, so the count stays odd and the operators stay at odd positions.
    if (section.getCount() % 2 == 0 || section.getCount() == 1) throw TreeXPathException(invalid);
    while (section.getCount() > 1) {
        // The strongest operator first; of equal ones the leftmost.
        int chosen = -1;
        int strength = -1;
        for (int i = 1; i < section.getCount(); i += 2) {
            const Token& op = section[i];
            if (op.getType() != Token::type_operator) {
                throw TreeXPathException("Invalid TreeXPath operator '" + op.getValueString() + "'");
            }
            const int index = priv_findOperatorIdx(mOperators, op.getValueString());
            // A strict comparison keeps the leftmost of equal operators: 8 - 2 - 1 folds 8 - 2
            // first and gives 5. In 1 + 2 * 3 the "*" (10) beats the "+" (8), leaving 1 + 6.
            if (index > strength) {
                strength = index;
                chosen = i;
            }
        }
        // Reached with -1 when none of the words left has an operator, such as a comma inside a
        // plain group.
        if (strength < 0) throw TreeXPathException(invalid);
        const Token left = section[chosen - 1];
        const Token right = section[chosen + 1];
        // The test runs from left to right only: the left operand is asked whether it suits the
        // type of the right one.
        if (!left.isCompatibleWith(right.getType())) {
            throw TreeXPathException("Parameters on the left and right side of an operation must be compatible");
        }
        Array<Token> operands;
        operands.append(left);
        operands.append(right);
        Replace(section, chosen - 1, chosen + 1, mOperators[strength]->execute(nodes, node, operands));
    }
    return section[0];
}

void priv_parseCheckMinus(Array<BString>& tokens) {
    for (int i = 1; i <= tokens.getCount() - 2;) {
        // A space before the minus marks a subtraction. Otherwise it belongs to a name: my, -,
        // name becomes my-name. The index stays after a join, so the second minus of a-b-c is
        // joined in turn.
        if (!tokens[i].equals(kMinus) || tokens[i - 1].equals(kSpace)) {
            ++i;
            continue;
        }
        BString joined = tokens[i - 1] + kMinus;
        // If white space follows, only the minus is attached and the blank token is left for the
        // next pass. The later token is removed before the minus, so that index i stays valid.
        if (tokens[i + 1].trim().getLength() > 0) {
            joined += tokens[i + 1];
            tokens.remove(i + 1);
        }
        tokens.set(i - 1, joined);
        tokens.remove(i);
    }
}

void priv_parseRemoveWhitespace(Array<BString>& tokens) {
    for (int i = 0; i < tokens.getCount();) {
        if (tokens[i].trim().getLength() == 0) {
            tokens.remove(i);
        } else {
            ++i;
        }
    }
}

void priv_parseConcatOperators(Array<BString>& tokens) {
    for (int i = 0; i < tokens.getCount();) {
        const BString t = tokens[i];
        // The length test leaves a finished "<=" alone when the loop looks at the same index
        // again.
        const bool comparison = t.getLength() == 1 && (t[0] == '!' || t[0] == '<' || t[0] == '>');
        if (comparison && i + 1 < tokens.getCount() && tokens[i + 1].equals(kEquals)) {
            tokens.set(i, t + kEquals);
            tokens.remove(i + 1);
            continue;
        }
        if (i > 0 && t.equals(kStar)) {
            const BString before = tokens[i - 1];
            if (!IsOperatorWord(before) && !before.isValidDouble() && !before.equals(kOpen)) {
                tokens.set(i - 1, before + kStar);
                tokens.remove(i);
                continue;
            }
        }
        ++i;
    }
}

void priv_parseConcatNonOperators(Array<BString>& tokens) {
    bool afterOperator = false;
    for (int i = 1; i <= tokens.getCount() - 2;) {
        const BString t = tokens[i];
        if (IsOperatorWord(t) || t.equals(kOpen) || t.equals(kClose)) {
            // The flag lets the next word start a new operand. A further word without an operator
            // in between is appended to the token before it: a, b, =, 'x' becomes ab, =, 'x'.
            afterOperator = true;
        } else if (afterOperator) {
            afterOperator = false;
        } else {
            tokens.set(i - 1, tokens[i - 1] + t);
            tokens.remove(i);
            continue;
        }
        ++i;
    }
}

void priv_checkForNotFunctions(Array<BString>& tokens, const TreeXPathPredicate& predicate) {
    for (int i = 1; i <= tokens.getCount() - 3;) {
        // For text() = 'x' the first three tokens become the path "text()". Left apart, the pair
        // would look to evaluate like an empty group and throw. Registered functions keep their
        // parentheses, which evaluateCall requires.
        if (tokens[i].equals(kOpen) && tokens[i + 1].equals(kClose) && !predicate.hasFunction(tokens[i - 1])) {
            tokens.set(i - 1, tokens[i - 1] + kEmptyCall);
            tokens.remove(i + 1);
            tokens.remove(i);
            continue;
        }
        ++i;
    }
}

// The caller uses the index both to pick the operator and as its strength.
int priv_findOperatorIdx(const Array<TreeXPathFunction*>& operators, const BString& text) {
    for (int i = 0; i < operators.getCount(); ++i) {
        if (operators[i]->isNamed(text)) return i;
    }
    return -1;
}

void priv_checkNesting(const BString& text) {
    int depth = 0;
    char quote = 0;
    for (int i = 0; i < text.getLength(); ++i) {
        const char c = text[i];
        // Inside quotes only the same quote character counts, so brackets or the other kind of
        // quote in a text do not disturb the depth.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[') {
            // Both kinds of bracket share one counter: 64 open levels pass and the next one
            // throws.
            if (++depth > kMaxNesting) throw TreeXPathException("TreeXPath expression nested too deeply");
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        }
    }
}

}  // namespace xtree
