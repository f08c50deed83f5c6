// The application shell with a test application whose interface and facade
// are its own: the failed start-ups (exit 1, nothing left behind), an
// interface that will not show (exit 2, released by the destructor), a
// normal quit (exit 0, one shut-down), and the settings file with its
// defaults and the viewers' drawing mode.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <thread>
#include <string>

#include "LogCapture.h"
#include "RecordingUi.h"
#include "ScriptedFacade.h"
#include "TempDir.h"
#include "linux/WindowContext_linux_gtk.h"
#include "unix/AbstractClientApp.h"

namespace {

using hx_test::LogCapture;

// An interface whose Init and Show answer as told; a Show that succeeds can
// quit at once, as a user choosing "Quit" would.
class ShellUi : public ui_test::RecordingUi {
public:
    ShellUi(Settings* settings, bool init, bool show, bool quit, int* destroyed)
        : RecordingUi(settings), mInit(init), mShow(show), mQuit(quit), mDestroyed(destroyed) {}
    ~ShellUi() override { ++*mDestroyed; }
    bool Init() override { return mInit; }
    bool Show() override {
        if (mShow && mQuit) mSignalQuit();
        return mShow;
    }

private:
    bool mInit, mShow, mQuit;
    int* mDestroyed;
};

// What a shell application made and released, kept beyond its life.
struct ShellCounts {
    int uisMade = 0;
    int uisDestroyed = 0;
    int facadesReleased = 0;
};

class ShellApp : public AbstractClientApp {
public:
    explicit ShellApp(ShellCounts& counts) : mCounts(counts) {}
    // Its own release of the facade is gone once the base destructor runs.
    ~ShellApp() override { DeInit(); }

    bool mFacadeMade = true;
    bool mUiInit = true;
    bool mUiShow = true;
    bool mQuitAtShow = true;
    ShellCounts& mCounts;
    std::unique_ptr<hx_test::ScriptedFacade> mScripted{new hx_test::ScriptedFacade};
    ShellUi* mMadeUi = nullptr;

    AbstractUi* CreateUi(Settings* settings) override {
        ++mCounts.uisMade;
        mMadeUi = new ShellUi(settings, mUiInit, mUiShow, mQuitAtShow, &mCounts.uisDestroyed);
        return mMadeUi;
    }
    zelto::FlatInterfaceFacade* CreateFacade() override { return mFacadeMade ? mScripted.get() : nullptr; }
    void ReleaseFacade(zelto::FlatInterfaceFacade*) override { ++mCounts.facadesReleased; }
};

class AbstractClientAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(::getcwd(mOldDir, sizeof mOldDir));
        ASSERT_EQ(::chdir(mDir.path().c_str()), 0);
        service_layer::WindowContext_linux_gtk::PreferredMode = 0;
    }
    void TearDown() override { ASSERT_EQ(::chdir(mOldDir), 0); }
    hx_test::TempDir mDir;
    ShellCounts mCounts;
    char mOldDir[4096];
    char mProgram[16] = "velmora";
    char* mArgv[2] = {mProgram, nullptr};
};

TEST_F(AbstractClientAppTest, NoFacadeEndsTheStartWithoutAnInterface) {
    LogCapture log(hx::LogError);
    ShellApp app(mCounts);
    app.mFacadeMade = false;
    EXPECT_FALSE(app.Init(1, mArgv));
    EXPECT_EQ(mCounts.uisMade, 0);
    EXPECT_EQ(app.Run(true), 1);
    EXPECT_TRUE(log.WaitFor("Got no instance of Zelto", 5000));
    EXPECT_TRUE(log.WaitFor("Won't run as not successfull initialized", 5000));
}

TEST_F(AbstractClientAppTest, AnInterfaceThatCannotStartEndsWithOne) {
    LogCapture log(hx::LogError);
    {
        ShellApp app(mCounts);
        app.mUiInit = false;
        EXPECT_FALSE(app.Init(1, mArgv));
        EXPECT_EQ(app.Run(true), 1);
        EXPECT_TRUE(log.WaitFor("Could not init UI", 5000));
        EXPECT_EQ(app.GetMediator(), nullptr);
    }
    // What the failed start built is released all the same.
    EXPECT_EQ(mCounts.uisDestroyed, 1);
    EXPECT_EQ(mCounts.facadesReleased, 1);
}

TEST_F(AbstractClientAppTest, AMediatorThatCannotStartEndsWithOne) {
    LogCapture log(hx::LogError);
    ShellApp app(mCounts);
    // Another component holds connection event 0: the machines cannot register.
    ASSERT_EQ(app.mScripted->RegisterEventHandler(
                  0, [](zelto::FlatInterfaceFacade*, zelto::Handle, zelto::EventId, hx::ErrorID, void*) {}, nullptr,
                  false),
              0);
    EXPECT_FALSE(app.Init(1, mArgv));
    EXPECT_EQ(app.Run(true), 1);
    EXPECT_TRUE(log.WaitFor("Control Mediator->Init() caused an error", 5000));
}

