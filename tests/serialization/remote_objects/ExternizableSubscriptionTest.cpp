// Subscriptions of addressable objects in process: mask widths, the state
// checks without a server, the shutdown cascade, the synchronisation
// bookkeeping and the calls that run on an object's worker thread.

#include <chrono>
#include <thread>

#include "CallBacks.h"
#include "connection_settings/ConnectionSettingsManager.h"
#include "ExternizableProbes.h"
#include "local_channel/LocalConnection.h"
#include "SerializationStartup.h"
#include "Threads.h"
#include "threading/ThreadObj.h"

using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::ExternizableProbe;
using sl::IExternizable;
using sl::IExternizableAndRpcServerContext;
using sl_test::Channels;
using sl_test::ExternizableTest;

namespace {

// Drives subscriptions with plain channel numbers in the place of peers. The subscriber, requester
// and synced masks hold one bit per channel: OnEventSubscribedByPeer sets bits and the shutdown
// calls clear them, while an object's own subscription is a state plus one channel. Changes at a
// parent can travel down to its children. The probe's shared record collects hook calls and thread
// ids under a lock, so they can be read from another thread and after the object is gone. The last
// tests send the same peer requests through a worker, queued or run at once.
const hx::ErrorID kConnectionClosed = static_cast<hx::ErrorID>(0x200C8);

// A parent "p" with the children "p/a" and "p/b".
struct Family {
    // Declared first, so the parent is built before its children and destroyed after them.
    ExternizableProbe parent{"p"};
    std::unique_ptr<ExternizableProbe> first, second;
    Family() {
        // The children's constructors receive only a path; they come under the parent because they
        // are built while this context names it.
        IExternizableAndRpcServerContext current(&parent, true);
        first = std::make_unique<ExternizableProbe>("p/a");
        second = std::make_unique<ExternizableProbe>("p/b");
    }
    // The pointers are borrowed and stay valid only as long as the Family does.
    std::vector<ExternizableProbe*> All() { return {&parent, first.get(), second.get()}; }
};

// Returns a copy taken under the record's lock, because the hook appends to the list under the
// same lock.
std::vector<std::pair<std::int32_t, hx::ErrorID>> Shutdowns(ExternizableProbe& object) {
    std::lock_guard<std::mutex> g(object.mRecord->mutex);
    return object.mRecord->shutdowns;
}

}  // namespace

TEST_F(ExternizableTest, MaskWidthsGrowInStepsOf64) {
    ExternizableProbe object;
    EXPECT_EQ(object.GetBitMaskSize(), 0);
    // The argument is a number of channels, rounded up to a multiple of 64: 1 gives 64 and 65
    // gives 128. The later request for 100 already fits, so the width stays at 128.
    object.AdjustMinimumBitMaskSize(1);
    EXPECT_EQ(object.GetBitMaskSize(), 64);
    object.AdjustMinimumBitMaskSize(65);
    EXPECT_EQ(object.GetBitMaskSize(), 128);
    object.AdjustMinimumBitMaskSize(100);
    EXPECT_EQ(object.GetBitMaskSize(), 128);
    EXPECT_EQ(object.GetSubscriberMask().Width(), 128);
    EXPECT_EQ(object.GetSyncedMask().Height(), 1);
}

TEST_F(ExternizableTest, ConcurrentGrowthNeverLosesABit) {
    ExternizableProbe object;
    const int threads = 8, perThread = 40;
    hx_test::RunConcurrently(threads, [&](int t) {
        for (int i = 0; i < perThread; ++i) {
            // Gives each pair of i and t its own channel from 0 to 319; for example i = 5, t = 2
            // gives 5 * 8 + 2 = 42.
            const int channel = i * threads + t;  // widths grow from every thread at once
            // One more than the channel, since a width is a count. The extra 0, 64 or 128 makes
            // threads ask for different widths while others set bits: channel 42 with i = 5 asks
            // for 43 + 128 = 171, which rounds up to 192.
            object.AdjustMinimumBitMaskSize(channel + 1 + (i % 3) * 64);
            object.OnEventSubscribedByPeer(channel, false);
        }
    });
    // Channels() walks the bits upwards, so the expected list is in ascending order; a bit lost
    // while a mask was being replaced would leave a gap.
    std::vector<int> expected;
    for (int c = 0; c < threads * perThread; ++c) expected.push_back(c);
    EXPECT_EQ(Channels(object.GetSubscriberMask()), expected);
    EXPECT_EQ(object.GetNumberSubscribers(), threads * perThread);
    // Only a lower bound, because the extra widths go beyond the channels used: i = 38, t = 7 asks
    // for 312 + 128 = 440.
    EXPECT_GE(object.GetBitMaskSize(), threads * perThread);
    EXPECT_EQ(object.GetBitMaskSize() % 64, 0);
}

