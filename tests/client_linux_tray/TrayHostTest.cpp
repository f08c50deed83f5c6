// The tray under a real notification-area host (trayer on the test's Xvfb
// with openbox): the icon is embedded in trayer's window, and real right
// clicks and keys on it pop up the menu of the interface's state and reach
// the interface's signals.

#include <gtk/gtk.h>
#include <gtkmm/statusicon.h>

#include <chrono>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuestionDialogs.h"
#include "TrayGui.h"
#include "TrayHost.h"
#include "TrayWidgetFixtures.h"
#include "unix/Settings.h"
#include "unix/XMLSettingsBackend.h"

namespace {

using tray_test::OnGTK;
using tray_test::WaitOnGTK;
typedef std::vector<std::string> Lines;

// Notes the signals the menus give.
class HostedTraySignals : public hx::delegate::comfort::CallBack {
public:
    explicit HostedTraySignals(TrayGui& tray) : mTray(tray) {
        tray.mSignalQuit.connect(this, &HostedTraySignals::Quit);
        tray.mSignalConnectSession.connect(this, &HostedTraySignals::Connect);
        tray.mSignalCreateSession.connect(this, &HostedTraySignals::Create);
        tray.mSignalCloseConnection.connect(this, &HostedTraySignals::Close);
        tray.mSignalShowMy.connect(this, &HostedTraySignals::ShowMy);
        tray.mSignalStopShowMy.connect(this, &HostedTraySignals::StopShowMy);
        tray.mSignalAllowRemoteControl.connect(this, &HostedTraySignals::Allow);
        tray.mSignalRecordSession.connect(this, &HostedTraySignals::Record);
    }
    ~HostedTraySignals() { disconnect_all(); }
    Lines Heard() {
        std::lock_guard<std::mutex> g(mMutex);
        return mHeard;
    }

private:
    void note(const std::string& what) {
        std::lock_guard<std::mutex> g(mMutex);
        mHeard.push_back(what);
    }
    void Quit() { note("quit"); }
    void Connect() { note("connect " + mTray.GetSessionId()); }
    void Close() { note("close"); }
    void Create() { note("create"); }
    void ShowMy() { note("showmy @" + std::to_string(static_cast<int>(mTray.GetIconState()))); }
    void StopShowMy() { note("stopshowmy @" + std::to_string(static_cast<int>(mTray.GetIconState()))); }
    void Allow() { note("allow"); }
    void Record(bool on) { note(std::string("record ") + (on ? "1" : "0")); }

