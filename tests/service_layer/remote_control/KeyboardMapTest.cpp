// The keyboard map and the injector's keysym lookup against the server's
// own keymap: layouts are set with setxkbmap (and xmodmap), every stroke is
// checked with Xlib's XKB lookup on a connection of the test's own, and
// what the injector types is read back by a client (InputObserver, with
// XLookupString), as an application would read it.

#include "InputObserver.h"  // first: it orders GoogleTest before Xlib

#include "remote_control/linux/KeyboardMap_linux.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <set>
#include <sstream>
#include <vector>

#include "Command.h"
#include "KeyboardLayout.h"
#include "XServer.h"
#include "linux/XlibTools.h"
#include "remote_control/InputEvents.h"

namespace {

using service_layer::InputEvents;
using service_layer::KeyboardMap_linux;
typedef KeyboardMap_linux::X11KeyStroke Stroke;

class KeyboardMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
    void TearDown() override {
        InputEvents::ReleaseInjected();
        SetLayout("us");
    }
    // The process's connection is open before the layout changes, so the
    // server keeps it after setxkbmap's connection closes.
    static void SetLayout(const std::string& layout) {
        service_layer::XlibTools::GetDynamicSingletonPtr();
        hx_test::CommandOutput("setxkbmap " + layout);
    }
    // The map as a grant starts: nothing held, the keymap read afresh.
    static KeyboardMap_linux& Map() {
        KeyboardMap_linux& map = *KeyboardMap_linux::GetDynamicSingletonPtr();
        InputEvents::ReleaseInjected();
        return map;
    }
    // The keysyms that key presses among events typed, modifier keys left out.
    static std::vector<KeySym> Typed(const std::vector<hx_test::InputObserver::Event>& events) {
        std::vector<KeySym> typed;
        for (const auto& e : events)
            if (e.type == KeyPress && !IsModifierKey(e.keysym)) typed.push_back(e.keysym);
        return typed;
    }
    static std::string Names(const std::vector<KeySym>& keysyms) {
        std::ostringstream text;
        for (KeySym keysym : keysyms) {
            const char* name = XKeysymToString(keysym);
            text << (name ? name : "?") << " ";
        }
        return text.str();
    }
};

// Every printable ASCII character, the Latin-1 letters é ü ß ñ and a keysym
// of neither layout (Cyrillic zhe), typed through the injector under us and de: each arrives
// as itself, in order, also while the partner holds Shift, and the keysyms
// a layout lacks come through spare keycodes that are given back after.
TEST_F(KeyboardMapTest, EveryPrintableCharacterAndLatin1LetterArrivesUnderUsAndDe) {
    std::vector<KeySym> table;
    for (KeySym c = 0x20; c <= 0x7E; ++c) table.push_back(c);
    for (KeySym c : {XK_eacute, XK_udiaeresis, XK_ssharp, XK_ntilde, XK_Cyrillic_zhe}) table.push_back(c);
    const struct {
        const char* layout;
        std::set<KeySym> missing;
    } layouts[] = {
        {"us", {XK_eacute, XK_udiaeresis, XK_ssharp, XK_ntilde, XK_Cyrillic_zhe}},
        // de has dead keys where us has ^ and `.
        {"de", {XK_eacute, XK_ntilde, XK_Cyrillic_zhe, XK_asciicircum, XK_grave}},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.layout);
        SetLayout(layout.layout);
        hx_test::InputObserver observer;
        const KeyboardMap_linux& map = Map();

        // The lookup: each stroke types its keysym by Xlib's own XKB lookup.
        for (KeySym keysym : table) {
            Stroke stroke(-1, -1, -1);
            const bool found = map.RevLookupFromX11(keysym, stroke);
            EXPECT_EQ(found, layout.missing.count(keysym) == 0) << XKeysymToString(keysym);
            if (!found) {
                EXPECT_EQ(stroke, Stroke(-1, -1, -1)) << "left untouched";
                continue;
            }
            unsigned int consumed = 0;
            KeySym typed = NoSymbol;
            ASSERT_TRUE(XkbLookupKeySym(observer.display(), static_cast<KeyCode>(stroke.keycode),
                                        static_cast<unsigned int>(stroke.mod), &consumed, &typed));
            EXPECT_EQ(typed, keysym) << XKeysymToString(keysym) << " on keycode " << stroke.keycode << " mod "
                                     << stroke.mod;
        }

        // Typed through the injector, the second half with Shift held by the
        // partner: every character arrives as itself.
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (i == table.size() / 2) InputEvents::PressKey(XK_Shift_L, 0, true);
            InputEvents::PressKey(static_cast<std::uint32_t>(table[i]), 0, true);
            InputEvents::PressKey(static_cast<std::uint32_t>(table[i]), 0, false);
        }
        InputEvents::PressKey(XK_Shift_L, 0, false);
        const std::vector<KeySym> typed = Typed(observer.Drain());
        EXPECT_EQ(typed, table) << "typed: " << Names(typed);
        EXPECT_TRUE(observer.KeysDown().empty());

        // The spare keycodes are given back with everything else.
        InputEvents::ReleaseInjected();
        const std::string keymap = hx_test::CommandOutput("xmodmap -pke");
        for (const char* name : {" eacute", " ntilde", " Cyrillic_zhe"})
            EXPECT_EQ(keymap.find(name), std::string::npos) << name << " still mapped";
    }
}

