// The facade's block connections without a server: the handles they get,
// the commands they send (journalled, with whether the facade lock was held
// when each went out), the providers' counters and transfer handle, the
// connection and service-type checks of the file, clipboard and XML
// operations, the block-information (65) and block-list (68) events, and
// the block operations the facade does not provide: each answers 2 and
// leaves its out-handle, whatever connection and blocks it is given.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ConferenceServerChannel.h"
#include "TempDir.h"
#include "zelto/StandardInterface.h"

namespace {

// Both facades of these tests rest on this instantiation: the plain one, whose unprovided
// operations are called as they are, and the journalling subclass, which replaces only the two
// command hooks and so keeps the real connection table, factory and providers.
typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> BlockFacade;
using zelto::Handle;

using conference_test::ArgText;  // a handle as the journal writes it

// The facade with its block-connection commands written to a journal.
class BlockJournalFacade : public BlockFacade {
public:
    // The server and the second argument are null. Only the test that waits for events passes true
    // for ownThread: its own thread blocks in WaitFor and runs no message loop meanwhile, so the
    // events have to be delivered on another one.
    explicit BlockJournalFacade(bool ownThread) : BlockFacade(nullptr, nullptr, ownThread) {}

    // Returns a copy made under the lock, so a test can compare it while further commands may
    // still be appended.
    std::vector<std::string> Journal() {
        std::lock_guard<std::mutex> guard(mJournalLock);
        return mJournal;
    }
    // The flag is set by Write and never cleared, so one check at the end of a test covers all
    // commands sent before it.
    bool LockHeldWhileSending() const { return mLockHeld; }
    // Only the lookup's answer counts here; the descriptor it fills is thrown away. False
    // therefore means that the facade no longer, or never, knew the connection.
    bool HasEntry(Handle connection) {
        zelto::TransferConnectionDescriptor d;
        return FindTransfer(connection, d);
    }

    // Overrides the facade's hook without calling the base, so a start ends here as a line such as
    // "start <point> <connection> 1", where the last field is 1 for a sending start and 0
    // otherwise.
    void DoStartTransferConnection(Handle point, Handle connection, bool sending) override {
        Write("start " + ArgText(point) + " " + ArgText(connection) + (sending ? " 1" : " 0"));
    }
    void DoCancelTransferConnection(Handle connection) override { Write("cancel " + ArgText(connection)); }

private:
    // The facade lock is asked about on the thread that sends, during the call itself; asking
    // later would say nothing about the moment of sending. The journal has a lock of its own, so
    // recording does not depend on the facade lock's state.
    void Write(const std::string& line) {
        if (mFacadeLock.heldByCaller()) mLockHeld = true;
        std::lock_guard<std::mutex> guard(mJournalLock);
        mJournal.push_back(line);
    }
    // Guards mJournal alone. mLockHeld is atomic instead, because LockHeldWhileSending reads it
    // without taking this lock.
    std::mutex mJournalLock;
    std::vector<std::string> mJournal;
    std::atomic<bool> mLockHeld{false};
};

// Block points of this participant (before a session: all ones).
const Handle kBlockFilePoint(0x04FFFFFFu, 0x07000005u), kBlockClipPoint(0x04FFFFFFu, 0x05000006u);

// What the 65 and 68 handlers were given, one line each.
struct BlockEventsSeen {
    // Guards lines, which the handlers append to while the test thread waits for them.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
        changed.notify_all();
    }
    // Waits until at least n lines are there, giving the lock up while it sleeps. After 30 seconds
    // it returns what has come so far, so a lost event shows as a failed comparison with the lines
    // printed and not as a hang. More than n lines are returned too if they have already arrived.
    std::vector<std::string> WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return lines.size() >= n; });
        return lines;
    }
};

// The context is the BlockEventsSeen given at registration. An empty name is written as "-" so
// that the line keeps its five fields: a known block gives "65 <block> offer.txt 7 0", an unknown
// one "65 <block> - 0 1".
void BlockInfoSeen(zelto::FlatInterfaceFacade*, Handle block, const zelto::BlockInformation& info, zelto::EventId id,
                   hx::ErrorID error, void* context) {
    static_cast<BlockEventsSeen*>(context)->Add(std::to_string(id) + " " + ArgText(block) + " " +
                                                (info.mName.empty() ? "-" : info.mName) + " " +
                                                std::to_string(info.mSize) + " " +
                                                std::to_string(static_cast<int>(error)));
}

