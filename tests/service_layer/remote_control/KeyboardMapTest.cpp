// The keyboard map against the server's own mapping: layouts are set with
// xmodmap and read back with `xmodmap -pke` as the independent reference.

#include "../linux/XClient.h"  // first: it orders GoogleTest before Xlib

#include "remote_control/linux/KeyboardMap_linux.h"

#include <X11/keysym.h>

#include <map>
#include <sstream>

#include "Command.h"
#include "KeyboardLayout.h"
#include "XServer.h"

namespace {

using service_layer::KeyboardMap_linux;
typedef KeyboardMap_linux::X11KeyStroke Stroke;

class KeyboardMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
};

TEST(KeyboardMapFillTest, OnlyTheFirstFourColumnsEnterAndTheLastPlaceWins) {
    // Two keysyms per keycode: keycodes 8 to 10.
    const unsigned long two[] = {XK_a, XK_A, XK_b, XK_a, XK_c, NoSymbol};
    KeyboardMap_linux::ForwardMap forward;
    KeyboardMap_linux::ReverseMap reverse;
    KeyboardMap_linux::FillMaps(8, 10, two, 2, forward, reverse);
    EXPECT_EQ(forward.at(XK_a), Stroke(9, 1));  // 8/0 first, 9/1 last
    EXPECT_EQ(forward.at(XK_A), Stroke(8, 1));
    EXPECT_EQ(forward.at(NoSymbol), Stroke(10, 1));
    EXPECT_EQ(reverse.size(), 6u);
    EXPECT_EQ(reverse.at(Stroke(8, 0)), static_cast<std::uint32_t>(XK_a));
    EXPECT_EQ(reverse.count(Stroke(8, 2)), 0u);

    // Six per keycode: columns 4 and 5 are skipped.
    const unsigned long six[] = {XK_d, XK_D, XK_e, XK_E, XK_f, XK_F};
    forward.clear();
    reverse.clear();
    KeyboardMap_linux::FillMaps(20, 20, six, 6, forward, reverse);
    EXPECT_EQ(forward.at(XK_E), Stroke(20, 3));
    EXPECT_EQ(forward.count(XK_f), 0u);
    EXPECT_EQ(forward.count(XK_F), 0u);
    EXPECT_EQ(reverse.size(), 4u);

    // No keysyms: nothing.
    forward.clear();
    KeyboardMap_linux::FillMaps(8, 255, six, 0, forward, reverse);
    EXPECT_TRUE(forward.empty());
}

TEST_F(KeyboardMapTest, MapsEveryKeysymAsTheServersMappingPlacesIt) {
    hx_test::SetTestKeyboardLayout();
    const KeyboardMap_linux& map = *KeyboardMap_linux::GetDynamicSingletonPtr();

    // The reference: `xmodmap -pke`, the last of the first four places of
    // each keysym.
    std::map<std::uint32_t, Stroke> expected;
    std::istringstream lines(hx_test::CommandOutput("xmodmap -pke"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, equals;
        int keycode = 0;
        words >> word >> keycode >> equals;
        for (int column = 0; column < 4 && words >> word; ++column) {
            const KeySym keysym = XStringToKeysym(word.c_str());
            if (keysym != NoSymbol) expected[static_cast<std::uint32_t>(keysym)] = Stroke(keycode, column);
        }
    }
    ASSERT_GT(expected.size(), 100u);
    std::map<std::uint32_t, Stroke> ours(map.mX11ToStrokes.begin(), map.mX11ToStrokes.end());
    ours.erase(NoSymbol);
    EXPECT_EQ(ours.size(), expected.size());
    for (const auto& entry : expected) {
        Stroke stroke(-1, -1);
        ASSERT_TRUE(map.RevLookupFromX11(entry.first, stroke)) << XKeysymToString(entry.first);
        EXPECT_EQ(stroke, entry.second) << XKeysymToString(entry.first);
    }

    // The layout's own cases.
    Stroke stroke;
    ASSERT_TRUE(map.RevLookupFromX11(XK_a, stroke));
    EXPECT_EQ(stroke, Stroke(38, 2));  // typing a needs AltGr
    ASSERT_TRUE(map.RevLookupFromX11(XK_A, stroke));
    EXPECT_EQ(stroke, Stroke(38, 3));
    ASSERT_TRUE(map.RevLookupFromX11(XK_Greek_alpha, stroke));
    EXPECT_EQ(stroke.keycode, 90);
    EXPECT_FALSE(map.RevLookupFromX11(XK_Greek_gamma, stroke)) << "column 4 is ignored";
    Stroke untouched(77, 3);
    EXPECT_FALSE(map.RevLookupFromX11(XK_Greek_OMEGA, untouched));
    EXPECT_EQ(untouched, Stroke(77, 3));
    const unsigned long tooWide = 0x100000061ul;
    EXPECT_FALSE(map.RevLookupFromX11(tooWide, untouched));

    EXPECT_EQ(map.mShiftKeycode, 50);
    EXPECT_EQ(map.mAltGrKeycode, 92);
}

TEST_F(KeyboardMapTest, PrintListsBothMapsInHexadecimal) {
    hx_test::SetTestKeyboardLayout();
    const KeyboardMap_linux& map = *KeyboardMap_linux::GetDynamicSingletonPtr();
    std::ostringstream text;
    map.Print(text) << 255;
    const std::string printed = text.str();
    EXPECT_EQ(printed.rfind("Map: X11 --> Strokes\n********************\n", 0), 0u);
    EXPECT_NE(printed.find("\nMap: Strokes --> X11 \n******************** \n"), std::string::npos);
    // The forward entry of NoSymbol is listed, reverse entries of it are not.
    const Stroke none = map.mX11ToStrokes.at(NoSymbol);
    std::ostringstream noneLine;
    noneLine << std::hex << "\n0:[null]->Keycode " << none.keycode << " mod: " << none.mod << "\n";
    EXPECT_NE(printed.find(noneLine.str()), std::string::npos);
    EXPECT_EQ(printed.find("->0:"), std::string::npos);
    EXPECT_NE(printed.find("\n61:a->Keycode 26 mod: 2\n"), std::string::npos);
    EXPECT_NE(printed.find("\nKeycode 26 mod: 3->41:A\n"), std::string::npos);
    // Left in hexadecimal.
    EXPECT_EQ(printed.substr(printed.size() - 2), "ff");
}

}  // namespace
