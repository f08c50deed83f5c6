// The clipboard provider over its real client and the Linux clipboard
// control, on the test's Xvfb: the mount answers and events, the change
// event, the block records and the operations it does not offer; two
// providers joined by a loopback pair of the stack factories; and a peer
// on a second X server (clip_peer), whose clipboard receives what this
// provider mounts and whose snapshot this provider downloads and applies.
// Texts are written and read with xclip.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include "../../serialization/stack/FactoryLoopback.h"
#include "../../serialization/network/PeerProcess.h"
#include "../../service_layer/transfer/BlockLoopback.h"
#include "../TransferEventRecorder.h"
#include "Command.h"
#include "PeerConnection.h"
#include "ServiceProviderForClipboard.h"
#include "TempDir.h"
#include "XServer.h"
#include "linux/ClipboardControl_linux.h"

namespace {

using al::PeerConnection;
using al::ServiceNodeInterface;
using al::ServiceProviderForClipboard;
using transfer_test::TransferEvent;
using transfer_test::TransferEventRecorder;
using zelto::Handle;

const Handle kClipTransfer(0x05000001, 0x31);
const Handle kClipOwnA(0x01000001, 0x000A0001), kClipOwnB(0x01000002, 0x000B0002);

bool ClipProviderEventually(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string ClipSelection(const std::string& display) {
    return hx_test::RunCommand("DISPLAY=" + display + " xclip -selection clipboard -o 2>/dev/null");
}

// Makes xclip own display's clipboard with text (xclip stays behind as
// the owner, its output elsewhere).
void ClipCopy(const std::string& display, const std::string& text, const hx_test::TempDir& dir) {
    hx_test::WriteFile(dir.file("copy"), text);
    hx_test::RunCommand("DISPLAY=" + display + " xclip -selection clipboard -i " + dir.file("copy") +
                        " >/dev/null 2>&1");
}

typedef transfer_test::TransferParticipant<ServiceProviderForClipboard> ClipParticipant;

// The provider as the facade sets it up.
ServiceProviderForClipboard* MakeClipProvider(hx::ZeltoHandleManager& handles) {
    ServiceProviderForClipboard* provider = new ServiceProviderForClipboard(nullptr, handles, Handle());
    provider->InitEvents();
    provider->mTransferHandle = kClipTransfer;
    return provider;
}

// The text p's control last saw in the local clipboard.
std::string ClipLocalText(ClipParticipant& p) {
    hx::mem::MemoryAtomList content;
    p.provider->mClient.mPlatformControl->GetCurrentClipboard(content);
    return block_test::Bytes(content);
}

void ExpectClipSingle(const TransferEvent& e, const Handle& block, zelto::EventId event, hx::ErrorID result) {
    EXPECT_EQ(e.signal, "single");
    EXPECT_EQ(e.handles, std::vector<Handle>{block});
    EXPECT_EQ(e.event, event);
    EXPECT_EQ(e.result, result);
}

void ExpectClipDouble(const TransferEvent& e, const Handle& block, zelto::EventId event) {
    EXPECT_EQ(e.signal, "double");
    EXPECT_EQ(e.handles, (std::vector<Handle>{kClipTransfer, kClipTransfer, block}));
    EXPECT_EQ(e.event, event);
    EXPECT_EQ(e.result, hx::NoError);
    EXPECT_FALSE(e.wait);
}

}  // namespace

TEST(ClipboardProviderTest, MountAnswersChangeEventAndRecords) {
    const std::string display = hx_test::UseXServer();
    hx_test::TempDir dir;
    stack_test::FactoryPair pair;
    ASSERT_TRUE(pair.Connect());
    ClipParticipant a(kClipOwnA, pair.mClient, MakeClipProvider);
    ServiceProviderForClipboard& p = *a.provider;
    EXPECT_EQ(p.GetChannelId(), 0x214A);
    EXPECT_EQ(p.GetBlockBasedSpInterface(), &p);

    // Nothing to take: 71, none written, no event.
    Handle block(0x11, 0x22);
    EXPECT_EQ(p.MountClipboardBlock(block), hx::zelto_ClipboardAccessFailed);
    EXPECT_EQ(block, Handle());
    EXPECT_EQ(a.recorder.Count(), 0u);

    // A change of the clipboard raises 83 with none.
    ClipCopy(display, "hello clipboard", dir);
    ASSERT_TRUE(a.recorder.WaitFor(83));
    ExpectClipSingle(a.recorder.Events()[0], Handle(), 83, hx::NoError);
    ASSERT_TRUE(ClipProviderEventually([&] { return ClipLocalText(a) == "hello clipboard"; }));
    a.recorder.Clear();

    // Mounting it: 0 and 72 with the new block.
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(p.MountClipboardBlock(block), hx::NoError);
    EXPECT_FALSE(block.IsNone());
    ASSERT_EQ(a.recorder.Events().size(), 1u);
    ExpectClipSingle(a.recorder.Events()[0], block, 72, hx::NoError);

    // Its record; the fields the provider does not fill keep their values.
    zelto::BlockInformation info;
    info.mBlockType = 9;
    info.mFirstHandle = Handle(1, 1);
    info.mRelatedHandle = Handle(2, 2);
    info.mBlockValue2 = 3;
    info.mBlockText = "kept";
    info.mProgress = 44;
    EXPECT_EQ(p.GetBlockInfo(block, info), hx::NoError);
    EXPECT_EQ(info.mServiceType, 5u);
    EXPECT_EQ(info.mName, "Clipboard-Content");
    EXPECT_EQ(info.mName.size(), 17u);
    EXPECT_EQ(info.mSize, 15u);
    EXPECT_EQ(info.mProgress, 0u);
    EXPECT_GE(info.mTimeStamp, static_cast<std::uint32_t>(before) - 1);
    EXPECT_LE(info.mTimeStamp, static_cast<std::uint32_t>(std::time(nullptr)));
    EXPECT_EQ(info.mOwnerHandle, kClipOwnA);
    EXPECT_EQ(info.mBlockHandle, block);
    EXPECT_EQ(info.mBlockType, 9u);
    EXPECT_EQ(info.mFirstHandle, Handle(1, 1));
    EXPECT_EQ(info.mRelatedHandle, Handle(2, 2));
    EXPECT_EQ(info.mBlockValue2, 3u);
    EXPECT_EQ(info.mBlockText, "kept");

    zelto::BlockInformation untouched;
    untouched.mName = "as it was";
    EXPECT_EQ(p.GetBlockInfo(Handle(0x07000001, 0x999), untouched), hx::zelto_InvalidHandle);
    EXPECT_EQ(untouched.mName, "as it was");
    EXPECT_EQ(untouched.mServiceType, 0u);

    std::vector<Handle> blocks{Handle(5, 5)};
    EXPECT_EQ(p.GetAvailableBlocks(blocks), hx::NoError);
    EXPECT_EQ(blocks, std::vector<Handle>{block});

    // Files and directories are another service's: 59, nothing raised.
    Handle out(0x33, 0x44);
    a.recorder.Clear();
    EXPECT_EQ(p.MountFileBlock(dir.file("copy"), "", Handle(), out, ServiceProviderForClipboard::UserTokenPtr()),
              hx::zelto_WrongServiceType);
    EXPECT_EQ(p.MountDirectoryBlock(dir.path(), "", Handle(), out, ServiceProviderForClipboard::UserTokenPtr()),
              hx::zelto_WrongServiceType);
    EXPECT_EQ(out, Handle(0x33, 0x44));
    std::string text = "old";
    int number = 5;
    for (hx::ErrorID answer : {p.SetPropertyAsString("a", "b"), p.GetPropertyAsString("a", text),
                               p.SetPropertyAsInt("a", 1), p.GetPropertyAsInt("a", number)})
        EXPECT_EQ(answer, hx::zelto_NotImplemented);
    for (hx::ErrorID answer : {p.StartSending(), p.StopSending(), p.StartReceiving(), p.StopReceiving()})
        EXPECT_EQ(answer, hx::NoError);

    // Directions 0 and 4 attach nothing.
    sl::SourceConnector* source = pair.mClient->GetTopSourceConnector();
    for (int direction : {0, 4}) {
        const auto d = static_cast<ServiceNodeInterface::ServiceDirection>(direction);
        EXPECT_EQ(p.AddPeerConnection(*a.peer, d), hx::NoError);
        EXPECT_EQ(source->HasReceivers(0x214A), 0);
        EXPECT_EQ(p.RemovePeerConnection(*a.peer, d), hx::NoError);
    }
    EXPECT_EQ(a.recorder.Count(), 0u);

    // Unmounting: 74, and nothing offered any more.
    EXPECT_EQ(p.UnmountBlock(block), hx::NoError);
    ASSERT_EQ(a.recorder.Events().size(), 1u);
    ExpectClipSingle(a.recorder.Events()[0], block, 74, hx::NoError);
    EXPECT_EQ(p.GetAvailableBlocks(blocks), hx::NoError);
    EXPECT_TRUE(blocks.empty());
}

// The facade makes the provider, and with it the control that starts
// looking at the clipboard, before it connects the provider's events. A
// text the clipboard held from the start raises 83 once when the provider
// connects, to whoever listens to the provider by then, and later looks
// finding the same text do not raise it again.
TEST(ClipboardProviderTest, ATextHeldBeforeTheProviderListensRaisesTheChangeOnceWhenItDoes) {
    const std::string display = hx_test::UseXServer();
    hx_test::TempDir dir;
    ClipCopy(display, "held from the start", dir);
    ASSERT_TRUE(ClipProviderEventually([&] { return ClipSelection(display) == "held from the start"; }));
    hx::ZeltoHandleManager handles;
    ServiceProviderForClipboard provider(nullptr, handles, Handle());
    TransferEventRecorder recorder(provider);
    auto& control = static_cast<service_layer::ClipboardControl_linux&>(*provider.mClient.mPlatformControl);
    auto held = [&] {
        hx::mem::MemoryAtomList content;
        control.GetCurrentClipboard(content);
        return block_test::Bytes(content);
    };
    ASSERT_TRUE(ClipProviderEventually([&] { return held() == "held from the start"; }));
    EXPECT_EQ(recorder.Count(), 0u);

    provider.InitEvents();
    ASSERT_EQ(recorder.Of(83).size(), 1u) << "raised as the provider connects";
    ExpectClipSingle(recorder.Of(83)[0], Handle(), 83, hx::NoError);
    const unsigned polls = control.GetPolls() + 2, answers = control.GetTextAnswers() + 2;
    ASSERT_TRUE(ClipProviderEventually(
        [&] { return control.GetPolls() >= polls && control.GetTextAnswers() >= answers; }));
    EXPECT_EQ(recorder.Of(83).size(), 1u);

    // What the change is for: the text is offered when mounted.
    Handle block;
    EXPECT_EQ(provider.MountClipboardBlock(block), hx::NoError);
    zelto::BlockInformation info;
    EXPECT_EQ(provider.GetBlockInfo(block, info), hx::NoError);
    EXPECT_EQ(info.mSize, 19u);
}

// Two providers on one desktop over the factories' loopback pair: B learns
// A's snapshot, downloads it with an empty path and applies it over a
// newer text of the shared clipboard.
TEST(ClipboardProviderTest, TwoProvidersShareASnapshot) {
    const std::string display = hx_test::UseXServer();
    hx_test::TempDir dir;
    stack_test::FactoryPair pair;
    ASSERT_TRUE(pair.Connect());
    ClipParticipant a(kClipOwnA, pair.mClient, MakeClipProvider), b(kClipOwnB, pair.mServer, MakeClipProvider);
    b.Attach(ServiceNodeInterface::RECEIVE);
    a.Attach(ServiceNodeInterface::SEND_AND_RECEIVE);
    b.Attach(ServiceNodeInterface::SEND);
    ASSERT_TRUE(ClipProviderEventually([&] {
        return block_test::StackEnd::Numbered(a.provider->mClient) && block_test::StackEnd::Numbered(b.provider->mClient);
    }));

    ClipCopy(display, "snapshot of A", dir);
    ASSERT_TRUE(ClipProviderEventually([&] { return ClipLocalText(a) == "snapshot of A"; }));
    Handle block;
    ASSERT_EQ(a.provider->MountClipboardBlock(block), hx::NoError);
    ASSERT_TRUE(b.recorder.WaitFor(55, 2));
    std::vector<TransferEvent> got = b.recorder.Of(55);
    ExpectClipSingle(got[0], block, 55, hx::NoError);
    ExpectClipDouble(got[1], block, 55);
    // On the thread that delivers the channel, not this one.
    EXPECT_NE(got[0].thread, hx::threading::GetCurrentThreadId());

    // A newer text, then B's download (empty path) and apply.
    ClipCopy(display, "newer text", dir);
    ASSERT_TRUE(ClipProviderEventually([&] { return ClipLocalText(b) == "newer text"; }));
    // Applying before the download, or downloading what nobody offers, is
    // refused with the client's code.
    EXPECT_NE(b.provider->ApplyDownloadedBlock(block), hx::NoError);
    EXPECT_NE(b.provider->StartBlockDownload("", Handle(0x07000001, 0x999), ServiceProviderForClipboard::UserTokenPtr()),
              hx::NoError);
    EXPECT_EQ(b.provider->StartBlockDownload("", block, ServiceProviderForClipboard::UserTokenPtr()), hx::NoError);
    ASSERT_TRUE(b.recorder.WaitFor(67, 2));
    got = b.recorder.Of(67);
    ExpectClipSingle(got[0], block, 67, hx::NoError);
    EXPECT_EQ(got[1].signal, "memory");
    EXPECT_EQ(got[1].handles, (std::vector<Handle>{block, Handle()}));
    EXPECT_EQ(got[1].result, hx::NoError);
    EXPECT_TRUE(got[1].nullData);
    EXPECT_EQ(got[1].length, 0);
    EXPECT_EQ(got[1].text, "");
    EXPECT_FALSE(got[1].wait);

    // B's record of A's snapshot: the same name and type, A as owner, the
    // content received in full.
    zelto::BlockInformation info;
    EXPECT_EQ(b.provider->GetBlockInfo(block, info), hx::NoError);
    EXPECT_EQ(info.mName, "Clipboard-Content");
    EXPECT_EQ(info.mServiceType, 5u);
    EXPECT_EQ(info.mOwnerHandle, kClipOwnA);
    EXPECT_EQ(info.mSize, 13u);
    EXPECT_EQ(info.mProgress, 13u);

    EXPECT_EQ(b.provider->ApplyDownloadedBlock(block), hx::NoError);
    EXPECT_TRUE(ClipProviderEventually([&] { return ClipSelection(display) == "snapshot of A"; }));

    // A withdraws it: B hears 57 in both forms.
    EXPECT_EQ(a.provider->UnmountBlock(block), hx::NoError);
    ASSERT_TRUE(b.recorder.WaitFor(57, 2));
    got = b.recorder.Of(57);
    ExpectClipSingle(got[0], block, 57, hx::NoError);
    ExpectClipDouble(got[1], block, 57);
    EXPECT_EQ(b.provider->CancelBlockDownload(block), hx::NoError);
}

std::string ClipHex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += std::string{d[c >> 4], d[c & 15]};
    return out;
}

