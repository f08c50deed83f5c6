// The one rule that names timers and timing points.

#include <gtest/gtest.h>

#include "LogTiming.h"
#include "time/LayerTimer.h"

namespace {

// The name runs from the last blank before the first parenthesis up to that parenthesis, so a
// return type such as void drops out, and so do the parameters and the template note in square
// brackets behind them. A text without a parenthesis is kept whole, blanks included, and an empty
// one leaves just the line suffix.
TEST(StackTimerName, TakesTheWordBeforeTheFirstParenthesis) {
    const struct {
        const char* signature;
        int line;
        const char* name;
    } cases[] = {
        {"service_layer::XlibEvents::XlibEvents()", 21, "service_layer::XlibEvents::XlibEvents (Line 21)"},
        {"hx::windows::TopLevelWindowInfoList_linux::TopLevelWindowInfoList_linux()", 37,
         "hx::windows::TopLevelWindowInfoList_linux::TopLevelWindowInfoList_linux (Line 37)"},
        {"void hx::InitializeManager(int, char**)", 131, "hx::InitializeManager (Line 131)"},
        {"void service_layer::WindowManagerPainting<t_Parent>::ConfigureActiveDesktop(bool) [with t_Parent = "
         "service_layer::WindowManagerClient<service_layer::WindowTypeStore4Client_w_Paint_Recording>]",
         372, "service_layer::WindowManagerPainting<t_Parent>::ConfigureActiveDesktop (Line 372)"},
        {"service_layer::WindowManagerCapturing<t_Parent>::WindowManagerCapturing("
         "hx::configuration::PropertyStoreInterface&, unsigned int) [with x = y]",
         695, "service_layer::WindowManagerCapturing<t_Parent>::WindowManagerCapturing (Line 695)"},
        {"no parenthesis here", 5, "no parenthesis here (Line 5)"},
        {"", 0, " (Line 0)"},
    };
    for (const auto& c : cases) {
        // Both functions must give the same string, so that a timer and a timing point at one
        // place share one name.
        EXPECT_EQ(hx::StackTimerName(c.signature, c.line), c.name);
        EXPECT_EQ(hx::TimingLabel(c.signature, c.line), c.name);
    }
}

}  // namespace
