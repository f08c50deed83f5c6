// The player page of a recording: its bytes line by line, the relative and
// encoded links, the escaped name, the optional installer locations, the
// refused names and the three logged failures; node checks each script block.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "ByteLists.h"
#include "Command.h"
#include "LogCapture.h"
#include "SwfPlayerPage.h"
#include "SwfTestSupport.h"
#include "TempDir.h"

namespace {

using al::PlayerInstallLocations;

// A final newline adds no empty last entry: "a\nb\n" gives two lines, just as "a\nb" does. The
// ending of the page therefore has to be checked separately.
std::vector<std::string> PlayerPageLines(const std::string& page) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The page for a recording in folder, played by player, written into pageFolder.
struct PlayerPageCase {
    // The recording is folder/name.swf and folder/name.mp3, and the page becomes
    // pageFolder/name.html. The player is a full file path, not a folder.
    std::string folder, player, pageFolder, name;
};

// Turns the case into the paths WritePlayerPage expects. The tests never create the movie and
// sound files, so the links must come from the paths alone.
hx::ErrorID WritePlayerPageCase(const PlayerPageCase& c, const PlayerInstallLocations& locations = {}) {
    // The second Path argument is false for folders and true where the last part is a file.
    hx::io::Path folder(c.folder, false);
    hx::io::Path movie(folder), sound(folder);
    movie.AppendDir(c.name + ".swf", true);
    sound.AppendDir(c.name + ".mp3", true);
    return al::WritePlayerPage(hx::io::Path(c.player, true), hx::io::Path(c.pageFolder, false), movie, sound, c.name,
                               locations);
}

// The page carries this text twice, inside a single-quoted script string and in the noscript part.
// It holds no apostrophe, which would end the script string early.
const char* const kPlayerPageNotice = "A SWF player of version 9 or later is needed to view this content.";

// Lines 99 to 150 of a page for name, the player link and the variables.
std::vector<std::string> PlayerPageBody(const std::string& name, const std::string& player, const std::string& vars,
                                        const std::string& cabinet = "", const std::string& download = "") {
    return {
        "</head>",
        "<body bgcolor=\"#ffffff\">",
        "",  // 101, 102: our comments, not compared
        "",
        "<script language=\"JavaScript\" type=\"text/javascript\">",
        "<!-- ",
        "var hasRightVersion = DetectFlashVer(requiredMajorVersion, requiredMinorVersion, requiredRevision);",
        "if(hasRightVersion) {  // a suitable player is installed",
        "    var oeTags = ",
        "'<body bgcolor=\"#ffffff\" '",
        "+ 'MARGINWIDTH=\"0\" '",
        "+ 'MARGINHEIGHT=\"0\" '",
        "+ 'LEFTMARGIN=\"0\" '",
        "+ 'RIGHTMARGIN=\"0\" '",
        "+ 'TOPMARGIN=\"0\" '",
        "+ 'BOTTOMMARGIN=\"0\"> '",
        "+ '<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\"'",
        "    + 'width=\"100%\" height=\"100%\"'",
        "    + '" + (cabinet.empty() ? "" : "codebase=\"" + cabinet + "\"") +
            ">'    + '<param name=\"FlashVars\" value=\"" + vars + "\" />'",
        "    + '<param name=\"movie\" value=\"" + player + "?" + vars + "\" />'",
        "    + '<param name=\"src\" value=\"" + player + "?" + vars + "\" />'",
        "    + '<param name=\"quality\" value=\"high\" />'",
        "    + '<param name=\"allowFullScreen\" value=\"true\" />'",
        "    + '<param name=\"scale\" value=\"exactfit\" />'",
        "    + '<param name=\"bgcolor\" value=\"#ffffff\" />'",
        "    + '<embed  src=\"" + player + "?" + vars + "\"'",
        "    + 'flashvars=\"" + vars + "\"'",
        "    + 'quality=\"high\"'",
        "    + 'bgcolor=\"#ffffff\"'    + 'width=\"100%\" height=\"100%\" name=\"" + name + "\"'",
        "    + 'SCALE=\"showall\"'",
        "    + 'play=\"true\"'",
        "    + 'loop=\"false\"'",
        "    + 'quality=\"high\"'",
        "    + 'allowFullScreen=\"true\"'",
        "    + 'allowScriptAccess=\"sameDomain\"'",
        "    + 'type=\"application/x-shockwave-flash\"'",
        "    + '" + (download.empty() ? "" : "pluginspage=\"" + download + "\"") + ">'",
        "    + '<\\/embed>'",
        "    + '<\\/object>';",
        "    document.write(oeTags);   // the player with the recording",
        "  } else {  // no player, or one older than the asked version",
        std::string("    var alternateContent = '") + kPlayerPageNotice + "';",
        "    document.write(alternateContent);  // the notice instead of the player",
        "  }",
        "// -->",
        "</script>",
        "<noscript>",
        "",
        kPlayerPageNotice,
        "</noscript>",
        "</body>",
        "</html>",
    };
}

// Checks the fixed lines of page around the values given.
void ExpectPlayerPageLines(const std::string& page, const std::string& title, const std::string& embedName,
                           const std::string& player, const std::string& vars, const std::string& cabinet = "",
                           const std::string& download = "") {
    // Without this guard the subtraction below would wrap for a shorter page and substr would
    // throw. A fatal failure leaves only this helper; the calling test carries on.
    ASSERT_GE(page.size(), 8u);
    EXPECT_EQ(page.find('\r'), std::string::npos);
    // Eight characters, the newline included. This pins the final line end, which splitting into
    // lines would hide.
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    const std::vector<std::string> lines = PlayerPageLines(page);
    ASSERT_EQ(lines.size(), 150u);
    EXPECT_EQ(lines[0], "<html lang=\"en\">");
    EXPECT_EQ(lines[1], "<head>");
    // Only the start of the comment is compared, so its wording may change freely as long as it
    // stays on one line.
    EXPECT_EQ(lines[2].compare(0, 4, "<!--"), 0);
    EXPECT_EQ(lines[3], "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" /><title>" +
                            title + "</title>");
    const std::vector<std::string> first = {"<script language=\"JavaScript\" type=\"text/javascript\">",
                                            "<!--",
                                            "var requiredMajorVersion = 9;",
                                            "var requiredMinorVersion = 0;",
                                            "var requiredRevision = 0;",
                                            "var jsVersion = 1.0;",
                                            "// -->",
                                            "</script>"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 12), first);
    // The second block: 15 lines, one of two blanks; the third: 71.
    EXPECT_EQ(lines[12], "<script language=\"VBScript\" type=\"text/vbscript\">");
    EXPECT_EQ(lines[26], "</script>");
    // Exactly one line of the VBScript block consists of two blanks and nothing else; an empty
    // line or trailing blanks elsewhere do not count.
    EXPECT_EQ(std::count(lines.begin() + 12, lines.begin() + 27, "  "), 1);
    EXPECT_EQ(lines[27], "<script language=\"JavaScript1.1\" type=\"text/javascript\">");
    EXPECT_EQ(lines[96], "// -->");
    EXPECT_EQ(lines[97], "</script>");
    std::vector<std::string> body = PlayerPageBody(embedName, player, vars, cabinet, download);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i == 2 || i == 3) {
            EXPECT_EQ(lines[98 + i].compare(0, 4, "<!--"), 0) << "line " << 99 + i;
            continue;
        }
        EXPECT_EQ(lines[98 + i], body[i]) << "line " << 99 + i;
    }
}