    TrayGui& mTray;
    std::mutex mMutex;
    Lines mHeard;
};

class TrayHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hx_test::UseTrayHost();
        tray_test::StartTrayServices();
    }
    void SetUp() override {
        mTray.reset(new TrayGui(&mSettings));
        ASSERT_TRUE(mTray->Init());
        ASSERT_TRUE(mTray->Show());
        mSignals.reset(new HostedTraySignals(*mTray));
        ASSERT_TRUE(WaitOnGTK([this] { return mTray->GetStatusIcon()->is_embedded(); }))
            << "the icon was not embedded in the tray host";
        // The session-id dialog that Init shows is put away first.
        OnGTK([this] { mTray->GetSessionDialog()->hide(); });
    }
    void TearDown() override {
        mSignals.reset();
        mTray.reset();
    }
    // A click of button on the icon's middle.
    void ClickIcon(int button) {
        int x = 0, y = 0;
        ASSERT_TRUE(WaitOnGTK([&] {
            Glib::RefPtr<Gdk::Screen> screen;
            Gdk::Rectangle area;
            Gtk::Orientation orientation;
            if (!mTray->GetStatusIcon()->get_geometry(screen, area, orientation)) return false;
            x = area.get_x() + area.get_width() / 2;
            y = area.get_y() + area.get_height() / 2;
            return area.get_width() > 0;
        }));
        tray_test::ClickAt(x, y, button);
    }
    // The label of the menu's selected row: "-" when none is selected.
    static std::string Selected(ManagedMenu& menu) {
        GtkWidget* item = GTK_MENU_SHELL(menu.gobj())->active_menu_item;
        if (!item) return "-";
        const gchar* label = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
        return label ? label : "(a row without label)";
    }
    static bool Up(ManagedMenu& menu) { return menu.get_window() && menu.get_window()->is_viewable(); }
    // A right click on the icon, then keys in the menu that popped up. The
    // host may still move a new icon after its first layout, so a click can
    // miss it: then no menu comes, or openbox's own menu pops up on the
    // screen's root (its grab would keep ours from coming, and the next
    // click closes it). The click is made again, at the icon's place read
    // again, until the menu is up; keys go only to a menu that is up.
    //
    // The keys go one at a time, each once GTK has handled the one before:
    // an arrow key once the selection has moved, and Return closes the menu.
    // xdotool ends only after the X server has taken its events, and the
    // wait lets GTK handle what the server passed on, so a key that shows no
    // effect there did not reach the menu; the failure names the key and
    // what the menu showed, instead of a command that never came.
    void ChooseFromMenu(ManagedMenu& menu, const std::string& keys) {
        bool up = false;
        for (int click = 0; click < 5 && !up; ++click) {
            ClickIcon(3);
            up = WaitOnGTK([&] { return Up(menu); }, 10);
        }
        ASSERT_TRUE(up) << "no menu popped up after 5 right clicks on the icon";
        std::istringstream in(keys);
        std::string key;
        for (int n = 1; in >> key; ++n) {
            GtkWidget* before = nullptr;
            OnGTK([&] { before = GTK_MENU_SHELL(menu.gobj())->active_menu_item; });
            tray_test::XdoTool("key " + key);
            const bool took = WaitOnGTK([&] {
                if (key == "Return") return !Up(menu);
                GtkWidget* now = GTK_MENU_SHELL(menu.gobj())->active_menu_item;
                return now && now != before;
            });
            if (took) continue;
            std::string selected;
            bool stillUp = false;
            OnGTK([&] {
                selected = Selected(menu);
                stillUp = Up(menu);
            });
            FAIL() << "key " << n << " of \"" << keys << "\" (" << key << ") had no effect on the menu: "
                   << (stillUp ? "still up" : "no longer up") << ", selected row \"" << selected << "\"";
        }
    }

    XMLSettingsBackend mBackend;
    Settings mSettings{&mBackend};
    std::unique_ptr<TrayGui> mTray;
    std::unique_ptr<HostedTraySignals> mSignals;
};

TEST_F(TrayHostTest, TheIconIsEmbeddedInTheHostsWindow) {
    unsigned long icon = 0;
    OnGTK([&] { icon = mTray->GetStatusIcon()->get_x11_window_id(); });
    ASSERT_NE(icon, 0u);
    ASSERT_NE(hx_test::TrayHostWindow(), 0u);
    // The icon's window hangs in the tree below trayer's panel, not below the root.
    const std::string tree = hx_test::RunCommand("xwininfo -root -tree 2>&1");
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", icon);
    const std::string::size_type at = tree.find(hex);
    ASSERT_NE(at, std::string::npos) << "the icon's window " << hex << " is not on the screen:\n" << tree;
    const std::string::size_type lineStart = tree.rfind('\n', at);
    const std::string indent = tree.substr(lineStart + 1, at - lineStart - 1);
    EXPECT_GT(indent.size(), 8u) << "the icon's window is a top-level window, not docked:\n" << tree;
}

