/*
 * Drives the command line parser from raw text to typed option values. Text is cut into tokens,
 * tokens are grouped into commands, and commands are matched against the declared options, whose
 * prototypes check the parameters and supply defaults. The result is a list of occurrences that
 * getArgumentList searches by name and number, parsing first where needed. Local input may also
 * include files and run built-ins such as help, which text from outside may not. The last tests
 * cover the process-wide instance and the lock that threads share.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"
#include "Threads.h"
#include "command_line/CommandLineInterface.h"

using hx::cLArgInteger;
using hx::cLArgString;
using hx::CL_CLUSTER;
using hx::commandLineInterface;
using Tokens = std::vector<std::string>;

namespace {

// A parser of the given text, optionally of local input.
struct Parser : commandLineInterface {
    explicit Parser(const std::string& text, bool local = false)
        : commandLineInterface(Tokens(), nullptr, false) {
        // The flag is set before init, so the parser already knows whether the input is local when
        // it takes in the text.
        SetLocalInput(local);
        init(text);
    }
    // The values' text forms of the n-th occurrence of name; "-" when absent.
    std::string Values(const std::string& name, int n = 0) {
        // Many tests call this without parseArguments, because the lookup itself parses pending
        // input. Occurrences are counted from 0.
        CL_CLUSTER* occurrence = getArgumentList(name, n, nullptr);
        if (!occurrence) return "-";
        std::string all;
        for (hx::clPtr& value : occurrence->mValues) {
            // Texts without the quotes their text form adds.
            all += (all.empty() ? "" : ",") + (value->getType() == 3 ? value->mStringValue : value->toStr());
        }
        return all;
    }
};

// The tokens of lines read one after the other, carrying the mode along.
Tokens Tokenise(const std::vector<std::string>& lines, commandLineInterface::TRANS_MODE* end = nullptr) {
    // The parser's own input is empty; it is needed only to call parseLine, which appends to the
    // vector given here.
    Parser parser("");
    Tokens tokens;
    commandLineInterface::TRANS_MODE mode = commandLineInterface::TM_NONE;
    // The mode returned for one line is the starting mode of the next, which is how a comment or a
    // quote can run over several lines.
    for (std::string line : lines) mode = parser.parseLine(tokens, line, mode);
    if (end) *end = mode;
    return tokens;
}

// Writes each command as its name and parameters in brackets. Parameters that precede the first
// option belong to a command with an empty name, so their bracket starts with a blank.
std::string CommandsText(const Tokens& tokens) {
    commandLineInterface::CommandList commands;
    commandLineInterface::ExtractToCommands(commands, tokens);
    std::string text;
    for (const auto& command : commands) {
        text += "[" + command.first;
        for (const std::string& parameter : command.second) text += " " + parameter;
        text += "]";
    }
    return text;
}

}  // namespace

// ---- tokens and commands --------------------------------------------------

TEST(CommandLineTokens, LineFormsSplitAsTheSyntaxSays) {
    struct Case {
        std::vector<std::string> lines;
        Tokens tokens;
    };
    // Separators split tokens and vanish, and a comment splits a word just as a separator does.
    // Quoted text stays one token and keeps its quote marks, which come off in a later step.
    const std::vector<Case> cases = {
        {{"--speed=5 , --name \"a b\" # rest"}, {"--speed", "5", "--name", "\"a b\""}},
        {{"a;b|c+d(e)\tf"}, {"a", "b", "c", "d", "e", "f"}},
        {{"abc/*c*/def"}, {"abc", "def"}},
        {{"x // y", "z#w"}, {"x", "z"}},
        {{"a /* one", "two", "three */ b"}, {"a", "b"}},
        // A quote spread over lines: no break after its first line, one after each middle line.
        {{"x \"one", "two", "three\" y"}, {"x", "\"onetwo\nthree\"", "y"}},
        {{"\"say \\\"hi\\\"\" z"}, {"\"say \\\"hi\\\"\"", "z"}},
        // Word characters right before a quote are dropped.
        {{"ab\"c d\""}, {"\"c d\""}},
        // An equals sign inside quotes stays.
        {{"\"a=b\""}, {"\"a=b\""}},
        // Carriage returns are word characters.
        {{"a\rb"}, {"a\rb"}},
        {{""}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokenise(c.lines), c.tokens) << c.lines[0];

    commandLineInterface::TRANS_MODE mode;
    // The returned mode tells what is still open at the end of the last line; a plain word leaves
    // nothing open.
    Tokenise({"a /* open"}, &mode);
    EXPECT_EQ(mode, commandLineInterface::TM_COMMENT);
    Tokenise({"a \"open"}, &mode);
    EXPECT_EQ(mode, commandLineInterface::TM_QUOTE);
    Tokenise({"a word"}, &mode);
    EXPECT_EQ(mode, commandLineInterface::TM_NONE);
}

