/*
 * Turns input into a token list, the tokens into commands, and the commands into parsed
 * occurrences of declared options. Tokens come from an argument vector, from a text split by
 * parseLine, or from include files; ExtractToCommands groups them into pairs of a name and its
 * words, and parseArg checks a pair against its declaration and appends the result to mParsed. The
 * bits in mState tie the steps together: new input or a new declaration clears PS_PARSED, and
 * getArgumentList parses again before it searches. Include files and built-in options work for
 * local input only. Methods call one another while holding the object's lock, so that lock has to
 * be recursive.
 */
#include "command_line/CommandLineInterface.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

#include "FullLog.h"
#include "io/File.h"
#include "io/Path.h"

namespace hx {

using threading::Lock;

// Stands for an unused parameter place. addArgument compares addresses with this object, so a
// caller's own cLArgInteger() still declares a real parameter.
cLArgInteger commandLineInterface::gDefaultArg;

namespace {

// Numbers every parameter text that any parser parses.
std::atomic<std::uint32_t> g_position{0};

const char kIncludeHelp[] =
    "Specify a file containing more options/files.                       \n"
    "In contrast to the standard command line, allows this file also                       \n"
    "comments in a C known manner, additional characters for a better \t\t\t\t\t  \n"
    "reading of the file and again include commands (I), until a \t\t\t\t\t  \n"
    "nested deep of 32.\t\t\t\t\t  \n"
    "Additional allowed characters, without any meaning then better reading are:\t\t\t\t\t  \n"
    " = ; | + , thus, you have various possibilities to describe \t\t\t\t\t  \n"
    "the same command in any input file";
const char kHelpHelp[] = "display this text then exit.";
const char kVersionHelp[] = "shows the version of this interface and the base library.";
const char kEchoHelp[] =
    "This shows the parsed arguments in the order of their.                     \n"
    "occuration. The content of included files appears indented.";

// True for a negative number written as one word: "-" and decimal digits
// with at most one point. Such a word is a value, not a group of one-letter
// options.
bool IsNegativeNumber(const std::string& token) {
    // A lone "-" is too short here and in ExtractToCommands as well, so it ends up as an ordinary
    // word.
    if (token.size() < 2 || token[0] != '-') return false;
    const std::string magnitude = token.substr(1);
    // Exponents are not accepted: "-1e5" stops here and is later split into the options 1, e and
    // 5, while "-12" and "-.5" stay values.
    if (magnitude.find_first_not_of("0123456789.") != std::string::npos) return false;
    // At least one digit is needed, so "-." is not a number.
    if (magnitude.find_first_of("0123456789") == std::string::npos) return false;
    // Both searches agree when there is no point or just one; "-1.2.3" has two and is refused.
    return magnitude.find('.') == magnitude.rfind('.');
}

// Characters that only make include files easier to read.
bool IsFillCharacter(char c) { return c != '\0' && std::strchr(",;()+|=\t", c) != nullptr; }

// Continues a quoted token whose first part an earlier line has stored. With no token to extend,
// the text becomes a token of its own.
void AppendToLastToken(std::vector<std::string>& tokens, const std::string& text) {
    if (tokens.empty())
        tokens.push_back(text);
    else
        tokens.back() += text;
}

// The help text with four blanks before it and after every line feed.
std::string IndentHelp(const std::string& text) {
    std::string indented = "    ";
    for (char c : text) {
        indented += c;
        if (c == '\n') indented += "    ";
    }
    return indented;
}

// Matches the way ExtractToCommands reads tokens: one dash introduces one-letter names, two dashes
// a longer one.
std::string Dashes(const std::string& name) { return name.size() == 1 ? "-" : "--"; }

}  // namespace

// ---- construction ---------------------------------------------------------

commandLineInterface::commandLineInterface(int argc, char** argv, commandLineInterface* parent, bool flag)
    : mDepth(0), mFlag(flag), mState(0), mLocalInput(false), mTooDeep(false) {
    Init(parent, flag);
    // argv[0], the program name, is skipped. A null entry becomes an empty token, so the words
    // after it keep their places.
    for (int i = 1; argv && i < argc; ++i) mTokens.push_back(argv[i] ? argv[i] : "");
    // New tokens are new input, also for a child of a parsed parent.
    newInput();
}

commandLineInterface::commandLineInterface(const std::vector<std::string>& args, commandLineInterface* parent,
                                           bool flag)
    : mDepth(0), mFlag(flag), mState(0), mLocalInput(false), mTooDeep(false) {
    Init(parent, flag);
    // The first element stands for the program name and is dropped; executeInclude puts an empty
    // token there for this reason.
    if (!args.empty()) mTokens.assign(args.begin() + 1, args.end());
    newInput();
}

// The Lockable base is built fresh, so the copy has a lock of its own. Only other needs locking,
// as no other thread can reach the new object yet.
commandLineInterface::commandLineInterface(const commandLineInterface& other) : threading::Lockable() {
    Lock guard(other);
    mDeclared = other.mDeclared;
    mParsed = other.mParsed;
    mDepth = other.mDepth;
    mFlag = other.mFlag;
    mTokens = other.mTokens;
    // The command list comes along, so that a re-parse after new
    // declarations still finds the commands.
    mCommands = other.mCommands;
    mState = other.mState;
    mLocalInput = other.mLocalInput;
    mTooDeep = other.mTooDeep;
}

commandLineInterface::~commandLineInterface() {}

// Sets depth, flag and declarations before any token is stored. A child copies the parent's
// declarations, which already hold the built-ins, and takes the parent's flag in place of its own
// argument; only a root declares the built-ins itself.
void commandLineInterface::Init(commandLineInterface* parent, bool flag) {
    if (parent) {
        Lock guard(*parent);
        mDepth = parent->mDepth + 1;
        mDeclared.insert(mDeclared.end(), parent->mDeclared.begin(), parent->mDeclared.end());
        mFlag = parent->mFlag;
        mLocalInput = parent->mLocalInput;
        // A parsed parent passes its state on unchanged, an unparsed one adds its bits to the
        // child's. The constructors call newInput afterwards, so a new child still starts with
        // PS_NEW_INPUT set and PS_PARSED clear.
        mState = (parent->mState & PS_PARSED) ? parent->mState : (parent->mState | (mState & ~PS_PARSED));
        // mLocalInput has to be copied before this call, because depthExceeded chooses by it
        // between ending the process and marking the object.
        if (mDepth > kMaxDepth) depthExceeded();
        return;
    }
    mDepth = 0;
    mFlag = flag;
    mState = (mState | PS_NEW_INPUT) & ~PS_PARSED;
    // Options with CL_BUILTIN alone are carried out as soon as they are parsed; CL_AFTER_PARSE
    // holds echo back until the commands have been gone through.
    addArgument("I", kIncludeHelp, CL_BUILTIN, cLArgFile(FILE_ACCESS_ANY));
    addArgument("H", kHelpHelp, CL_BUILTIN);
    addArgument("V", kVersionHelp, CL_BUILTIN);
    addArgument("echo", kEchoHelp, CL_BUILTIN | CL_AFTER_PARSE);
}

// For local input the process ends with status 1. Otherwise mTooDeep is set, and parseArguments
// then returns false with an empty mParsed; newInput does not reset the mark.
void commandLineInterface::depthExceeded() {
    HX_LOG(LogError) << "cmd parser error: there is a nested include structure, higher than 32, exit" << std::endl;
    if (mLocalInput) std::exit(1);
    mTooDeep = true;
}

// ---- the kind of input ----------------------------------------------------

void commandLineInterface::SetLocalInput(bool local) {
    Lock guard(*this);
    if (local != mLocalInput) {
        mLocalInput = local;
        // Includes and built-ins change meaning: build the commands anew.
        newInput();
    }
}

bool commandLineInterface::IsLocalInput() const {
    Lock guard(*this);
    return mLocalInput;
}

// ---- input ----------------------------------------------------------------

void commandLineInterface::newInput() { mState = (mState | PS_NEW_INPUT) & ~PS_PARSED; }

// Replaces the tokens by those of text. No program name is skipped here, so the first word counts,
// unlike in the forms that take an argument list.
void commandLineInterface::init(const std::string& text) {
    Lock guard(*this);
    mTokens.clear();
    // parseLine overwrites fill characters in the line it is given, hence the working copy.
    std::string line = text;
    // An unterminated quote still gives its partial token.
    parseLine(mTokens, line, TM_NONE);
    newInput();
}

void commandLineInterface::init(int argc, char** argv) {
    Lock guard(*this);
    mTokens.clear();
    for (int i = 1; argv && i < argc; ++i) mTokens.push_back(argv[i] ? argv[i] : "");
    newInput();
}

void commandLineInterface::init(const std::vector<std::string>& args) {
    Lock guard(*this);
    if (!args.empty()) mTokens.assign(args.begin() + 1, args.end());
    newInput();
}

// Drops the input but keeps the declarations. Earlier occurrences stay in mParsed until the next
// parse clears them.
void commandLineInterface::clear() {
    Lock guard(*this);
    mTokens.clear();
    newInput();
}

// The token is stored whole, without parseLine: blanks, fill characters and comment marks in it
// are kept.
void commandLineInterface::push_back(const std::string& token) {
    Lock guard(*this);
    mTokens.push_back(token);
    newInput();
}

std::vector<std::string> commandLineInterface::GetTokens() const {
    Lock guard(*this);
    return mTokens;
}

void commandLineInterface::SetState(int state) {
    Lock guard(*this);
    // Without PS_PARSED the new bits are added to those already set, so a pending PS_NEW_INPUT is
    // not lost. With PS_PARSED the given state replaces the old one entirely.
    if (!(state & PS_PARSED)) state |= mState & ~PS_PARSED;
    mState = state;
}

int commandLineInterface::GetState() const {
    Lock guard(*this);
    return mState;
}

// ---- declarations ---------------------------------------------------------

bool commandLineInterface::addArgument(const std::string& name, const std::string& helpText, int options,
                                       const commandLineArgument& a1, const commandLineArgument& a2,
                                       const commandLineArgument& a3, const commandLineArgument& a4,
                                       const commandLineArgument& a5, const commandLineArgument& a6,
                                       const commandLineArgument& a7, const commandLineArgument& a8,
                                       const commandLineArgument& a9, const commandLineArgument& a10,
                                       const commandLineArgument& a11, const commandLineArgument& a12,
                                       const commandLineArgument& a13, const commandLineArgument& a14,
                                       const commandLineArgument& a15, const commandLineArgument& a16) {
    Lock guard(*this);
    mState = (mState | PS_NEW_DECLARATION) & ~PS_PARSED;
    // Names are unique: a second declaration of a name is refused and the first one stays in
    // force.
    for (const CL_CLUSTER& declared : mDeclared)
        if (declared.mName == name) return false;
    CL_CLUSTER declaration;
    declaration.mName = name;
    declaration.mHelpText = IndentHelp(helpText);
    declaration.mOptions = options;
    for (const commandLineArgument* argument :
         {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10, &a11, &a12, &a13, &a14, &a15, &a16}) {
        // getCopy(nullptr) creates a new object of the argument's own type, so callers may pass
        // temporaries, as Init does for "I".
        if (argument != &gDefaultArg) declaration.mPrototypes.emplace_back(argument->getCopy(nullptr));
    }
    mDeclared.push_back(std::move(declaration));
    return true;
}

int commandLineInterface::findDeclaration(const std::string& name) const {
    for (std::size_t i = mDeclared.size(); i-- > 0;)
        if (mDeclared[i].mName == name) return static_cast<int>(i);
    return -1;
}

// ---- tokens and commands --------------------------------------------------

commandLineInterface::TRANS_MODE commandLineInterface::parseLine(std::vector<std::string>& tokens, std::string& line,
                                                                 TRANS_MODE mode) const {
    // Splits one line and returns the mode in which the next line has to start; an open comment or
    // quote carries over, a word does not. For example "--size=3,4 // x" gives the tokens --size,
    // 3 and 4, because "=" and "," turn into blanks and "//" ends the line.
    Lock guard(*this);
    const std::size_t n = line.size();
    // A line end always ends a word.
    if (mode == TM_WORD) mode = TM_NONE;
    // Tells where an ending quote's text begins: at quoteStart if the quote was opened in this
    // line, otherwise at the start of the line, as a continuation of the last token.
    bool quoteOpenedHere = false;
    std::size_t quoteStart = 0;
    std::size_t wordStart = 0;
    // Does nothing unless a word is open, so it can be called at any blank or comment mark. It
    // also sets the mode back to TM_NONE.
    const auto storeWord = [&](std::size_t end) {
        if (mode != TM_WORD) return;
        tokens.push_back(line.substr(wordStart, end - wordStart));
        mode = TM_NONE;
    };
    const auto next = [&](std::size_t i) { return i + 1 < n ? line[i + 1] : '\0'; };

    std::size_t i = 0;
    while (i < n) {
        char c = line[i];
        if (mode == TM_COMMENT) {
            if (c == '*' && next(i) == '/') {
                mode = TM_NONE;
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        if (mode == TM_QUOTE) {
            // An escaped quote does not end the token. The backslash stays in the stored text.
            if (c == '\\' && next(i) == '"') {
                i += 2;
                continue;
            }
            if (c == '"') {
                // The quotes are stored too. With a quote as its first character a quoted "-x" is
                // not taken for an option, and ExtractToCommands strips the quotes later.
                if (quoteOpenedHere)
                    tokens.push_back(line.substr(quoteStart, i - quoteStart + 1));
                else
                    AppendToLastToken(tokens, line.substr(0, i + 1));
                quoteOpenedHere = false;
                mode = TM_NONE;
            }
            ++i;
            continue;
        }
        // Reached only outside comments and quotes, so quoted text keeps these characters.
        // Unquoted, "1e+5" falls apart into 1e and 5.
        if (IsFillCharacter(c)) {
            line[i] = ' ';
            c = ' ';
        }
        // This also applies in the middle of a word: "dir//file" leaves only dir, so such a path
        // must be quoted.
        if (c == '#' || (c == '/' && next(i) == '/')) {
            storeWord(i);
            return mode;
        }
        if (c == '/' && next(i) == '*') {
            storeWord(i);
            mode = TM_COMMENT;
            i += 2;
            continue;
        }
        if (c == '"') {
            // Word characters right before the quote are dropped.
            mode = TM_QUOTE;
            quoteOpenedHere = true;
            quoteStart = i;
        } else if (c == ' ' || c == '\n') {
            storeWord(i);
        } else if (mode == TM_NONE) {
            mode = TM_WORD;
            wordStart = i;
        }
        ++i;
    }
    if (mode == TM_WORD) {
        storeWord(n);
    } else if (mode == TM_QUOTE) {
        // The line ended inside quotes. Its part of the token is stored now, and the returned
        // TM_QUOTE makes the next call extend that token.
        if (quoteOpenedHere)
            tokens.push_back(line.substr(quoteStart));
        else
            AppendToLastToken(tokens, line + "\n");
    }
    return mode;
}

// Words go to the last name before them. The tokens -ab, 3, --size, 4, -5 give a without words, b
// with 3, and size with 4 and -5.
void commandLineInterface::ExtractToCommands(CommandList& commands, const std::vector<std::string>& tokens) {
    commands.clear();
    for (const std::string& token : tokens) {
        if (token.size() >= 2 && token[0] == '-' && !IsNegativeNumber(token)) {
            if (token[1] == '-') {
                // A bare "--" gives an empty name. parseArguments passes over it, but
                // BuildCommands takes its first word for a file to include, as with leading words.
                commands.emplace_back(token.substr(2), std::vector<std::string>());
            } else {
                for (std::size_t i = 1; i < token.size(); ++i)
                    commands.emplace_back(std::string(1, token[i]), std::vector<std::string>());
            }
            continue;
        }
        // Leading words belong to a command without a name.
        if (commands.empty()) commands.emplace_back(std::string(), std::vector<std::string>());
        commands.back().second.push_back(StripQuotations(token));
    }
}

// Feeds the file to parseLine line by line and returns the last mode. Anything but TM_NONE means
// the file ended inside a comment or quote, and the callers then discard its tokens.
commandLineInterface::TRANS_MODE commandLineInterface::readFileTokens(io::File& file,
                                                                      std::vector<std::string>& tokens) const {
    // Lines of up to 1023 bytes; a longer line is read in such pieces.
    constexpr unsigned kPiece = 1023;
    char buffer[kPiece + 1];
    unsigned have = 0;
    bool end = false;
    bool dropLineFeed = false;  // a CR ended the last piece; its LF may follow
    TRANS_MODE mode = TM_NONE;
    for (;;) {
        // Each round fills the buffer up, takes one line from its front and moves the rest down.
        if (!end && have < kPiece) {
            const unsigned wanted = kPiece - have;
            const unsigned got = file.Read(buffer + have, wanted);
            // A short read counts as the end of the file; Read is not called again after it.
            if (got < wanted) end = true;
            have += got;
        }
        // The buffer was refilled just before, so the second half of a split CR LF is now in
        // front. Left there it would count as an empty line and add a line feed to an open quote.
        if (dropLineFeed && have > 0 && buffer[0] == '\n') {
            std::memmove(buffer, buffer + 1, --have);
        }
        dropLineFeed = false;
        if (have == 0) break;
        unsigned lineEnd = 0;
        while (lineEnd < have && buffer[lineEnd] != '\n' && buffer[lineEnd] != '\r') ++lineEnd;
        // Every round consumes at least one byte: either a line end was found, or the whole
        // buffer, which is not empty here, is taken.
        unsigned consumed = lineEnd;
        if (lineEnd < have) {
            ++consumed;
            if (buffer[lineEnd] == '\r') {
                if (consumed < have && buffer[consumed] == '\n')
                    ++consumed;
                else if (consumed == have)
                    dropLineFeed = true;
            }
        }
        std::string line(buffer, lineEnd);
        mode = parseLine(tokens, line, mode);
        std::memmove(buffer, buffer + consumed, have - consumed);
        have -= consumed;
    }
    return mode;
}

void commandLineInterface::BuildCommands(CommandList& commands, const std::vector<std::string>& tokens) {
    // Level 0 is the input itself; every include file read adds a level one
    // deeper than the level that named it. Levels are visited in order, so
    // the commands of a file follow all commands of the input that named it.
    struct Level {
        CommandList commands;
        int nesting;
    };
    std::vector<Level> levels(1);
    ExtractToCommands(levels[0].commands, tokens);
    // Names of files already chosen for reading. Skipping them ends include cycles; the comparison
    // is by text, so two spellings of one file count as two.
    std::set<std::string> taken;
    for (std::size_t li = 0; li < levels.size(); ++li) {
        for (std::size_t ci = 0; ci < levels[li].commands.size(); ++ci) {
            // Fetched anew in each round, because the push_back below may move the levels to other
            // memory.
            const std::pair<std::string, std::vector<std::string>>& command = levels[li].commands[ci];
            // A command without a name can include as well, so a leading opts.txt works like -I
            // opts.txt. Only the first word is looked at.
            if ((command.first != "I" && !command.first.empty()) || command.second.empty()) continue;
            const std::string name = StripQuotations(command.second[0]);
            if (name.empty() || taken.count(name)) continue;
            // Only plain, non-executable files are read.
            const std::uint32_t flags = io::Path(name, true).GetFileAttributeFlags();
            if (!(flags & io::Path::kRegularFile) || (flags & io::Path::kExecutable)) continue;
            taken.insert(name);
            const int nesting = levels[li].nesting + 1;
            // mDepth counts the parsers above this one, so a child parser and the files it
            // includes share a single limit.
            if (mDepth + nesting > kMaxDepth) {
                depthExceeded();
                commands.clear();
                return;
            }
            io::File file;
            if (!file.Open(name, "rb")) break;
            std::vector<std::string> fileTokens;
            if (readFileTokens(file, fileTokens) != TM_NONE) continue;  // ends inside a comment or quote
            Level level;
            level.nesting = nesting;
            ExtractToCommands(level.commands, fileTokens);
            levels.push_back(std::move(level));
        }
    }
    // The include commands stay in the list, so parseArguments still checks them against the
    // declaration of "I". Moving is fine because the levels are not used afterwards.
    commands.clear();
    for (Level& level : levels)
        commands.insert(commands.end(), std::make_move_iterator(level.commands.begin()),
                        std::make_move_iterator(level.commands.end()));
}

// ---- parsing --------------------------------------------------------------

bool commandLineInterface::parseArguments(bool reporting) {
    Lock guard(*this);
    // After a mere new declaration the kept commands are matched again, without rereading include
    // files.
    if (mState & PS_NEW_INPUT) {
        if (mLocalInput)
            BuildCommands(mCommands, mTokens);
        else
            ExtractToCommands(mCommands, mTokens);
    }
    mParsed.clear();
    // Clears both "new" bits before any command is tried, so getArgumentList does not repeat a
    // failed parse at every query.
    mState = PS_PARSED;
    if (mTooDeep) return false;
    bool result = true;
    for (const auto& command : mCommands) {
        if (command.first.empty()) continue;
        result = parseArg(command.first, command.second, reporting);
        // A reporting parse stops at the first failure. A silent one goes on, so that valid
        // options after a bad one still reach mParsed.
        if (!result && reporting) break;
    }
    for (std::size_t i = mParsed.size(); i-- > 0;) {
        // Searching from the end runs only the last such option: echo given twice prints once.
        if ((mParsed[i].mOptions & (CL_BUILTIN | CL_AFTER_PARSE)) == (CL_BUILTIN | CL_AFTER_PARSE)) {
            // A failed parse stays failed, whatever the built-in says.
            result = executeBuiltInArguments(CL_CLUSTER(mParsed[i]), reporting) && result;
            break;
        }
    }
    return result;
}

bool commandLineInterface::parseArg(const std::string& name, const std::vector<std::string>& parameters,
                                    bool reporting) {
    const int index = findDeclaration(name);
    // Outside text knows no built-in options.
    if (index < 0 || (!mLocalInput && (mDeclared[static_cast<std::size_t>(index)].mOptions & CL_BUILTIN))) {
        if (reporting)
            HX_LOG(LogError) << "cmd parser error: a command named \"" << name << "\" is unknown!" << std::endl;
        // A silent parse passes over unknown names, since their declaration may still follow;
        // addArgument then sets PS_NEW_DECLARATION and the next getArgumentList matches the
        // commands again.
        return !reporting;
    }
    CL_CLUSTER& declaration = mDeclared[static_cast<std::size_t>(index)];
    // Starts from fresh copies of the prototypes, so places left off keep their defaults and no
    // value of an earlier occurrence remains.
    declaration.mValues = declaration.mPrototypes;
    const std::size_t given = parameters.size();
    const std::size_t declared = declaration.mPrototypes.size();
    if (given > declared) {
        if (reporting) {
            FullLog entry(LogError);
            entry.prefix(__FILE__, __LINE__) << "cmd parser error:"
                                             << " you overhanded to much parameters into the call to --" << name << "!"
                                             << std::endl
                                             << "     (";
            for (std::size_t i = 0; i < given; ++i) {
                if (i) entry.prefix(__FILE__, __LINE__) << ", ";
                entry << parameters[i];
            }
            entry << ")" << std::endl;
        }
        return false;
    }
    // Words fill the places from the left, so only the trailing places can be missing. With three
    // places of which only the last has a default, two words pass and one word fails at index 1.
    for (std::size_t i = given; i < declared; ++i) {
        if (declaration.mPrototypes[i]->mHasDefault) continue;
        if (reporting) {
            HX_LOG(LogError) << "cmd parser error: you overhanded to few parameters for option \"" << Dashes(name)
                             << name << "\"!" << std::endl;
            HX_LOG(LogError) << "        review the syntax of the command:" << std::endl;
            FullLog help(LogError);
            printHelp(help.prefix(__FILE__, __LINE__).stream(), name);
        }
        return false;
    }
    // Goes from the last word to the first: later words get the lower position numbers, and of
    // several bad words the last one is reported.
    for (std::size_t i = given; i-- > 0;) {
        commandLineArgument& value = *declaration.mValues[i];
        // Relaxed order is enough, as the counter only has to hand out distinct numbers and guards
        // no other data.
        if (value.parseArgument(parameters[i], g_position.fetch_add(1, std::memory_order_relaxed))) continue;
        // Always logged: a value that does not parse is never silently dropped.
        HX_LOG(LogError) << "cmd parser error: in the parameters of \"" << name << "\"!" << std::endl;
        HX_LOG(LogError) << "        " << value.getErrorText() << std::endl;
        HX_LOG(LogError) << "        review the syntax of the command:" << std::endl;
        FullLog help(LogError);
        printHelp(help.prefix(__FILE__, __LINE__).stream(), name);
        return false;
    }
    // Done only after the new words have parsed, so a bad repetition leaves the earlier value in
    // place. The new occurrence goes to the end of mParsed, not into the old place.
    if (declaration.mOptions & CL_UNIQUE) {
        const auto earlier = std::find_if(mParsed.begin(), mParsed.end(),
                                          [&](const CL_CLUSTER& parsed) { return parsed.mName == name; });
        if (earlier != mParsed.end()) mParsed.erase(earlier);
    }
    declaration.mLevel = mDepth;
    mParsed.push_back(declaration);
    // A copy is passed, so the callee's reference does not depend on mParsed keeping its elements
    // in place.
    if ((declaration.mOptions & CL_BUILTIN) && !(declaration.mOptions & CL_AFTER_PARSE))
        return executeBuiltInArguments(CL_CLUSTER(mParsed.back()), reporting);
    return true;
}

bool commandLineInterface::executeBuiltInArguments(const CL_CLUSTER& occurrence, bool reporting) {
    Lock guard(*this);
    if (!mLocalInput) return false;
    const std::string& name = occurrence.mName;
    // Help ends the process with status 0, but only in a reporting parse; a silent query must not
    // exit, so it just gets false.
    if (name == "H") {
        if (!reporting) return false;
        EmptyLog out;
        executeHelp(out);
        std::exit(0);
    }
    // The file was read when the commands were built.
    if (name == "I" && !occurrence.mValues.empty()) return true;
    if (name == "echo") {
        if (reporting) {
            EmptyLog out;
            executeEcho(out);
        }
        return true;
    }
    if (name == "V") return true;
    if (reporting)
        HX_LOG(LogError) << "cmd parser error: a built-in command named \"" << name << "\" is unknown!" << std::endl;
    return false;
}

// Parses a file at once in a child parser and appends the child's occurrences here, whereas
// BuildCommands merges the commands of files before parsing.
bool commandLineInterface::executeInclude(const std::string& fileName, bool reporting) {
    Lock guard(*this);
    if (!mLocalInput) return false;
    io::File file;
    // A file that cannot be opened is a failure only for a reporting parse.
    if (!file.Open(fileName, "rb")) return !reporting;
    // The child skips the first token, as it skips a program name.
    std::vector<std::string> tokens(1);
    const TRANS_MODE mode = readFileTokens(file, tokens);
    file.Close();
    if (mode != TM_NONE) {
        if (reporting)
            HX_LOG(LogError) << "cmd parser error: unexpected end of file in while including \"" << fileName << "\"!"
                             << std::endl;
        return !reporting;
    }
    // The child copies this object's declarations and is one level deeper, so its occurrences
    // carry an mLevel one higher.
    commandLineInterface child(tokens, this, mFlag);
    const bool result = child.parseArguments(reporting);
    // A silent parse takes over whatever the child could parse, even after a failure; a reporting
    // one takes all or nothing.
    if (!reporting || result) mParsed.insert(mParsed.end(), child.mParsed.begin(), child.mParsed.end());
    return result;
}

// ---- queries --------------------------------------------------------------

CL_CLUSTER* commandLineInterface::getArgumentList(const std::string& name, int n, int* index) {
    Lock guard(*this);
    // Parses silently whenever input or declarations have changed, so callers need not parse
    // first.
    if (mState & (PS_NEW_INPUT | PS_NEW_DECLARATION)) parseArguments(false);
    int seen = 0;
    for (std::size_t i = 0; i < mParsed.size(); ++i) {
        if (mParsed[i].mName != name) continue;
        // n counts from zero among the occurrences of this name: n = 1 finds the second one.
        if (seen++ != n) continue;
        if (index) *index = static_cast<int>(i);
        // Points into mParsed, so it is valid only until the next parse or insertion. The lock is
        // released on return and does not protect it.
        return &mParsed[i];
    }
    return nullptr;
}

// Adds an occurrence as if the option had been given without words, but without checking that each
// place has a default. The next parse clears mParsed and with it this entry; a null result means
// the name is not declared.
CL_CLUSTER* commandLineInterface::pushBackDefaultArgumentList(const std::string& name) {
    Lock guard(*this);
    const int index = findDeclaration(name);
    if (index < 0) return nullptr;
    CL_CLUSTER defaults = mDeclared[static_cast<std::size_t>(index)];
    defaults.mValues = defaults.mPrototypes;
    defaults.mLevel = 0;
    mParsed.push_back(std::move(defaults));
    return &mParsed.back();
}

void commandLineInterface::ExtractToCommands(CommandList& commands) {
    Lock guard(*this);
    // A new declaration alone needs no parse here, because it does not change how tokens are
    // grouped into commands.
    if (mState & PS_NEW_INPUT) parseArguments(false);
    commands = mCommands;
}

commandLineInterface* commandLineInterface::GlobalInstance(const char* text, int argc, char** argv) {
    // Never destroyed: threads that still ask for options while the process
    // exits find it.
    static commandLineInterface* instance = [] {
        commandLineInterface* created = new commandLineInterface(0, nullptr, nullptr, true);
        created->SetLocalInput(true);
        return created;
    }();
    // Until a text or an argument vector has been given once, callers get null instead of a parser
    // without input.
    static std::atomic<bool> fed{false};
    if (text) {
        instance->init(std::string(text));
        fed.store(true, std::memory_order_release);
    }
    // Comes after the text, so when both are given the argument vector replaces the text's tokens.
    if (argc != 0 && argv) {
        instance->init(argc, argv);
        fed.store(true, std::memory_order_release);
    }
    // Pairs with the release stores: a thread that sees true here also sees the effects of the
    // init call before the store.
    return fed.load(std::memory_order_acquire) ? instance : nullptr;
}

}  // namespace hx