// The list's handles stand between the queried handle and the error, in list order. An empty list
// simply adds none, so such a line would be "68 <handle> 0".
void BlockListSeen(zelto::FlatInterfaceFacade*, Handle handle, const zelto::HandleList& list, zelto::EventId id,
                   hx::ErrorID error, void* context) {
    std::string line = std::to_string(id) + " " + ArgText(handle);
    for (const Handle& h : list) line += " " + ArgText(h);
    static_cast<BlockEventsSeen*>(context)->Add(line + " " + std::to_string(static_cast<int>(error)));
}

// Sixteen operations on three connections make 48 calls. The connections differ in kind (top byte
// 6, top byte 5, and the empty handle), which shows that the answer comes before any check of the
// connection could give another one.
TEST(FacadeBlockServicesTest, TheSixteenOperationsNotProvidedAnswerTwoAndLeaveTheirOutHandles) {
    BlockFacade facade(nullptr, nullptr, false);
    // Calling through the interface type tests what a holder of a FlatInterfaceFacade reference
    // gets, including operations that the concrete class might hide or overload.
    zelto::FlatInterfaceFacade& f = facade;
    const zelto::MemoryBlock data("abc", 3);
    const zelto::BlockInformation info;
    for (const Handle connection : {Handle(0x06000001u, 0), Handle(0x05000001u, 1), Handle()}) {
        const Handle block(0x07000000u, 4), parent(0x07000000u, 1);
        const zelto::HandleList blocks{block, parent};
        // A value no operation would plausibly produce: any write, even a reset to the empty
        // handle, makes the later comparison fail.
        Handle out(0x12345678u, 9);
        // The lambdas capture by reference, so the table is built anew in each round and must be
        // run before the round's connection, blocks and out go away.
        const std::vector<std::pair<std::string, std::function<int()>>> operations = {
            {"CreateDataBlock", [&] { return f.BlockServices_CreateDataBlock(connection, parent, data, info, out); }},
            {"CreateDirectoryBlock", [&] { return f.BlockServices_CreateDirectoryBlock(connection, parent, info, out); }},
            {"CreateLinkBlock", [&] { return f.BlockServices_CreateLinkBlock(connection, parent, block, info, out); }},
            {"DeleteBlock", [&] { return f.BlockServices_DeleteBlock(connection, block); }},
            {"DeleteBlockBatch", [&] { return f.BlockServices_DeleteBlockBatch(connection, blocks, out); }},
            {"QueryBlockBatchInfo", [&] { return f.BlockServices_QueryBlockBatchInfo(connection, blocks, out); }},
            {"QueryBlockBatchData", [&] { return f.BlockServices_QueryBlockBatchData(connection, blocks, out); }},
            {"ChangeDataBlockData", [&] { return f.BlockServices_ChangeDataBlockData(connection, block, data); }},
            {"MoveBlock", [&] { return f.BlockServices_MoveBlock(connection, block, parent); }},
            {"MoveBlockBatch", [&] { return f.BlockServices_MoveBlockBatch(connection, blocks, parent, out); }},
            {"DuplicateBlock", [&] { return f.BlockServices_DuplicateBlock(connection, block, parent, out); }},
            {"DuplicateBlockBatch", [&] { return f.BlockServices_DuplicateBlockBatch(connection, blocks, parent, out); }},
            {"LockBlock", [&] { return f.BlockServices_LockBlock(connection, block); }},
            {"LockBlockBatch", [&] { return f.BlockServices_LockBlockBatch(connection, blocks, out); }},
            {"UnlockBlock", [&] { return f.BlockServices_UnlockBlock(connection, block); }},
            {"UnlockBlockBatch", [&] { return f.BlockServices_UnlockBlockBatch(connection, blocks, out); }},
        };
        for (const auto& operation : operations) {
            // The operation's name is added to the message because all rows share this one line.
            // For rows without an out-handle, such as LockBlock, the check below it holds by
            // itself.
            EXPECT_EQ(operation.second(), hx::zelto_NotImplemented) << operation.first;
            EXPECT_EQ(out, Handle(0x12345678u, 9)) << operation.first << " wrote its out-handle";
        }
    }
}

}  // namespace