TEST(CommandLineTokens, InitOfTextKeepsThePartialTokenOfAnOpenQuote) {
    Parser parser("--name \"a b");
    // The token has its opening quote mark but no closing one. An included file that ends like
    // this is dropped instead.
    EXPECT_EQ(parser.GetTokens(), (Tokens{"--name", "\"a b"}));
}

TEST(CommandLineCommands, DashesStartOptionsAndOtherTokensAreParameters) {
    // One dash opens a group of one-letter options, and the parameters go to the last of them: x
    // gets none and y gets 3.
    EXPECT_EQ(CommandsText({"-xy", "3"}), "[x][y 3]");
    // A negative number is a value, bare or in quotes; a word that only
    // starts like one is a group of options.
    EXPECT_EQ(CommandsText({"--n", "-5"}), "[n -5]");
    EXPECT_EQ(CommandsText({"--n", "\"-5\""}), "[n -5]");
    // -1 and -2.5 are numbers as a whole and stay parameters of n. -5x is not, so it falls apart
    // into the options 5 and x.
    EXPECT_EQ(CommandsText({"--n", "-1", "-2.5", "-5x"}), "[n -1 -2.5][5][x]");
    // No option is open yet, so -12 goes to the nameless command.
    EXPECT_EQ(CommandsText({"-12", "--n"}), "[ -12][n]");
    // A lone dash and an empty token are parameters as well; the empty one shows as the blank
    // before the bracket.
    EXPECT_EQ(CommandsText({"lead", "-", "", "--x", "\"q\""}), "[ lead - ][x q]");
    // An argument vector is not split at an equals sign.
    EXPECT_EQ(CommandsText({"--speed=5"}), "[speed=5]");
}

// ---- declarations and parsing ---------------------------------------------

TEST(CommandLineParse, TheTokenisingExampleGivesTheValues) {
    Parser parser("--speed=5 , --name \"a b\" # rest");
    parser.addArgument("speed", "", 0, cLArgInteger());
    parser.addArgument("name", "", 0, cLArgString());
    EXPECT_EQ(parser.Values("speed"), "5");
    EXPECT_EQ(parser.Values("name"), "a b");
}

TEST(CommandLineParse, ParameterNumberForms) {
    // Each text passes the tokeniser, the command split and cLArgInteger. The quoted "-5" loses
    // its quotes in the split, before the integer is read.
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"0x1F", "31"}, {"$1f", "31"}, {"b'101", "5"}, {"o17", "15"}, {"017", "17"}, {"\"-5\"", "-5"}, {"-5", "-5"},
    };
    for (const auto& form : forms) {
        Parser parser("--n " + form.first);
        parser.addArgument("n", "", 0, cLArgInteger());
        EXPECT_EQ(parser.Values("n"), form.second) << form.first;
    }
}

TEST(CommandLineParse, ParameterCountsAgainstPrototypesAndDefaults) {
    // The capture has to exist before the parsers run, or their messages would be missed.
    hx_test::LogCapture log(hx::LogError);
    struct Case {
        std::string input;
        bool ok;
        std::string values;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"--p 1", true, "1,d", ""},
        {"--p 1 x", true, "1,x", ""},
        {"--p 1 x y", false, "-",
         "cmd parser error: you overhanded to much parameters into the call to --p!\n     (1"},
        {"--p", false, "-", "cmd parser error: you overhanded to few parameters for option \"-p\"!"},
        {"--unknown 1", false, "-", "cmd parser error: a command named \"unknown\" is unknown!"},
    };
    for (const Case& c : cases) {
        Parser parser(c.input);
        // The integer is required and the string has a default, so one or two parameters fit: "1"
        // gives 1,d and "1 x" gives 1,x, while none or three are refused.
        parser.addArgument("p", "two values", 0, cLArgInteger(), cLArgString("d"));
        EXPECT_EQ(parser.parseArguments(true), c.ok) << c.input;
        // A refused occurrence is not kept with part of its values; the lookup finds nothing.
        EXPECT_EQ(parser.Values("p"), c.values) << c.input;
        if (!c.error.empty()) {
            EXPECT_TRUE(log.WaitFor(c.error)) << c.input;
        }
    }
    // The too-many entry lists every parameter, each separator with a fresh prefix.
    const std::string text = log.Text();
    EXPECT_NE(text.find(": , x"), std::string::npos) << text;
    EXPECT_NE(text.find(": , y)"), std::string::npos) << text;
    EXPECT_NE(text.find("        review the syntax of the command:"), std::string::npos);
    // Brackets mark a parameter that may be left out. The default's text form brings its own
    // quotes, hence two quote marks on each side of d.
    EXPECT_NE(text.find("\n-p <int>[<string> = \"\"d\"\"]\n    two values\n"), std::string::npos) << text;
}

