// Malformed, truncated, mutated and very deep input: the scanner, the
// writer and the release must neither crash, leak, read outside the text,
// nor use stack in proportion to the depth. The test binary runs under
// AddressSanitizer, which checks the reads against exactly sized buffers.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

using namespace xtree;

namespace {

// About 2 KB touching every construct the scanner knows.
std::string Sample() {
    // Builds the text in three steps: a fixed head, server rows until it holds at least 1700
    // bytes, then a tail of stray end tags and nested DTD subsets. Rows are whole, so the length
    // before the tail varies, and the last two steps bring it to exactly 2048. String literals are
    // split after an escape such as \x9F where an e follows, because e would otherwise be read as
    // another hex digit.
    std::string text =
        "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?>\n"
        "<!DOCTYPE settings SYSTEM 'settings.dtd' \"x\">\n"
        "<!-- settings of the client -->\n"
        "<?app-stylesheet href=\"a.css\" type='text/css' flag?>\n"
        "<settings version='3' xmlns:x=\"urn:x\">\n"
        "\t<general name=\"main\" empty='' q='say \"hi\"'>\n"
        "\t\t<key id='1'>value &amp; more &#x41;&#66;</key>\n"
        "\t\t<key id=\"2\"/>\n"
        "\t\t<key id = \"3\" >  spaced  </key >\n"
        "\t\t<x:ns x:attr='v'>ns</x:ns>\n"
        "\t\t<bin>SGVsbG8gd29ybGQ=</bin>\n"
        "\t\t<text>line one\nline two</text>\n"
        "\t\t<utf8>gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</utf8>\n"
        "\t\t<name\xC3\xA9 a='1'>high byte in a name</name\xC3\xA9>\n"
        "\t\t<![CDATA[ <raw> & ]]> ]]>\n"
        "\t\t<![INCLUDE[ included ]]>\n"
        "\t\t<!-- a -- comment -->\n"
        "\t\t<?pi some words here?>\n"
        "\t\t<?php echo 1; ?>\n"
        "\t\t<flag on/>\n"
        "\t\t<mixed>a<b>b</b>c<i/>d</mixed>\n"
        "\t</general>\n"
        "\t<servers>\n";
    for (int i = 0; text.size() < 1700; ++i) {
        text += "\t\t<server host='host" + std::to_string(i) + ".example' port=\"" + std::to_string(4000 + i) +
                "\" secure='" + (i % 2 ? "yes" : "no") + "'>Server " + std::to_string(i) + "</server>\n";
    }
    text +=
        "\t</servers>\n"
        "\t<unclosed><inner></wrong>\n"
        "</settings>\n"
        "</stray></stray>\n"
        "<!doctype html>\n"
        "<!ENTITY % param 'p'>\n"
        "<!DOCTYPE inner [\n"
        "  <!ELEMENT e (#PCDATA)>\n"
        "  <!ATTLIST e a CDATA #IMPLIED>\n"
        "  <!ENTITY e \"a > b\">\n"
        "  <!NOTATION n SYSTEM 'n'>\n"
        "  <!DOCTYPE nested [ <!ENTITY % q 'q'> [x] ]>\n"
        "]>\n"
        "<after/>\n";
    while (text.size() < 2048) text += "<pad a='1'>x</pad>\n";
    // The cut may fall inside a tag. That is fine here, since the text is meant to be malformed
    // anyway.
    text.resize(2048);
    return text;
}

// Option sets that the prefix, mutation and deep-subset tests run through, so that scanner paths
// switched by an option are met both ways. The two extremes are 0, with no option at all, and
// 0xFFFF, with all of the low sixteen bits set.
const std::uint32_t kMasks[] = {
    opt_default,
    0xFFFF,
    0,
    opt_default & ~opt_dtd_only,
    (opt_default & ~opt_dtd_only) | opt_trim_text | opt_trim_attributes | opt_trim_cdata | opt_trim_declarations |
        opt_trim_comments | opt_normalize,
    opt_instructions | opt_doctype | opt_trim_doctype | opt_normalize,
};

// Structural checks on a parsed tree: links, counts, and every in-buffer
// text inside the buffer.
void CheckTree(const t_xml_node_struct* document, const char* buffer, std::size_t length) {
    // A null text passes, and so does one whose flag says it lives outside the buffer. The end is
    // inclusive because an empty text may start on the terminator: with length 5, buffer + 5 is
    // still accepted. Only the start of a text is tested, not its extent.
    auto inBuffer = [&](const char* text, bool flag) {
        if (!text || !flag) return true;
        return text >= buffer && text <= buffer + length;
    };
    // An explicit stack on the heap, because this check also runs under OnSmallStack, where a
    // recursive walk could itself overflow on a deep tree.
    std::vector<const t_xml_node_struct*> stack{document};
    while (!stack.empty()) {
        const t_xml_node_struct* node = stack.back();
        stack.pop_back();
        ASSERT_LE(node->child_count, node->child_capacity);
        ASSERT_LE(node->attribute_count, node->attribute_capacity);
        ASSERT_TRUE(inBuffer(node->name, node->name_in_buffer));
        ASSERT_TRUE(inBuffer(node->value, node->value_in_buffer));
        for (std::uint32_t i = 0; i < node->attribute_count; ++i) {
            ASSERT_TRUE(inBuffer(node->attributes[i]->name, node->attributes[i]->name_in_buffer));
            ASSERT_TRUE(inBuffer(node->attributes[i]->value, node->attributes[i]->value_in_buffer));
        }
        for (std::uint32_t i = 0; i < node->child_count; ++i) {
            // Each child must point back to the very node that lists it.
            ASSERT_EQ(node->children[i]->parent, node);
            stack.push_back(node->children[i]);
        }
    }
}

// Parses exactly these bytes (the buffer is sized to them, so any read
// past the terminator is caught), checks the tree and writes it both ways.
void ParseWriteRelease(const std::string& bytes, std::uint32_t mask) {
    // The parser is local, so leaving this function also releases the tree, even after a failed
    // assertion.
    xml_parser parser;
    parser.set_options(mask);
    // Loading has to report success for malformed and empty input too; the prefix test starts at
    // length 0.
    ASSERT_TRUE(parser.load(bytes.data(), bytes.size()));
    // A failed assertion in CheckTree returns only from CheckTree, and both writers below still
    // run. Callers that loop therefore ask HasFatalFailure afterwards.
    CheckTree(parser.document(), parser.buffer(), bytes.size());
    std::ostringstream indented;
    indented << parser.document_node();
    std::ostringstream plain;
    // Plain form with the declaration, while the stream operator above covers the indented form.
    write_document(plain, parser.document(), true, false);
}

// Runs body on a thread with a small stack: recursion in proportion to
// the depth of the input would overflow it.
void OnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 512 KiB spread over a million levels is about half a byte per level, and over 100000 levels
    // about five bytes. No call frame fits in that, so recursion by depth cannot pass unnoticed.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create wants;
    // the body travels through the void pointer instead.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    // The thread works on the caller's body by address, so it must be joined before this function
    // returns. An assertion that fails inside the body leaves only the body, and the join still
    // succeeds.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

std::string Repeat(const std::string& part, int times) {
    std::string out;
    out.reserve(part.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

}  // namespace

TEST(XmlRobustness, SampleIsTwoKilobytes) { EXPECT_EQ(Sample().size(), 2048u); }

TEST(XmlRobustness, EveryPrefixOfTheSample) {
    const std::string sample = Sample();
    for (std::uint32_t mask : kMasks) {
        // Runs up to and including the full size, so the uncut sample is parsed as well: 2049
        // lengths for each of the 6 masks.
        for (std::size_t length = 0; length <= sample.size(); ++length) {
            ParseWriteRelease(sample.substr(0, length), mask);
            // Stops at the first failure, as later prefixes would mostly repeat it.
            if (HasFatalFailure()) {
                ADD_FAILURE() << "prefix " << length << " mask " << std::hex << mask;
                return;
            }
        }
    }
}

TEST(XmlRobustness, RandomMutationsOfTheSample) {
    const std::string sample = Sample();
    static const char* const snippets[] = {"<",    ">",        "/>",  "</",  "<!--", "-->", "<![CDATA[", "]]>",
                                           "<?",   "?>",       "<!",  "[",   "]",    "'",   "\"",        "=",
                                           "%",    "\x80",     "\xFF", "&amp;", " ", "<!DOCTYPE x [", "<!ENTITY % ",
                                           "<a ", "<![INCLUDE[", "\t"};
    const std::size_t snippetCount = sizeof(snippets) / sizeof(snippets[0]);
    // The seed is fixed, so a reported round number leads to the same input when the same build
    // runs again.
    std::mt19937 random(20261213);
    for (int round = 0; round < 20000; ++round) {
        std::string text = sample;
        const int edits = 1 + static_cast<int>(random() % 8);
        // Each position is drawn modulo the text size, which must not be zero, hence the test for
        // an empty text.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 5) {
            case 0:  // replace one byte
                // Takes just the first byte of a snippet. Ten of the 26 begin with '<', so new tag
                // openings are frequent.
                text[at] = snippets[random() % snippetCount][0];
                break;
            case 1:  // insert a snippet
                text.insert(at, snippets[random() % snippetCount]);
                break;
            case 2:  // delete a span
                // The count may reach past the end, where erase stops at the last byte. The
                // position itself is below the size and so valid.
                text.erase(at, 1 + random() % 64);
                break;
            case 3:  // duplicate a span
                // substr returns a copy, so inserting into the same string does not disturb the
                // span being duplicated.
                text.insert(at, text.substr(random() % text.size(), 1 + random() % 128));
                break;
            default:  // a random byte (a zero ends the text there)
                text[at] = static_cast<char>(random() % 256);
                break;
            }
        }
        ParseWriteRelease(text, kMasks[random() % (sizeof(kMasks) / sizeof(kMasks[0]))]);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

// Parsing, writing and release are each driven a million levels deep on the small stack.
TEST(XmlRobustness, MillionDeepDocumentWithoutRecursion) {
    const int depth = 1000000;
    const std::string text = Repeat("<a>", depth) + Repeat("</a>", depth);
    OnSmallStack([&] {
        xml_parser parser;
        ASSERT_TRUE(parser.load(text.data(), text.size()));
        const t_xml_node_struct* node = parser.document();
        int levels = 0;
        // Follows the single child down and stops at the innermost element, which has none, so the
        // count equals the depth only if no level was lost or flattened.
        while (node->child_count == 1) {
            node = node->children[0];
            ++levels;
        }
        EXPECT_EQ(levels, depth);
        EXPECT_EQ(parser.document()->child_count, 1u);

        std::ostringstream plain;
        write_document(plain, parser.document(), false, false);
        // The innermost element is empty and is written in the short form, leaving one pair fewer
        // around it. Depth 3 would give <a><a><a/></a></a>.
        EXPECT_EQ(plain.str(), Repeat("<a>", depth - 1) + "<a/>" + Repeat("</a>", depth - 1));
        // The parser's destructor releases the tree, iteratively.
    });
}

TEST(XmlRobustness, MillionDeepUnclosedAndDetachedRelease) {
    const int depth = 1000000;
    const std::string text = Repeat("<a x='1'>t", depth);
    OnSmallStack([&] {
        xml_parser parser;
        ASSERT_TRUE(parser.load(text.data(), text.size()));
        // Take the subtree below the root out and release it on its own.
        t_xml_node_struct* root = parser.document()->children[0];
        ASSERT_EQ(root->child_count, 2u);  // the text and the next element
        // Detaching comes first: it takes the subtree out of the parser's tree, so the parser's
        // destructor does not release it a second time. Index 1 is the nested element, index 0 the
        // text, and the freed part holds 999999 elements.
        free_tree(detach_child(root, 1));
        EXPECT_EQ(root->child_count, 1u);
    });
}

// The depth is only 2000 because indentation grows with its square; a million levels would need
// about 10^12 TABs.
TEST(XmlRobustness, DeepIndentedOutput) {
    const int depth = 2000;
    const std::string text = Repeat("<a>", depth) + "x" + Repeat("</a>", depth);
    xml_parser parser;
    ASSERT_TRUE(parser.load(text.c_str()));
    std::ostringstream os;
    os << parser.document_node();
    const std::string out = os.str();
    // Two lines per level above the innermost, indented by one TAB per level.
    std::size_t tabs = 0;
    for (char c : out) tabs += c == '\t';
    // Levels 0 to depth - 2 have a start and an end line with as many TABs as the level, which
    // sums to (depth - 1) * (depth - 2). The innermost line adds depth - 1. For depth 3 that is 2
    // + 2 = 4, for 2000 it is 3996001.
    EXPECT_EQ(tabs, static_cast<std::size_t>(depth - 1) * static_cast<std::size_t>(depth - 2) + (depth - 1));
    // An element whose only child is text stays on one line, with no break or TAB added around the
    // text.
    EXPECT_NE(out.find(std::string(depth - 1, '\t') + "<a>x</a>\n"), std::string::npos);
}

TEST(XmlRobustness, DeepSubsetsAndInstructions) {
    OnSmallStack([] {
        for (std::uint32_t mask : kMasks) {
            // Subsets that are opened and never closed; the next line closes each one, with a
            // tag-like piece inside every level.
            ParseWriteRelease(Repeat("<!DOCTYPE a [", 100000), mask);
            ParseWriteRelease(Repeat("<!DOCTYPE a [<e>", 50000) + Repeat("]>", 50000), mask);
            // Many instructions in a row instead of nested ones, so a scanner that called itself
            // for the next item would overflow here.
            ParseWriteRelease(Repeat("<?p a/b?>", 100000), mask);
            ParseWriteRelease(Repeat("<![CDATA[", 100000), mask);
        }
    });
}