TEST(FacadeBlockServicesTest, ConnectionsStartAndEndWithTheirCommandsSentOutsideTheFacadeLock) {
    BlockJournalFacade facade(false);
    // A reference to the factory's own provider, so the counters and the handle read below are the
    // live ones that starts and cancels change.
    al::ServiceProviderForFileTransfer& files = facade.ServiceFactory().FileTransferProvider();

    // Not a service point: refused, the out-handle left, nothing sent.
    Handle out(0x12345678u, 9);
    // The second half is that of kBlockFilePoint, and only the top byte differs, 5 in place of 4.
    // The refusal can therefore come only from the kind of handle and not from its service type.
    EXPECT_EQ(facade.BlockServices_StartConnectionToServicePoint(Handle(0x05FFFFFFu, 0x07000005u), out),
              hx::zelto_InvalidHandle);
    EXPECT_EQ(out, Handle(0x12345678u, 9));
    // A type without a provider: the factory's answer; the handle made names nothing.
    EXPECT_EQ(facade.BlockServices_StartConnectionToServicePoint(Handle(0x04FFFFFFu, 0x0B000007u), out),
              hx::zelto_ServiceTypeUnknown);
    // The out-handle is written although the start fails, unlike in the case above. A caller has
    // to go by the returned value, not by whether its handle changed.
    EXPECT_EQ(out.first, 0x06FFFFFFu);
    EXPECT_FALSE(facade.HasEntry(out));
    // Both refusals come before the command hook, so the server would hear of neither.
    EXPECT_TRUE(facade.Journal().empty());

    // Two starts: kind 6, one apart, each announced as a sending start;
    // the provider carries the latest.
    Handle first, second;
    // The service type is the top byte of the point's second half: 0x07000005 gives 7, which the
    // factory answers with the file provider for both starts.
    ASSERT_EQ(facade.BlockServices_StartConnectionToServicePoint(kBlockFilePoint, first), 0);
    ASSERT_EQ(facade.BlockServices_StartConnectionToServicePoint(kBlockFilePoint, second), 0);
    EXPECT_EQ(first.first, 0x06FFFFFFu);
    EXPECT_EQ(second.first, 0x06FFFFFFu);
    // Compared with the first handle and not with a fixed number, since the refused start above
    // also made a handle and may have used up a number.
    EXPECT_EQ(second.second, first.second + 1);
    EXPECT_TRUE(facade.HasEntry(first) && facade.HasEntry(second));
    EXPECT_EQ(files.mTransferHandle, second);
    // Both connections share one provider, and each start raises both counters by one.
    EXPECT_EQ(files.mTransferCount, 2);
    EXPECT_EQ(files.mReferenceCount, 2);

    // Cancelled twice: 0 then 1, one command. The provider keeps the other
    // connection's handle until that one ends too.
    EXPECT_EQ(facade.BlockServices_CancelConnectionToServicePoint(first), 0);
    // The first cancel removed the entry, so the second finds nothing. It must not touch the
    // counters or send again; the zeros and the journal below would show either.
    EXPECT_EQ(facade.BlockServices_CancelConnectionToServicePoint(first), hx::zelto_InvalidHandle);
    EXPECT_FALSE(facade.HasEntry(first));
    EXPECT_EQ(files.mTransferHandle, second);
    EXPECT_EQ(facade.BlockServices_CancelConnectionToServicePoint(second), 0);
    // The handle is emptied only with the last connection. Emptying it at the first cancel would
    // leave the second connection with a provider that carries no handle.
    EXPECT_TRUE(files.mTransferHandle.IsNone());
    EXPECT_EQ(files.mTransferCount, 0);
    EXPECT_EQ(files.mReferenceCount, 0);
    // The whole journal is compared, which checks the order as well as the number: neither the
    // refused starts nor the repeated cancel may add a line.
    EXPECT_EQ(facade.Journal(),
              (std::vector<std::string>{"start " + ArgText(kBlockFilePoint) + " " + ArgText(first) + " 1",
                                        "start " + ArgText(kBlockFilePoint) + " " + ArgText(second) + " 1",
                                        "cancel " + ArgText(first), "cancel " + ArgText(second)}));
    EXPECT_FALSE(facade.LockHeldWhileSending());

    // A desktop point reached through a block connection gives its one
    // desktop provider back when the connection ends.
    Handle desktop, stream;
    // Type 1, from 0x01000008, is the desktop service. There can be only one such transfer, so a
    // provider not given back would make the stream start below fail.
    ASSERT_EQ(facade.BlockServices_StartConnectionToServicePoint(Handle(0x04FFFFFFu, 0x01000008u), desktop), 0);
    EXPECT_EQ(facade.BlockServices_CancelConnectionToServicePoint(desktop), 0);
    EXPECT_EQ(facade.ServiceFactory().DesktopTransferCount(), 0);
    EXPECT_EQ(facade.StreamServices_StartTransferToServicePoint(Handle(0x04FFFFFFu, 0x01000008u), stream), 0);
    EXPECT_EQ(facade.StreamServices_CancelTransfer(stream), 0);
}

