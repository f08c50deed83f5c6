#pragma once
// The option parser of the system: one syntax for the program's command
// line, options include files, connect strings and property strings.
//
//     hx::commandLineInterface parser(argc, argv, nullptr, false);
//     parser.SetLocalInput(true);                       // the command line only
//     parser.addArgument("port", "the port to listen on", hx::CL_UNIQUE, hx::cLArgInteger(80));
//     if (hx::CL_CLUSTER* port = parser.getArgumentList("port", 0, nullptr)) use(port->mValues[0]->mIntValue);
//
// Input is kept as tokens; the first query after new input or new
// declarations turns them into commands (an option and its parameter texts)
// and parses those against the declared options. Only a parser of local
// input (SetLocalInput) expands include files and knows the built-in options
// "I", "H", "V" and "echo"; a parser of outside text never opens a file,
// prints, or ends the process, and reports every problem by its results.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "command_line/CommandLineArgument.h"
#include "threading/Lockable.h"

namespace hx {

namespace io {
class File;
}

// Option bits; 0 is an ordinary option.
enum CL_OPTIONS : int {
    CL_UNIQUE = 0x02,      // a later occurrence replaces the earlier one
    CL_REMOTE = 0x04,      // the help says that peers may send it
    CL_HELP_LAST = 0x08,   // listed at the end of the full help
    CL_BUILTIN = 0x10,     // executed by the parser itself
    CL_AFTER_PARSE = 0x20  // with CL_BUILTIN: executed once after all others are parsed
};

// One declared option, or one parsed occurrence of it: its prototypes say
// what its parameters are, its values hold what an occurrence parsed.
class CL_CLUSTER {
public:
    CL_CLUSTER() : mLevel(0), mOptions(0) {}

    std::int32_t mLevel;  // include depth of the parser that parsed the occurrence
    std::string mName;    // without dashes
    std::string mHelpText;
    int mOptions;                     // CL_OPTIONS bits
    std::vector<clPtr> mPrototypes;  // in parameter order
    std::vector<clPtr> mValues;      // parsed values in parameter order
};

// The parser: declarations, input tokens, the command list built from them
// and the parsed occurrences. Every public operation holds its recursive lock.
class commandLineInterface : public threading::Lockable {
public:
    enum PARSER_STATE {
        PS_NEW_INPUT = 1,        // tokens changed since the last parse
        PS_NEW_DECLARATION = 2,  // options declared since the last parse
        PS_PARSED = 4            // the parsed list is current
    };
    // The lexical mode carried from line to line.
    enum TRANS_MODE { TM_NONE = 0, TM_WORD = 1, TM_COMMENT = 2, TM_QUOTE = 3 };

    // (option name, parameter texts) in input order.
    typedef std::vector<std::pair<std::string, std::vector<std::string>>> CommandList;

    // Deepest include nesting.
    static constexpr int kMaxDepth = 32;

    // Tokens argv[1] to argv[argc - 1]; a parent makes this an include's
    // parser, which takes the parent's declarations and input kind.
    commandLineInterface(int argc, char** argv, commandLineInterface* parent, bool flag);
    // Tokens args[1] onwards.
    commandLineInterface(const std::vector<std::string>& args, commandLineInterface* parent, bool flag);
    commandLineInterface(const commandLineInterface& other);
    virtual ~commandLineInterface();
    commandLineInterface& operator=(const commandLineInterface&) = delete;

    // ---- the kind of input ----

    // Local input (the program's command line, its include files) may name
    // include files and run the built-in options; outside text may not. Off
    // unless set; include parsers inherit it.
    void SetLocalInput(bool local);
    bool IsLocalInput() const;

    // ---- input ----

    // The tokens of text read as one line.
    void init(const std::string& text);
    // The tokens argv[1] to argv[argc - 1].
    void init(int argc, char** argv);
    // The tokens args[1] onwards (nothing changes for an empty vector).
    void init(const std::vector<std::string>& args);
    // Removes all tokens.
    void clear();
    // Appends one token as it is.
    void push_back(const std::string& token);

    // ---- declarations ----

    // Declares option name with its help text, CL_OPTIONS bits and up to 16
    // parameter prototypes (gDefaultArg marks an unused place); false, and
    // nothing changes, when name is declared already.
    bool addArgument(const std::string& name, const std::string& helpText, int options,
                     const commandLineArgument& a1 = gDefaultArg, const commandLineArgument& a2 = gDefaultArg,
                     const commandLineArgument& a3 = gDefaultArg, const commandLineArgument& a4 = gDefaultArg,
                     const commandLineArgument& a5 = gDefaultArg, const commandLineArgument& a6 = gDefaultArg,
                     const commandLineArgument& a7 = gDefaultArg, const commandLineArgument& a8 = gDefaultArg,
                     const commandLineArgument& a9 = gDefaultArg, const commandLineArgument& a10 = gDefaultArg,
                     const commandLineArgument& a11 = gDefaultArg, const commandLineArgument& a12 = gDefaultArg,
                     const commandLineArgument& a13 = gDefaultArg, const commandLineArgument& a14 = gDefaultArg,
                     const commandLineArgument& a15 = gDefaultArg, const commandLineArgument& a16 = gDefaultArg);

    // ---- queries ----