// A level that needs Shift or AltGr is typed with exactly those: missing
// ones pressed around the key, superfluous ones the partner holds let go
// of and pressed again, Caps Lock unlocked and locked again; a release
// lets go of the key alone.
TEST_F(KeyboardMapTest, TheInjectorHoldsExactlyTheModifiersALevelNeeds) {
    SetLayout("de");
    hx_test::InputObserver observer;
    const KeyboardMap_linux& map = Map();
    const int shift = map.ModifierKeycode(0), altgr = map.ModifierKeycode(7);
    ASSERT_NE(shift, 0);
    ASSERT_NE(altgr, 0);
    Stroke at, q, one;
    ASSERT_TRUE(map.RevLookupFromX11(XK_at, at));  // AltGr + q
    ASSERT_TRUE(map.RevLookupFromX11(XK_q, q));
    ASSERT_TRUE(map.RevLookupFromX11(XK_1, one));
    EXPECT_EQ(at.keycode, q.keycode);
    EXPECT_EQ(at.mod, KeyboardMap_linux::MOD_ALTGR);
    const std::string k = std::to_string(q.keycode), s = std::to_string(shift), a = std::to_string(altgr),
                      d = std::to_string(one.keycode);

    InputEvents::PressKey(XK_at, 0, true);
    InputEvents::PressKey(XK_at, 0, false);
    EXPECT_EQ(hx_test::InputObserver::Describe(observer.Drain()),
              "keydown " + a + " keydown " + k + " keyup " + a + " keyup " + k);
    // The partner holds Shift: '1' is typed without it, and it is held again.
    InputEvents::PressKey(XK_Shift_L, 0, true);
    observer.Drain();
    InputEvents::PressKey(XK_1, 0, true);
    EXPECT_EQ(hx_test::InputObserver::Describe(observer.Drain()),
              "keyup " + s + " keydown " + d + " keydown " + s);
    InputEvents::PressKey(XK_1, 0, false);
    InputEvents::PressKey(XK_Shift_L, 0, false);
    observer.Drain();
    // Caps Lock is on: q is typed as q, and the lock stays on.
    hx_test::CommandOutput("xdotool key Caps_Lock");
    observer.Drain();
    InputEvents::PressKey(XK_q, 0, true);
    InputEvents::PressKey(XK_q, 0, false);
    EXPECT_EQ(Typed(observer.Drain()), std::vector<KeySym>{XK_q});
    XkbStateRec state;
    XkbGetState(observer.display(), XkbUseCoreKbd, &state);
    EXPECT_EQ(state.locked_mods & LockMask, static_cast<unsigned int>(LockMask));
    hx_test::CommandOutput("xdotool key Caps_Lock");
    EXPECT_TRUE(observer.KeysDown().empty());
}