// Covers the end that no caller asked for: the connections are not cancelled one by one, yet the
// table, both counters and the desktop count must come out as if they had been.
TEST(FacadeBlockServicesTest, AClosedServerConnectionEndsBlockConnectionsAndGivesTheirProvidersBack) {
    BlockJournalFacade facade(false);
    al::ServiceProviderForFileTransfer& files = facade.ServiceFactory().FileTransferProvider();
    const Handle desktopPoint(0x04FFFFFFu, 0x01000008u);
    Handle file, desktop, later;
    ASSERT_EQ(facade.BlockServices_StartConnectionToServicePoint(kBlockFilePoint, file), 0);
    ASSERT_EQ(facade.BlockServices_StartConnectionToServicePoint(desktopPoint, desktop), 0);
    EXPECT_EQ(files.mTransferCount, 1);
    EXPECT_EQ(files.mReferenceCount, 1);
    // The block connection takes the same single place a stream transfer would, so the start that
    // follows is refused although it comes through another service.
    EXPECT_EQ(facade.ServiceFactory().DesktopTransferCount(), 1);
    // The one desktop transfer there can be is taken.
    EXPECT_NE(facade.StreamServices_StartTransferToServicePoint(desktopPoint, later), 0);

    // With no server to report the close, the test calls the handler itself.
    facade.OnClose(hx::sl_ConnectionClosed, nullptr);
    EXPECT_FALSE(facade.HasEntry(file));
    EXPECT_FALSE(facade.HasEntry(desktop));
    // A counter left above zero would keep the provider tied to connections that are gone, and for
    // the desktop provider would block later transfers.
    EXPECT_EQ(files.mTransferCount, 0);
    EXPECT_EQ(files.mReferenceCount, 0);
    EXPECT_TRUE(files.mTransferHandle.IsNone());
    EXPECT_EQ(facade.ServiceFactory().DesktopTransferCount(), 0);
    // The desktop provider was given back: a later desktop transfer starts.
    EXPECT_EQ(facade.StreamServices_StartTransferToServicePoint(desktopPoint, later), 0);
    EXPECT_EQ(facade.StreamServices_CancelTransfer(later), 0);
}

TEST(FacadeBlockServicesTest, OperationsRefuseConnectionsOfAnotherServiceAndEmptyPaths) {
    BlockJournalFacade facade(false);
    // Asserted first because the clipboard connection below needs this provider; it is handed out
    // as a pointer that may be null.
    ASSERT_NE(facade.ServiceFactory().ClipboardProvider(), nullptr);
    hx_test::TempDir dir;
    // The file really exists, so the rows that name it are refused for their connection and not
    // because the file cannot be found.
    hx_test::WriteFile(dir.file("offer.txt"), "offered");
    Handle file, clip;
    ASSERT_EQ(facade.BlockServices_StartConnectionToServicePoint(kBlockFilePoint, file), 0);
    ASSERT_EQ(facade.BlockServices_StartConnectionToServicePoint(kBlockClipPoint, clip), 0);
    // The unknown handle has the right kind, 6, but a number that no start here returned, so only
    // the lookup can refuse it.
    const Handle unknown(0x06FFFFFFu, 0xFFFFu), block(0x07000002u, 3);
    const hx::smart_ptr::Ptr<hx::UserToken> token;
    Handle out(0x12345678u, 9);
    // The rows without a path use a proper file connection, which leaves the empty path as the one
    // reason to refuse. The others pair an operation with a connection of another service or with
    // the unknown one.
    const std::vector<std::pair<std::string, std::function<int()>>> refused = {
        {"file without a path", [&] { return facade.FileServices_MountLocalFile(file, "", Handle(), out, token); }},
        {"file on clipboard", [&] { return facade.FileServices_MountLocalFile(clip, dir.file("offer.txt"), Handle(), out, token); }},
        {"file on unknown", [&] { return facade.FileServices_MountLocalFile(unknown, dir.file("offer.txt"), Handle(), out, token); }},
        {"folder without a path", [&] { return facade.FileServices_MountLocalDirectory(file, "", Handle(), out, token); }},
        {"folder on clipboard", [&] { return facade.FileServices_MountLocalDirectory(clip, dir.path(), Handle(), out, token); }},
        {"clipboard on file", [&] { return facade.ClipboardService_MountLocalClipboard(file, Handle(), out); }},
        {"download on clipboard", [&] { return facade.FileServices_DownloadBlockToLocalFile(clip, block, dir.file("x"), token); }},
        {"apply on file", [&] { return facade.ClipboardService_ApplyClipboardData(file, block); }},
        {"unmount on unknown", [&] { return facade.BlockServices_UnmountBlock(unknown, block); }},
        {"info on unknown", [&] { return facade.BlockServices_QueryBlockInfo(unknown, block); }},
        {"list on unknown", [&] { return facade.BlockServices_QueryBlockData(unknown, Handle()); }},
        {"xml on file", [&] { return facade.XmlBasedServices_SendXmlString(file, "<a/>"); }},
        {"xml on unknown", [&] { return facade.XmlBasedServices_SendXmlString(unknown, "<a/>"); }},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(row.second(), hx::zelto_InvalidHandle) << row.first;
        // Checked after each row, so the first operation that writes the shared out-handle is the
        // first one named.
        EXPECT_EQ(out, Handle(0x12345678u, 9)) << row.first;
    }
    // The same operations on their own kind of connection reach the provider.
    Handle mounted;
    EXPECT_EQ(facade.FileServices_MountLocalFile(file, dir.file("offer.txt"), Handle(), mounted, token), 0);
    // The kind is the top byte of the first half, 7 for a block: 0x07000002 >> 24 is 7.
    EXPECT_EQ(mounted.first >> 24, 7u);
    EXPECT_EQ(facade.BlockServices_UnmountBlock(clip, mounted), 0) << "unmounting takes any block connection";
    // The block was never mounted, so the download still fails, but with the provider's error in
    // place of zelto_InvalidHandle. That difference shows that the connection check let the call
    // through.
    EXPECT_EQ(facade.FileServices_DownloadBlockToLocalFile(file, block, dir.file("x"), token), hx::hx_CouldNotReadFile);
    EXPECT_EQ(facade.BlockServices_CancelConnectionToServicePoint(file), 0);
    EXPECT_EQ(facade.BlockServices_CancelConnectionToServicePoint(clip), 0);
    EXPECT_FALSE(facade.LockHeldWhileSending());
}