// Every script block of the page passes node --check (the VBScript one is not JavaScript).
void ExpectPlayerPageScriptsParse(const std::string& page, const hx_test::TempDir& dir) {
    const std::vector<std::string> lines = PlayerPageLines(page);
    // Zero-based, half-open ranges that leave out the script tags themselves. The first takes
    // lines[5] to lines[10], from the opening comment mark to the closing one, with the end tag at
    // lines[11]. The block between the first two ranges is the VBScript one. A changed line count
    // in the page needs new numbers here.
    const std::vector<std::pair<int, int>> blocks = {{5, 11}, {28, 97}, {103, 143}};
    for (const auto& block : blocks) {
        std::string script;
        for (int i = block.first; i < block.second; ++i) script += lines[i] + "\n";
        // Named after its first index, so the three blocks become block5.js, block28.js and
        // block103.js and do not overwrite one another.
        const std::string file = dir.file("block" + std::to_string(block.first) + ".js");
        hx_test::WriteFile(file, script);
        // The shell appends node's exit status to the output and error text is merged in. An exact
        // match therefore requires both silence and success, and a missing node fails too.
        EXPECT_EQ(hx_test::RunCommand("node --check " + hx_test::ShellQuote(file) + " 2>&1; echo status $?"),
                  "status 0\n")
            << script;
    }
}