TEST_F(ExternizableTest, WithoutAServerNothingSubscribes) {
    ExternizableProbe object;
    EXPECT_EQ(object.Subscribe(3), hx::sl_ServerNotFound);
    EXPECT_EQ(static_cast<int>(hx::sl_ServerNotFound), 0x200DA);
    EXPECT_EQ(object.Subscribe(), hx::sl_ServerNotFound);
    // A failed subscribe leaves the object in state 1, so it can be tried again.
    EXPECT_EQ(object.GetSubscribtionState(), 1u);
    EXPECT_EQ(object.Unsubscribe(hx::NoError), hx::sl_ServerNotFound);

    // Put into state 12 on channel 4 by hand. The next subscribe is refused for its state even
    // though there is no server either, so the state check comes first, and both state and channel
    // are kept.
    object.SetSubscribtionState(12, 4, false);
    EXPECT_EQ(object.Subscribe(3), hx::sl_WrongState);
    EXPECT_EQ(static_cast<int>(hx::sl_WrongState), 0x20003);
    EXPECT_EQ(object.GetSubscribtionState(), 12u);
    EXPECT_EQ(object.GetSubscribtionChannel(), 4);
}

TEST_F(ExternizableTest, WithAServerTheStateChecksCome) {
    sl::ProbeServer probe;
    const Ptr<sl::RPC_Server>& server = probe.mServer;
    // The object picks up its server from this context during construction, so the context must
    // exist first.
    IExternizableAndRpcServerContext current(server, nullptr, true);
    ExternizableProbe object("served");
    ASSERT_EQ(object.GetRpcServer().get(), server.get());
    // With a server present the error is now about the state: there is no subscription to end.
    EXPECT_EQ(object.Unsubscribe(hx::NoError), hx::sl_WrongState);
    // The server resolves no channel: the state falls back.
    EXPECT_EQ(object.Subscribe(), hx::sl_ServerNotFound);
    EXPECT_EQ(object.GetSubscribtionState(), 1u);
    // -2 is the channel value of an object without a subscription; the same value returns after
    // the unsubscribe below.
    EXPECT_EQ(object.GetSubscribtionChannel(), -2);
    // A known channel: the request is recorded with it, awaiting the answer.
    EXPECT_EQ(object.Subscribe(6), hx::NoError);
    EXPECT_EQ(object.GetSubscribtionState(), 10u);
    EXPECT_EQ(object.GetSubscribtionChannel(), 6);
    EXPECT_EQ(object.GetSinkEventsConnected(), 1);
    {
        // The response carries no channel argument, so the requesting stack has to name channel 6,
        // the one that was asked. The answer then moves the state from 10 to 12.
        sl_test::FromChannel answer(6);
        object.OnSubscribeResponse(hx::NoError);
    }
    EXPECT_EQ(object.GetSubscribtionState(), 12u);
    // Unsubscribing goes straight from 12 to 1, with no answer awaited.
    EXPECT_EQ(object.Unsubscribe(hx::NoError), hx::NoError);
    EXPECT_EQ(object.GetSubscribtionState(), 1u);
    EXPECT_EQ(object.GetSubscribtionChannel(), -2);
}