TEST(FacadeBlockServicesTest, BlockInformationAndBlockListsReachOnlyRegisteredHandlers) {
    // Runs with its own thread, so that queued events reach the handlers while this thread waits.
    BlockJournalFacade facade(true);
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("offer.txt"), "offered");
    Handle file, block;
    ASSERT_EQ(facade.BlockServices_StartConnectionToServicePoint(kBlockFilePoint, file), 0);
    ASSERT_EQ(facade.FileServices_MountLocalFile(file, dir.file("offer.txt"), Handle(), block,
                                                 hx::smart_ptr::Ptr<hx::UserToken>()),
              0);
    // Without handlers: the provider's answers, and nothing is queued.
    const Handle none, missing(0x07FFFFFFu, 0xFFFFu);
    // These answers match those given later with handlers registered, so a caller cannot tell from
    // them whether an event will follow.
    EXPECT_EQ(facade.BlockServices_QueryBlockInfo(file, block), 0);
    EXPECT_EQ(facade.BlockServices_QueryBlockInfo(file, missing), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.BlockServices_QueryBlockData(file, none), 0);

    BlockEventsSeen seen;
    ASSERT_EQ(facade.BlockServices_RegisterBlockInfoEventHandler(65, &BlockInfoSeen, &seen), 0);
    ASSERT_EQ(facade.RegisterHandleListEventHandler(68, &BlockListSeen, &seen), 0);
    EXPECT_EQ(facade.BlockServices_QueryBlockInfo(file, block), 0);
    // A missing block is reported twice: by the returned value and by an event that carries the
    // same error, 1, with an empty name and size 0.
    EXPECT_EQ(facade.BlockServices_QueryBlockInfo(file, missing), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.BlockServices_QueryBlockData(file, none), 0);
    // A block's own data starts no file download (there is no target): 1, no event.
    EXPECT_EQ(facade.BlockServices_QueryBlockData(file, block), hx::zelto_InvalidHandle);
    // This last query serves as a marker. Had the refused data query before it queued an event,
    // that event would take the fourth place and the comparison would fail.
    EXPECT_EQ(facade.BlockServices_QueryBlockInfo(file, block), 0);
    // The 7 is the length of "offered". The list for the empty handle holds the one mounted block,
    // and nothing from the queries made before registration appears.
    EXPECT_EQ(seen.WaitFor(4), (std::vector<std::string>{"65 " + ArgText(block) + " offer.txt 7 0",
                                                         "65 " + ArgText(missing) + " - 0 1",
                                                         "68 " + ArgText(none) + " " + ArgText(block) + " 0",
                                                         "65 " + ArgText(block) + " offer.txt 7 0"}));
    EXPECT_EQ(facade.BlockServices_CancelConnectionToServicePoint(file), 0);
}
