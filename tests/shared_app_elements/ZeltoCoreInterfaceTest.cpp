// The core interface: display requests run on the message loop's thread
// (at once there, else queued in order until its next sleep), the defaults
// an implementation inherits, and the user colour suggestion.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CoreInterfaceStub.h"
#include "MessageLoop.h"
#include "ScriptedFacade.h"
#include "TemplatedCoreInterface.h"
#include "StateObjectFixtures.h"
#include "ZeltoAccessInterface.h"
#include "ZeltoCoreInterface.h"
#include "threading/ThreadObj.h"

namespace {

using hx::threading::GetCurrentThreadId;
using state_test::StateObjectTest;

// Notes each Do... action with the thread it ran on.
class CoreProbe : public hx_test::CoreInterfaceStub {
public:
    explicit CoreProbe(zelto::FlatInterfaceFacade& facade) : CoreInterfaceStub(facade) {}
    // Disconnecting in the most derived destructor comes before mMutex, mActions and mThreads are
    // destroyed, and while the overrides that write to them are still in place.
    ~CoreProbe() override { disconnect_all(); }

    // Null until a test sets mAccess, which lets one probe show the core both without and with an
    // access interface.
    ZeltoAccessInterface* GetZeltoAccessInterface() override { return mAccess; }
    void DoUpdateGui() override { note("DoUpdateGui"); }
    void DoDisplayShowScreenQuestion() override { note("DoDisplayShowScreenQuestion"); }
    void DoAskProxyLoginData(zelto::ProxyLoginSettings settings) override {
        note("DoAskProxyLoginData " + settings.mProxyLogin);
    }
    // The flag becomes part of the noted text, so a test sees that the argument survived the
    // queue: true is noted as "DoAskSessionPassword 1".
    void DoAskSessionPassword(bool remote) override { note(std::string("DoAskSessionPassword ") + (remote ? "1" : "0")); }
    void DoDisplayUpdateQuestion() override { note("DoDisplayUpdateQuestion"); }
    // Only the first half of the handle is noted: Handle(9, 1) gives "DoDisplayUserAnnouncement
    // 9".
    void DoDisplayUserAnnouncement(zelto::Handle user) override {
        note("DoDisplayUserAnnouncement " + std::to_string(user.first));
    }

    // Returns a copy made under the lock, so a test can compare it while the loop's thread goes on
    // noting.
    std::vector<std::string> Actions() {
        std::lock_guard<std::mutex> g(mMutex);
        return mActions;
    }
    std::set<unsigned long> Threads() {
        std::lock_guard<std::mutex> g(mMutex);
        return mThreads;
    }

    ZeltoAccessInterface* mAccess = nullptr;

private:
    // Runs on whichever thread the core chose for the action. Text and thread id are stored under
    // one lock, so Actions() and Threads() agree once the loop is quiet.
    void note(const std::string& action) {
        std::lock_guard<std::mutex> g(mMutex);
        mActions.push_back(action);
        mThreads.insert(GetCurrentThreadId());
    }
    std::mutex mMutex;
    std::vector<std::string> mActions;
    // A set, so that many actions on one thread leave one element; comparing it with the loop's id
    // then covers all of them at once.
    std::set<unsigned long> mThreads;
};

// A message loop adopted by a thread of its own, which runs work handed to
// it and sleeps through SleepEx when told to.
class CoreLoopThread {
public:
    CoreLoopThread() {
        // The constructor waits on this promise, so mLoop and mId are set before id() or run() can
        // be called, and id() needs no lock.
        std::promise<void> made;
        mThread = std::thread([&] {
            mLoop = new hx::MessageLoop;
            mId = GetCurrentThreadId();
            made.set_value();
            serve();
            delete mLoop;
        });
        made.get_future().wait();
    }
    ~CoreLoopThread() {
        // The flag is set by work on the serving thread itself, which is why mStop can be a plain
        // bool. serve() reads it after that work returns, leaves its loop, and join() then waits
        // for the message loop's deletion.
        run([this] { mStop = true; });
        mThread.join();
    }
    // Runs work on the loop's thread and waits for it; no sleep in between.
    void run(std::function<void()> work) {
        // The lambda holds done and work by reference, which works because run() does not return
        // before set_value. Calling run() from the loop's own thread would wait for ever, since
        // that thread could not reach the new entry.
        std::promise<void> done;
        {
            std::lock_guard<std::mutex> g(mMutex);
            mWork.push_back([&] {
                work();
                done.set_value();
            });
        }
        mWake.notify_all();
        done.get_future().wait();
    }
    // The loop's thread sleeps once through SleepEx(ms).
    void sleep(unsigned ms) {
        run([ms] { hx::threading::SleepEx(ms); });
    }
    unsigned long id() const { return mId; }

private:
    void serve() {
        while (!mStop) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> g(mMutex);
                // The predicate is checked before waiting, so work queued before this thread got
                // here is found even though its notification has passed.
                mWake.wait(g, [&] { return !mWork.empty(); });
                work = std::move(mWork.front());
                mWork.erase(mWork.begin());
            }
            // Called after the lock is released; otherwise work that sleeps would keep other
            // threads from queueing more.
            work();
        }
    }
    // Empty at first and assigned in the constructor's body, when the members declared below,
    // which serve() uses, already exist.
    std::thread mThread;
    hx::MessageLoop* mLoop = nullptr;
    unsigned long mId = 0;
    bool mStop = false;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::vector<std::function<void()>> mWork;
};

