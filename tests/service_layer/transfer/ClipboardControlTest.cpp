// The Linux clipboard control on a private Xvfb with the GTK thread: the
// "CLIPBOARD" selection is written and read by xclip and xsel, the
// independent X clients of these tests.

#include "linux/ClipboardControl_linux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "BlockTestDomains.h"
#include "Command.h"
#include "LogCapture.h"
#include "SlowSelectionOwner.h"
#include "TimerGate.h"
#include "TimerProfile.h"
#include "XServer.h"
#include "linux/GTKMessageLoop.h"
#include "time/LayerTimer.h"

namespace {

using service_layer::ClipboardControl_linux;

// Polls cond every 10 ms for at most 30 s.
bool ClipboardControlEventually(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Selection() { return hx_test::RunCommand("xclip -selection clipboard -o 2>/dev/null"); }

// Makes xclip the owner of the selection with text, and waits until the
// selection gives it.
void SetWithXclip(const std::string& text) {
    // xclip stays behind as the owner: its output goes elsewhere, or the
    // command would wait for its end.
    hx_test::RunCommand("printf %s " + hx_test::ShellQuote(text) + " | xclip -selection clipboard >/dev/null 2>&1");
    ASSERT_TRUE(ClipboardControlEventually([&] { return Selection() == text; }));
}

// Counts the control's change signals and the polls they came after. It
// connects as the provider does: a text the control found before is
// counted at once.
struct Changes : hx::delegate::comfort::CallBack {
    explicit Changes(ClipboardControl_linux& c) : control(c) { control.ConnectChange(this, &Changes::Changed); }
    ~Changes() { disconnect_all(); }
    void Changed() {
        pollsAtLast = control.GetPolls();
        ++count;
    }
    ClipboardControl_linux& control;
    std::atomic<int> count{0};
    std::atomic<unsigned> pollsAtLast{0};
};

struct Fixture : ::testing::Test {
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    hx::ZeltoHandleManager handles;
    block_test::ClipDomain domain{handles};
};

// Waits until the control has made n more polls and had their answers.
void WaitPolls(ClipboardControl_linux& control, unsigned n) {
    const unsigned polls = control.GetPolls() + n;
    const unsigned answers = control.GetTextAnswers() + n;
    ASSERT_TRUE(ClipboardControlEventually([&] { return control.GetPolls() >= polls && control.GetTextAnswers() >= answers; }));
}

typedef Fixture ClipboardControlTest;

// The text the control holds now.
std::string Held(ClipboardControl_linux& control) {
    hx::mem::MemoryAtomList content;
    control.GetCurrentClipboard(content);
    return block_test::Bytes(content);
}

TEST_F(ClipboardControlTest, ThePollIsRegisteredByNameOnceASecond) {
    hx_test::LogCapture log(hx::LogProfile);
    ClipboardControl_linux control(domain);
    EXPECT_EQ(control.GetPollTicks(), 1000000u / hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs());
    EXPECT_EQ(control.GetPollTicks(), 62u);
    EXPECT_TRUE(
        hx_test::TimerIsRegisteredAs(log, "service_layer::ClipboardControl_linux::ClipboardControl_linux (Line 30)"));
}

TEST_F(ClipboardControlTest, ChangesOfTheTextAreSignalledOnce) {
    SetWithXclip("start");
    ClipboardControl_linux control(domain);
    Changes changes(control);
    // xclip offers no TEXT target: the first text comes from the first poll.
    ASSERT_TRUE(ClipboardControlEventually([&] { return changes.count == 1; }));
    EXPECT_GE(changes.pollsAtLast.load(), 1u);

    // Counted once the selection gives the new text: the polls made while
    // xclip started and took the selection depend on the machine's speed.
    SetWithXclip("hello");
    const unsigned before = control.GetPolls();
    ASSERT_TRUE(ClipboardControlEventually([&] { return changes.count == 2; }));
    EXPECT_LE(changes.pollsAtLast.load(), before + 2) << "signalled within two polls";
    hx::mem::MemoryAtomList content;
    ClipboardControl_linux::FormatListPtr list = control.GetCurrentClipboard(content);
    EXPECT_EQ(block_test::Bytes(content), "hello");

    // The same text again: no signal.
    SetWithXclip("hello");
    WaitPolls(control, 2);
    EXPECT_EQ(changes.count, 2);

    // Cleared: a change, then one entry of no bytes.
    hx_test::RunCommand("xsel -bc >/dev/null 2>&1");
    ASSERT_TRUE(ClipboardControlEventually([&] { return changes.count == 3; }));
    hx::mem::MemoryAtomList none;
    list = control.GetCurrentClipboard(none);
    ASSERT_EQ(list->mFormats.size(), 1u);
    EXPECT_EQ(list->mFormats[0].mFormat, service_layer::ClipboardRMI::kFormatText);
    EXPECT_EQ(list->mFormats[0].mSize, 0u);
    EXPECT_TRUE(list->mFormats[0].mName.empty());
    EXPECT_EQ(none.size(), 0u);

    // Text with letters beyond ASCII: its UTF-8 bytes.
    SetWithXclip("a\xc3\xa9\xe2\x82\xac");
    ASSERT_TRUE(ClipboardControlEventually([&] { return changes.count == 4; }));
    hx::mem::MemoryAtomList first, second;
    ClipboardControl_linux::FormatListPtr a = control.GetCurrentClipboard(first);
    ClipboardControl_linux::FormatListPtr b = control.GetCurrentClipboard(second);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->mFormats, b->mFormats);
    EXPECT_EQ(a->mFormats[0].mSize, 6u);
    EXPECT_EQ(block_test::Bytes(first), "a\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(block_test::Bytes(second), block_test::Bytes(first));
    EXPECT_EQ(a->mDomain, &domain);
}

TEST_F(ClipboardControlTest, ATextTargetAtStartIsReadBeforeThePoll) {
    hx_test::RunCommand("printf early | xsel -bi >/dev/null 2>&1");
    ASSERT_TRUE(ClipboardControlEventually([&] { return Selection() == "early"; }));
    // With the timer thread held, no poll can run: the text can only come
    // from the look the control makes at its start.
    hx_test::TimerGate gate;
    ASSERT_TRUE(gate.Holding());
    ClipboardControl_linux control(domain);
    Changes changes(control);
    const bool read = ClipboardControlEventually([&] { return changes.count == 1; });
    const unsigned polls = control.GetPolls();
    // Released before the control ends: its end waits for the timer thread.
    gate.Release();
    EXPECT_TRUE(read) << "the start-up look read no text";
    EXPECT_EQ(polls, 0u);
    EXPECT_EQ(Held(control), "early");
}

TEST_F(ClipboardControlTest, ATextFoundBeforeAListenerConnectsIsRaisedToItOnceAtItsConnection) {
    SetWithXclip("found first");
    ClipboardControl_linux control(domain);
    // A look has taken the text while nobody listened.
    ASSERT_TRUE(ClipboardControlEventually([&] { return Held(control) == "found first"; }));
    Changes first(control);
    EXPECT_EQ(first.count, 1) << "raised at the connection";
    Changes second(control);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(first.count, 1) << "a connection raises its own slot alone";
    // Later polls find the same text: not raised again.
    WaitPolls(control, 2);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 1);

    // A text put there from a peer is not the local clipboard's: a listener
    // connected after it hears nothing, and neither do the others.
    hx::mem::MemoryAtomList text;
    text.push_back("from a peer", 11);
    control.InsertClipboard(ClipboardControl_linux::FormatListPtr(), text);
    ASSERT_TRUE(ClipboardControlEventually([&] { return Selection() == "from a peer"; }));
    Changes third(control);
    WaitPolls(control, 2);
    EXPECT_EQ(third.count, 0);
    EXPECT_EQ(first.count, 1);
}

TEST_F(ClipboardControlTest, InsertedTextReachesTheSelectionWithoutComingBack) {
    SetWithXclip("before");
    ClipboardControl_linux control(domain);
    Changes changes(control);
    ASSERT_TRUE(ClipboardControlEventually([&] { return changes.count == 1; }));
    hx::mem::MemoryAtomList text;
    text.push_back("from a peer \xe2\x82\xac", 15);
    control.InsertClipboard(ClipboardControl_linux::FormatListPtr(), text);
    ASSERT_TRUE(ClipboardControlEventually([&] { return Selection() == "from a peer \xe2\x82\xac"; }));
    WaitPolls(control, 2);
    EXPECT_EQ(changes.count, 1);
}

// A poll that finds the last request unanswered asks nothing: an owner
// still sending a large text in parts is never asked twice at once (xclip
// leaves a request that comes meanwhile unanswered, and GTK then answers it
// with no text after its own time-out), and answers cannot arrive out of
// order.
TEST_F(ClipboardControlTest, AnOwnerSlowToAnswerIsAskedForTheTextOnceUntilItAnswers) {
    hx_test::SlowSelectionOwner owner("slow text");
    ASSERT_TRUE(owner.Owns());
    ClipboardControl_linux control(domain);
    Changes changes(control);
    const auto asked = [&] {
        const std::vector<std::string> targets = owner.Targets();
        return std::count(targets.begin(), targets.end(), "UTF8_STRING");
    };
    const unsigned polls = control.GetPolls() + 4;
    ASSERT_TRUE(ClipboardControlEventually([&] { return control.GetPolls() >= polls && asked() >= 1; }));
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(changes.count, 0);

    // Answered, the text arrives and the polls ask again.
    owner.Answer();
    ASSERT_TRUE(ClipboardControlEventually([&] { return changes.count == 1; }));
    EXPECT_EQ(Held(control), "slow text");
    ASSERT_TRUE(ClipboardControlEventually([&] { return asked() >= 3; }));
    EXPECT_EQ(changes.count, 1);
}

TEST_F(ClipboardControlTest, AnAnswerOwedWhenATextIsInsertedIsNotTakenForAChange) {
    SetWithXclip("before the insert");
    ClipboardControl_linux control(domain);
    Changes changes(control);
    ASSERT_TRUE(ClipboardControlEventually([&] { return changes.count == 1; }));
    hx::mem::MemoryAtomList text;
    text.push_back("inserted", 8);
    {
        // The GTK thread cannot answer while the lock is held here: the
        // request goes to xclip before the insert takes the selection, so
        // its answer still carries the text before the insert.
        hx::threading::Lock lock(service_layer::GTKMessageLoop::GetDynamicSingletonPtr());
        control.UpdateClipboard();
        control.InsertClipboard(ClipboardControl_linux::FormatListPtr(), text);
    }
    ASSERT_TRUE(ClipboardControlEventually([&] { return Selection() == "inserted"; }));
    WaitPolls(control, 2);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(Held(control), "inserted");
}

TEST_F(ClipboardControlTest, AnAnswerOwedAtTheEndNeverReachesTheControl) {
    SetWithXclip("owed");
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<ClipboardControl_linux> control(new ClipboardControl_linux(domain));
        // The GTK thread cannot answer while the lock is held here.
        hx::threading::Lock lock(service_layer::GTKMessageLoop::GetDynamicSingletonPtr());
        control->UpdateClipboard();
        control.reset();
    }
    // Answers still come on the GTK thread; let a pass run them.
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
    struct Nothing {
        static void Run() {}
    };
    service_layer::GTKMessageLoop::GetDynamicSingletonPtr()->Execute(&Nothing::Run, done);
    service_layer::GTKMessageLoop::WaitForPosted(done);
    ASSERT_TRUE(ClipboardControlEventually([&] { return Selection() == "owed"; }));
}

}  // namespace
