/*
 * Builds the HTML page that plays one recording in a browser and writes it to disk.
 * WritePlayerPage turns three paths into links relative to the page's folder, lets
 * ComposePlayerPage assemble the whole text in memory, and only then creates the folder and the
 * file, so a bad name or path leaves nothing behind. The object and embed tags are written as
 * strings inside a script, so a value may need escaping for several layers: links are
 * percent-encoded, the name is HTML-escaped, converted to the page's charset and, inside the
 * script, escaped once more. Install locations are inserted as they are, but only when
 * IsPageLocation accepts them. No state is kept between calls.
 */
#include "SwfPlayerPage.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "FullLog.h"
#include "LogReports.h"
#include "StringHelpers.h"

namespace al {

namespace {

// The names by which browsers know the SWF player plug-in, and the values
// the object and embed tags need to reach it.
struct PluginTokens {
    const char* comObject;      // the COM object's name, followed by a version number
    const char* pluginName;     // the plug-in list's entry
    const char* pluginName2;    // its older entry
    const char* classId;        // the object tag's classid
    const char* mimeType;       // the embed tag's type
};
// The COM name ends in a dot because the script appends a number to it while counting down from 25
// to 1. The first three values reach the script blocks through Tokens; the class id and the MIME
// type are written directly by ComposePlayerPage.
const PluginTokens kPluginTokens = {"ShockwaveFlash.ShockwaveFlash.", "Shockwave Flash", "Shockwave Flash 2.0",
                                    "clsid:D27CDB6E-AE6D-11cf-96B8-444553540000", "application/x-shockwave-flash"};

// This text is put unescaped both into a single-quoted script string and into the noscript
// element. It must therefore stay free of single quotes, backslashes, line breaks and HTML markup
// characters.
const char* const kNotice = "A SWF player of version 9 or later is needed to view this content.";

// Lines 1 to 3.
const char* const kPageHead[] = {"<html lang=\"en\">", "<head>",
                                 "<!-- plays a velmora session recording in the browser's SWF player -->"};

// The first script block: the version the page asks for.
const char* const kVersionScript[] = {
    "<script language=\"JavaScript\" type=\"text/javascript\">",
    "<!--",
    "var requiredMajorVersion = 9;",
    "var requiredMinorVersion = 0;",
    "var requiredRevision = 0;",
    "var jsVersion = 1.0;",
    "// -->",
    "</script>",
};

// Replaces every occurrence of key in its own copy of text. The key must not be empty, since an
// empty one is found at every position.
std::string Subst(std::string text, const std::string& key, const std::string& value) {
    // The search resumes behind the inserted value, so a value that itself contains the key is not
    // expanded again and the loop ends.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Fills the plug-in tokens into a script line.
std::string Tokens(const char* line) {
    // The keys include their closing brace, so "{PLUGIN}" does not match inside "{PLUGIN2}" and
    // the order of the replacements does not matter. A line without any key comes back unchanged.
    std::string text = Subst(line, "{COM}", kPluginTokens.comObject);
    text = Subst(text, "{PLUGIN2}", kPluginTokens.pluginName2);
    return Subst(text, "{PLUGIN}", kPluginTokens.pluginName);
}

// The second script block (15 lines): the version of the COM plug-in.
const char* const kComScript[] = {
    "<script language=\"VBScript\" type=\"text/vbscript\">",
    "<!-- ' asks the browser's COM plug-in for its version text, 0 when there is none",
    "Function VBGetSwfVer(i)",
    "  on error resume next",
    "  Dim player, found",
    "  found = 0",
    "  ",
    "  set player = CreateObject(\"{COM}\" + CStr(i))",
    "  if (IsObject(player)) then",
    "    found = player.GetVariable(\"$version\")",
    "  end if",
    "  VBGetSwfVer = found",
    "End Function",
    "// -->",
    "</script>",
};

// The third script block (71 lines): the browser, the plug-in list's version
// and the check against the asked version.
const char* const kDetectScript[] = {
    "<script language=\"JavaScript1.1\" type=\"text/javascript\">",
    "<!--",
    "// Which browser runs the page.",
    "var isIE = (navigator.appVersion.indexOf(\"MSIE\") != -1) ? true : false;",
    "var isWin = (navigator.appVersion.toLowerCase().indexOf(\"win\") != -1) ? true : false;",
    "var isOpera = (navigator.userAgent.indexOf(\"Opera\") != -1) ? true : false;",
    "jsVersion = 1.1;",
    "",
    "// The player's version as \"major.minor.revision\" from the plug-in list, a",
    "// small number for the old set-top browsers, or -1 when nothing is found.",
    "function JSGetSwfVer(i) {",
    "  var answer = -1;",
    "  if (navigator.plugins != null && navigator.plugins.length > 0) {",
    "    var entry = navigator.plugins[\"{PLUGIN2}\"] || navigator.plugins[\"{PLUGIN}\"];",
    "    if (entry) {",
    "      var words = entry.description.split(\" \");",
    "      var numbers = words[2].split(\".\");",
    "      var revisionWord = words[3];",
    "      if (revisionWord == \"\") {",
    "        revisionWord = words[4];",
    "      }",
    "      var revision = 0;",
    "      if (revisionWord) {",
    "        revision = parseInt(revisionWord.split(\"r\")[1], 10);",
    "        if (!(revision > 0)) {",
    "          revision = 0;",
    "        }",
    "      }",
    "      answer = numbers[0] + \".\" + numbers[1] + \".\" + revision;",
    "    }",
    "  } else {",
    "    var agent = navigator.userAgent.toLowerCase();",
    "    if (agent.indexOf(\"webtv/2.6\") != -1) {",
    "      answer = 4;",
    "    } else if (agent.indexOf(\"webtv/2.5\") != -1) {",
    "      answer = 3;",
    "    } else if (agent.indexOf(\"webtv\") != -1) {",
    "      answer = 2;",
    "    }",
    "  }",
    "  return answer;",
    "}",
    "",
    "// Whether the installed player is at least reqMajorVer.reqMinorVer.reqRevision;",
    "// the COM plug-in is asked where the browser has one, the plug-in list elsewhere.",
    "function DetectFlashVer(reqMajorVer, reqMinorVer, reqRevision) {",
    "  var reqVer = parseFloat(reqMajorVer + \".\" + reqRevision);",
    "  var useCom = isIE && isWin && !isOpera;",
    "  for (var i = 25; i > 0; i--) {",
    "    var text = useCom ? VBGetSwfVer(i) : JSGetSwfVer(i);",
    "    if (text == -1) {",
    "      return false;",
    "    }",
    "    if (text != 0) {",
    "      // The COM form reads \"WIN 9,0,115,0\", the plug-in form \"9.0.115\".",
    "      var parts = useCom ? String(text).split(\" \")[1].split(\",\") : String(text).split(\".\");",
    "      var major = parseInt(parts[0], 10);",
    "      var minor = parseInt(parts[1], 10);",
    "      var revision = parseInt(parts[2], 10);",
    "      var versionNum = parseFloat(major + \".\" + revision);",
    "      if (major > reqMajorVer && versionNum >= reqVer) {",
    "        return true;",
    "      }",
    "      return versionNum >= reqVer && minor >= reqMinorVer;",
    "    }",
    "  }",
    "  return false;",
    "}",
    "",
    "// -->",
    "</script>",
};

// Works in one pass over the input, so the ampersands it adds are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Both kinds of quote are replaced, which lets the result stand in an
// attribute quoted either way. It has to run before PageCharset, whose "&#...;" references would
// otherwise have their ampersand escaped.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// text (UTF-8) for the page's declared charset, ISO-8859-1: characters up to
// U+00FF as their one byte, every other one as a numeric character
// reference; a byte that starts no UTF-8 sequence stands for U+FFFD.
std::string PageCharset(const std::string& text) {
    std::string out;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        std::uint32_t code;
        // On success the decoder has to move at past the character. On failure the loop steps over
        // one byte itself, so broken input still comes to an end and decoding can resume at the
        // next byte.
        if (!hx::next_utf8(at, end, code)) {
            code = 0xFFFD;
            ++at;
        }
        // U+00E9, two bytes in UTF-8, becomes the single byte E9, while U+20AC becomes "&#8364;".
        // A broken byte takes the second way as "&#65533;".
        if (code <= 0xFF)
            out += static_cast<char>(code);
        else
            out += "&#" + std::to_string(code) + ";";
    }
    return out;
}

// For a single-quoted script string: backslashes, quotes and control bytes
// escaped, and "/" too, so that no "</" can close the script.
std::string ScriptEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control bytes below. As unsigned values they are copied unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'' || c == '"' || c == '/') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            // Room for the backslash, the x, two hex digits and the terminating NUL. A line feed
            // becomes "\x0A", which keeps the string literal on one line.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// N is deduced from the array, so only true arrays can be passed, not pointers. The line feed
// written here ends the last line, which OutputStringArrayW_LF leaves open.
template <std::size_t N>
void Group(std::ostream& out, const char* const (&lines)[N]) {
    OutputStringArrayW_LF(out, lines, N) << '\n';
}

// Like Group, but for blocks with plug-in tokens. The filled lines are kept as strings because the
// replacements change their length; the constant arrays stay as they are.
void ScriptGroup(std::ostream& out, const char* const* lines, std::size_t n) {
    std::vector<std::string> filled;
    for (std::size_t i = 0; i < n; ++i) filled.push_back(Tokens(lines[i]));
    OutputStringArrayW_LF(out, filled.data(), filled.size()) << '\n';
}

}  // namespace

