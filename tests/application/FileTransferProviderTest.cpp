// The file-transfer provider: two participants, each with a provider over
// its real client, joined by a loopback pair of the stack factories (or a
// provider facing a scripted owner for downloads that stall or fail). The
// events reach a receiver connected to the four signals as the facade
// connects them; files are compared with cmp.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../serialization/stack/FactoryLoopback.h"
#include "../service_layer/transfer/FileTransferFixtures.h"
#include "PeerConnection.h"
#include "ServiceProviderForFileTransfer.h"
#include "TransferEventRecorder.h"
#include "TransferProviderSupport.h"

namespace {

using al::PeerConnection;
using al::ServiceNodeInterface;
using al::ServiceProviderForFileTransfer;
using transfer_test::TransferEvent;
using transfer_test::TransferEventRecorder;
using zelto::Handle;

const Handle kFileProviderTransfer(0x05000001, 0x00000011);
const Handle kFileProviderOwnA(0x01000001, 0x000A0001);
const Handle kFileProviderOwnB(0x01000002, 0x000B0002);

typedef ServiceProviderForFileTransfer::UserTokenPtr FileProviderToken;

typedef transfer_test::TransferParticipant<ServiceProviderForFileTransfer> FileProviderParticipant;

// The provider as the facade sets it up.
ServiceProviderForFileTransfer* MakeFileProvider(hx::ZeltoHandleManager& handles) {
    ServiceProviderForFileTransfer* provider = new ServiceProviderForFileTransfer(nullptr, Handle(), handles);
    provider->InitEvents();
    provider->mTransferHandle = kFileProviderTransfer;
    return provider;
}

// Mounts a file on p and returns its block.
Handle MountFileOn(ServiceProviderForFileTransfer& p, const std::string& path, const Handle& related = Handle()) {
    Handle block;
    EXPECT_EQ(p.MountFileBlock(path, "", related, block, FileProviderToken()), hx::NoError);
    return block;
}

bool FileProviderNumbered(service_layer::BlockTransferRMI& domain) {
    return block_test::StackEnd::Numbered(domain);
}

// Two participants joined as the facade joins them: each receiving side is
// attached before the other's sending side, so no snapshot finds no sink.
class FileTransferProviderTest : public stack_test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_TRUE(mPair.Connect());
        a.reset(new FileProviderParticipant(kFileProviderOwnA, mPair.mClient, MakeFileProvider));
        b.reset(new FileProviderParticipant(kFileProviderOwnB, mPair.mServer, MakeFileProvider));
        b->Attach(ServiceNodeInterface::RECEIVE);
        a->Attach(ServiceNodeInterface::SEND_AND_RECEIVE);
        b->Attach(ServiceNodeInterface::SEND);
        ASSERT_TRUE(stack_test::Eventually(
            [&] { return FileProviderNumbered(a->provider->mClient) && FileProviderNumbered(b->provider->mClient); }));
    }
    void TearDown() override {
        a.reset();
        b.reset();
        StackTest::TearDown();
    }

    stack_test::FactoryPair mPair;
    std::unique_ptr<FileProviderParticipant> a, b;
    hx_test::TempDir mSource, mTarget;
};

void ExpectFileProviderSingle(const TransferEvent& e, const Handle& block, zelto::EventId event, hx::ErrorID result) {
    EXPECT_EQ(e.signal, "single");
    ASSERT_EQ(e.handles.size(), 1u);
    EXPECT_EQ(e.handles[0], block);
    EXPECT_EQ(e.event, event);
    EXPECT_EQ(e.result, result);
}

void ExpectFileProviderDouble(const TransferEvent& e, const Handle& block, zelto::EventId event) {
    EXPECT_EQ(e.signal, "double");
    EXPECT_EQ(e.handles, (std::vector<Handle>{kFileProviderTransfer, kFileProviderTransfer, block}));
    EXPECT_EQ(e.event, event);
    EXPECT_EQ(e.result, hx::NoError);
    EXPECT_FALSE(e.wait);
}

// The memory form of event 67: the block, none, an empty block.
void ExpectFileProviderEmptyMemory(const TransferEvent& e, const Handle& block, hx::ErrorID result) {
    EXPECT_EQ(e.signal, "memory");
    EXPECT_EQ(e.handles, (std::vector<Handle>{block, Handle()}));
    EXPECT_EQ(e.event, 67u);
    EXPECT_EQ(e.result, result);
    EXPECT_FALSE(e.wait);
    EXPECT_TRUE(e.nullData);
    EXPECT_EQ(e.length, 0);
    EXPECT_EQ(e.text, "");
}

}  // namespace

