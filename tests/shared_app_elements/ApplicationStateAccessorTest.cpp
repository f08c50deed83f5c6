// The application state accessor: its state property, the state event and
// the requests as a subscribed peer sees them, and the plain object that
// the interface's factory makes.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ApplicationStateAccessor.h"
#include "StateObjectFixtures.h"

namespace {

using hx::smart_ptr::Ptr;
using state_test::JoinedStateTest;
using state_test::StateObjectTest;

// Shortens the state names and the factory call in the tests below.
typedef ApplicationStateAccessorInterface AppFace;

// A peer's copy that notes the states and errors announced to it.
class ApplicationMirror : public state_test::ReportingMirror<ApplicationStateAccessorInterface> {
public:
    // Only records: the interface's own handler is not called on, so the list holds exactly the
    // announcements, repeats included.
    void OnApplicationState(ApplicationState state) override {
        std::lock_guard<std::mutex> g(mMirrorMutex);
        mStates.push_back(state);
    }
    std::vector<int> States() {
        // The list is copied under the lock, so a test can read it while another thread announces.
        std::lock_guard<std::mutex> g(mMirrorMutex);
        return mStates;
    }

private:
    std::vector<int> mStates;
};

// The value the written form holds for mApplicationState.
std::string WrittenApplicationState(const sl::IExternizable& object) {
    const std::string text = state_test::WrittenText(object);
    // Takes the first Val element in the text, so the state must be the first value written that
    // way.
    const std::size_t type = text.find("<Val val=\"");
    // The whole text goes into the result, so a failed comparison prints what was written instead.
    if (type == std::string::npos) return "(absent) " + text;
    // The searched marker is 10 characters long, so start is the first character of the value,
    // which ends at the next quote.
    const std::size_t start = type + 10;
    return text.substr(start, text.find('"', start) - start);
}

TEST_F(StateObjectTest, ANewApplicationStateReadsUndefined) {
    Ptr<ApplicationStateAccessor> application(new ApplicationStateAccessor);
    // The state is written as its number: 100 for undefined, 103 for running.
    EXPECT_EQ(WrittenApplicationState(*application), "100");
    EXPECT_EQ(application->mApplicationState, AppFace::ApplicationState_Undefined);
    EXPECT_TRUE(application->GetWorkerThread());
    application->SetApplicationState(AppFace::ApplicationState_Running);
    EXPECT_EQ(WrittenApplicationState(*application), "103");
    EXPECT_TRUE(state_test::WellFormed(state_test::WrittenText(*application)));
}

TEST_F(JoinedStateTest, EverySetStateIsAnnouncedAlsoWhenUnchanged) {
    Ptr<ApplicationStateAccessor> application(new ApplicationStateAccessor);
    Ptr<ApplicationMirror> mirror = Join<ApplicationMirror>(*application, "state/application");
    application->SetApplicationState(AppFace::ApplicationState_Running);
    application->SetApplicationState(AppFace::ApplicationState_Running);
    // Read without DrainWorker: both announcements must have arrived when SetApplicationState
    // returns. The requests in the tests below are checked only after draining.
    EXPECT_EQ(mirror->States(), (std::vector<int>{103, 103}));
    EXPECT_TRUE(mirror->Errors().empty());
}

TEST_F(JoinedStateTest, UpdateAnswersReportNotImplementedEach) {
    Ptr<ApplicationStateAccessor> application(new ApplicationStateAccessor);
    Ptr<ApplicationMirror> mirror = Join<ApplicationMirror>(*application, "state/application");
    application->UpdateNow();
    application->UpdateLater();
    application->UpdateNot();
    // The reports are made on the worker, so the error list is complete only after this.
    DrainWorker();
    const std::vector<std::string> errors = mirror->Errors();
    ASSERT_EQ(errors.size(), 3u);
    const std::string head =
        "2 true false Not implemented in this version src/shared_app_elements/src/ApplicationStateAccessor: ";
    // Only the beginning is compared; what follows the path and colon is left open, so moving code
    // in the accessor does not break the test.
    for (const std::string& report : errors) EXPECT_EQ(report.compare(0, head.size(), head), 0) << report;
    EXPECT_EQ(application->mApplicationState, AppFace::ApplicationState_Undefined);
    EXPECT_TRUE(mirror->States().empty());
}

TEST_F(JoinedStateTest, SplashAndCloseRequestsGoToTheSink) {
    // Declared before the accessor that refers to it, so it is destroyed after the application
    // pointer lets go.
    state_test::RecordingSink sink;
    Ptr<ApplicationStateAccessor> application(new ApplicationStateAccessor(sink));
    Ptr<ApplicationMirror> mirror = Join<ApplicationMirror>(*application, "state/application");
    application->StartSplashClosed();
    application->EndSplashClosed();
    application->CloseApplication();
    DrainWorker();
    // The order of the requests is kept, and CloseApplication hands the sink a false.
    EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"OnStartSplashClosed", "OnEndSplashClosed",
                                                       "OnCloseApplication false"}));
    EXPECT_TRUE(mirror->Errors().empty()) << "a sink answering 0 still made a report";

    // From here the sink answers with an error. A zero answer makes no report, any such error
    // makes one that carries its number.
    sink.mAnswer = hx::zelto_SessionTimeOut;
    application->CloseApplication();
    DrainWorker();
    const std::vector<std::string> errors = mirror->Errors();
    // One report in all: the three successful requests above added none.
    ASSERT_EQ(errors.size(), 1u);
    const std::string head = std::to_string(hx::zelto_SessionTimeOut) +
                             " true false src/shared_app_elements/src/ApplicationStateAccessor: ";
    EXPECT_EQ(errors[0].compare(0, head.size(), head), 0) << errors[0];
}

