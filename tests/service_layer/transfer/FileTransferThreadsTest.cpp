// The file-transfer client's threads: one worker shared by all clients and
// finished by the last; a client destroyed on a thread that still has its
// signal deliveries queued; and the transport's cancel flag, which drops a
// block's queued replies on the paced QoS chain.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>

#include "FileTransferFixtures.h"
#include "LogCapture.h"
#include "TimerProfile.h"

namespace {

using namespace ft_test;

TEST(FileTransferThreadsTest, ClientsShareOneWorkerThatTheLastOneFinishes) {
    hx::ZeltoHandleManager handles;
    ASSERT_EQ(FileTransferClient::GetInstances(), 0);
    std::unique_ptr<FileTransferClient> first(new FileTransferClient(handles));
    hx::threading::ThreadObj* worker = FileTransferClient::GetWorkerThread();
    ASSERT_NE(worker, nullptr);
    std::unique_ptr<FileTransferClient> second(new FileTransferClient(handles));
    EXPECT_EQ(FileTransferClient::GetWorkerThread(), worker);
    EXPECT_EQ(FileTransferClient::GetInstances(), 2);
    EXPECT_EQ(first->GetThreadInfo().threadId(), worker->GetDescription()->threadId());
    EXPECT_EQ(second->GetThreadInfo().threadId(), worker->GetDescription()->threadId());
    first.reset();
    EXPECT_EQ(FileTransferClient::GetWorkerThread(), worker);
    // The survivor's worker still runs work.
    std::atomic<bool> ran{false};
    worker->ScheduleOperation(hx_test::MakeCallBack([&] { ran = true; }));
    EXPECT_TRUE(stack_test::Eventually([&] { return ran.load(); }));
    second.reset();
    EXPECT_EQ(FileTransferClient::GetWorkerThread(), nullptr);
    EXPECT_EQ(FileTransferClient::GetInstances(), 0);
    FileTransferClient third(handles);
    EXPECT_NE(FileTransferClient::GetWorkerThread(), nullptr);
}

TEST(FileTransferThreadsTest, DestroyingAClientWithDeliveriesQueuedToItsOwnThreadEnds) {
    hx::ZeltoHandleManager handles;
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> owner(new hx::threading::ThreadObj);
    owner->Start();
    std::unique_ptr<FileTransferClient> client(new FileTransferClient(handles));
    block_test::DeliverSnapshot(*client);
    // A receiver of the links bound to the owner's thread.
    struct Links : hx::delegate::comfort::CallBack {
        ~Links() { disconnect_all(); }
        void Linked(FileTransferClient::NetFileInfoPtr, FileTransferClient*) { ++count; }
        std::atomic<int> count{0};
    } links;
    client->mFileLinked.connect(&links, &Links::Linked, owner->GetDescription());

    // The owner's thread waits while three links are emitted to it, then
    // destroys the client there.
    hx_test::Gate emitted;
    std::atomic<bool> busy{false}, destroyed{false};
    // However the test ends (a failed step, an encoder that throws), the
    // owner's thread is let through the gate and finished before what it
    // uses goes, so a failure is reported instead of hanging.
    struct Release {
        hx_test::Gate& gate;
        hx::threading::ThreadObj& thread;
        ~Release() {
            gate.Open();
            thread.FinishThread(5000);
        }
    } release{emitted, *owner};
    owner->ScheduleOperation(hx_test::MakeCallBack([&] {
        busy = true;
        emitted.Pass();
        client.reset();
        destroyed = true;
    }));
    ASSERT_TRUE(stack_test::Eventually([&] { return busy.load(); }));
    const std::map<std::string, std::string> vectors = block_test::Encoder("vectors");
    for (int i = 0; i < 3; ++i) {
        serial_test::PacketPtr p = block_test::PacketOf(vectors.at("add_link_first"));
        client->WriteEvent(p);
    }
    EXPECT_EQ(client->mDeliveryEvent->GetTicks(), 3);
    emitted.Open();
    EXPECT_TRUE(stack_test::Eventually([&] { return destroyed.load(); })) << "the destructor waits for itself";
    // What was queued ran (or was dropped) before the client was gone.
    const int delivered = links.count;
    EXPECT_LE(delivered, 3);
    owner->FinishThread(5000);
    EXPECT_EQ(links.count, delivered);
}

// The owner answers five reads of a 640 KiB file into the QoS chain, which
// sends about 122 KB a second; a cancel sets the block's flag, and the
// replies still queued are dropped, while the block stays offered.
TEST(FileTransferThreadsTest, ACancelledReadDropsTheBlocksQueuedReplies) {
    hx_test::TempDir src;
    hx_test::WriteFile(src.file("a"), RandomBytes(5 * 0x20000, 3));
    hx_test::WriteFile(src.file("b"), "b");
    hx::ZeltoHandleManager ownerHandles, peerHandles;
    FileTransferClient owner(ownerHandles);
    block_test::FileDomain peer(peerHandles);
    block_test::QoSPair pair;
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(pair.Join(owner, peer, Worker()));
    zelto::Handle a, b;
    ASSERT_EQ(owner.AddSendFile(hx::io::Path(src.file("a"), true), hx::io::Path(), zelto::Handle(), a,
                                FileTransferClient::UserTokenPtr()),
              hx::NoError);
    ASSERT_EQ(owner.AddSendFile(hx::io::Path(src.file("b"), true), hx::io::Path(), zelto::Handle(), b,
                                FileTransferClient::UserTokenPtr()),
              hx::NoError);
    ASSERT_TRUE(peer.WaitFor(2));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(peer.SendReadBlock(zelto::Handle(), a, i, i - 1), hx::NoError);
    ASSERT_EQ(peer.SendCancelReadBlock(peerHandles.GetOwnHandle(), a), hx::NoError);
    // A reply queued behind the dropped ones arrives after what is left of them.
    ASSERT_EQ(peer.SendReadBlock(zelto::Handle(), b, 0, -1), hx::NoError);
    ASSERT_TRUE(stack_test::Eventually([&] {
        for (const block_test::Received& r : peer.Got())
            if (r.call == "WriteBlock" && r.handles[1] == b) return true;
        return false;
    }));
    int replies = 0;
    for (const block_test::Received& r : peer.Got()) replies += r.call == "WriteBlock" && r.handles[1] == a ? 1 : 0;
    EXPECT_LT(replies, 5);
    EXPECT_EQ(owner.EnumerateLocalBlocks().size(), 2u);
    EXPECT_TRUE(owner.mUploads.front()->mTransportProperties->IsCanceled());
    EXPECT_FALSE(owner.mUploads.back()->mTransportProperties->IsCanceled());
}


// Two downloads from an owner that answers only the first segment of each:
// the silence timer ends the first on its own thread, which starts the
// second. A client of a derived class, made on this thread while the timer
// runs, is looked at by its ticks too.
TEST(FileTransferThreadsTest, TheSilenceTimerEndsQueuedDownloadsAndLooksAtClientsBeingMade) {
    const ShortSilence silence(300);
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    const NetFileInfoPtr a = s.owner.OfferFile("a", RandomBytes(300000, 5), "", FirstSegmentOnly);
    const NetFileInfoPtr b = s.owner.OfferFile("b", RandomBytes(300000, 6), "", FirstSegmentOnly);
    ASSERT_TRUE(s.Linked(2));
    for (const NetFileInfoPtr& info : {a, b})
        ASSERT_EQ(s.client.DownloadFile(hx::io::Path(dst.path(), false), info->mBlockHandle,
                                        FileTransferClient::UserTokenPtr()),
                  hx::NoError);
    hx::ZeltoHandleManager bystanderHandles;
    const SpyClient bystander(bystanderHandles);
    ASSERT_TRUE(s.watcher.WaitFor("file", 2));
    for (const Event& end : s.watcher.Of("file")) EXPECT_EQ(end.error, hx::sl_TimeOut);
    std::deque<std::string> left;
    hx::io::Path(dst.path(), false).ListDirectory(left);
    EXPECT_TRUE(left.empty());
}

// An idle client leaves the timer thread alone: the silence timer runs only
// while a download waits for a segment it asked for.
TEST(FileTransferThreadsTest, TheSilenceTimerRunsOnlyWhileADownloadWaitsForASegment) {
    hx_test::LogCapture log(hx::LogProfile);
    const std::string timer = "service_layer::FileTransferClient::CheckSilence";
    const ShortSilence silence(300);
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    EXPECT_FALSE(hx_test::TimerIsRegisteredNow(log, timer)) << "no download: no timer";
    // A segment asked for and never sent: the timer, started by the request,
    // ends the download.
    const NetFileInfoPtr a = s.owner.OfferFile("a", RandomBytes(300000, 5), "", FirstSegmentOnly);
    ASSERT_TRUE(s.Linked(1));
    ASSERT_EQ(s.client.DownloadFile(hx::io::Path(dst.path(), false), a->mBlockHandle, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    ASSERT_TRUE(s.watcher.WaitFor("file", 1));
    EXPECT_EQ(s.watcher.Of("file")[0].error, hx::sl_TimeOut);
    // Nothing waits any more: the next check stops the timer.
    EXPECT_TRUE(stack_test::Eventually([&] { return !hx_test::TimerIsRegisteredNow(log, timer); }));
}

}  // namespace