TEST_F(FileTransferProviderTest, MountDownloadAndUnmountRaiseTheirEventsOnBothSides) {
    const std::string content = ft_test::RandomBytes(300000, 11);
    hx_test::WriteFile(mSource.file("doc.bin"), content);

    // Mounted on B: B hears 72 with the new block, A hears 55 in both forms,
    // on the file-transfer worker thread.
    const Handle block = MountFileOn(*b->provider, mSource.file("doc.bin"));
    EXPECT_FALSE(block.IsNone());
    ASSERT_EQ(b->recorder.Events().size(), 1u);
    ExpectFileProviderSingle(b->recorder.Events()[0], block, 72, hx::NoError);
    ASSERT_TRUE(a->recorder.WaitFor(55, 2));
    std::vector<TransferEvent> got = a->recorder.Events();
    ASSERT_EQ(got.size(), 2u);
    ExpectFileProviderSingle(got[0], block, 55, hx::NoError);
    ExpectFileProviderDouble(got[1], block, 55);
    const unsigned long worker = service_layer::FileTransferClient::GetWorkerThread()->GetThreadId();
    EXPECT_EQ(got[0].thread, worker);
    EXPECT_EQ(got[1].thread, worker);

    // Available blocks: local ones first, the vector's old content replaced.
    const Handle local = MountFileOn(*a->provider, mSource.file("doc.bin"));
    std::vector<Handle> blocks{Handle(1, 2), Handle(3, 4)};
    EXPECT_EQ(a->provider->GetAvailableBlocks(blocks), hx::NoError);
    EXPECT_EQ(blocks, (std::vector<Handle>{local, block}));
    a->recorder.Clear();

    // A downloads it: 67 with 0 in the single and the memory form, and the
    // file equals its source.
    const std::string target = mTarget.file("copy.bin");
    EXPECT_EQ(a->provider->StartBlockDownload(target, block, FileProviderToken()), hx::NoError);
    ASSERT_TRUE(a->recorder.WaitFor(67, 2));
    got = a->recorder.Events();
    ASSERT_EQ(got.size(), 2u);
    ExpectFileProviderSingle(got[0], block, 67, hx::NoError);
    ExpectFileProviderEmptyMemory(got[1], block, hx::NoError);
    EXPECT_TRUE(ft_test::SameFiles(mSource.file("doc.bin"), target));
    a->recorder.Clear();
    b->recorder.Clear();

    // Unmounted on B: B hears 74, A hears 57 in both forms.
    EXPECT_EQ(b->provider->UnmountBlock(block), hx::NoError);
    ASSERT_EQ(b->recorder.Events().size(), 1u);
    ExpectFileProviderSingle(b->recorder.Events()[0], block, 74, hx::NoError);
    ASSERT_TRUE(a->recorder.WaitFor(57, 2));
    got = a->recorder.Events();
    ASSERT_EQ(got.size(), 2u);
    ExpectFileProviderSingle(got[0], block, 57, hx::NoError);
    ExpectFileProviderDouble(got[1], block, 57);
    EXPECT_EQ(a->provider->GetAvailableBlocks(blocks), hx::NoError);
    EXPECT_EQ(blocks, std::vector<Handle>{local});
}