TEST(ZeltoCoreInterface, DisplayRequestsRunOnTheLoopThreadAtOnceThereAndQueuedInOrderOtherwise) {
    hx_test::ScriptedFacade facade;
    CoreProbe core(facade);
    // Declared last and therefore destroyed first: the thread is joined before the core and the
    // facade it works on go away.
    CoreLoopThread loop;
    // On the loop's thread: before the request returns.
    loop.run([&] {
        core.UpdateGui();
        EXPECT_EQ(core.Actions(), std::vector<std::string>{"DoUpdateGui"});
    });
    // From another thread: queued, nothing runs until the loop sleeps.
    zelto::ProxyLoginSettings proxy;
    proxy.mProxyLogin = "dora";
    std::vector<zelto::UserInformation> users(2);
    core.DisplayUserAnnouncement(zelto::Handle(9, 1));
    core.AskSessionPassword(true);
    core.AskProxyLoginData(proxy);
    core.DisplayUpdateQuestion();
    core.DisplayShowScreenQuestion();
    // This request and the next one are queued too but leave no note, since the probe overrides no
    // action for them. The expected list therefore goes from the show-screen question straight to
    // the updates.
    core.DisplayAllowRemoteControlQuestion();
    core.RemoteConnectionSelection(users);
    // Five equal requests must give five notes: the queue does not merge them.
    for (int i = 0; i < 5; ++i) core.UpdateGui();
    EXPECT_EQ(core.Actions().size(), 1u) << "a queued request ran before the loop slept";
    // One sleep is enough for all twelve queued requests, ten of which are noted; with the first
    // direct update that makes eleven entries.
    loop.sleep(1);
    EXPECT_EQ(core.Actions(),
              (std::vector<std::string>{"DoUpdateGui", "DoDisplayUserAnnouncement 9", "DoAskSessionPassword 1",
                                        "DoAskProxyLoginData dora", "DoDisplayUpdateQuestion",
                                        "DoDisplayShowScreenQuestion", "DoUpdateGui", "DoUpdateGui", "DoUpdateGui",
                                        "DoUpdateGui", "DoUpdateGui"}));
    EXPECT_EQ(core.Threads(), std::set<unsigned long>{loop.id()});
}

TEST(ZeltoCoreInterface, ARequestMadeWhileNothingDrainsTheLoopWaitsForTheNextSleep) {
    hx_test::ScriptedFacade facade;
    CoreProbe core(facade);
    CoreLoopThread loop;
    // Joining the thread guarantees that the request is already queued when the checks below run.
    std::thread other([&] { core.UpdateGui(); });
    other.join();
    loop.run([] {});  // the loop's thread works without sleeping
    EXPECT_TRUE(core.Actions().empty());
    loop.sleep(1);
    EXPECT_EQ(core.Actions(), std::vector<std::string>{"DoUpdateGui"});
}

TEST_F(StateObjectTest, CoreDefaultsAnswerAsAnImplementationInheritsThem) {
    hx_test::ScriptedFacade facade;
    CoreProbe core(facade);
    EXPECT_FALSE(core.Init());
    EXPECT_FALSE(core.Uninit());
    // An int counter, because an unsigned char could not reach 256 and the loop would not end. The
    // cast then covers each char value, negative ones included where char is signed.
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        EXPECT_TRUE(core.IsValidSessionIdChar(ch));
        EXPECT_TRUE(core.IsValidEncryptionKeyChar(ch));
    }
    EXPECT_EQ(core.GenerateEncryptionKey(12), "");
    EXPECT_EQ(core.GetFileDropProxy(), nullptr);
    EXPECT_EQ(core.GetExitBehaviour(), 0);
    // Without an access interface there is no option store to hand out; the same call is repeated
    // below once mAccess is set.
    EXPECT_EQ(core.GetConfigPropertyStore(), nullptr);
    ZeltoAccessInterface access;
    state_test::AccessAccessors parts(access);
    core.mAccess = &access;
    EXPECT_EQ(core.GetConfigPropertyStore(), &access.mConfigurationData);
    zelto::UserInformation user;
    core.OnUserEntered(user);
    core.OnUserStartedShowing(zelto::Handle(1, 1));
    core.OnNewClipboardAvailable(zelto::BlockInformation());
    EXPECT_TRUE(core.Actions().empty());
    EXPECT_TRUE(facade.Calls().empty());
    // Clears the singleton only if this case's instance holds it, so another instance's
    // registration is left alone.
    if (ZeltoAccessInterface::pSingletonPtr.load() == static_cast<hx::ISingleton<ZeltoAccessInterface>*>(&access))
        ZeltoAccessInterface::pSingletonPtr.store(nullptr);
}