TEST_F(AbstractClientAppTest, AnInterfaceThatWillNotShowEndsWithTwoAndTheDestructorReleases) {
    LogCapture log(hx::LogError);
    std::unique_ptr<ShellApp> app(new ShellApp(mCounts));
    app->mUiShow = false;
    ASSERT_TRUE(app->Init(1, mArgv));
    EXPECT_EQ(app->Run(true), 2);
    EXPECT_TRUE(log.WaitFor("GUI doesn't want to show up", 5000));
    EXPECT_EQ(app->mMadeUi->LogCount("Running ControlMediator"), 0) << "the loop ran";
    EXPECT_TRUE(app->IsInitialized());
    EXPECT_EQ(mCounts.facadesReleased, 0);
    app.reset();
    EXPECT_EQ(mCounts.uisDestroyed, 1);
    EXPECT_EQ(mCounts.facadesReleased, 1);
}

TEST_F(AbstractClientAppTest, ANormalQuitEndsWithZeroAndShutsDownOnce) {
    ShellApp app(mCounts);
    ASSERT_TRUE(app.Init(1, mArgv));
    EXPECT_EQ(app.Run(true), 0);
    EXPECT_FALSE(app.IsInitialized());
    EXPECT_EQ(mCounts.uisDestroyed, 1);
    EXPECT_EQ(mCounts.facadesReleased, 1);
    EXPECT_EQ(app.GetMediator(), nullptr);
    // Every registration the run made is gone from the facade.
    for (zelto::EventId id : {0u, 3u, 34u, 40u})
        EXPECT_FALSE(app.mScripted->Raise<zelto::SingleHandleEventHandler>(id, hx::NoError, zelto::Handle())) << id;
    app.DeInit();
    EXPECT_EQ(mCounts.facadesReleased, 1);
}

TEST_F(AbstractClientAppTest, AQuitWithCommandsAndFacadeEventsStillQueuedEndsCleanly) {
    ShellApp app(mCounts);
    app.mQuitAtShow = false;
    ASSERT_TRUE(app.Init(1, mArgv));
    // Another thread, as the GTK thread and the facade's delivery: commands
    // and window events queued for the loop, then the quit among them.
    std::thread others([&] {
        for (int i = 0; i < 50; ++i) {
            app.mMadeUi->mSignalShowMy();
            app.mMadeUi->mSignalChangeZoom(i % 2 == 0);
            app.mScripted->Raise<zelto::SingleHandleEventHandler>(34, hx::NoError, zelto::Handle(0x08000001, 1));
        }
        app.mMadeUi->mSignalQuit();
        // The interface may be gone from here on; the facade outlives the run.
        for (int i = 0; i < 50; ++i)
            app.mScripted->Raise<zelto::SingleHandleEventHandler>(34, hx::NoError, zelto::Handle(0x08000001, 1));
    });
    EXPECT_EQ(app.Run(true), 0);
    others.join();
    EXPECT_EQ(mCounts.facadesReleased, 1);
    EXPECT_EQ(mCounts.uisDestroyed, 1);
}

TEST_F(AbstractClientAppTest, SettingsDefaultsAndTheDrawingMode) {
    {
        ShellApp app(mCounts);
        ASSERT_TRUE(app.Init(1, mArgv));
        Settings& settings = *app.GetSettings();
        EXPECT_EQ(settings.Get<std::string>("Username"), "LinuxClient");
        EXPECT_FALSE(settings.Get<bool>("AutoAllowControl"));
        EXPECT_TRUE(settings.Get<bool>("AutoShowWindows"));
        EXPECT_FALSE(settings.Get<bool>("AutoSelfShow"));
        EXPECT_EQ(settings.Get<std::string>("WindowContextMode"), "OpenGLMode");
        EXPECT_EQ(settings.Get<std::string>("AutoShareClipboard"), "0");
        EXPECT_EQ(service_layer::WindowContext_linux_gtk::PreferredMode, 0);
        EXPECT_EQ(app.Run(true), 0);
    }
    EXPECT_NE(::access("settings.xml", F_OK), 0) << "the settings file was written";

    struct Case {
        const char* mode;
        int preferred;
    } cases[] = {{"CairoMode", 1}, {"Cairomode", 0}};
    for (const Case& c : cases) {
        service_layer::WindowContext_linux_gtk::PreferredMode = 0;
        hx_test::WriteFile("settings.xml", std::string("<settings><Username>Ann</Username><WindowContextMode>") +
                                               c.mode + "</WindowContextMode></settings>");
        ShellApp app(mCounts);
        ASSERT_TRUE(app.Init(1, mArgv));
        EXPECT_EQ(service_layer::WindowContext_linux_gtk::PreferredMode, c.preferred) << c.mode;
        EXPECT_EQ(app.GetSettings()->Get<std::string>("Username"), "Ann");
        EXPECT_TRUE(app.GetSettings()->Get<bool>("AutoShowWindows"));
        EXPECT_EQ(app.Run(true), 0);
    }
}

}  // namespace