TEST_F(TrayHostTest, TheIconsPictureFollowsTheState) {
    hx_test::TempDir dir;
    // The icon's place on the screen, taken from a picture of the whole
    // screen (the root window's plain 24-bit visual). It is read again for
    // every picture: the host may still move the icon after its first
    // layout.
    auto place = [&] {
        std::string crop;
        EXPECT_TRUE(WaitOnGTK([&] {
            Glib::RefPtr<Gdk::Screen> screen;
            Gdk::Rectangle area;
            Gtk::Orientation orientation;
            if (!mTray->GetStatusIcon()->get_geometry(screen, area, orientation) || area.get_width() <= 0)
                return false;
            crop = std::to_string(area.get_width()) + "x" + std::to_string(area.get_height()) + "+" +
                   std::to_string(area.get_x()) + "+" + std::to_string(area.get_y());
            return true;
        })) << "the icon has no place on the screen";
        return crop;
    };
    ASSERT_FALSE(place().empty());
    // Pictures until the arrow shows the expected colour (the icon redraws
    // on its own time), 20 s at most; the last picture's counts.
    auto picture = [&](const std::string& name, int tray_test::ArrowColours::*expected) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            tray_test::Settle();
            const std::string dump = dir.file(name + ".xwd"), rgb = dir.file(name + ".rgb");
            hx_test::CommandOutput("xwd -silent -root > " + dump);
            hx_test::CommandOutput("/usr/bin/convert xwd:" + dump + " -crop " + place() + " +repage -depth 8 rgb:" + rgb);
            const tray_test::ArrowColours counts = tray_test::CountArrowColours(hx_test::RunCommand("cat " + rgb));
            if (counts.*expected > 20 || std::chrono::steady_clock::now() > end) return counts;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    tray_test::ArrowColours offline = picture("offline", &tray_test::ArrowColours::violet);
    EXPECT_GT(offline.violet, 20);
    EXPECT_EQ(offline.green + offline.orange, 0);
    mTray->SetState(AbstractUi::UiOnline);
    tray_test::ArrowColours online = picture("online", &tray_test::ArrowColours::green);
    EXPECT_GT(online.green, 20);
    EXPECT_EQ(online.violet + online.orange, 0);
    mTray->OnMeShowing(true);
    tray_test::ArrowColours showing = picture("showing", &tray_test::ArrowColours::orange);
    EXPECT_GT(showing.orange, 20);
    EXPECT_EQ(showing.violet + showing.green, 0);
    std::string tooltip;
    OnGTK([&] { tooltip = mTray->GetStatusIcon()->get_tooltip_text(); });
    EXPECT_EQ(tooltip, "velmora client - currently showing");
}