// The injector learns the keyboard's state from the server's notices
// instead of asking it per key: what another client changes between two
// keys (a lock, a held Shift, a new layout) is honoured by the next key.
TEST_F(KeyboardMapTest, ChangesMadeByAnotherClientBetweenTwoKeysAreHonoured) {
    SetLayout("us");
    hx_test::InputObserver observer;
    Map();
    // Each key is typed and seen through (its release arrived) before the
    // other client acts: the server orders no two clients' requests. The
    // waits make no request on the injector's connection.
    std::vector<hx_test::InputObserver::Event> events;
    const auto type = [&](KeySym keysym) {
        InputEvents::PressKey(static_cast<std::uint32_t>(keysym), 0, true);
        InputEvents::PressKey(static_cast<std::uint32_t>(keysym), 0, false);
        unsigned int key = 0;
        for (;;) {
            const std::vector<hx_test::InputObserver::Event> more = observer.WaitFor(1);
            ASSERT_FALSE(more.empty()) << "the keys of " << XKeysymToString(keysym) << " did not arrive";
            for (const auto& e : more) {
                events.push_back(e);
                if (e.type == KeyPress && !IsModifierKey(e.keysym)) key = e.detail;
            }
            if (key != 0 && events.back().type == KeyRelease && events.back().detail == key) return;
        }
    };
    Display* other = observer.display();
    type(XK_a);
    // An event nobody reads waits in the queue of the injector's
    // connection: the notices that arrive are read all the same.
    {
        service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
        hx::threading::Lock lock(tools);
        const Window window = XCreateSimpleWindow(tools->mDisplay, DefaultRootWindow(tools->mDisplay), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(tools->mDisplay, window, PropertyChangeMask);
        XStoreName(tools->mDisplay, window, "queued");
        XSync(tools->mDisplay, False);
        ASSERT_GT(XEventsQueued(tools->mDisplay, QueuedAlready), 0);
    }
    // Caps Lock locked and unlocked again by another client.
    XkbLockModifiers(other, XkbUseCoreKbd, LockMask, LockMask);
    XSync(other, False);
    type(XK_a);
    type(XK_A);
    XkbLockModifiers(other, XkbUseCoreKbd, LockMask, 0);
    XSync(other, False);
    type(XK_b);
    // Shift held by another client, then let go of.
    hx_test::CommandOutput("xdotool keydown Shift_L");
    type(XK_1);
    hx_test::CommandOutput("xdotool keyup Shift_L");
    type(XK_2);
    // A new layout: z and y swap places in de.
    hx_test::CommandOutput("setxkbmap de");
    type(XK_z);
    type(XK_y);
    const std::vector<KeySym> typed = Typed(events);
    EXPECT_EQ(typed, (std::vector<KeySym>{XK_a, XK_a, XK_A, XK_b, XK_1, XK_2, XK_z, XK_y})) << "typed: " << Names(typed);
    EXPECT_TRUE(observer.KeysDown().empty());
}

// The map follows the keyboard: a layout changed after it was built is
// read again, and a keysym found on several keys maps to the one that needs
// the fewest modifiers.
TEST_F(KeyboardMapTest, TheMapFollowsTheLayoutAndPrefersTheFewestModifiers) {
    SetLayout("us");
    KeyboardMap_linux& map = Map();
    Stroke less, z;
    ASSERT_TRUE(map.RevLookupFromX11(XK_less, less));
    EXPECT_EQ(less.mod, 0) << "the key of its own, not Shift + comma";
    ASSERT_TRUE(map.RevLookupFromX11(XK_z, z));
    const int usZ = z.keycode;
    EXPECT_FALSE(map.Refresh()) << "nothing changed";
    SetLayout("de");
    EXPECT_TRUE(map.Refresh());
    ASSERT_TRUE(map.RevLookupFromX11(XK_z, z));
    EXPECT_NE(z.keycode, usZ) << "de swaps y and z";
    EXPECT_EQ(map.mShiftKeycode, 50);
    EXPECT_NE(map.mAltGrKeycode, 0);

    // An xmodmap layout: keycode 20 and 90 both carry Greek_alpha (the
    // lower one, no modifier, wins); column 1 needs Shift.
    hx_test::SetTestKeyboardLayout();
    map.Refresh(true);
    Stroke stroke;
    ASSERT_TRUE(map.RevLookupFromX11(XK_Greek_alpha, stroke));
    EXPECT_EQ(stroke.keycode, 20);
    ASSERT_TRUE(map.RevLookupFromX11(XK_D, stroke));
    EXPECT_EQ(stroke.keycode, 40);
    EXPECT_EQ(stroke.mod, KeyboardMap_linux::MOD_SHIFT);
    const unsigned long tooWide = 0x100000061ul;
    Stroke untouched(77, 3);
    EXPECT_FALSE(map.RevLookupFromX11(tooWide, untouched));
    EXPECT_EQ(untouched, Stroke(77, 3));
}

// A release lets go of the key its press went down on, even when the layout
// changed in between (z sits elsewhere in de and us).
TEST_F(KeyboardMapTest, AReleaseLetsGoOfTheKeyItsPressWentDownOn) {
    SetLayout("de");
    hx_test::InputObserver observer;
    Map();
    InputEvents::PressKey(XK_z, 0, true);
    observer.Drain();  // the press has reached the server
    const std::vector<int> down = observer.KeysDown();
    ASSERT_EQ(down.size(), 1u);
    SetLayout("us");
    InputEvents::PressKey(XK_z, 0, false);
    observer.Drain();
    EXPECT_TRUE(observer.KeysDown().empty()) << "keycode " << down[0] << " is still down";
}

TEST_F(KeyboardMapTest, PrintListsBothMapsInHexadecimal) {
    hx_test::SetTestKeyboardLayout();
    KeyboardMap_linux& map = *KeyboardMap_linux::GetDynamicSingletonPtr();
    map.Refresh(true);
    std::ostringstream text;
    map.Print(text) << 255;
    const std::string printed = text.str();
    EXPECT_EQ(printed.rfind("Map: X11 --> Strokes\n********************\n", 0), 0u);
    EXPECT_NE(printed.find("\nMap: Strokes --> X11 \n******************** \n"), std::string::npos);
    EXPECT_EQ(printed.find("->0:"), std::string::npos);
    EXPECT_NE(printed.find("\n61:a->Keycode 26 mod: 0\n"), std::string::npos) << printed.substr(0, 2000);
    EXPECT_NE(printed.find("\nKeycode 26 mod: 1->41:A\n"), std::string::npos);
    // Left in hexadecimal.
    EXPECT_EQ(printed.substr(printed.size() - 2), "ff");
}

}  // namespace