TEST_F(FileTransferProviderTest, ADirectoryDownloadRaisesOnlyTheHandleListEvent) {
    const std::string folder = mSource.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const char* name : {"one", "two", "three"}) hx_test::WriteFile(folder + "/" + name, name);

    Handle directory;
    EXPECT_EQ(b->provider->MountDirectoryBlock(folder, "", Handle(), directory, FileProviderToken()), hx::NoError);
    ASSERT_EQ(b->recorder.Events().size(), 1u);
    ExpectFileProviderSingle(b->recorder.Events()[0], directory, 72, hx::NoError);
    // The directory and its three items, each in both forms.
    ASSERT_TRUE(a->recorder.WaitFor(55, 8));
    std::vector<Handle> offered;
    {
        hx::threading::Lock lock(b->provider->mClient.GetDomainLock());
        for (const auto& upload : b->provider->mClient.mUploads)
            if (upload->mFileInfo->mBlockHandle == directory) offered = upload->mItemHandles;
    }
    ASSERT_EQ(offered.size(), 3u);
    a->recorder.Clear();

    EXPECT_EQ(a->provider->StartBlockDownload(mTarget.file("folder"), directory, FileProviderToken()), hx::NoError);
    ASSERT_TRUE(a->recorder.WaitFor(68));
    // A marker download after it: nothing else came for the directory.
    const Handle marker = MountFileOn(*b->provider, folder + "/one");
    ASSERT_TRUE(a->recorder.WaitFor(55, 2));
    EXPECT_EQ(a->provider->StartBlockDownload(mTarget.file("marker"), marker, FileProviderToken()), hx::NoError);
    ASSERT_TRUE(a->recorder.WaitFor(67, 2));
    const std::vector<TransferEvent> got = a->recorder.Events();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].signal, "list");
    EXPECT_EQ(got[0].handles, (std::vector<Handle>{kFileProviderTransfer, directory}));
    EXPECT_EQ(got[0].list, offered);
    EXPECT_EQ(got[0].event, 68u);
    EXPECT_EQ(got[0].result, hx::NoError);
    EXPECT_FALSE(got[0].wait);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_NE(got[i].handles[0], directory) << i;

    // Its record says directory.
    zelto::BlockInformation info;
    EXPECT_EQ(b->provider->GetBlockInfo(directory, info), hx::NoError);
    EXPECT_EQ(info.mBlockType, 2u);
}