    // The n-th (from 0) parsed occurrence of name, parsing first (silently)
    // when input or declarations changed; its index in the parsed list goes
    // to *index. Null when there is none. Valid until the parsed list changes.
    CL_CLUSTER* getArgumentList(const std::string& name, int n, int* index);
    // Appends name's declaration with its default values to the parsed list
    // (until the next parse) and returns it; null when name is not declared.
    CL_CLUSTER* pushBackDefaultArgumentList(const std::string& name);
    // Copies the command list into commands, building it first (silently)
    // when the input changed.
    void ExtractToCommands(CommandList& commands);
    // Builds the commands when the input changed and parses them. When
    // reporting, errors are logged, the first one stops the parse, and the
    // built-in options run. True when everything parsed.
    bool parseArguments(bool reporting);
    // Reads file's options into a child parser and appends what it parsed.
    // Refused (false) for outside text.
    bool executeInclude(const std::string& file, bool reporting);
    // Runs the built-in option of occurrence; false for outside text.
    bool executeBuiltInArguments(const CL_CLUSTER& occurrence, bool reporting);
    // Sets the PARSER_STATE bits (a value without PS_PARSED keeps the others).
    void SetState(int state);
    int GetState() const;
    // The tokens, and the include depth (0 without a parent).
    std::vector<std::string> GetTokens() const;
    int GetDepth() const { return mDepth; }

    // Tokenises line (changed in place: separators become blanks) starting
    // in mode, appending to tokens; returns the mode at the end of the line.
    TRANS_MODE parseLine(std::vector<std::string>& tokens, std::string& line, TRANS_MODE mode) const;
    // The commands of tokens: "--name" and "-abc" start options, other
    // tokens (quotes stripped) are parameters of the option before them; a
    // negative number ("-1", "-2.5") is a parameter too.
    static void ExtractToCommands(CommandList& commands, const std::vector<std::string>& tokens);

    // ---- help ----

    // The help of every declaration: built-ins, then ordinary options, then
    // those marked CL_HELP_LAST.
    template <class S>
    S& executeHelp(S& os);
    // The help of one option.
    template <class S>
    S& printHelp(S& os, const std::string& name);
    // The parsed occurrences with each value's label and text.
    template <class S>
    S& executeEcho(S& os);

    // The process-wide parser of local input, fed with text and then with
    // argc/argv when given; null until some call has fed it.
    static commandLineInterface* GlobalInstance(const char* text, int argc, char** argv);

    // Marks an unused parameter place in addArgument.
    static cLArgInteger gDefaultArg;

private:
    void Init(commandLineInterface* parent, bool flag);
    void newInput();
    // The command list of the tokens with include files expanded.
    void BuildCommands(CommandList& commands, const std::vector<std::string>& tokens);
    // Tokenises an open file line by line; returns the mode at its end.
    TRANS_MODE readFileTokens(io::File& file, std::vector<std::string>& tokens) const;
    bool parseArg(const std::string& name, const std::vector<std::string>& parameters, bool reporting);
    // The index of name's declaration (the last one), or -1.
    int findDeclaration(const std::string& name) const;
    // Include nesting beyond kMaxDepth: the program ends for local input;
    // otherwise the parser refuses to parse.
    void depthExceeded();
    template <class S>
    void writeHelp(S& os, CL_CLUSTER& declaration);

    std::vector<CL_CLUSTER> mDeclared;
    std::vector<CL_CLUSTER> mParsed;
    std::int32_t mDepth;
    bool mFlag;  // stored and inherited; nothing depends on it
    std::vector<std::string> mTokens;
    CommandList mCommands;
    int mState;
    bool mLocalInput;
    bool mTooDeep;
};

template <class S>
void commandLineInterface::writeHelp(S& os, CL_CLUSTER& declaration) {
    os << "\n" << (declaration.mName.size() == 1 ? "-" : "--") << declaration.mName << " ";
    for (clPtr& prototype : declaration.mPrototypes) {
        if (prototype->mHasDefault)
            os << "[<" << prototype->getHelpText() << "> = \"" << prototype->toStr() << "\"]";
        else
            os << "<" << prototype->getHelpText() << ">";
    }
    os << "\n";
    if (declaration.mOptions & CL_REMOTE) os << "    Note: This command is remote executable.\n";
    os << declaration.mHelpText << "\n";
}

template <class S>
S& commandLineInterface::executeHelp(S& os) {
    threading::Lock guard(*this);
    const auto group = [&](bool (*member)(int)) {
        for (auto it = mDeclared.rbegin(); it != mDeclared.rend(); ++it)
            if (member(it->mOptions)) writeHelp(os, *it);
    };
    group([](int o) { return (o & CL_BUILTIN) != 0; });
    group([](int o) { return (o & (CL_BUILTIN | CL_HELP_LAST)) == 0; });
    group([](int o) { return (o & CL_HELP_LAST) != 0; });
    return os;
}

template <class S>
S& commandLineInterface::printHelp(S& os, const std::string& name) {
    threading::Lock guard(*this);
    const int index = findDeclaration(name);
    if (index >= 0) writeHelp(os, mDeclared[static_cast<std::size_t>(index)]);
    return os;
}

template <class S>
S& commandLineInterface::executeEcho(S& os) {
    threading::Lock guard(*this);
    for (CL_CLUSTER& occurrence : mParsed) {
        // Included content is indented by its depth.
        os << std::string(4 * static_cast<std::size_t>(occurrence.mLevel < 0 ? 0 : occurrence.mLevel), ' ')
           << occurrence.mName;
        for (clPtr& value : occurrence.mValues) os << " <" << value->getHelpText() << "> " << value->toStr();
        os << "\n";
    }
    return os;
}

}  // namespace hx
