/*
 * Checks what starting and releasing the serialization library does to process-wide state: its
 * initialized flag, the default worker thread, the connection settings manager, the table of local
 * connections and the per-thread contexts. This state outlives a single test, so the fixture
 * clears it after each one. The worker is kept across a release, so the tests compare its pointer
 * and also run code on it to see that it still works. The last test starts and releases the base
 * library too, and does so in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "CallBacks.h"
#include "connection_settings/ConnectionSettings.h"
#include "connection_settings/ConnectionSettingsManager.h"
#include "local_channel/LocalConnection.h"
#include "ManagerStartup.h"
#include "serial/Serial.h"
#include "remote_objects/SerializationContext.h"
#include "SerializationStartup.h"
#include "threading/ThreadObj.h"

using hx::smart_ptr::Ptr;
using hx::threading::ThreadObj;
using sl::ConnectionSettingsManager;
using sl::DefaultWorkerThread;
using sl::SerializationContext;

namespace {

// An endpoint that reports its destruction.
class TestEndpoint : public sl::LocalConnection {
public:
    // Of a type without a segment: no thread runs.
    explicit TestEndpoint(bool& destroyed)
        : sl::LocalConnection(sl::CONNECTION_SETTINGS::INTERNET_CONNECTION, false), mDestroyed(destroyed) {}
    ~TestEndpoint() override { mDestroyed = true; }

private:
    // Refers to a local variable of the test, so the endpoint has to be destroyed before that
    // test's body returns.
    bool& mDestroyed;
};

// Stores the endpoint in the shared table under the table's lock. The table's Ptr is the only
// reference kept, so dropping the entry destroys the endpoint and sets the flag.
void FileEndpoint(std::uint32_t type, bool& destroyed) {
    hx::threading::Lock guard(sl::LocalConnection::gLocalConnectionLock);
    sl::LocalConnection::gLocalConnectionInstances[type] = Ptr<sl::LocalConnection>(new TestEndpoint(destroyed));
}

// Every test leaves the library released, as it was at load.
class SerializationStartupTest : public ::testing::Test {
protected:
    // A release without a start leaves the manager and the table alone, so both are also cleared
    // directly. This covers tests that end in the released state.
    void TearDown() override {
        sl::ReleaseSerialization();
        ConnectionSettingsManager::DestroySingleton();
        sl::LocalConnection::Exit();
    }
};

}  // namespace

TEST_F(SerializationStartupTest, StartAndReleaseSetTheFlagAndKeepTheWorker) {
    EXPECT_FALSE(sl::IsSerializationInitialized());
    EXPECT_EQ(sl::InitializeSerialization(), hx::NoError);
    EXPECT_TRUE(sl::IsSerializationInitialized());

    DefaultWorkerThread* worker = DefaultWorkerThread::GetSingletonPtr();
    ASSERT_NE(worker, nullptr);
    // An empty job is enough: it succeeds only if the thread picks it up.
    EXPECT_TRUE(hx_test::RunOnThread(*worker, [] {})) << "the default worker thread does not run";

    EXPECT_EQ(sl::ReleaseSerialization(), hx::NoError);
    EXPECT_FALSE(sl::IsSerializationInitialized());
    // The same pointer would not show that the thread still runs, hence the second job after it.
    EXPECT_EQ(DefaultWorkerThread::GetSingletonPtr(), worker);
    EXPECT_TRUE(hx_test::RunOnThread(*worker, [] {})) << "the default worker thread stopped at the release";

    // A new start uses the same worker.
    sl::InitializeSerialization();
    EXPECT_EQ(DefaultWorkerThread::GetSingletonPtr(), worker);
}

TEST_F(SerializationStartupTest, StartBuildsThePriorityMatrix) {
    sl::InitializeSerialization();
    // Rows 2 to 4 are alike, as are 5 and 6, and 7 and 8. Row 0 holds only zeros.
    const std::int32_t expected[9][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 5, 6, 6, 6, 6, 6, 6}, {2, 2, 2, 3, 4, 4, 4, 4, 4},
        {2, 2, 2, 3, 4, 4, 4, 4, 4}, {2, 2, 2, 3, 4, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 5, 6, 6, 6},
        {1, 1, 1, 1, 1, 5, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7, 8}, {7, 7, 7, 7, 7, 7, 7, 7, 8},
    };
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 9; ++column) {
            EXPECT_EQ(sl::Serial::priorityMatrix[row][column], expected[row][column]) << row << "," << column;
        }
    }
    // The results match the table read at row level and column level plus shift: level 1 shifted
    // by 1 is row 1, column 2, which holds 5. Level 6 shifted by -2 is row 6, column 4, which
    // holds 1. 7 + 100 lies past the last column and gives the 8 found in column 8.
    EXPECT_EQ(sl::Serial::ShiftPriorityLevel(1, 1), 5);
    EXPECT_EQ(sl::Serial::ShiftPriorityLevel(1, 2), 6);
    EXPECT_EQ(sl::Serial::ShiftPriorityLevel(1, -1), 1);
    EXPECT_EQ(sl::Serial::ShiftPriorityLevel(6, -2), 1);
    EXPECT_EQ(sl::Serial::ShiftPriorityLevel(7, 100), 8);
}

TEST_F(SerializationStartupTest, ReleaseDropsSettingsManagerLocalConnectionsAndContexts) {
    sl::InitializeSerialization();
    ConnectionSettingsManager* manager = ConnectionSettingsManager::GetSingletonPtr();
    ASSERT_NE(manager, nullptr);
    SerializationContext* context = SerializationContext::GetSerializationContext();
    ASSERT_NE(context, nullptr);
    bool endpointDestroyed = false;
    FileEndpoint(1, endpointDestroyed);

    sl::ReleaseSerialization();
    // GetSingletonPtr only looks and creates nothing, so null means that the manager is gone.
    // GetDynamicSingletonPtr, used below, makes one when there is none.
    EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), nullptr);
    EXPECT_TRUE(endpointDestroyed);
    EXPECT_TRUE(sl::LocalConnection::gLocalConnectionInstances.empty());
    EXPECT_EQ(SerializationContext::GetSerializationContext(), nullptr);
    // The count is checked as well, because a null from the lookup alone would not prove that the
    // contexts were removed.
    EXPECT_EQ(sl::ThreadSpecificSerializationContext::GetContextCount(), 0u);

    // The next use makes a new manager.
    EXPECT_NE(ConnectionSettingsManager::GetDynamicSingletonPtr(), nullptr);
    EXPECT_TRUE(ConnectionSettingsManager::isDynamic.load());
}

TEST_F(SerializationStartupTest, RepeatedStartAndReleaseWithoutStartChangeNothing) {
    // A release while not started leaves what exists alone.
    ConnectionSettingsManager* early = ConnectionSettingsManager::GetDynamicSingletonPtr();
    bool endpointDestroyed = false;
    FileEndpoint(2, endpointDestroyed);
    sl::ReleaseSerialization();
    EXPECT_FALSE(sl::IsSerializationInitialized());
    EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), early);
    EXPECT_FALSE(endpointDestroyed);

    sl::InitializeSerialization();
    EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), early);  // found, not replaced
    DefaultWorkerThread* worker = DefaultWorkerThread::GetSingletonPtr();
    SerializationContext* context = SerializationContext::GetSerializationContext();
    // Marks the context. If the second start built a new one, even at the same address, its stack
    // would not hold this one entry.
    context->PushCurrentObject(nullptr);
    // Taken after the first start, so the worker is already included and another thread would
    // change the number.
    const long threads = ThreadObj::g_numberThreads.load();

    sl::InitializeSerialization();
    EXPECT_TRUE(sl::IsSerializationInitialized());
    EXPECT_EQ(DefaultWorkerThread::GetSingletonPtr(), worker);
    EXPECT_EQ(ThreadObj::g_numberThreads.load(), threads);  // no second worker
    EXPECT_EQ(ConnectionSettingsManager::GetSingletonPtr(), early);
    EXPECT_EQ(SerializationContext::GetSerializationContext(), context);
    EXPECT_EQ(context->mObjectStack.size(), 1u);

    // The endpoint goes while the flag it sets on its way still exists.
    sl::LocalConnection::Exit();
    EXPECT_TRUE(endpointDestroyed);
}

TEST_F(SerializationStartupTest, WorkerGetsAFreshContextAfterReleaseAndStart) {
    sl::InitializeSerialization();
    DefaultWorkerThread* worker = DefaultWorkerThread::GetSingletonPtr();
    ASSERT_NE(worker, nullptr);
    // Contexts belong to threads, so the worker's own can only be looked up on the worker. An
    // ASSERT in the lambda leaves just the lambda, not the test.
    EXPECT_TRUE(hx_test::RunOnThread(*worker, [] {
        SerializationContext* context = SerializationContext::GetSerializationContext();
        ASSERT_NE(context, nullptr);
        // Leaves a trace in the old context. The context found after the restart must answer -2,
        // which shows that nothing of this entry was carried over.
        context->mRequestingChannelStack.push_back(3);
    }));
    sl::ReleaseSerialization();
    EXPECT_TRUE(hx_test::RunOnThread(*worker, [] { EXPECT_EQ(SerializationContext::GetSerializationContext(), nullptr); }));
    sl::InitializeSerialization();
    EXPECT_TRUE(hx_test::RunOnThread(*worker, [] {
        SerializationContext* context = SerializationContext::GetSerializationContext();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetRequestingChannel(), -2);
    }));
}

TEST(SerializationStartupOrder, RunsBetweenTheBaseLibrarysStartAndRelease) {
    // The base library's state is process-wide: this runs in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child. Each step that goes wrong adds one to failures, and that sum is
    // the exit code, so 0 means that all steps passed. The threadsafe style runs the test program
    // anew for the child, which therefore has none of the threads or state left by earlier tests.
    // The base library starts first and is released last.
    EXPECT_EXIT(
        {
            int failures = 0;
            failures += hx::InitializeManager(true, 0, nullptr) != hx::NoError;
            failures += sl::InitializeSerialization() != hx::NoError;
            DefaultWorkerThread* worker = DefaultWorkerThread::GetSingletonPtr();
            bool hadContext = false;
            failures += !worker || !hx_test::RunOnThread(*worker, [&] {
                // Runs on the worker, since a lookup on the main thread would say nothing about
                // the worker's context.
                hadContext = SerializationContext::GetSerializationContext() != nullptr;
            });
            failures += !hadContext;
            failures += sl::ReleaseSerialization() != hx::NoError;
            failures += hx::ReleaseManager() != hx::NoError;
            failures += sl::IsSerializationInitialized();
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}
