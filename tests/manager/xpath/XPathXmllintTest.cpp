// Our results against libxml2's xmllint on generated documents, for the
// paths on which this system's rules and XPath 1.0 agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "StringText.h"
#include "TempDir.h"
#include "XPathFixture.h"
#include "xml/TreeXMLNode.h"

using namespace xtree;

namespace {

// A random tree below <r>: elements a, b and c with unique ids, some with
// an attribute k, some with text between their children.
std::string Generate(unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, and the code takes plain
    // remainders of it, so a seed names the same document on every run.
    std::mt19937 rng(seed);
    int next = 0;
    const char* const names[] = {"a", "b", "c"};
    const char* const values[] = {"x", "y", "zz"};
    // A std::function, so that the lambda can call itself. It takes its id before it makes its
    // children, so ids rise in document order: the root is n0, its first child element n1.
    std::function<std::string(const char*, int)> element = [&](const char* name, int depth) {
        std::string out = std::string("<") + name + " id=\"n" + std::to_string(next++) + "\"";
        if (rng() % 2) out += std::string(" k=\"") + values[rng() % 3] + "\"";
        out += ">";
        // The count covers text runs as well as elements. The root gets 5 to 7, depths 1 to 3 get
        // 0 to 4, and depth 4 gets none, which ends the recursion.
        const int children = depth == 0 ? 5 + static_cast<int>(rng() % 3) : depth < 4 ? static_cast<int>(rng() % 5) : 0;
        bool text = false;
        for (int i = 0; i < children; ++i) {
            // Two runs in a row would parse as one text node such as "txty". The flag forces an
            // element between them, so a text node is exactly tx, ty or tzz, as the text()
            // predicates below expect.
            if (!text && rng() % 3 == 0) {
                out += std::string("t") + values[rng() % 3];
                text = true;
                continue;
            }
            out += element(names[rng() % 3], depth + 1);
            text = false;
        }
        return out + "</" + name + ">";
    };
    return element("r", 0);
}

// The ids of the elements path selects, as xmllint gives them.
std::string XmllintIds(const std::string& file, const std::string& path) {
    // The parentheses apply /@id to the whole path. Without them "//a|//c" would ask for the a
    // elements themselves and the ids of the c elements only.
    const std::string query = hx_test::ShellQuote("(" + path + ")/@id");
    const std::string out = hx_test::RunCommand("xmllint --xpath " + query + " " + file + " 2>/dev/null");
    std::string ids;
    // Output such as id="n3" id="n7" becomes "n3 n7", the form Labels gives for the same elements.
    // Empty output becomes an empty string.
    for (std::size_t at = out.find("id=\""); at != std::string::npos; at = out.find("id=\"", at + 1)) {
        const std::size_t start = at + 4;
        ids += (ids.empty() ? "" : " ") + out.substr(start, out.find('"', start) - start);
    }
    return ids;
}

// The values of the attributes path selects, as xmllint gives them.
std::string XmllintValues(const std::string& file, const std::string& path) {
    const std::string out =
        hx_test::RunCommand("xmllint --xpath " + hx_test::ShellQuote(path) + " " + file + " 2>/dev/null");
    std::string values;
    // Looks for the equals sign and quote instead of a name, because "@*" mixes names: k="x"
    // id="n4" gives "x n4". This works since no generated value contains either character.
    for (std::size_t at = out.find("=\""); at != std::string::npos; at = out.find("=\"", at + 1)) {
        const std::size_t start = at + 2;
        values += (values.empty() ? "" : " ") + out.substr(start, out.find('"', start) - start);
    }
    return values;
}

// Keeps the array's order, so the result can be compared with XmllintValues directly.
std::string Joined(const Array<BString>& texts) {
    std::string out;
    for (const BString& t : texts) out += (out.empty() ? "" : " ") + hx_test::Text(t);
    return out;
}

// The words of text in sorted order.
std::string Sorted(const std::string& text) {
    // Duplicates stay, so "y x x" becomes "x x y" and a value missing once still shows as a
    // difference.
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

// The engine and xmllint read the same text, and whole strings are compared. Order and repeated
// nodes therefore count as much as which elements were selected.
TEST(XPathAgainstXmllint, AxesAndUnions) {
    const char* const paths[] = {
        "/r/a",
        "/r/*/b",
        "//b",
        "//a/c",
        "/r//c",
        "/r/descendant::c",
        "//b/..",
        "//c/parent::*",
        "//c/ancestor::*",
        "//c/ancestor::a",
        "//b/ancestor-or-self::*",
        "//b/descendant-or-self::*",
        "//b/following-sibling::*",
        "//b/preceding-sibling::*",
        "//a/following-sibling::c",
        "//c/following::b",
        "//b/preceding::a",
        "//a/self::node()",
        "//a|//c",
        "/r/a/b|//c/..|/r",
    };
    hx_test::TempDir dir;
    int selected = 0;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const std::string text = Generate(seed);
        const std::string file = dir.file("doc" + std::to_string(seed) + ".xml");
        hx_test::WriteFile(file, text);
        xpath_test::Doc doc(text);
        for (const char* path : paths) {
            const std::string ours = doc.Select(path);
            // Adds one for each pair of path and document that selects something.
            selected += !ours.empty();
            EXPECT_EQ(ours, XmllintIds(file, path)) << path << " in " << text;
        }
        // Attribute steps. This system places an element's attributes after
        // its descendants, so values compare in order only where no
        // selected element holds another; the owners compare exactly.
        xpath_test::Doc withAttributes(text);
        // Doc adds no attribute nodes itself, so this has to come before the first path with "@".
        xpath_test::AddAttributeNodes(withAttributes.document());
        // The owners selected by each of these paths all lie at one depth, so none can hold
        // another and the order is comparable.
        for (const char* path : {"/r/*/@id", "/r/*/*/@k", "/r/a/@*"}) {
            EXPECT_EQ(Joined(withAttributes.expression().findValues(path)), XmllintValues(file, path))
                << path << " in " << text;
        }
        // Here owners may be nested. The step "/.." leads from the attributes back to their
        // elements, and an element with both id and k still appears once.
        for (const std::string path : {"//b/@k", "//@k", "//c/@*", "//@*"}) {
            EXPECT_EQ(withAttributes.Select((path + "/..").c_str()), XmllintIds(file, path + "/.."))
                << path << " in " << text;
            EXPECT_EQ(Sorted(Joined(withAttributes.expression().findValues(path.c_str()))),
                      Sorted(XmllintValues(file, path)))
                << path << " in " << text;
        }
    }
    // There are 20 paths on 4 documents, so more than 40 of the 80 pairs must select something.
    // The attribute steps are not counted.
    EXPECT_GT(selected, 20 * 4 / 2);
}

TEST(XPathAgainstXmllint, Predicates) {
    // A string function given text() uses the first text child, or an empty string if there is
    // none. So length 3 fits only tzz, while 'txq' and 'tX' both single out tx. In "//a[c][2]" the
    // second predicate counts only the a elements that passed the first.
    const char* const paths[] = {
        "/r/a[1]",
        "/r/*[2]",
        "//b[1]",
        "//*[last()]",
        "//*[last() - 1]",
        "//a[position() = 2]",
        "//*[position() > 1]",
        "/r/*[position() = last()]",
        "//a[c][2]",
        "//b[count(*) = 2]",
        "//*[count(b) > 1]",
        "//*[not(b)]",
        "//*[@k]",
        "//*[@k='x']",
        "//a[@k][c]",
        "//b[@k='zz']/c",
        "//*[count(@*) = 2]",
        "//*[contains(text(), 'z')]",
        "//*[starts-with(text(), 'ty')]",
        "//*[string-length(text()) = 3]",
        "//*[concat(text(), 'q') = 'txq']",
        "//*[translate(text(), 'xyz', 'XYZ') = 'tX']",
        "//c[@k='x'] | //a[last()]",
    };
    hx_test::TempDir dir;
    int selected = 0;
    for (unsigned seed = 11; seed <= 14; ++seed) {
        const std::string text = Generate(seed);
        const std::string file = dir.file("doc" + std::to_string(seed) + ".xml");
        hx_test::WriteFile(file, text);
        xml_parser parser;
        parser.load(text.data(), text.size());
        // These paths go through CTreeXMLNode instead of Doc, and the test adds no attribute nodes
        // by hand although many predicates use "@".
        CTreeXMLNode document(parser.document());
        for (const char* path : paths) {
            std::string ours;
            for (const t_xml_node_struct* node : document.FindNodes(path)) {
                ours += (ours.empty() ? "" : " ") + xpath_test::Label(node);
            }
            selected += !ours.empty();
            EXPECT_EQ(ours, XmllintIds(file, path)) << path << " in " << text;
        }
    }
    // Many paths select something, so agreement is not agreement on nothing.
    EXPECT_GT(selected, 23 * 4 / 2);
}