TEST_F(FileTransferProviderTest, BlockInfoOfAMountedFileAndOfUnknownBlocks) {
    // A sparse file of 4 GiB + 5 bytes reports the size's low 32 bits.
    const std::string path = mSource.file("huge.bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (1LL << 32) + 5), 0);
    ::close(fd);
    const Handle related(0x07000009, 0x99);
    const Handle block = MountFileOn(*b->provider, path, related);

    zelto::BlockInformation info;
    info.mBlockText = "kept";
    info.mProgress = 77;
    EXPECT_EQ(b->provider->GetBlockInfo(block, info), hx::NoError);
    EXPECT_EQ(info.mServiceType, 7u);
    EXPECT_EQ(info.mBlockType, 1u);
    EXPECT_EQ(info.mTimeStamp, 0u);
    EXPECT_EQ(info.mSize, 5u);
    EXPECT_EQ(info.mProgress, 0u);
    EXPECT_EQ(info.mName, "huge.bin");
    EXPECT_EQ(info.mFirstHandle, Handle());
    EXPECT_EQ(info.mOwnerHandle, kFileProviderOwnB);
    EXPECT_EQ(info.mBlockHandle, block);
    EXPECT_EQ(info.mRelatedHandle, related);
    EXPECT_EQ(info.mBlockValue2, 0u);
    EXPECT_EQ(info.mBlockText, "kept");

    // The peer's copy tells the same, with the owner B.
    ASSERT_TRUE(a->recorder.WaitFor(55));
    zelto::BlockInformation remote;
    EXPECT_EQ(a->provider->GetBlockInfo(block, remote), hx::NoError);
    EXPECT_EQ(remote.mSize, 5u);
    EXPECT_EQ(remote.mOwnerHandle, kFileProviderOwnB);
    EXPECT_EQ(remote.mName, "huge.bin");

    // An unknown block: 1, the record as it was.
    zelto::BlockInformation untouched;
    untouched.mName = "as it was";
    untouched.mSize = 42;
    EXPECT_EQ(b->provider->GetBlockInfo(Handle(0x07000001, 0x7777), untouched), hx::zelto_InvalidHandle);
    EXPECT_EQ(untouched.mName, "as it was");
    EXPECT_EQ(untouched.mSize, 42u);
    EXPECT_EQ(untouched.mServiceType, 0u);
}

TEST_F(FileTransferProviderTest, OperationsTheProviderDoesNotOfferAndDirectionsThatAttachNothing) {
    ServiceProviderForFileTransfer& p = *b->provider;
    EXPECT_EQ(p.GetChannelId(), 0x17CD);
    EXPECT_EQ(p.mClient.GetChannelId(), 0x17CD);
    EXPECT_EQ(p.GetBlockBasedSpInterface(), &p);
    EXPECT_EQ(p.GetStreamBasedInterface(), nullptr);

    std::string text = "old";
    int number = 5;
    const hx::ErrorID answers[] = {p.SetPropertyAsString("ShowRemoteMouse", "1"), p.GetPropertyAsString("x", text),
                                   p.SetPropertyAsInt("ViewerMode", 1), p.GetPropertyAsInt("", number),
                                   p.ApplyDownloadedBlock(Handle(0x07000001, 1))};
    for (hx::ErrorID answer : answers) EXPECT_EQ(answer, hx::zelto_NotImplemented);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(number, 5);

    Handle out(0x11, 0x22);
    EXPECT_EQ(p.MountClipboardBlock(out), hx::zelto_WrongServiceType);
    EXPECT_EQ(out, Handle(0x11, 0x22));
    for (hx::ErrorID answer : {p.StartSending(), p.StopSending(), p.StartReceiving(), p.StopReceiving()})
        EXPECT_EQ(answer, hx::NoError);
    EXPECT_TRUE(b->recorder.Events().empty());

    // What the client refuses is not reported as done: a file or folder
    // that cannot be offered raises no 72, and a download of a block no
    // peer offers answers an error (no end event would ever come).
    Handle missing;
    EXPECT_EQ(p.MountFileBlock(mSource.file("missing"), "", Handle(), missing, FileProviderToken()),
              hx::hx_CouldNotOpenFile);
    EXPECT_EQ(p.MountDirectoryBlock(mSource.file("missing"), "", Handle(), missing, FileProviderToken()),
              hx::hx_CouldNotOpenDirectory);
    EXPECT_EQ(p.StartBlockDownload(mTarget.file("x"), Handle(0x07000002, 0x55), FileProviderToken()),
              hx::hx_CouldNotReadFile);
    EXPECT_TRUE(b->recorder.Events().empty());
    std::vector<Handle> offered;
    EXPECT_EQ(p.GetAvailableBlocks(offered), hx::NoError);
    EXPECT_TRUE(offered.empty());

    // Directions 0 and 4 attach nothing on a fresh provider's channel.
    stack_test::FactoryPair other;
    ASSERT_TRUE(other.Connect());
    hx::ZeltoHandleManager handles;
    ServiceProviderForFileTransfer fresh(nullptr, Handle(), handles);
    PeerConnection peer(other.mClient);
    sl::SourceConnector* source = other.mClient->GetTopSourceConnector();
    for (int direction : {0, 4}) {
        const auto d = static_cast<ServiceNodeInterface::ServiceDirection>(direction);
        EXPECT_EQ(fresh.AddPeerConnection(peer, d), hx::NoError);
        EXPECT_EQ(source->HasReceivers(0x17CD), 0);
        EXPECT_EQ(fresh.RemovePeerConnection(peer, d), hx::NoError);
    }
    // Nothing offered either way: an empty vector.
    std::vector<Handle> blocks{Handle(1, 1)};
    EXPECT_EQ(fresh.GetAvailableBlocks(blocks), hx::NoError);
    EXPECT_TRUE(blocks.empty());
}

// A provider facing a scripted owner whose answers stall or fail.
TEST(FileTransferProviderDownloadTest, ProgressWhileDownloadingAndFailuresReportFifty) {
    // The owner outlives the pair, which takes it off the stack.
    hx::ZeltoHandleManager ownerHandles;
    ownerHandles.SetOwnHandle(kFileProviderOwnB);
    ft_test::ScriptedOwner owner(ownerHandles);
    stack_test::FactoryPair pair;
    ASSERT_TRUE(pair.Connect());
    FileProviderParticipant a(kFileProviderOwnA, pair.mClient, MakeFileProvider);
    // Goes before the provider: its records belong to the client's domain.
    ft_test::Watcher clientSaw(a.provider->mClient);
    pair.Receive(owner, *pair.mServer);
    a.Attach(ServiceNodeInterface::SEND_AND_RECEIVE);
    pair.Send(owner, *pair.mServer);
    ASSERT_TRUE(stack_test::Eventually([&] { return FileProviderNumbered(owner) && FileProviderNumbered(a.provider->mClient); }));
    hx_test::TempDir target;
    const std::string content = ft_test::RandomBytes(600000, 3);

    // Two segments served, then the owner holds the third: the progress is
    // the bytes received so far. Cancelling ends the download with
    // dl_FileCanceled in the client and 50 towards the facade.
    std::atomic<bool> held{false};
    const ft_test::NetFileInfoPtr stalled = owner.OfferFile("stalled", content, "", [&](ft_test::ScriptedOwner& o,
                                                                                        const Handle& block,
                                                                                        std::int32_t index) {
        if (index < 2) o.Serve(block, index);
        if (index == 2) held = true;
    });
    ASSERT_TRUE(a.recorder.WaitFor(55));
    EXPECT_EQ(a.provider->StartBlockDownload(target.file("stalled"), stalled->mBlockHandle, FileProviderToken()),
              hx::NoError);
    ASSERT_TRUE(stack_test::Eventually([&] { return held.load(); }));
    zelto::BlockInformation info;
    EXPECT_EQ(a.provider->GetBlockInfo(stalled->mBlockHandle, info), hx::NoError);
    EXPECT_EQ(info.mProgress, 262144u);
    EXPECT_EQ(info.mSize, 600000u);
    EXPECT_EQ(info.mOwnerHandle, kFileProviderOwnB);
    a.recorder.Clear();
    EXPECT_EQ(a.provider->CancelBlockDownload(stalled->mBlockHandle), hx::NoError);
    ASSERT_TRUE(a.recorder.WaitFor(67, 2));
    std::vector<TransferEvent> got = a.recorder.Events();
    ASSERT_EQ(got.size(), 2u);
    ExpectFileProviderSingle(got[0], stalled->mBlockHandle, 67, hx::zelto_ObsoleteErrorCode);
    ExpectFileProviderEmptyMemory(got[1], stalled->mBlockHandle, hx::zelto_ObsoleteErrorCode);
    ASSERT_TRUE(clientSaw.WaitFor("file"));
    EXPECT_EQ(clientSaw.Of("file")[0].error, hx::dl_FileCanceled);
    EXPECT_EQ(static_cast<int>(hx::dl_FileCanceled), 0x20196);
    EXPECT_TRUE(stack_test::Eventually([&] { return owner.Cancelled(stalled->mBlockHandle); }));
    EXPECT_FALSE(hx_test::Exists(target.file("stalled")));

    // The owner answers with an error of its own: 50 all the same.
    a.recorder.Clear();
    const ft_test::NetFileInfoPtr failing = owner.OfferFile("failing", content, "", [](ft_test::ScriptedOwner& o,
                                                                                      const Handle& block,
                                                                                      std::int32_t index) {
        o.SendWriteBlock(o.GetHandleManager().GetOwnHandle(), block, hx::hx_CouldNotReadFile, index,
                         hx::mem::MemoryAtomList());
    });
    ASSERT_TRUE(a.recorder.WaitFor(55));
    EXPECT_EQ(a.provider->StartBlockDownload(target.file("failing"), failing->mBlockHandle, FileProviderToken()),
              hx::NoError);
    ASSERT_TRUE(a.recorder.WaitFor(67, 2));
    got = a.recorder.Of(67);
    ASSERT_EQ(got.size(), 2u);
    ExpectFileProviderSingle(got[0], failing->mBlockHandle, 67, hx::zelto_ObsoleteErrorCode);
    ExpectFileProviderEmptyMemory(got[1], failing->mBlockHandle, hx::zelto_ObsoleteErrorCode);
    ASSERT_TRUE(clientSaw.WaitFor("file", 2));
    EXPECT_EQ(clientSaw.Of("file")[1].error, hx::hx_CouldNotReadFile);
}

// B offers and withdraws files without pause while A, whose worker thread
// raises an event for each, is detached and destroyed: no event reaches
// the destroyed provider (clean under AddressSanitizer and
// ThreadSanitizer).
TEST_F(FileTransferProviderTest, DestroyedWhileItsClientEmitsOnTheWorkerThread) {
    hx_test::WriteFile(mSource.file("f"), "bytes");
    std::atomic<bool> running{true};
    std::thread flood([&] {
        while (running) {
            Handle block;
            b->provider->MountFileBlock(mSource.file("f"), "", Handle(), block, FileProviderToken());
            b->provider->UnmountBlock(block);
        }
    });
    ASSERT_TRUE(a->recorder.WaitFor(57, 20));
    a->Leave();
    // The flood goes on after A has gone.
    EXPECT_TRUE(b->recorder.WaitFor(74, b->recorder.Of(74).size() + 20));
    running = false;
    flood.join();
}