TEST(SwfPlayerPageTest, PageBesideTheMovieWithThePlayerInTheSiblingFolder) {
    hx_test::TempDir dir;
    // Page and movie share a folder, so the movie and sound links are bare file names. The player
    // is reached by one step up from a/b/c and then down into Utilities.
    const PlayerPageCase c{dir.file("a/b/c"), dir.file("a/b/Utilities/velmora_session_player_8_01.swf"),
                           dir.file("a/b/c"), "demo"};
    // An old page is put in place first. Writing must replace it completely: text left over from
    // it would break the line count or the ending.
    hx_test::CommandOutput("mkdir -p " + hx_test::ShellQuote(c.pageFolder) + " && echo old > " +
                           hx_test::ShellQuote(c.pageFolder + "/demo.html"));
    ASSERT_EQ(WritePlayerPageCase(c), hx::NoError);
    const std::string page = hx_test::ReadFile(c.pageFolder + "/demo.html");
    ExpectPlayerPageLines(page, "demo", "demo", "../Utilities/velmora_session_player_8_01.swf",
                          "g_movie=demo.swf&g_sound=demo.mp3");
    // The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up
    // would then be negative and pass. With a plain name and plain links the whole page is ASCII.
    for (unsigned char byte : page) EXPECT_LT(byte, 0x80);
    ExpectPlayerPageScriptsParse(page, dir);
}

TEST(SwfPlayerPageTest, LinksFromDeeperFoldersAndEncodedValues) {
    hx_test::TempDir dir;
    {
        // From r/x/y the movie in r is two steps up, while the player needs a third step to leave
        // r. The page folder does not exist yet, so the call has to create it and its parents.
        const PlayerPageCase c{dir.file("r"), dir.file("Utilities/p.swf"), dir.file("r/x/y"), "demo"};
        ASSERT_EQ(WritePlayerPageCase(c), hx::NoError);
        ExpectPlayerPageLines(hx_test::ReadFile(c.pageFolder + "/demo.html"), "demo", "demo", "../../../Utilities/p.swf",
                              "g_movie=../../demo.swf&g_sound=../../demo.mp3");
    }
    {
        // Blanks, ampersands and backslashes in folder names are percent-encoded.
        const PlayerPageCase c{dir.file("x y&z"), dir.file("p\\q/p.swf"), dir.file("page"), "demo"};
        // Encoding works inside the path parts only: the separating slashes and the leading dots
        // stay as they are. An ampersand left bare in the folder name would end the g_movie value
        // early.
        ASSERT_EQ(WritePlayerPageCase(c), hx::NoError);
        ExpectPlayerPageLines(hx_test::ReadFile(c.pageFolder + "/demo.html"), "demo", "demo", "../p%5Cq/p.swf",
                              "g_movie=../x%20y%26z/demo.swf&g_sound=../x%20y%26z/demo.mp3");
    }
}

TEST(SwfPlayerPageTest, TheNameIsEscapedAndInstallLocationsAppearOnlyWhenSet) {
    hx_test::TempDir dir;
    // One name, three forms: raw in the file name, character references in the title and embed
    // name, percent codes in the link variables. The apostrophe matters most, since the embed name
    // sits inside a single-quoted script string that a raw one would close.
    const PlayerPageCase c{dir.file("f"), dir.file("Utilities/p.swf"), dir.file("f"), "a<b&\"c'd"};
    const PlayerInstallLocations locations{"https://example.invalid/cab/player.cab#version=9,0,0,0",
                                           "https://example.invalid/get"};
    ASSERT_EQ(WritePlayerPageCase(c, locations), hx::NoError);
    // The file on disk carries the unescaped name, so it is read back with exactly the characters
    // given above.
    const std::string page = hx_test::ReadFile(c.pageFolder + "/a<b&\"c'd.html");
    ExpectPlayerPageLines(page, "a&lt;b&amp;&quot;c&#39;d", "a&lt;b&amp;&quot;c&#39;d", "../Utilities/p.swf",
                          "g_movie=a%3Cb%26%22c%27d.swf&g_sound=a%3Cb%26%22c%27d.mp3", locations.mCabinet,
                          locations.mDownloadPage);
    // Run again here because this page has the difficult name and both install locations inside
    // its script strings.
    ExpectPlayerPageScriptsParse(page, dir);
    // A location that is no https text is not written.
    const PlayerInstallLocations plain{"http://example.invalid/cab", "javascript:alert(1)"};
    const PlayerPageCase d{dir.file("g"), dir.file("Utilities/p.swf"), dir.file("g"), "demo"};
    // Unsuitable locations do not make the call fail. The page is written as if none had been
    // given, which the empty default arguments of the check below express.
    ASSERT_EQ(WritePlayerPageCase(d, plain), hx::NoError);
    ExpectPlayerPageLines(hx_test::ReadFile(d.pageFolder + "/demo.html"), "demo", "demo", "../Utilities/p.swf",
                          "g_movie=demo.swf&g_sound=demo.mp3");
}

