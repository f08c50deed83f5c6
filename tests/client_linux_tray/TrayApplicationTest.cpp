// The application shell with the tray interface over the scripted facade,
// in process under the tray host: the icon shows up docked, a right click
// and "Quit" end the run with exit code 0 and one shut-down.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ScriptedFacade.h"
#include "TrayGui.h"
#include "TrayHost.h"
#include "TrayWidgetFixtures.h"
#include "unix/AbstractClientApp.h"
#include "unix/ControlMediator.h"

namespace {

class ScriptedTrayApp : public AbstractClientApp {
public:
    ~ScriptedTrayApp() override { DeInit(); }
    AbstractUi* CreateUi(Settings* settings) override {
        mTray = new TrayGui(settings);
        return mTray;
    }
    zelto::FlatInterfaceFacade* CreateFacade() override { return &mFacade; }
    void ReleaseFacade(zelto::FlatInterfaceFacade*) override { ++mReleased; }

    hx_test::ScriptedFacade mFacade;
    std::atomic<TrayGui*> mTray{nullptr};
    int mReleased = 0;
};

TEST(TrayApplicationTest, RightClickAndQuitEndTheRunWithZero) {
    hx_test::UseTrayHost();
    // A folder without "settings.xml": the defaults are in effect.
    hx_test::TempDir dir;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    char program[] = "velmora";
    char* argv[] = {program, nullptr};
    ScriptedTrayApp app;
    ASSERT_TRUE(app.Init(1, argv));
    TrayGui* tray = app.mTray.load();
    ASSERT_NE(tray, nullptr);
    // The user, from outside: waits for the docked icon, right-clicks it and
    // chooses "Quit" (the last row of the offline menu).
    std::atomic<bool> quitChosen{false};
    // Set once the run has returned (the tray is gone by then).
    std::atomic<bool> runEnded{false};
    const auto waitForTheRunsEnd = [&](int seconds) {
        for (int i = 0; i < seconds * 20 && !runEnded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return runEnded.load();
    };
    std::thread user([&] {
        if (!tray_test::WaitOnGTK([&] { return tray->GetStatusIcon()->get_visible() && tray->GetStatusIcon()->is_embedded(); })) {
            tray->mSignalQuit();  // ends the run, so the test fails instead of waiting for ever
            return;
        }
        int x = 0, y = 0;
        tray_test::OnGTK([&] {
            Glib::RefPtr<Gdk::Screen> screen;
            Gdk::Rectangle area;
            Gtk::Orientation orientation;
            tray->GetStatusIcon()->get_geometry(screen, area, orientation);
            x = area.get_x() + area.get_width() / 2;
            y = area.get_y() + area.get_height() / 2;
        });
        tray_test::ClickAt(x, y, 3);
        if (!tray_test::WaitOnGTK([&] {
                return tray->GetOfflineMenu()->get_window() && tray->GetOfflineMenu()->get_window()->is_viewable();
            })) {
            tray->mSignalQuit();
            return;
        }
        // "End" selects the last row wherever the selection is, so keys sent
        // again after a part of them arrived still choose "Quit". The tray is
        // not touched once the keys went out, since a chosen "Quit" deletes it.
        for (int attempt = 0; attempt < 3 && !quitChosen; ++attempt) {
            tray_test::XdoTool("key --delay 50 End Return");
            quitChosen = waitForTheRunsEnd(15);
        }
        if (!quitChosen) tray->mSignalQuit();
    });
    const int code = app.Run(true);
    runEnded = true;
    user.join();
    EXPECT_TRUE(quitChosen.load()) << "the icon or its menu never showed up";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(app.IsInitialized());
    EXPECT_EQ(app.mReleased, 1);
    // The run's end stopped the GTK thread and waited for it: nothing of GTK
    // (a selection the program still owns, converted for another client)
    // goes on while the program exits.
    const service_layer::GTKMessageLoop* loop = service_layer::GTKMessageLoop::GetSingletonPtr();
    ASSERT_TRUE(loop);
    EXPECT_FALSE(hx::threading::ThreadObj::IsAlive(*loop->GetDescription()));
    app.DeInit();
    EXPECT_EQ(app.mReleased, 1) << "shut down twice";
    EXPECT_NE(::access("settings.xml", F_OK), 0) << "the settings file was written";
}

}  // namespace