// A's provider on the test's display, the peer on a second X server.
TEST(ClipboardProviderTest, TextCrossesToAPeerOnAnotherDesktopAndBack) {
    const std::string displayA = hx_test::UseXServer();
    hx_test::XvfbProcess serverB;
    hx_test::TempDir dir;
    block_test::StackEnd end;
    ClipParticipant a(kClipOwnA, end.mStack, MakeClipProvider);
    // The peer's snapshot finds A receiving; A sends once connected.
    a.Attach(ServiceNodeInterface::RECEIVE);
    const unsigned int port = end.Listen();
    ASSERT_NE(port, 0u);
    stack_test::PeerProcess b({HX_CLIP_PEER, std::to_string(port), serverB.display()});
    ASSERT_TRUE(end.Accept());
    a.Attach(ServiceNodeInterface::SEND);
    ASSERT_NE(b.WaitLine("peer: ready", 60000), "");
    ASSERT_TRUE(ClipProviderEventually([&] { return block_test::StackEnd::Numbered(a.provider->mClient); }));

    // A mounts its text; the peer fetches and uses it on its desktop.
    ClipCopy(displayA, "from A's desktop", dir);
    ASSERT_TRUE(ClipProviderEventually([&] { return ClipLocalText(a) == "from A's desktop"; }));
    Handle mounted;
    ASSERT_EQ(a.provider->MountClipboardBlock(mounted), hx::NoError);
    b.Send("fetch\n");
    EXPECT_EQ(b.WaitLine("peer: used", 60000), "peer: used 0");
    EXPECT_TRUE(ClipProviderEventually([&] { return ClipSelection(serverB.display()) == "from A's desktop"; }));

    // The peer offers its own; A learns it by 55, downloads it and applies
    // it to its desktop.
    const std::string fromB = "from B's desktop \xe2\x82\xac";
    ClipCopy(serverB.display(), fromB, dir);
    a.recorder.Clear();
    b.Send("offer " + ClipHex(fromB) + "\n");
    ASSERT_EQ(b.WaitLine("offered", 60000), "peer: offered");
    ASSERT_TRUE(a.recorder.WaitFor(55, 2));
    const Handle block = a.recorder.Of(55)[0].handles[0];
    ExpectClipDouble(a.recorder.Of(55)[1], block, 55);
    EXPECT_EQ(a.provider->StartBlockDownload("", block, ServiceProviderForClipboard::UserTokenPtr()), hx::NoError);
    ASSERT_TRUE(a.recorder.WaitFor(67, 2));
    ExpectClipSingle(a.recorder.Of(67)[0], block, 67, hx::NoError);
    zelto::BlockInformation info;
    EXPECT_EQ(a.provider->GetBlockInfo(block, info), hx::NoError);
    EXPECT_EQ(info.mName, "Clipboard-Content");
    EXPECT_EQ(info.mOwnerHandle, kClipOwnB);
    EXPECT_EQ(a.provider->ApplyDownloadedBlock(block), hx::NoError);
    EXPECT_TRUE(ClipProviderEventually([&] { return ClipSelection(displayA) == fromB; }));
    b.Send("quit\n");
}

