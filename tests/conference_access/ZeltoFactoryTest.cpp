// The facade factory, one process per case (each test runs alone): which
// libraries it starts and releases, on which thread the handlers of its
// facades run, and the deletion of a facade from one of its own handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "CallBacks.h"
#include "Command.h"
#include "ManagerStartup.h"
#include "ManagerState.h"
#include "MessageLoop.h"
#include "SerializationStartup.h"
#include "ServiceLayerStartup.h"
#include "TempDir.h"
#include "zelto/ZeltoFactory.h"

namespace {

// The tests create and destroy facades through a factory and check the effects: which libraries
// run, which thread a facade reports and what its handler sees. Events are raised by calling the
// facade directly, so no session is needed. The handler leaves its results in a shared probe, and
// the test waits on that probe before reading them. The last test works differently: it runs a
// separate program from a temporary folder and reads its output.
typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> FactoryFacade;
typedef zelto::ZeltoFactory<FactoryFacade> StandardFactory;

// What a handler saw; the test waits until it has run.
struct FactoryProbe {
    // Guards ran and the three results. The fields destroy and factory are set before the handler
    // is registered and only read after that, so they are used without it.
    std::mutex mutex;
    std::condition_variable cv;
    bool ran = false;
    bool internal = false;
    // Starts at -1 because 0 is the expected answer, so a handler that never called DestroyZelto
    // cannot pass the check.
    int destroyResult = -1;
    int countAfterDestroy = -1;
    bool destroy = false;
    StandardFactory* factory = nullptr;

    // The predicate covers a handler that finished before the wait began as well as spurious
    // wake-ups. After 30 seconds without a run it returns false, so a lost event fails the test
    // instead of hanging it.
    bool WaitRan() {
        std::unique_lock<std::mutex> g(mutex);
        return cv.wait_for(g, std::chrono::seconds(30), [this] { return ran; });
    }
};

// The thread question comes first because the facade must not be touched after DestroyZelto. The
// probe is locked only once the destruction is over. Notifying under the lock keeps the waiting
// test from going on, and its stack-held probe from ending, before notify_all has returned.
void FactoryHandler(zelto::FlatInterfaceFacade* facade, zelto::Handle, zelto::EventId, hx::ErrorID, void* context) {
    FactoryProbe* probe = static_cast<FactoryProbe*>(context);
    const bool internal = facade->CurrentIsInternalZeltoThread();
    int result = -1, count = -1;
    if (probe->destroy) {
        result = probe->factory->DestroyZelto(facade);
        count = probe->factory->InstanceCount();
    }
    std::lock_guard<std::mutex> g(probe->mutex);
    probe->internal = internal;
    probe->destroyResult = result;
    probe->countAfterDestroy = count;
    probe->ran = true;
    probe->cv.notify_all();
}

// The cast is needed because the event is raised on the concrete facade type, while the factory
// hands out the flat interface.
void FactoryRaise(zelto::FlatInterfaceFacade* facade, zelto::EventId event) {
    zelto::Handle handle(1, 1);
    hx::ErrorID error = hx::NoError;
    dynamic_cast<FactoryFacade*>(facade)->OnSingleHandleEvent(handle, event, error);
}

}  // namespace

TEST(ZeltoFactoryTest, WithTheLibrariesRunningItStartsNoneAndHandlersRunOnTheMessageLoop) {
    ASSERT_EQ(hx::InitializeManager(true, 0, nullptr), hx::NoError);
    ASSERT_EQ(sl::InitializeSerialization(), hx::NoError);
    ASSERT_EQ(service_layer::InitializeServiceLayer(), hx::NoError);
    {
        // The inner block destroys the factory before the libraries are released below, in the
        // reverse of their starting order.
        StandardFactory factory;
        zelto::FlatInterfaceFacade* facade = factory.CreateZelto(nullptr, nullptr);
        ASSERT_NE(facade, nullptr);
        EXPECT_FALSE(factory.StartedBaseLibrary());
        EXPECT_EQ(facade->GetInternalMsgThreadInfo()->threadId(),
                  hx::MessageLoop::GetDynamicSingletonPtr()->GetDescription()->threadId());
        FactoryProbe probe;
        ASSERT_EQ(facade->RegisterEventHandler(2, FactoryHandler, &probe, false), 0);
        FactoryRaise(facade, 2);
        ASSERT_TRUE(probe.WaitRan()) << "the handler did not run";
        EXPECT_TRUE(probe.internal);
        EXPECT_EQ(factory.DestroyZelto(facade), 0);
        EXPECT_EQ(factory.InstanceCount(), 0);
        // The factory found these libraries running, so the end of its last facade must leave them
        // to whoever started them.
        EXPECT_TRUE(sl::IsSerializationInitialized());
        EXPECT_TRUE(service_layer::IsServiceLayerInitialized());
    }
    service_layer::ReleaseServiceLayer();
    sl::ReleaseSerialization();
}