TEST(CommandLineParse, WithoutReportingUnknownOptionsPassButBadValuesAreLogged) {
    hx_test::LogCapture log(hx::LogError);
    Parser parser("--unknown 1 --bit 2");
    parser.addArgument("bit", "", 0, cLArgInteger(0, 1, 0));
    // Passing false silences the complaint about the unknown option, but the 2 still violates the
    // range 0 to 1 and makes the parse fail.
    EXPECT_FALSE(parser.parseArguments(false));
    EXPECT_EQ(parser.Values("bit"), "-");
    ASSERT_TRUE(log.WaitFor("cmd parser error: in the parameters of \"bit\"!"));
    ASSERT_TRUE(log.WaitFor("        the argument \"2\" is out of range"));
    EXPECT_EQ(log.Find("is unknown"), -1);
    // The out-of-range text is the error's second entry (time stamps aside).
    const auto pieces = log.Pieces();
    // Starts behind the piece with the first message and walks to the next one that contains P-T:.
    // The assertion after the loop keeps the index used below inside the vector.
    std::size_t next = static_cast<std::size_t>(log.Find("in the parameters of")) + 1;
    while (next < pieces.size() && pieces[next].text.find("P-T:") == std::string::npos) ++next;
    ASSERT_LT(next, pieces.size());
    EXPECT_NE(pieces[next].text.find("is out of range"), std::string::npos) << pieces[next].text;
}

TEST(CommandLineParse, UniqueOptionsKeepOnlyTheLastOccurrence) {
    Parser unique("--x 1 --x 2");
    unique.addArgument("x", "", hx::CL_UNIQUE, cLArgInteger());
    // The second --x takes the place of the first, so occurrence 0 holds 2 and there is no
    // occurrence 1.
    EXPECT_EQ(unique.Values("x", 0), "2");
    EXPECT_EQ(unique.Values("x", 1), "-");

    Parser plain("--x 1 --y --x 2");
    plain.addArgument("x", "", 0, cLArgInteger());
    plain.addArgument("y", "", 0);
    int index = -1;
    ASSERT_NE(plain.getArgumentList("x", 1, &index), nullptr);
    // The index counts the occurrences of all options together: x, y and x stand at 0, 1 and 2, so
    // the second x is at 2.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(plain.Values("x", 0), "1");
    EXPECT_EQ(plain.Values("x", 1), "2");
}

TEST(CommandLineParse, DeclarationsDefaultsAndState) {
    Parser parser("--a 1");
    EXPECT_TRUE(parser.addArgument("a", "first", 0, cLArgInteger()));
    // The return value tells whether the name was new, so a second declaration of a is refused.
    EXPECT_FALSE(parser.addArgument("a", "second", 0, cLArgString()));
    EXPECT_EQ(parser.Values("a"), "1");
    EXPECT_EQ(parser.GetState(), commandLineInterface::PS_PARSED);

    parser.addArgument("b", "", 0, cLArgInteger(7), cLArgString("s"));
    // Defaults fill missing parameters of an option that occurs; they do not make an absent option
    // appear. That takes the explicit call below, which adds an occurrence holding 7 and s.
    EXPECT_EQ(parser.getArgumentList("b", 0, nullptr), nullptr);
    ASSERT_NE(parser.pushBackDefaultArgumentList("b"), nullptr);
    EXPECT_EQ(parser.Values("b"), "7,s");
    // There are no prototypes to copy for an undeclared name, so the result is null.
    EXPECT_EQ(parser.pushBackDefaultArgumentList("none"), nullptr);
    // The next parse drops the defaults again.
    parser.init(std::string("--a 2"));
    EXPECT_EQ(parser.Values("b"), "-");
    EXPECT_EQ(parser.Values("a"), "2");
}