TEST_F(ExternizableTest, LosingAChannelClearsItThroughTheSubtree) {
    Family family;
    // The second argument marks the peer as a requester. Both peers become subscribers in the
    // whole family, but the requester bit is set only on the object addressed, as the two checks
    // after the loop show.
    family.parent.OnEventSubscribedByPeer(3, true);
    family.parent.OnEventSubscribedByPeer(9, false);
    for (ExternizableProbe* object : family.All())
        EXPECT_EQ(Channels(object->GetSubscriberMask()), (std::vector<int>{3, 9})) << object->GetPath();
    EXPECT_EQ(Channels(family.parent.GetRequesterMask()), std::vector<int>{3});
    EXPECT_TRUE(Channels(family.first->GetRequesterMask()).empty());

    // Reported at the parent alone, yet it reaches the children too: bit 3 goes, bit 9 stays, and
    // the hook runs once per object.
    family.parent.OnRemovedSinkConnector(3);
    for (ExternizableProbe* object : family.All()) {
        EXPECT_EQ(Channels(object->GetSubscriberMask()), std::vector<int>{9}) << object->GetPath();
        EXPECT_TRUE(Channels(object->GetRequesterMask()).empty()) << object->GetPath();
        const auto shutdowns = Shutdowns(*object);
        ASSERT_EQ(shutdowns.size(), 1u) << object->GetPath();
        EXPECT_EQ(shutdowns[0].first, 3);
        EXPECT_EQ(shutdowns[0].second, kConnectionClosed);
    }
}

TEST_F(ExternizableTest, ACascadeForAStrangerChangesNoMaskButCallsTheHook) {
    Family family;
    family.parent.OnEventSubscribedByPeer(2, true);
    family.parent.SetSubscribtionState(12, 4, true);
    // Channel 7 is neither the subscriber (2) nor the parent's own channel (4), so masks and state
    // stay as they were, while the hook still hears of it.
    family.parent.OnShutDownChannels(7, hx::sl_DisconnectByOtherUsersRequest, false, true);
    EXPECT_EQ(Channels(family.parent.GetSubscriberMask()), std::vector<int>{2});
    EXPECT_EQ(family.parent.GetSubscribtionState(), 12u);
    const auto shutdowns = Shutdowns(family.parent);
    ASSERT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(shutdowns[0].first, 7);
    // The children are not walked.
    EXPECT_TRUE(Shutdowns(*family.first).empty());

    // The own channel ends everything, in the whole subtree.
    family.parent.OnShutDownChannels(4, hx::sl_DisconnectByOtherUsersRequest, false, false);
    // Subscriber 2 is dropped as well, although channel 4 was the one lost: an object that loses
    // its own source keeps no subscribers.
    for (ExternizableProbe* object : family.All()) {
        EXPECT_EQ(object->GetSubscribtionState(), 1u) << object->GetPath();
        EXPECT_EQ(object->GetSubscribtionChannel(), -2);
        EXPECT_TRUE(Channels(object->GetSubscriberMask()).empty());
    }
}

TEST_F(ExternizableTest, SinkEventsAreWantedUntilAServerComes) {
    ExternizableProbe object;
    // Withdrawing a wish that was never made leaves the count at 0 and not below it.
    object.SubscribeChannelEvents(false);
    EXPECT_EQ(object.GetSinkEventsWanted(), 0);
    object.SubscribeChannelEvents(true);
    EXPECT_EQ(object.GetSinkEventsWanted(), 1);
    object.OnEventSubscribedByPeer(1, true);  // a requester wants them too
    EXPECT_EQ(object.GetSinkEventsWanted(), 2);

    // A server connects them; its removed-connector event then reaches the object.
    sl::ProbeServer probe;
    const Ptr<sl::RPC_Server>& server = probe.mServer;
    object.OnRPC_ServerAdded(server);
    // Two wishes share one connection to the server's events.
    EXPECT_EQ(object.GetSinkEventsConnected(), 1);
    // Fired by hand for channel 1. It clears that peer's bit and also its wish, which is why the
    // wanted count is 1 and no longer 2 at the end.
    server->GetRemovedSinkConnectorEvent()(1);
    EXPECT_TRUE(Channels(object.GetSubscriberMask()).empty());
    // Removing the server ends the connection but keeps the object's own wish, ready for a later
    // server.
    object.OnRPC_ServerRemoving();
    EXPECT_EQ(object.GetSinkEventsConnected(), 0);
    EXPECT_EQ(object.GetSinkEventsWanted(), 1);
    EXPECT_FALSE(object.GetRpcServer());
}