// The page declares ISO-8859-1: Python reads the title and the embed name
// back in that charset, references resolved, as the name's UTF-8 in hex.
TEST(SwfPlayerPageTest, TheNameReadsRightInThePagesCharset) {
    // Characters that fit the charset become a single byte, others a decimal reference to their
    // code point: the euro sign U+20AC gives 8364 and the emoji U+1F600 gives 128512, one
    // reference and not two surrogates. A byte that is not valid UTF-8 becomes U+FFFD, written as
    // 65533, so there the reader gets the replacement and not the original name.
    const struct {
        // Literals are split after an escape such as \x9F when the next letter is a hex digit,
        // because the escape would otherwise swallow that letter.
        std::string name;
        std::string title;  // the title's bytes in the page
        std::string read;   // what a reader of the page gets, as UTF-8
    } rows[] = {
        {"caf\xC3\xA9", "caf\xE9", "caf\xC3\xA9"},
        {"na\xC3\xAFve \xE2\x82\xAC", "na\xEFve &#8364;", "na\xC3\xAFve \xE2\x82\xAC"},
        {"\xE6\x97\xA5\xE6\x9C\xAC demo", "&#26085;&#26412; demo", "\xE6\x97\xA5\xE6\x9C\xAC demo"},
        {"Gr\xC3\xBC\xC3\x9F" "e & \xF0\x9F\x98\x80", "Gr\xFC\xDF" "e &amp; &#128512;", "Gr\xC3\xBC\xC3\x9F" "e & \xF0\x9F\x98\x80"},
        {"bad\xFF" "byte", "bad&#65533;byte", "bad\xEF\xBF\xBD" "byte"},
    };
    hx_test::TempDir dir;
    // The second pattern asks for an apostrophe right after the closing quote. Only the embed name
    // ends its script string that way; the param names are followed by a value and do not match.
    // Printing hex keeps the result independent of the console's encoding.
    const std::string reader =
        "import html, re, sys\n"
        "t = open(sys.argv[1], 'rb').read().decode('iso-8859-1')\n"
        "for pattern in (r'<title>(.*?)</title>', r'name=\"([^\"]*)\"\\''):\n"
        "    print(html.unescape(re.search(pattern, t).group(1)).encode('utf-8').hex())\n";
    hx_test::WriteFile(dir.file("read.py"), reader);
    for (const auto& row : rows) {
        // Composed in memory with fixed links, so the test deals with the charset alone and not
        // with file names or relative paths.
        const std::string page = al::ComposePlayerPage(row.name, "p.swf", "m.swf", "s.mp3", {});
        // Checked as raw bytes in addition to the Python reading, since a reader would accept a
        // reference where a single byte is expected.
        EXPECT_NE(page.find("<title>" + row.title + "</title>"), std::string::npos) << row.title;
        hx_test::WriteFile(dir.file("page.html"), page);
        // Two equal lines are expected, the first read from the title and the second from the
        // embed name.
        EXPECT_EQ(hx_test::RunCommand("/usr/bin/python3 " + hx_test::ShellQuote(dir.file("read.py")) + " " +
                                      hx_test::ShellQuote(dir.file("page.html")) + " 2>&1"),
                  hx_test::HexText(row.read) + "\n" + hx_test::HexText(row.read) + "\n")
            << row.title;
    }
}