TEST_F(TrayHostTest, ConnectFromTheOfflineMenuAsksForTheIdAndEmitsOnce) {
    ChooseFromMenu(*mTray->GetOfflineMenu(), "Down Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mTray->GetSessionDialog()->is_visible(); }))
        << "Connect did not show the session-id dialog";
    tray_test::FocusForTyping(*mTray->GetSessionDialog());
    tray_test::XdoTool("type --delay 20 12345678");
    tray_test::XdoTool("key Return");
    ASSERT_TRUE(WaitOnGTK([this] { return !mSignals->Heard().empty(); }));
    EXPECT_EQ(mSignals->Heard(), Lines{"connect 12345678"});
    EXPECT_EQ(mTray->GetSessionId(), "12345678");
}

TEST_F(TrayHostTest, OperationsFromTheLoopThreadWhileTheGtkThreadTakesClicks) {
    int x = 0, y = 0;
    OnGTK([&] {
        Glib::RefPtr<Gdk::Screen> screen;
        Gdk::Rectangle area;
        Gtk::Orientation orientation;
        mTray->GetStatusIcon()->get_geometry(screen, area, orientation);
        x = area.get_x() + area.get_width() / 2;
        y = area.get_y() + area.get_height() / 2;
    });
    mTray->SetState(AbstractUi::UiOnline);
    std::atomic<bool> stop{false};
    // The mediator's side: reports from a thread of its own, as the loop's.
    std::thread loop([&] {
        for (int i = 0; !stop.load() && i < 400; ++i) {
            const zelto::Handle user(0x07000002, static_cast<std::uint32_t>(i % 4));
            mTray->SetState(AbstractUi::UiOnline);
            mTray->UserEntered(user, "User " + std::to_string(i % 4));
            mTray->UserShowing(user, i % 3 == 0);
            mTray->OnMeShowing(i % 2 == 0);
            mTray->OnMeGettingControlled(i % 5 == 0);
            if (i % 7 == 0) mTray->UserLeft(user);
            mTray->SetSessionId(std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The user's side: menus popped up and closed with real clicks and keys.
    for (int i = 0; i < 5; ++i)
        tray_test::XdoTool("mousemove " + std::to_string(x) + " " + std::to_string(y) +
                           " click 3 sleep 0.1 key Escape sleep 0.1");
    stop = true;
    loop.join();
    tray_test::Settle();
    EXPECT_TRUE(mSignals->Heard().empty()) << "the tray's own changes came back as commands";
}

TEST_F(TrayHostTest, OnlineMenuChoicesByKeys) {
    mTray->SetState(AbstractUi::UiOnline);
    // The session's id row (it copies the id), Users, Disconnect, then
    // "Show my Desktop": ticked, then unticked.
    ChooseFromMenu(*mTray->GetOnlineMenu(), "Down Down Down Down Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 1; }));
    ChooseFromMenu(*mTray->GetOnlineMenu(), "Down Down Down Down Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 2; }));
    ChooseFromMenu(*mTray->GetOnlineMenu(), "Down Down Down Down Down Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 3; }));
    ChooseFromMenu(*mTray->GetOnlineMenu(), "Down Down Down Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 4; }));
    // The icon turned before each command went out.
    EXPECT_EQ(mSignals->Heard(), (Lines{"showmy @2", "stopshowmy @1", "allow", "close"}));
}

// The choices by keys count on each key arriving once. On a loaded machine
// xdotool can stall between a key's press and its release for longer than
// the repeat delay; the tests' display repeats no key, so the menu's
// selection still moves one row.
TEST(TrayHostDisplay, KeysDoNotRepeat) {
    const std::string& display = hx_test::UseXServer();
    const std::string state = hx_test::CommandOutput("xset -display " + display + " q");
    EXPECT_NE(state.find("auto repeat:  off"), std::string::npos) << state;
}

TEST_F(TrayHostTest, CreateSessionFromTheOfflineMenuEmitsOnceWithoutAskingForAnId) {
    ChooseFromMenu(*mTray->GetOfflineMenu(), "Down Down Return");
    ASSERT_TRUE(WaitOnGTK([this] { return !mSignals->Heard().empty(); }));
    EXPECT_EQ(mSignals->Heard(), (Lines{"create"}));
    bool dialog = true;
    OnGTK([&] { dialog = mTray->GetSessionDialog()->is_visible(); });
    EXPECT_FALSE(dialog) << "Create Session asked for a session id";
}

TEST_F(TrayHostTest, RecordSessionAndSendFileFollowZoomInTheOnlineMenu) {
    mTray->SetState(AbstractUi::UiOnline);
    // From the bottom: Quit, Send File..., Record Session.
    ChooseFromMenu(*mTray->GetOnlineMenu(), "Up Up Up Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 1; }));
    ChooseFromMenu(*mTray->GetOnlineMenu(), "Up Up Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mTray->GetSendFileDialog() != nullptr; })) << "no chooser opened";
    EXPECT_EQ(mSignals->Heard(), (Lines{"record 1"}));
}

TEST_F(TrayHostTest, QuitFromEitherMenu) {
    ChooseFromMenu(*mTray->GetOfflineMenu(), "Up Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 1; }));
    mTray->SetState(AbstractUi::UiOnline);
    // Online: Users, Disconnect, Show my Desktop, Allow Remote Control, Zoom,
    // Record Session, Send File..., Quit.
    ChooseFromMenu(*mTray->GetOnlineMenu(), "Up Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 2; }));
    EXPECT_EQ(mSignals->Heard(), (Lines{"quit", "quit"}));
}

}  // namespace