TEST_F(ExternizableTest, SynchronisedChannelsFollowTheLabel) {
    ExternizableProbe object;
    // Sets the scene for the three labels: 2 and 5 are subscribers, and 6 is the object's own
    // channel.
    object.OnEventSubscribedByPeer(2, false);
    object.OnEventSubscribedByPeer(5, false);
    object.SetSubscribtionState(4, 6, false);

    // An event written to a mask records the subscribers inside it.
    AdressLabel toMask(AdressLabel::kNoChannel);
    toMask.mAttributes = 1;
    hx::StatBitArray mask(hx::Point(64, 1));
    // Channel 2 is a subscriber and 3 is not, so only 2 may be recorded. The check on the whole
    // mask then fails, because it needs every channel in it to be synchronised.
    mask.Set(2, 0);
    mask.Set(3, 0);
    toMask.mSubscribers = std::make_shared<const hx::StatBitArray>(mask);
    // The flag tells the direction: false for something written to the label, true for something
    // read from it.
    object.SetAsSynchronized(&toMask, false);
    EXPECT_EQ(Channels(object.GetSyncedMask()), std::vector<int>{2});
    EXPECT_FALSE(object.IsSynchronizedWith(&toMask));  // 3 holds no copy

    // A request read from channel 5 records it: 5 is a subscriber; 7 is not.
    AdressLabel fromFive(5), fromSeven(7);
    fromFive.mAttributes = fromSeven.mAttributes = 2;
    object.SetAsSynchronized(&fromSeven, true);
    object.SetAsSynchronized(&fromFive, true);
    EXPECT_EQ(Channels(object.GetSyncedMask()), (std::vector<int>{2, 5}));
    // This check needs the channel in the synced mask and in the subscriber mask; 5 is in both.
    EXPECT_TRUE(object.IsSynchronizedWithAndConnectedBy(&fromFive));
    EXPECT_FALSE(object.IsSynchronizedWith(&fromSeven));

    // A response read from the own channel records it.
    AdressLabel fromOwn(6);
    fromOwn.mAttributes = 4;
    object.SetAsSynchronized(&fromOwn, true);
    EXPECT_EQ(Channels(object.GetSyncedMask()), (std::vector<int>{2, 5, 6}));
    EXPECT_FALSE(object.IsSynchronizedWithAndConnectedBy(&fromOwn));  // 6 is no subscriber
}

TEST_F(ExternizableTest, APeerRequestWithoutAServerIsUndone) {
    ExternizableProbe object;
    // The peer is entered first and taken out again once no server is found, so both masks end
    // empty and the hook reports a closed connection.
    object.SubscribeRequestByPeer(4);
    EXPECT_TRUE(Channels(object.GetSubscriberMask()).empty());
    EXPECT_TRUE(Channels(object.GetRequesterMask()).empty());
    const auto shutdowns = Shutdowns(object);
    ASSERT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(shutdowns[0], std::make_pair(4, kConnectionClosed));
}

// ---- worker threads -----------------------------------------------------------------

