#include <gtest/gtest.h>

#include <string>

#include "Threads.h"
#include "XPathFixture.h"
#include "xml/TreeXMLNode.h"

// Documents of their own on each thread: the engine's shared constants
// (axis names, tokenizers, the axis table) are only read.
TEST(XPathThreads, SeparateDocumentsEvaluateConcurrently) {
    hx_test::RunConcurrently(6, [](int i) {
        const std::string id = std::to_string(i);
        xpath_test::Doc doc("<r><a id='" + id + "' k='v'><b/>t</a><a/><c/></r>");
        xtree::CTreeXMLNode node(doc.document());
        for (int n = 0; n < 200; ++n) {
            EXPECT_EQ(doc.Select("/r/a[1]|//b/ancestor-or-self::*|/r/child::c/preceding-sibling::node()[last()]"),
                      "r " + id + " b a");
            EXPECT_EQ(xpath_test::Label(node.FindNode("/r/a[@k='v' and count(*) = 1]")), id);
            node.SetValue("/r/c/@n", id.c_str());
            EXPECT_EQ(node.FindValues("//@n").getCount(), 1);
        }
    });
}
