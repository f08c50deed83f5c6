// The defaults of the abstract user interface: blue log lines on standard
// output, errors only logged, a partner's request to see the desktop
// refused, signals without slots emitted without effect, and slots on the
// signals reached with their arguments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "delegate/SignalObserver.h"
#include "unix/AbstractUi.h"

namespace {

// Only what an interface must supply.
class BareUi : public AbstractUi {
public:
    BareUi() : AbstractUi(nullptr) {}
    bool Init() override { return true; }
    bool Show() override { return true; }
    std::string GetSessionId() override { return std::string(); }
    void SetSessionId(const std::string&) override {}
    UiState GetState() override { return UiOffline; }
    void SetState(UiState) override {}
    void AskPassword() override {}
};

class UiListener : public hx::delegate::comfort::CallBack {
public:
    ~UiListener() { disconnect_all(); }
    void OnShowScreen(bool yes) { mHeard.push_back(std::string("show ") + (yes ? "yes" : "no")); }
    void OnPassword(const std::string& password) { mHeard.push_back("password " + password); }
    void OnQuit() { mHeard.push_back("quit"); }
    std::vector<std::string> mHeard;
};

TEST(AbstractUiTest, AddLogWritesBlueLinesToStandardOutput) {
    BareUi ui;
    testing::internal::CaptureStdout();
    ui.AddLog("x");
    ui.AddLog("New State: Not Connected");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\x1b[34mx\x1b[0m\n\x1b[34mNew State: Not Connected\x1b[0m\n");
}

TEST(AbstractUiTest, ShowErrorOnlyLogs) {
    hx_test::LogCapture log(hx::LogError);
    BareUi ui;
    ui.ShowError(hx::sl_TimeOut, "");
    EXPECT_TRUE(log.WaitFor(" ShowError: sl_TimeOut TODO: This shall be implemented", 5000));
}

TEST(AbstractUiTest, DefaultAnswerToAShowRequestIsNo) {
    BareUi ui;
    UiListener listener;
    ui.mSignalShowScreenResponse.connect(&listener, &UiListener::OnShowScreen);
    ui.AskShowScreen();
    EXPECT_EQ(listener.mHeard, std::vector<std::string>{"show no"});
}

TEST(AbstractUiTest, SignalsReachTheirSlotsAndNothingWithoutOne) {
    BareUi ui;
    // Nothing connected yet: emitting does nothing.
    ui.mSignalQuit();
    ui.mSignalPasswordEntered(std::string("unheard"));
    ui.mSignalChangeZoom(true);
    UiListener listener;
    ui.mSignalQuit.connect(&listener, &UiListener::OnQuit);
    ui.mSignalPasswordEntered.connect(&listener, &UiListener::OnPassword);
    ui.mSignalQuit();
    ui.mSignalPasswordEntered(std::string("s3cret"));
    EXPECT_EQ(listener.mHeard, (std::vector<std::string>{"quit", "password s3cret"}));
    // The defaults that do nothing take any argument.
    ui.UserEntered(zelto::Handle(1, 2), "Ann");
    ui.UserShowing(zelto::Handle(), true);
    ui.ClearUsers();
    ui.SetStatus(204, "");
}

}  // namespace