// The last text gets no line feed, so the caller decides what follows it; Group and ScriptGroup
// add one. With n equal to 0 nothing is written.
std::ostream& OutputStringArrayW_LF(std::ostream& out, const char* const* texts, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out << texts[i];
        if (i + 1 < n) out << '\n';
    }
    return out;
}

// The same rule as above for lines that were built at run time; ScriptGroup uses it.
std::ostream& OutputStringArrayW_LF(std::ostream& out, const std::string* texts, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out << texts[i];
        if (i + 1 < n) out << '\n';
    }
    return out;
}

// The id is ignored. ComposePlayerPage passes 0 and uses the one result for both the script and
// the noscript element.
std::string LoadExternString(int) { return kNotice; }

// The name becomes a file name by appending an extension, so a slash would lead into another
// folder. An embedded NUL is looked for explicitly because a std::string can carry one, while
// fopen would stop reading the path there.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsPageLocation(const std::string& url) {
    return url.compare(0, 8, "https://") == 0 && url.size() > 8 &&
           url.find_first_of("<>&\"' \t\r\n\\") == std::string::npos;
}

// Encodes byte by byte, so a UTF-8 character gives several groups: U+00E9 becomes "%C3%A9". The
// slash is kept so that a relative link still steps through folders. A percent sign becomes "%25",
// so the function must be applied exactly once to a raw link. The result holds no quotes, blanks,
// ampersands or backslashes and can go into attributes and script strings without more escaping.
std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // The shift below needs an unsigned value: a negative char would give a negative index
        // into kHex.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        }
    }
    return out;
}