TEST_F(JoinedStateTest, RequestsWithoutASinkReportNotImplementedAndTouchNothing) {
    Ptr<ApplicationStateAccessor> application(new ApplicationStateAccessor);
    Ptr<ApplicationMirror> mirror = Join<ApplicationMirror>(*application, "state/application");
    // Sets a state other than the starting one, so a request that reset it would be noticed below.
    application->SetApplicationState(AppFace::ApplicationState_Running);
    application->StartSplashClosed();
    application->EndSplashClosed();
    application->CloseApplication();
    DrainWorker();
    const std::vector<std::string> errors = mirror->Errors();
    ASSERT_EQ(errors.size(), 3u);
    for (const std::string& report : errors)
        EXPECT_EQ(report.rfind("2 true false src/shared_app_elements/src/ApplicationStateAccessor: ", 0), 0u)
            << report;
    EXPECT_EQ(application->mApplicationState, AppFace::ApplicationState_Running);
    // The single entry comes from SetApplicationState; the three requests announced no state.
    EXPECT_EQ(mirror->States(), std::vector<int>{103});
}

TEST_F(JoinedStateTest, ThePlainObjectOfTheFactoryStoresWithoutEvents) {
    // The object is held through its general interface, so the cast below must find the accessor
    // interface in it.
    Ptr<sl::IExternizable> made(AppFace::CreateClass_("ignored", true));
    AppFace* plain = dynamic_cast<AppFace*>(made.get());
    ASSERT_NE(plain, nullptr);
    // It is not the accessor class, which explains the missing events: the peer is joined, yet the
    // set, the update and the close all stay silent.
    EXPECT_EQ(dynamic_cast<ApplicationStateAccessor*>(made.get()), nullptr);
    Ptr<ApplicationMirror> mirror = Join<ApplicationMirror>(*plain, "state/application");
    plain->SetApplicationState(AppFace::ApplicationState_Exit);
    plain->UpdateNow();
    plain->CloseApplication();
    DrainWorker();
    EXPECT_EQ(plain->mApplicationState, AppFace::ApplicationState_Exit);
    EXPECT_TRUE(mirror->States().empty());
    EXPECT_TRUE(mirror->Errors().empty());
}

TEST_F(StateObjectTest, WithoutSubscribersTheSameCallsChangeOnlyTheState) {
    Ptr<ApplicationStateAccessor> application(new ApplicationStateAccessor);
    application->SetApplicationState(AppFace::ApplicationState_Running);
    application->UpdateNow();
    application->CloseApplication();
    // Lets queued work finish first, so a late change of the state would still be caught.
    DrainWorker();
    EXPECT_EQ(application->mApplicationState, AppFace::ApplicationState_Running);
    EXPECT_EQ(application->GetNumberSubscribers(), 0);
    // Without a Join the object has no server, and the calls above must cope with that.
    EXPECT_FALSE(application->GetRpcServer());
}

}  // namespace
