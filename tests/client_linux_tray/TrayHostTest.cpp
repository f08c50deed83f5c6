// The tray under a real notification-area host (trayer on the test's Xvfb
// with openbox): the icon is embedded in trayer's window, and real right
// clicks and keys on it pop up the menu of the interface's state and reach
// the interface's signals.

#include <gtkmm/statusicon.h>

#include <memory>
#include <mutex>
#include <string>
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
        tray.mSignalCloseConnection.connect(this, &HostedTraySignals::Close);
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
        tray_test::XdoTool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click " +
                           std::to_string(button));
    }
    // A right click on the icon, then keys in the menu that popped up.
    void ChooseFromMenu(ManagedMenu& menu, const std::string& keys) {
        ClickIcon(3);
        ASSERT_TRUE(WaitOnGTK([&] { return menu.get_window() && menu.get_window()->is_viewable(); }))
            << "no menu popped up";
        tray_test::XdoTool("key --delay 50 " + keys);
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

TEST_F(TrayHostTest, ConnectFromTheOfflineMenuAsksForTheIdAndEmitsOnce) {
    ChooseFromMenu(*mTray->GetOfflineMenu(), "Down Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mTray->GetSessionDialog()->is_visible(); }))
        << "Connect did not show the session-id dialog";
    std::string dialog;
    OnGTK([&] { dialog = tray_test::WindowId(*mTray->GetSessionDialog()); });
    tray_test::Activate(dialog);
    tray_test::XdoTool("type --delay 20 12345678");
    tray_test::XdoTool("key Return");
    ASSERT_TRUE(WaitOnGTK([this] { return !mSignals->Heard().empty(); }));
    EXPECT_EQ(mSignals->Heard(), Lines{"connect 12345678"});
    EXPECT_EQ(mTray->GetSessionId(), "12345678");
}

TEST_F(TrayHostTest, QuitFromEitherMenu) {
    ChooseFromMenu(*mTray->GetOfflineMenu(), "Down Down Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 1; }));
    mTray->SetState(AbstractUi::UiOnline);
    // Online: Users, Disconnect, Show my Desktop, Allow Remote Control, Zoom, Quit.
    ChooseFromMenu(*mTray->GetOnlineMenu(), "Up Return");
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 2; }));
    EXPECT_EQ(mSignals->Heard(), (Lines{"quit", "quit"}));
}

}  // namespace