TEST(CommandLineParse, HelpListsBuiltinsThenOptionsThenTheLastGroup) {
    Parser parser("");
    // Declared before x on purpose: the flag must move it behind x in the full help.
    parser.addArgument("late", "at the end", hx::CL_HELP_LAST);
    parser.addArgument("x", "line one\nline two", hx::CL_REMOTE, cLArgInteger(), cLArgString("d"));
    std::ostringstream one;
    // Help for a single option indents each line of its description by four blanks, and CL_REMOTE
    // adds the note above it.
    parser.printHelp(one, "x");
    EXPECT_EQ(one.str(),
              "\n-x <int>[<string> = \"\"d\"\"]\n    Note: This command is remote executable.\n"
              "    line one\n    line two\n");
    std::ostringstream all;
    parser.executeHelp(all);
    const std::string help = all.str();
    // One-letter names are printed with one dash, longer ones with two.
    EXPECT_LT(help.find("\n-I <file>"), help.find("\n-x "));
    EXPECT_LT(help.find("\n--echo "), help.find("\n-I "));  // last declared first
    EXPECT_LT(help.find("\n-x "), help.find("\n--late "));
}

// ---- include files --------------------------------------------------------

namespace {

// Gives each test a temporary folder of its own, as gtest builds a new fixture object per test, so
// a file name such as "opts" can be used by several tests without a clash.
class CommandLineIncludeTest : public ::testing::Test {
protected:
    // Returns the full path, ready to be put behind -I.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = mDir.file(name);
        hx_test::WriteFile(path, text);
        return path;
    }
    // A parser of local input with the options x (unique), y, n and s.
    std::unique_ptr<Parser> Make(const std::string& text, bool local = true) {
        // Input is local by default here because -I is obeyed for local input only.
        std::unique_ptr<Parser> parser(new Parser(text, local));
        parser->addArgument("x", "", hx::CL_UNIQUE, cLArgInteger());
        parser->addArgument("y", "", 0, cLArgString());
        parser->addArgument("n", "", 0, cLArgInteger());
        // With its empty default s takes one or two values, so "a, b" shows that the comma
        // separates parameters.
        parser->addArgument("s", "", 0, cLArgString(), cLArgString(""));
        return parser;
    }

    hx_test::TempDir mDir;
};

}  // namespace

TEST_F(CommandLineIncludeTest, IncludedOptionsFollowTheInputAndWin) {
    const std::string file =
        Write("opts", "--x = 2; /* a comment\nover lines */ --y \"two\nlines\"\r\n--s a, b // end\n--n 3");
    auto parser = Make("--x 1 --n 1 -I " + file);
    EXPECT_TRUE(parser->parseArguments(true));
    // x is unique, so the file's 2 replaces the 1 given before it. n is not, so both of its values
    // stay, the input's first and the file's second.
    EXPECT_EQ(parser->Values("x"), "2");
    // The quote is broken after its first line, where no line break is put in, so the two words
    // are joined.
    EXPECT_EQ(parser->Values("y"), "twolines");
    EXPECT_EQ(parser->Values("s"), "a,b");
    EXPECT_EQ(parser->Values("n", 0), "1");
    EXPECT_EQ(parser->Values("n", 1), "3");
}

TEST_F(CommandLineIncludeTest, AFileIsReadOnceAndOnlyWhenPlainAndNotExecutable) {
    const std::string self = mDir.file("self");
    // The file includes itself twice and the input names it twice. Reading it a single time gives
    // one n and also ends the recursion.
    Write("self", "--n 1 -I " + self + " -I " + self);
    auto parser = Make(self + " -I " + self);  // the first bare word names a file too
    EXPECT_EQ(parser->Values("n", 0), "1");
    EXPECT_EQ(parser->Values("n", 1), "-");

    const std::string tool = Write("tool", "--n 5");
    // Mode 0744 sets the owner's execute bit, which is enough for the file to be passed over. The
    // folder and the missing name on the next line must not supply an n either.
    ASSERT_EQ(chmod(tool.c_str(), 0744), 0);
    auto executable = Make("-I " + tool + " -I " + mDir.path() + " -I " + mDir.file("missing"));
    EXPECT_EQ(executable->Values("n"), "-");
}