// Two providers on one desktop while the clipboard changes and snapshots
// pass: A, raising events on the GTK thread (83) and the stack's (55, 57),
// is detached and destroyed meanwhile (clean under AddressSanitizer and
// ThreadSanitizer).
TEST(ClipboardProviderTest, DestroyedWhileItsClientAndControlEmit) {
    const std::string display = hx_test::UseXServer();
    hx_test::TempDir dir;
    stack_test::FactoryPair pair;
    ASSERT_TRUE(pair.Connect());
    std::unique_ptr<ClipParticipant> a(new ClipParticipant(kClipOwnA, pair.mClient, MakeClipProvider));
    ClipParticipant b(kClipOwnB, pair.mServer, MakeClipProvider);
    a->Attach(ServiceNodeInterface::RECEIVE);
    b.Attach(ServiceNodeInterface::SEND_AND_RECEIVE);
    a->Attach(ServiceNodeInterface::SEND);
    ASSERT_TRUE(ClipProviderEventually([&] {
        return block_test::StackEnd::Numbered(a->provider->mClient) &&
               block_test::StackEnd::Numbered(b.provider->mClient);
    }));
    ClipCopy(display, "offered again and again", dir);
    ASSERT_TRUE(ClipProviderEventually([&] { return ClipLocalText(b) == "offered again and again"; }));

    std::atomic<bool> running{true};
    std::thread flood([&] {
        while (running) {
            Handle block;
            if (b.provider->MountClipboardBlock(block) == hx::NoError) b.provider->UnmountBlock(block);
        }
    });
    ASSERT_TRUE(a->recorder.WaitFor(57, 20));
    // A clipboard change on its way to A's control as A goes.
    ClipCopy(display, "changed while going", dir);
    a.reset();
    EXPECT_TRUE(b.recorder.WaitFor(83));
    EXPECT_TRUE(b.recorder.WaitFor(74, b.recorder.Of(74).size() + 20));
    running = false;
    flood.join();
}
