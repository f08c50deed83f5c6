// Clipboard sharing between two desktops: participant A is this process,
// on the test's Xvfb with its GTK thread; participant B is clip_peer on a
// second Xvfb, joined to A over loopback stacks of the checksum chain. Text
// copied on one desktop with xclip is offered, downloaded and put into the
// other desktop's clipboard, where xclip reads it back, in both directions;
// an inserted text never comes back as a local change.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "BlockLoopback.h"
#include "ClipboardFixtures.h"
#include "transfer/ClipboardClient.h"
#include "Command.h"
#include "GtkThread.h"
#include "TempDir.h"
#include "XServer.h"
#include "linux/ClipboardControl_linux.h"

// GTK 2 keeps a byte of the last piece of every large selection it reads
// in parts (gdk_selection_property_get under its INCR transfer); the 1 MiB
// texts here make it do so. The library's leak, not ours: suppressed for
// the clipboard tests, whose allocations are unwound in full (the fast
// unwinder stops inside GLib) so that the suppression can see the caller.
extern "C" const char* __lsan_default_suppressions() { return "leak:gdk_selection_property_get\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// This program's clipboard suites start the GTK thread, and the clipboard
// stays with this process's GTK after a case; the thread ends before exit.
const ::testing::Environment* const kGtkEnd = ::testing::AddGlobalTestEnvironment(new hx_test::GtkThreadEnd);

using service_layer::ClipboardClient;
using service_layer::ClipboardControl_linux;

bool ClipboardSharingEventually(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string OnDisplay(const std::string& display, const std::string& command) {
    return hx_test::RunCommand("DISPLAY=" + display + " " + command);
}
std::string Selection(const std::string& display) {
    return OnDisplay(display, "xclip -selection clipboard -o 2>/dev/null");
}
// Makes xclip own display's clipboard with text. xclip stays behind as the
// owner; its output goes elsewhere. The participant's own control tells
// when the text is there (a second xclip reading a large text while the
// control's poll reads it too can stall the owner).
void Copy(const std::string& display, const std::string& text, const std::string& dir) {
    hx_test::WriteFile(dir + "/copy", text);
    OnDisplay(display, "xclip -selection clipboard -i " + dir + "/copy >/dev/null 2>&1");
}

std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += std::string{d[c >> 4], d[c & 15]};
    return out;
}

// clip_peer with its standard input and output on pipes.
class PeerProcess {
public:
    PeerProcess(unsigned int port, const std::string& display) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const std::string program = HX_CLIP_PEER, portText = std::to_string(port);
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(program.c_str(), program.c_str(), portText.c_str(), display.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        mIn = in[1];
        mOut = out[0];
    }
    ~PeerProcess() {
        Say("quit");
        if (mIn >= 0) ::close(mIn);
        if (mOut >= 0) ::close(mOut);
        if (mPid > 0) ::waitpid(mPid, nullptr, 0);
    }
    void Say(const std::string& line) {
        const std::string text = line + "\n";
        if (mIn >= 0 && ::write(mIn, text.data(), text.size()) < 0) return;
    }
    // The next answer of the peer, without its "peer: ".
    std::string Line() {
        for (;;) {
            std::string text;
            char c;
            bool got = false;
            while (::read(mOut, &c, 1) == 1) {
                got = true;
                if (c == '\n') break;
                text += c;
            }
            if (!got) return std::string();
            if (text.compare(0, 6, "peer: ") == 0) return text.substr(6);
        }
    }
    std::string Ask(const std::string& line) {
        Say(line);
        return Line();
    }

private:
    pid_t mPid = -1;
    int mIn = -1, mOut = -1;
};

TEST(ClipboardSharingTest, TextCrossesBetweenTwoDesktopsBothWays) {
    const std::string displayA = hx_test::UseXServer();
    hx_test::XvfbProcess serverB;
    const std::string displayB = serverB.display();
    hx_test::TempDir dir;
    Copy(displayA, "initial A", dir.path());

    hx::ZeltoHandleManager handles;
    handles.SetOwnHandle(zelto::Handle(0x01000001, 0x000A0001));
    ClipboardClient a(handles);
    ClipboardControl_linux& controlA = dynamic_cast<ClipboardControl_linux&>(*a.mPlatformControl);
    clip_test::Signals signals(a);
    std::atomic<int> changesA{0};
    struct Counter : hx::delegate::comfort::CallBack {
        ~Counter() { disconnect_all(); }
        void Changed() { ++*count; }
        std::atomic<int>* count;
    } counter;
    counter.count = &changesA;
    controlA.GetClipboardChangeEvent().connect(&counter, &Counter::Changed);

    // B connects to A's stack end.
    std::unique_ptr<PeerProcess> b;
    block_test::StackEnd end;
    end.Receive(a);
    const unsigned int port = end.Listen();
    ASSERT_NE(port, 0u);
    b.reset(new PeerProcess(port, displayB));
    ASSERT_TRUE(end.Accept());
    end.Join(a);
    ASSERT_EQ(b->Line(), "ready");
    ASSERT_TRUE(ClipboardSharingEventually([&] { return block_test::StackEnd::Numbered(a); }));

    // A's text on B's desktop, plain, large and beyond ASCII.
    const std::string texts[] = {"text from A", std::string(1 << 20, 'm') + "end", "A: a\xc3\xa9\xe2\x82\xac \xe6\x97\xa5"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        Copy(displayA, text, dir.path());
        ASSERT_TRUE(ClipboardSharingEventually([&] {
            hx::mem::MemoryAtomList content;
            controlA.GetCurrentClipboard(content);
            return block_test::Bytes(content) == text;
        }));
        const std::string before = b->Ask("settle");
        ASSERT_FALSE(a.CacheAndLinkCurrentClipboard().IsNone());
        EXPECT_EQ(b->Ask("fetch"), "used 0");
        // A failure says what the last read brought and how long it took.
        std::string last;
        double lastMs = 0;
        EXPECT_TRUE(ClipboardSharingEventually([&] {
            const auto start = std::chrono::steady_clock::now();
            last = Selection(displayB);
            lastMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            return last == text;
        })) << "the last read of B's clipboard brought " << last.size() << " bytes (\"" << last.substr(0, 20)
            << "\") in " << lastMs << " ms";
        // B's own poll does not take the inserted text for a change.
        EXPECT_EQ(b->Ask("settle"), before);
    }

    // B's text on A's desktop.
    const std::string fromB = "text from B \xe2\x82\xac";
    Copy(displayB, fromB, dir.path());
    const std::size_t seen = signals.Got().size();
    ASSERT_EQ(b->Ask("offer " + Hex(fromB)), "offered");
    ASSERT_TRUE(signals.WaitFor(seen + 1));
    const zelto::Handle block = signals.Got()[seen].second;
    EXPECT_EQ(signals.Got()[seen].first, "mounted");
    ASSERT_EQ(a.RequestSharedClipboard(block), hx::NoError);
    ASSERT_TRUE(signals.WaitFor(seen + 2));
    EXPECT_EQ(signals.Got()[seen + 1].first, clip_test::Ended(hx::NoError));
    const int changes = changesA;
    ASSERT_EQ(a.UseClipboard(block), hx::NoError);
    EXPECT_TRUE(ClipboardSharingEventually([&] { return Selection(displayA) == fromB; }));
    const unsigned polls = controlA.GetPolls() + 2, answers = controlA.GetTextAnswers() + 2;
    ASSERT_TRUE(ClipboardSharingEventually([&] { return controlA.GetPolls() >= polls && controlA.GetTextAnswers() >= answers; }));
    EXPECT_EQ(changesA, changes);
}

// The threads at work together: A offers every 50 ms (the poll on the timer
// thread, answers on the GTK thread, offers on this one) while B, receiving
// on the stacks' threads, downloads and uses each snapshot from another
// thread. Run under ThreadSanitizer as well.
TEST(ClipboardSharingTest, OfferingWhileThePeerDownloads) {
    const std::string display = hx_test::UseXServer();
    hx_test::TempDir dir;
    Copy(display, "shared " + std::string(200000, 's'), dir.path());
    hx::ZeltoHandleManager handlesA, handlesB;
    handlesA.SetOwnHandle(zelto::Handle(0x01000001, 1));
    handlesB.SetOwnHandle(zelto::Handle(0x01000002, 2));
    ClipboardClient a(handlesA), b(handlesB);
    clip_test::Signals signals(b);
    block_test::LoopbackPair pair;
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(pair.Join(a, b));
    ClipboardControl_linux& controlA = dynamic_cast<ClipboardControl_linux&>(*a.mPlatformControl);
    ASSERT_TRUE(ClipboardSharingEventually([&] {
        hx::mem::MemoryAtomList content;
        controlA.GetCurrentClipboard(content);
        return content.size() > 0;
    }));

    std::atomic<bool> offering{true};
    std::atomic<int> offers{0};
    std::thread offerer([&] {
        while (offering) {
            if (!a.CacheAndLinkCurrentClipboard().IsNone()) ++offers;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Until A has offered 20 times and B has used 3 snapshots; the waits
    // are on B's signals, each bounded.
    int used = 0;
    std::size_t next = 0;
    bool signalled = true;
    while (signalled && (offers < 20 || used < 3)) {
        signalled = signals.WaitFor(next + 1);
        if (!signalled) break;
        const auto got = signals.Got()[next++];
        if (got.first == "mounted") {
            EXPECT_EQ(b.RequestSharedClipboard(got.second), hx::NoError);
        } else if (got.first == clip_test::Ended(hx::NoError)) {
            EXPECT_EQ(b.UseClipboard(got.second), hx::NoError);
            ++used;
        }
    }
    offering = false;
    offerer.join();
    EXPECT_TRUE(signalled) << "B's signals stopped after " << next;
    EXPECT_GE(offers.load(), 20);
    EXPECT_GE(used, 3);
}


// The program ends while another client keeps asking for the clipboard
// that this process's GTK owns: the GTK thread has ended before exit tears
// down Xlib (GtkThreadEnd above). With the thread still converting the
// requests, exit freed Xlib's locks under it, and the process died at its
// end (ThreadSanitizer: a race on XFreeThreads, or a SEGV) though every
// case had passed. What this checks shows in the program's exit code.
TEST(ClipboardSharingTest, TheProgramEndsWhileAnotherClientAsksForItsClipboard) {
    const std::string display = hx_test::UseXServer();
    hx::ZeltoHandleManager handles;
    handles.SetOwnHandle(zelto::Handle(0x01000001, 1));
    {
        ClipboardClient client(handles);
        hx::mem::MemoryAtomList text;
        text.push_back("owned by GTK", 12);
        client.mPlatformControl->InsertClipboard(FormatListPtr(), text);
        ASSERT_TRUE(ClipboardSharingEventually([&] { return Selection(display) == "owned by GTK"; }));
    }
    // Asks on until the display is gone with this process, 30 s at most; the
    // first answer shows that the requests are under way.
    hx_test::TempDir dir;
    hx_test::RunCommand("DISPLAY=" + display + " timeout 30 sh -c 'xclip -selection clipboard -o >" + dir.file("first") +
                        "; while xclip -selection clipboard -o; do :; done' >/dev/null 2>&1 &");
    const std::string first = dir.file("first");
    EXPECT_TRUE(ClipboardSharingEventually(
        [&] { return ::access(first.c_str(), F_OK) == 0 && hx_test::ReadFile(first) == "owned by GTK"; }));
}

}  // namespace