TEST_F(CommandLineIncludeTest, AFileEndingInsideACommentOrQuoteContributesNothing) {
    const std::string comment = Write("comment", "--n 1 /* never closed");
    const std::string quote = Write("quote", "--n 2 \"never closed");
    auto parser = Make("-I " + comment + " -I " + quote);
    // Both files set n before the part left open, yet neither value arrives: a file that ends this
    // way is dropped whole.
    EXPECT_EQ(parser->Values("n"), "-");

    hx_test::LogCapture log(hx::LogError);
    // The second argument asks for reporting. With true the broken file is logged and refused;
    // with false the same call returns true.
    EXPECT_FALSE(parser->executeInclude(quote, true));
    EXPECT_TRUE(log.WaitFor("cmd parser error: unexpected end of file in while including \"" + quote + "\"!"));
    EXPECT_TRUE(parser->executeInclude(quote, false));
}

TEST_F(CommandLineIncludeTest, ExecuteIncludeAppendsTheFilesOccurrences) {
    const std::string file = Write("more", "--n 4\n--y z");
    auto parser = Make("--n 1");
    EXPECT_EQ(parser->Values("n"), "1");
    // Including after a parse adds to the occurrences already there, so the input's n stays at 0
    // and the file's n becomes number 1.
    EXPECT_TRUE(parser->executeInclude(file, true));
    EXPECT_EQ(parser->Values("n", 1), "4");
    EXPECT_EQ(parser->Values("y"), "z");
    CL_CLUSTER* included = parser->getArgumentList("y", 0, nullptr);
    ASSERT_NE(included, nullptr);
    // An occurrence from a file that the input did not reach through another file has level 1.
    EXPECT_EQ(included->mLevel, 1);
    // A missing file: refused when reporting, ignored otherwise.
    EXPECT_FALSE(parser->executeInclude(mDir.file("missing"), true));
    EXPECT_TRUE(parser->executeInclude(mDir.file("missing"), false));
}

TEST_F(CommandLineIncludeTest, NestingUpToTheLimitIsReadAndBeyondItEndsTheProgram) {
    // f1 includes f2 ... fN; fN sets n.
    const auto chain = [&](int length) {
        for (int i = 1; i <= length; ++i) {
            const std::string next = i < length ? "-I " + mDir.file("f" + std::to_string(i + 1)) : "--n 9";
            Write("f" + std::to_string(i), next);
        }
        return "-I " + mDir.file("f1");
    };
    // With 32 nested files the innermost one is still read and its 9 gets through.
    auto parser = Make(chain(32));
    EXPECT_EQ(parser->Values("n"), "9");

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this test again in a process of its own,
    // with a folder of its own that its exit (std::exit, which skips the
    // fixture's destructor) would leave behind: it goes at that exit.
    static std::string childFolder;
    // The flag is set only in the child process. The parent skips this block, as its folder goes
    // with the fixture.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
        // std::atexit takes a plain function pointer, so the lambda can capture nothing and the
        // path has to live in a static.
        childFolder = mDir.path();
        std::atexit([] {
            // The overload with an error code does not throw on a failed removal; an exception
            // leaving an exit handler would terminate the child and spoil the exit code being
            // checked.
            std::error_code ignored;
            std::filesystem::remove_all(childFolder, ignored);
        });
    }
    const std::string deep = chain(33);
    // One file more ends the process with code 1, even in a parse that does not report.
    // EXPECT_EXIT runs this in the child, so the test run itself goes on.
    EXPECT_EXIT(Make(deep)->parseArguments(false), ::testing::ExitedWithCode(1), "");
}

// ---- outside text ---------------------------------------------------------