TEST_F(ExternizableTest, PeerRequestsRunOnTheWorkerThreadAndKeepTheObjectAlive) {
    hx::threading::ThreadObj worker;
    ASSERT_EQ(worker.Start(), 0);
    const unsigned long workerId = worker.GetThreadId();
    hx_test::Gate release;
    hx_test::Gate blocked;
    // The worker waits at the gate, so every call queued meanwhile waits too.
    ASSERT_TRUE(worker.ScheduleOperation(hx_test::MakeCallBack([&] {
        blocked.Open();
        release.Pass();
    })));
    // Waits until the worker is really inside the callback. Without this, the checks below could
    // pass merely because the worker had not started yet.
    blocked.Pass();

    Ptr<ExternizableProbe> object(new ExternizableProbe(worker.GetDescription()));
    // A separate reference to the record, mutex included, since the object itself will be
    // destroyed on the way.
    std::shared_ptr<sl::ProbeRecord> record = object->mRecord;
    object->SubscribeRequestByPeer(4);
    object->UnsubscribeRequestByPeer(hx::sl_DisconnectByOtherUsersRequest, 4);
    {
        std::lock_guard<std::mutex> g(record->mutex);
        // The worker is still held at the gate, so an entry here could only come from a call run
        // on this thread.
        EXPECT_TRUE(record->subscribedOn.empty()) << "the caller waited for the call";
        EXPECT_TRUE(record->shutdowns.empty());
    }
    // From here on only the queued calls keep the object alive, so it must still exist while the
    // worker is held.
    object = nullptr;  // the last outside reference
    {
        std::lock_guard<std::mutex> g(record->mutex);
        EXPECT_FALSE(record->destroyed);
    }
    release.Open();
    {
        std::unique_lock<std::mutex> g(record->mutex);
        // The wait gives up the mutex, which the worker needs to record its calls. The probe's
        // destructor sets the flag after both queued calls have run, so the lists are complete
        // once it is seen.
        ASSERT_TRUE(record->changed.wait_for(g, std::chrono::seconds(30), [&] { return record->destroyed; }))
            << "the object was never released";
        ASSERT_FALSE(record->subscribedOn.empty()) << "the queued call was lost";
        EXPECT_EQ(record->subscribedOn[0], workerId);
        // The peer's own unsubscription followed on the worker (the second
        // entry is the one the missing server undid).
        ASSERT_GE(record->shutdowns.size(), 2u);
        EXPECT_EQ(record->shutdowns.back(), std::make_pair(4, hx::sl_DisconnectByOtherUsersRequest));
    }
    worker.FinishThread(30000);
}

TEST_F(ExternizableTest, AWorkerWithoutAThreadObjectRunsTheCallAtOnce) {
    // Describes the current thread but has no thread object, so there is nothing to queue on and
    // the call runs on the caller.
    Ptr<hx::threading::ThreadInfo> bare(new hx::threading::ThreadInfo(pthread_self(), -1, pthread_self(), nullptr));
    ExternizableProbe object(bare);
    object.SubscribeRequestByPeer(4);
    // Declared after the probe, so the lock is released before the probe's destructor takes the
    // same mutex; the other order would deadlock.
    std::lock_guard<std::mutex> g(object.mRecord->mutex);
    ASSERT_EQ(object.mRecord->subscribedOn.size(), 1u);
    EXPECT_EQ(object.mRecord->subscribedOn[0], hx::threading::GetCurrentThreadId());
}

TEST(ExternizableDefaultWorker, ObjectsBuiltWithItRunPeerRequestsThere) {
    // An earlier test in the process may have created the worker already, so the null answers are
    // checked only when it does not exist yet.
    if (!sl::DefaultWorkerThread::GetSingletonPtr()) {
        EXPECT_EQ(IExternizable::GetDefaultWorkerThread(), nullptr);
        EXPECT_FALSE(IExternizable::GetDefaultWorkerThreadInfo());
    }
    // This test uses no fixture, so it starts serialization itself; the default worker exists from
    // this call on.
    sl::InitializeSerialization();
    hx::threading::ThreadObj* worker = IExternizable::GetDefaultWorkerThread();
    ASSERT_NE(worker, nullptr);
    Ptr<hx::threading::ThreadInfo> info = IExternizable::GetDefaultWorkerThreadInfo();
    ASSERT_TRUE(info);
    // The description leads back to the thread object, which is what lets calls be queued instead
    // of run at once.
    EXPECT_EQ(info->threadObj(), worker);
    {
        ExternizableProbe object(info);
        object.SubscribeRequestByPeer(2);
        // The object is not counted: the queue must be past its call before
        // it goes.
        ASSERT_TRUE(hx_test::RunOnThread(*worker, [] {})) << "the worker does not run";
        std::lock_guard<std::mutex> g(object.mRecord->mutex);
        ASSERT_EQ(object.mRecord->subscribedOn.size(), 1u);
        EXPECT_EQ(object.mRecord->subscribedOn[0], worker->GetThreadId());
    }
    // Comes after the inner scope, so the object is gone before the worker it was built with is
    // released.
    sl::ReleaseSerialization();
    sl::ConnectionSettingsManager::DestroySingleton();
    sl::LocalConnection::Exit();
}