// The links must arrive raw, since they are encoded here. The parts are written strictly in page
// order: head, version script, the two detecting scripts, then the body whose script calls
// DetectFlashVer with the variables set by the version script.
std::string ComposePlayerPage(const std::string& name, const std::string& playerLink, const std::string& movieLink,
                              const std::string& soundLink, const PlayerInstallLocations& locations) {
    const std::string htmlName = PageCharset(HtmlEscape(name));
    // The ampersand between the two variables stays a separator because any ampersand inside a
    // link has become "%26". With "a b.swf" and "a b.mp3" this gives
    // "g_movie=a%20b.swf&g_sound=a%20b.mp3".
    const std::string vars = "g_movie=" + PercentEncode(movieLink) + "&g_sound=" + PercentEncode(soundLink);
    const std::string player = PercentEncode(playerLink);
    const std::string notice = LoadExternString(0);
    // The locations are checked again here because they are written without escaping and this
    // function can be called with values that did not pass through SwfRecorder's setter.
    const bool cabinet = IsPageLocation(locations.mCabinet);
    const bool download = IsPageLocation(locations.mDownloadPage);

    std::ostringstream out;
    Group(out, kPageHead);
    out << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" /><title>" << htmlName
        << "</title>\n";
    Group(out, kVersionScript);
    // The element count comes from the array itself, so script lines can be added or removed
    // without touching this call.
    ScriptGroup(out, kComScript, sizeof kComScript / sizeof *kComScript);
    ScriptGroup(out, kDetectScript, sizeof kDetectScript / sizeof *kDetectScript);
    out << "</head>\n"
           "<body bgcolor=\"#ffffff\">\n"
           "<!-- the recording's movie and sound file are passed to the player as g_movie and g_sound -->\n"
           "<!-- the player link and the notice below are written by the recorder -->\n"
           "<script language=\"JavaScript\" type=\"text/javascript\">\n"
           "<!-- \n"
           "var hasRightVersion = DetectFlashVer(requiredMajorVersion, requiredMinorVersion, requiredRevision);\n"
           "if(hasRightVersion) {  // a suitable player is installed\n"
           "    var oeTags = \n"
           "'<body bgcolor=\"#ffffff\" '\n"
           "+ 'MARGINWIDTH=\"0\" '\n"
           "+ 'MARGINHEIGHT=\"0\" '\n"
           "+ 'LEFTMARGIN=\"0\" '\n"
           "+ 'RIGHTMARGIN=\"0\" '\n"
           "+ 'TOPMARGIN=\"0\" '\n"
           "+ 'BOTTOMMARGIN=\"0\"> '\n"
        << "+ '<object classid=\"" << kPluginTokens.classId << "\"'\n"
        << "    + 'width=\"100%\" height=\"100%\"'\n";
    // Both branches must write the ">" that ends the object tag opened above. Neither ends its
    // line, so the first param string follows on the same script line, joined by its plus sign.
    if (cabinet)
        out << "    + 'codebase=\"" << locations.mCabinet << "\">'";
    else
        out << "    + '>'";
    // The player variables are passed twice for each tag, as FlashVars and as the query of the
    // movie's address. The param elements serve the object tag, the embed tag carries the same
    // values as attributes.
    out << "    + '<param name=\"FlashVars\" value=\"" << vars << "\" />'\n"
        << "    + '<param name=\"movie\" value=\"" << player << "?" << vars << "\" />'\n"
        << "    + '<param name=\"src\" value=\"" << player << "?" << vars << "\" />'\n"
        << "    + '<param name=\"quality\" value=\"high\" />'\n"
           "    + '<param name=\"allowFullScreen\" value=\"true\" />'\n"
           "    + '<param name=\"scale\" value=\"exactfit\" />'\n"
           "    + '<param name=\"bgcolor\" value=\"#ffffff\" />'\n"
        << "    + '<embed  src=\"" << player << "?" << vars << "\"'\n"
        << "    + 'flashvars=\"" << vars << "\"'\n"
        << "    + 'quality=\"high\"'\n"
        << "    + 'bgcolor=\"#ffffff\"'    + 'width=\"100%\" height=\"100%\" name=\"" << ScriptEscape(htmlName)
        << "\"'\n"
        << "    + 'SCALE=\"showall\"'\n"
           "    + 'play=\"true\"'\n"
           "    + 'loop=\"false\"'\n"
           "    + 'quality=\"high\"'\n"
           "    + 'allowFullScreen=\"true\"'\n"
           "    + 'allowScriptAccess=\"sameDomain\"'\n"
        << "    + 'type=\"" << kPluginTokens.mimeType << "\"'\n";
    // As with the object tag, both branches supply the ">" that ends the embed tag.
    if (download)
        out << "    + 'pluginspage=\"" << locations.mDownloadPage << "\">'\n";
    else
        out << "    + '>'\n";
    // The closing tags are written as "<\/", which the script reads as "</". This keeps a literal
    // "</" out of the script element, where it could be taken for the element's end.
    out << "    + '<\\/embed>'\n"
           "    + '<\\/object>';\n"
           "    document.write(oeTags);   // the player with the recording\n"
           "  } else {  // no player, or one older than the asked version\n"
        << "    var alternateContent = '" << notice << "';\n"
        << "    document.write(alternateContent);  // the notice instead of the player\n"
           "  }\n"
           "// -->\n"
           "</script>\n"
           "<noscript>\n"
           "\n"
        << notice << "\n"
        << "</noscript>\n"
           "</body>\n"
           "</html>\n";
    return out.str();
}