TEST_F(CommandLineIncludeTest, OutsideTextOpensNoFileRunsNoBuiltinAndNeverExits) {
    const std::string file = Write("opts", "--n 1");
    hx_test::LogCapture log(hx::LogError);
    // (text, result of a reporting parse): the built-ins are unknown here.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"-I " + file, false}, {file, true}, {"--H", false}, {"--echo", false}, {"--V", false}};
    for (const auto& c : cases) {
        auto parser = Make(c.first, false);
        // A bare file name is a parameter without an option and passes even here, whereas -I and
        // the built-in names count as unknown commands. Without reporting all of them pass, and n
        // stays unset because no file is opened.
        EXPECT_EQ(parser->parseArguments(true), c.second) << c.first;
        EXPECT_TRUE(parser->parseArguments(false)) << c.first;
        EXPECT_EQ(parser->Values("n"), "-") << c.first;
    }
    EXPECT_TRUE(log.WaitFor("cmd parser error: a command named \"H\" is unknown!"));
    auto parser = Make("", false);
    // For outside text the direct call is refused even without reporting, unlike a missing file in
    // local input, which is then ignored.
    EXPECT_FALSE(parser->executeInclude(file, false));
    EXPECT_EQ(parser->Values("n"), "-");
    // A cluster built by hand goes around the tokens and the parse, to show that running a
    // built-in is itself refused for outside text.
    CL_CLUSTER help;
    help.mName = "H";
    EXPECT_FALSE(parser->executeBuiltInArguments(help, true));
}

TEST(CommandLineBuiltins, HelpEndsTheProgramOnlyForTheCommandLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Parser("--H", true).parseArguments(true), ::testing::ExitedWithCode(0), "");
    Parser quiet("--H", true);
    // Without reporting, --H makes the parse return false instead of ending the process, so it can
    // run outside a child.
    EXPECT_FALSE(quiet.parseArguments(false));

    Parser echo("--V --echo", true);
    EXPECT_TRUE(echo.parseArguments(true));
    // A built-in that has run leaves an occurrence in the list like a declared option.
    EXPECT_NE(echo.getArgumentList("echo", 0, nullptr), nullptr);
}

TEST(CommandLineBuiltins, AnEchoAfterAFailureLeavesTheParseFailed) {
    hx_test::LogCapture log(hx::LogError);
    Parser parser("--echo --nothing", true);
    // --nothing is not declared, and the success of --echo must not hide that.
    EXPECT_FALSE(parser.parseArguments(true));
}

// ---- the process-wide parser and threads ----------------------------------

TEST(CommandLineGlobal, IsNullUntilFedThenKeepsItsInput) {
    // This holds only while no other code in the process has fed the shared instance.
    EXPECT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), nullptr);
    char prog[] = "prog";
    char option[] = "--g";
    char value[] = "4";
    // Shaped like the arguments of main: the program name comes first, and the closing null
    // pointer is not part of the count of 3.
    char* argv[] = {prog, option, value, nullptr};
    commandLineInterface* global = commandLineInterface::GlobalInstance(nullptr, 3, argv);
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->IsLocalInput());
    // A call without input returns the existing instance and leaves its tokens alone.
    EXPECT_EQ(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), global);
    global->addArgument("g", "", 0, cLArgInteger());
    CL_CLUSTER* g = global->getArgumentList("g", 0, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mValues[0]->mIntValue, 4);
    EXPECT_EQ(commandLineInterface::GlobalInstance("--g 5", 0, nullptr), global);
    // The new text replaces the input but not the declaration of g. The occurrence is looked up
    // again because the pointer above belongs to the earlier parse.
    EXPECT_EQ(global->getArgumentList("g", 0, nullptr)->mValues[0]->mIntValue, 5);
}

TEST(CommandLineThreads, ParsersOnManyThreadsShareNothingButTheirOwnLock) {
    Parser shared("--x 1 --x 2 --y q");
    shared.addArgument("x", "", 0, cLArgInteger());
    std::atomic<int> wrong{0};
    hx_test::RunConcurrently(6, [&](int i) {
        // As round stays below 50, the names built from i * 100 + round differ between threads, so
        // each declaration is new: thread 2 makes z200 to z249.
        for (int round = 0; round < 50; ++round) {
            Parser own("--v " + std::to_string(i));
            own.addArgument("v", "", 0, cLArgInteger());
            CL_CLUSTER* v = own.getArgumentList("v", 0, nullptr);
            // Each thread must read back its own number; state shared between parsers could mix
            // them up.
            if (!v || v->mValues[0]->mIntValue != i) ++wrong;
            // New declarations make the shared parser parse again on some thread.
            shared.addArgument("z" + std::to_string(i * 100 + round), "", 0);
            // The lock is held from the lookup until the value has been read. Otherwise a
            // declaration on another thread could cause a new parse in between and replace the
            // occurrence x points to.
            hx::threading::Lock guard(shared);
            CL_CLUSTER* x = shared.getArgumentList("x", 1, nullptr);
            if (!x || x->mValues[0]->mIntValue != 2) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}