TEST(ZeltoFactoryTest, WithNothingRunningItStartsAllAndReleasesAllButTheBaseLibrary) {
    // An ASSERT, since a base library that already runs would make the later checks on what the
    // factory started meaningless.
    ASSERT_FALSE(hx::IsManagerInitialized());
    StandardFactory factory;
    zelto::FlatInterfaceFacade* facade = factory.CreateZelto(nullptr, nullptr);
    ASSERT_NE(facade, nullptr);
    EXPECT_TRUE(hx::IsManagerInitialized());
    EXPECT_TRUE(sl::IsSerializationInitialized());
    EXPECT_TRUE(service_layer::IsServiceLayerInitialized());
    EXPECT_TRUE(factory.StartedBaseLibrary());
    EXPECT_NE(facade->GetInternalMsgThreadInfo()->threadId(),
              hx::MessageLoop::GetDynamicSingletonPtr()->GetDescription()->threadId())
        << "the facade has a thread of its own";
    EXPECT_EQ(factory.DestroyZelto(facade), 0);
    // Only the two upper libraries go down with the facade. The next CreateZelto therefore meets a
    // process with just the base library running, which the second round below tries.
    EXPECT_FALSE(service_layer::IsServiceLayerInitialized());
    EXPECT_FALSE(sl::IsSerializationInitialized());
    EXPECT_TRUE(hx::IsManagerInitialized());
    EXPECT_FALSE(factory.IsInitialised());

    // Again: the base library runs, yet the facade still gets its own thread.
    facade = factory.CreateZelto(nullptr, nullptr);
    EXPECT_TRUE(sl::IsSerializationInitialized());
    // In the first test all three libraries ran beforehand and the facade shared the message
    // loop's thread. Here only the base library did, so that alone must not lead to sharing.
    EXPECT_NE(facade->GetInternalMsgThreadInfo()->threadId(),
              hx::MessageLoop::GetDynamicSingletonPtr()->GetDescription()->threadId());
    EXPECT_EQ(factory.DestroyZelto(facade), 0);
}

TEST(ZeltoFactoryTest, AHandlerDestroysItsFacadeThroughThePool) {
    StandardFactory factory;
    zelto::FlatInterfaceFacade* facade = factory.CreateZelto(nullptr, nullptr);
    FactoryProbe probe;
    probe.destroy = true;
    probe.factory = &factory;
    ASSERT_EQ(facade->RegisterEventHandler(1, FactoryHandler, &probe, false), 0);
    FactoryRaise(facade, 1);
    // From here on the facade is gone, so the test reads only the probe and does not call
    // DestroyZelto itself.
    ASSERT_TRUE(probe.WaitRan()) << "the handler did not finish";
    EXPECT_TRUE(probe.internal);
    EXPECT_EQ(probe.destroyResult, 0);
    EXPECT_EQ(probe.countAfterDestroy, 0) << "returned before the facade was deleted";
}

// The options file could name another trust file or server list, so only the
// program's own folder is trusted for it: a file in the working directory is
// never read. The probe prints the server list option the file it read set.
TEST(ZeltoFactoryTest, TheOptionsFileComesFromTheProgramsFolderNeverTheWorkingDirectory) {
    hx_test::TempDir programFolder;
    hx_test::TempDir workingFolder;
    const std::string program = programFolder.file("zelto_options_probe");
    std::error_code linked;
    // The probe needs a real path inside the temporary folder, so that this folder counts as the
    // program's own. Linking can fail, for example across file systems, and then a copy is made.
    // The copy has no error argument, so its failure throws and fails the test.
    std::filesystem::create_hard_link(HX_ZELTO_OPTIONS_PROBE, program, linked);
    if (linked) std::filesystem::copy_file(HX_ZELTO_OPTIONS_PROBE, program);
    const auto optionsNaming = [](const std::string& list) { return "--serverList \"" + list + "\"\n"; };
    // The probe's line, after whatever the base library says on starting.
    const auto probedList = [&] {
        const std::string out = hx_test::CommandOutput("cd " + hx_test::ShellQuote(workingFolder.path()) + " && " +
                                                       hx_test::ShellQuote(program));
        // The last match is taken, so earlier output is dropped: "started\nserverList \n" gives
        // "serverList \n". Without a match the whole output is returned in a form that fails the
        // comparison and shows what was printed.
        const std::size_t line = out.rfind("serverList ");
        return line == std::string::npos ? "<no line in: " + out + ">" : out.substr(line);
    };

    hx_test::WriteFile(workingFolder.file("ZeltoOptions.txt"), optionsNaming(workingFolder.file("servers.xml")));
    EXPECT_EQ(probedList(), "serverList \n") << "the working directory's file was read";

    // The working directory's file is still there, so now both exist and the program folder's must
    // win. This also proves that the probe reads an options file at all, without which the empty
    // answer above would mean little.
    hx_test::WriteFile(programFolder.file("ZeltoOptions.txt"), optionsNaming(programFolder.file("servers.xml")));
    EXPECT_EQ(probedList(), "serverList " + programFolder.file("servers.xml") + "\n");
}