hx::ErrorID WritePlayerPage(const hx::io::Path& playerPath, const hx::io::Path& pageFolder,
                            const hx::io::Path& moviePath, const hx::io::Path& soundPath, const std::string& name,
                            const PlayerInstallLocations& locations) {
    // Checked before anything else, because the name is used as a file name in pageFolder.
    if (!IsPlainFileName(name)) {
        HX_LOG(hx::LogError) << "the page of a recording needs a plain file name" << std::endl;
        return hx::hx_WrongParameter;
    }
    std::string movieLink, playerLink, soundLink;
    // All three links are taken relative to pageFolder, since a browser resolves them against the
    // place of the page. The first failure ends the call before anything has been created.
    hx::ErrorID error = pageFolder.GetRelativePathTo(moviePath, movieLink);
    if (error != hx::NoError) {
        HX_LOG(hx::LogError) << "GenerateHtmlLink-Trace #4: error-exit err=" << error << std::endl;
        return error;
    }
    error = pageFolder.GetRelativePathTo(playerPath, playerLink);
    if (error != hx::NoError) {
        HX_LOG(hx::LogError) << "GenerateHtmlLink-Trace #5: error-exit err=" << error << std::endl;
        return error;
    }
    error = pageFolder.GetRelativePathTo(soundPath, soundLink);
    if (error != hx::NoError) {
        HX_LOG(hx::LogError) << "GenerateHtmlLink-Trace #6: error-exit err=" << error << std::endl;
        return error;
    }
    const std::string page = ComposePlayerPage(name, playerLink, movieLink, soundLink, locations);

    const int created = pageFolder.CreatePathWithNetConnect();
    if (created != 0) {
        // The folder call returns an error number; it is put into errno for the log line and is
        // also handed back as the result.
        errno = created;
        HX_LOG(hx::LogError) << "could not create path: \"" << pageFolder.GetCanonicalPath() << "\" due to "
                             << hx::lastError << std::endl;
        return static_cast<hx::ErrorID>(created);
    }
    hx::io::Path file(pageFolder);
    file.AppendDir(name + ".html", true);
    const std::string fileName = file.GetPath();
    // "wb" empties an existing page of the same name and keeps the single line feeds as they are.
    std::FILE* out = std::fopen(fileName.c_str(), "wb");
    if (!out) {
        HX_LOG(hx::LogError) << "could not create file: \"" << fileName << "\" due to " << hx::lastError
                             << std::endl;
        return hx::hx_CouldNotCreateFile;
    }
    const std::size_t written = std::fwrite(page.data(), 1, page.size(), out);
    // fwrite may only have filled the buffer, so an error such as a full disk can first show up in
    // the flush or the close. Their results therefore count as much as the number of bytes
    // written.
    const bool flushed = std::fflush(out) == 0;
    // Saved at once because fclose may overwrite errno.
    const int flushError = errno;
    // The file is closed whatever happened before, so no path leaks it.
    const bool closed = std::fclose(out) == 0;
    if (written != page.size() || !flushed || !closed) {
        // The flush comes first, so its error is the one reported when it failed; otherwise errno
        // stands as the close left it.
        errno = flushed ? errno : flushError;
        HX_LOG(hx::LogError) << "could not write into output file: \"" << fileName << "\" due to "
                             << hx::lastError << std::endl;
        return hx::hx_CouldNotWriteFile;
    }
    return hx::NoError;
}

}  // namespace al