TEST(ZeltoCoreInterface, UserColoursComeFromTheTable) {
    // Counted from zero in the list below, position 7 is 0x800000.
    EXPECT_EQ(ZeltoCoreInterface::UserColorForSeed(1), 0x800000u);  // 16807 mod 16 = 7
    const std::set<std::uint32_t> table = {0xFF0000, 0xFFFF00, 0x00FF00, 0x0000FF, 0x8000FF, 0xFF8000,
                                           0x00FFFF, 0x800000, 0xC0C000, 0x0080FF, 0xFFFFFF, 0xC0C0C0,
                                           0x00C000, 0x808080, 0xFFFF80};
    std::set<std::uint32_t> seen;
    for (std::uint32_t seed = 0; seed < 2000; ++seed) {
        // Spreads the seeds instead of using neighbours: 3, 7922, 15841 and so on up to 15830084,
        // which still fits 32 bits.
        const std::uint32_t colour = ZeltoCoreInterface::UserColorForSeed(seed * 7919u + 3u);
        EXPECT_EQ(table.count(colour), 1u) << std::hex << colour;
        seen.insert(colour);
    }
    // Equality works both ways: no colour outside the table and none of the table left out.
    EXPECT_EQ(seen, table) << "some table colours were never suggested";
    hx_test::ScriptedFacade facade;
    CoreProbe core(facade);
    // The suggestion's seed is not under the test's control, so only membership in the table can
    // be checked.
    EXPECT_EQ(table.count(core.GetUserColorSuggestion()), 1u);
}

// Four stand-in layers: each notes its construction and destruction.
std::vector<std::string> gCoreStackOrder;
struct CoreStackInSession {
    CoreStackInSession() { gCoreStackOrder.push_back("+in-session"); }
    ~CoreStackInSession() { gCoreStackOrder.push_back("-in-session"); }
};
struct CoreStackUsers {
    CoreStackUsers() { gCoreStackOrder.push_back("+users"); }
    ~CoreStackUsers() { gCoreStackOrder.push_back("-users"); }
};
// InSession stands first in the base list, so it is constructed before Users and destroyed after
// it, whatever order an initializer list might use.
template <class InSession, class Users>
struct CoreStackSession : InSession, Users {
    explicit CoreStackSession(int id) : mId(id) { gCoreStackOrder.push_back("+session"); }
    ~CoreStackSession() { gCoreStackOrder.push_back("-session"); }
    int mId;
};
template <class Session>
struct CoreStackStartup : Session {
    explicit CoreStackStartup(int id) : Session(id) { gCoreStackOrder.push_back("+startup"); }
    ~CoreStackStartup() { gCoreStackOrder.push_back("-startup"); }
};

TEST(ZeltoCoreInterface, TheTemplateStacksTheMachinesInnermostFirst) {
    // The first two arguments are templates, the last two plain classes; the stack itself puts the
    // inner layers into the session layer and that into the start-up layer.
    typedef TemplatedCoreInterface<CoreStackStartup, CoreStackSession, CoreStackInSession, CoreStackUsers> Stack;
    static_assert(std::is_base_of<CoreStackStartup<CoreStackSession<CoreStackInSession, CoreStackUsers>>, Stack>::value,
                  "the start-up layer is the outermost base");
    static_assert(std::is_base_of<CoreStackInSession, Stack>::value && std::is_base_of<CoreStackUsers, Stack>::value,
                  "the inner layers are bases");
    gCoreStackOrder.clear();
    {
        Stack stack(11);
        // The id given to the outermost class went through the start-up layer's constructor down
        // to the session layer.
        EXPECT_EQ(stack.mId, 11);
    }
    // The destruction half is the exact mirror of the construction half.
    EXPECT_EQ(gCoreStackOrder, (std::vector<std::string>{"+in-session", "+users", "+session", "+startup", "-startup",
                                                         "-session", "-users", "-in-session"}));
}

}  // namespace