TEST(SwfPlayerPageTest, NamesThatAreNoPlainFileNameAreRefused) {
    hx_test::TempDir dir;
    // The last name is built with an explicit length of 3, because a plain literal would stop at
    // the NUL and give the valid name "a".
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("a\0b", 3)}) {
        const PlayerPageCase c{dir.file("f"), dir.file("Utilities/p.swf"), dir.file("pages"), name};
        EXPECT_EQ(WritePlayerPageCase(c), hx::hx_WrongParameter) << name;
    }
    // The page folder was never created, so the name must be refused before anything on disk is
    // touched.
    EXPECT_NE(access(dir.file("pages").c_str(), F_OK), 0);
}

TEST(SwfPlayerPageTest, FailuresAreLoggedAndReturned) {
    hx_test::TempDir dir;
    // A regular file that the first case uses as a parent folder, which makes creating the path
    // fail whatever rights the user has.
    hx_test::WriteFile(dir.file("plain"), "x");
    // Set up before the first failing call so that no message is missed. The three expected texts
    // differ in wording and path, so an earlier message cannot satisfy a later wait.
    hx_test::LogCapture log(hx::LogError);
    {
        // The page folder lies below a regular file.
        const PlayerPageCase c{dir.file("f"), dir.file("Utilities/p.swf"), dir.file("plain/pages"), "demo"};
        // Here the system's errno is handed through as the result, while the two cases below
        // return the library's own codes.
        EXPECT_EQ(WritePlayerPageCase(c), static_cast<hx::ErrorID>(ENOTDIR));
        // The logged folder ends in a slash, unlike the file paths in the other two messages.
        EXPECT_TRUE(log.WaitFor("could not create path: \"" + dir.file("plain/pages/") + "\" due to "));
    }
    {
        // The page's name is taken by a folder.
        const PlayerPageCase c{dir.file("f"), dir.file("Utilities/p.swf"), dir.file("pages"), "demo"};
        ASSERT_EQ(mkdir(dir.file("pages").c_str(), 0755), 0);
        // A folder cannot be opened for writing, so creation fails although the page folder itself
        // exists.
        ASSERT_EQ(mkdir(dir.file("pages/demo.html").c_str(), 0755), 0);
        EXPECT_EQ(WritePlayerPageCase(c), hx::hx_CouldNotCreateFile);
        EXPECT_TRUE(log.WaitFor("could not create file: \"" + dir.file("pages/demo.html") + "\" due to "));
    }
    {
        // The page goes to a full device.
        const PlayerPageCase c{dir.file("f"), dir.file("Utilities/p.swf"), dir.file("full"), "demo"};
        ASSERT_EQ(mkdir(dir.file("full").c_str(), 0755), 0);
        // Opening /dev/full succeeds and only writing fails, for lack of space. With buffered
        // output the error may not appear before the flush, so the result has to be taken after
        // that.
        ASSERT_EQ(symlink("/dev/full", dir.file("full/demo.html").c_str()), 0);
        EXPECT_EQ(WritePlayerPageCase(c), hx::hx_CouldNotWriteFile);
        EXPECT_TRUE(log.WaitFor("could not write into output file: \"" + dir.file("full/demo.html") + "\" due to "));
    }
}

TEST(SwfPlayerPageTest, LineGroupsAndTheNotice) {
    std::ostringstream out;
    const char* const texts[] = {"a", "b", "c"};
    // Line ends go between the entries and not after the last one: three texts give "a\nb\nc".
    al::OutputStringArrayW_LF(out, texts, 3);
    const std::string strings[] = {"d"};
    // A single entry gets no line end at all, so "d" lands directly behind "c". A caller that
    // wants a break between two groups has to write it.
    al::OutputStringArrayW_LF(out, strings, 1);
    EXPECT_EQ(out.str(), "a\nb\ncd");
    EXPECT_EQ(al::LoadExternString(0), kPlayerPageNotice);
    // Two unrelated ids give the same text, so the notice does not depend on the number passed.
    EXPECT_EQ(al::LoadExternString(1234), kPlayerPageNotice);
}

}  // namespace

namespace {

// What page_open.py saw of a page: the harness's JSON line, the requested
// paths and the colour in the middle of the page.
struct PlayerPageSeen {
    // Kept as raw text and searched for fragments, not parsed. It stays empty when the harness
    // prints no such line, so callers check for that first.
    std::string json;
    std::vector<std::string> requests;
    std::string centre;
    std::string output;
};

// The page is named relative to root, and the requested paths are also reported from root, with a
// leading slash. The player flag is the only difference between the two ways of opening a page.
PlayerPageSeen OpenPlayerPage(const std::string& root, const std::string& page, bool withPlayer) {
    hx_test::TempDir out;
    // Paths are quoted for the shell one by one, and error output is merged so that a failing
    // harness leaves its reason in the output shown by the assertions.
    const std::string command = "/usr/bin/python3 " + hx_test::ShellQuote(std::string(HX_SWF_TOOLS) + "/page_open.py") +
                                " " + hx_test::ShellQuote(HX_SWF_PLAYER_DIR) + " " + hx_test::ShellQuote(root) + " " +
                                hx_test::ShellQuote(page) + " " + hx_test::ShellQuote(out.path()) +
                                (withPlayer ? " --with-player" : "") + " 2>&1";
    PlayerPageSeen seen;
    seen.output = hx_test::RunCommand(command);
    std::istringstream in(seen.output);
    // Lines are told apart by their prefix, and the rest remain only in output. The lengths 8 and
    // 7 include the blank after the word, so the stored values start right behind it. A second
    // JSON or centre line would replace the first, while requests add up.
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 1, "{") == 0) seen.json = line;
        if (line.compare(0, 8, "request ") == 0) seen.requests.push_back(line.substr(8));
        if (line.compare(0, 7, "centre ") == 0) seen.centre = line.substr(7);
    }
    return seen;
}

TEST(SwfPlayerPageBrowserTest, NoticeWithoutAPlayerAndThePlayerMovieWithOne) {
    hx_test::TempDir dir;
    // The test player: one frame of one colour.
    ASSERT_EQ(hx::io::CreatePath(dir.file("a/b/Utilities"), false), 0);
    // The colour is chosen with three different parts so that swapped channels would show: 0x20,
    // 0xC0 and 0x40 are 32, 192 and 64, the values expected at the end.
    hx_test::WriteFile(dir.file("a/b/Utilities/velmora_session_player_8_01.swf"),
                       swf_test::ColourMovie(0x20C040, 64, 48));
    const PlayerPageCase c{dir.file("a/b/c"), dir.file("a/b/Utilities/velmora_session_player_8_01.swf"),
                           dir.file("a/b/c"), "demo"};
    ASSERT_EQ(WritePlayerPageCase(c), hx::NoError);

    const PlayerPageSeen plain = OpenPlayerPage(dir.path(), "a/b/c/demo.html", false);
    // Must be fatal: searching an empty text finds nothing, so the checks for absent errors would
    // pass without a page having been opened.
    ASSERT_FALSE(plain.json.empty()) << plain.output;
    EXPECT_NE(plain.json.find(kPlayerPageNotice), std::string::npos) << plain.output;
    EXPECT_EQ(plain.json.find("pageerror"), std::string::npos) << plain.output;
    EXPECT_EQ(plain.json.find("\"error:"), std::string::npos) << plain.output;
    // Not even an empty player element may be left in the document when the notice is shown.
    EXPECT_NE(plain.json.find("\"objects\":0,\"embeds\":0"), std::string::npos) << plain.output;

    // The same file is opened a second time without being rewritten, so the choice between player
    // and notice is made by the page's script in the browser.
    const PlayerPageSeen played = OpenPlayerPage(dir.path(), "a/b/c/demo.html", true);
    ASSERT_FALSE(played.json.empty()) << played.output;
    EXPECT_EQ(played.json.find(kPlayerPageNotice), std::string::npos) << played.output;
    EXPECT_EQ(played.json.find("pageerror"), std::string::npos) << played.output;
    // The relative link has been resolved against /a/b/c/, so the leading dots are gone. The query
    // must still carry both variables, since the player learns its movie and sound from them.
    EXPECT_NE(std::find(played.requests.begin(), played.requests.end(),
                        "/a/b/Utilities/velmora_session_player_8_01.swf?g_movie=demo.swf&g_sound=demo.mp3"),
              played.requests.end())
        << played.output;
    // Shows that the player movie was really drawn and not just requested: the middle of the page
    // has the movie's single colour.
    EXPECT_EQ(played.centre, "32 192 64") << played.output;
}

}  // namespace
