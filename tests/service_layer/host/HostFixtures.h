#pragma once
// Fixtures of the application-sharing host tests: window descriptions with
// the process, type and name a test chooses (the platform's descriptions
// know no process), real X windows for the window list to know their
// handles, a capturing window manager whose nodes record what they are
// told, stand-ins for the file-system service and desktop switching (no
// implementation of either exists), and a thread that runs the message
// loop.

#include "../linux/XClient.h"  // first: it orders GoogleTest before Xlib

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MessageLoop.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/PropertyStore.h"
#include "host/ApplicationSharingHost.h"
#include "host/FileSystemRMI.h"
#include "host/IDesktopSwitching.h"
#include "FakeWindowInfo.h"

namespace host_test {

using hx::smart_ptr::Ptr;
using hx::windows::TopLevelWindowInfo;

// Real windows (override-redirect, so no window manager frames them) that
// the process-wide window list lists.
class ListedWindows {
public:
    explicit ListedWindows(int count) {
        for (int i = 0; i < count; ++i) {
            XSetWindowAttributes attributes;
            attributes.override_redirect = True;
            mWindows.push_back(XCreateWindow(mClient.display(), mClient.root(), 10 + 20 * i, 10, 40, 30, 0,
                                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                             &attributes));
            XMapWindow(mClient.display(), mWindows.back());
        }
        mClient.Sync();
        for (Window window : mWindows)
            EXPECT_TRUE(WaitListed(static_cast<unsigned int>(window), true)) << "never listed: " << window;
    }

    unsigned int operator[](int i) const { return static_cast<unsigned int>(mWindows.at(i)); }
    hx_test::XClient& client() { return mClient; }

    // Destroys window i and waits until the list has dropped it.
    void Destroy(int i) {
        XDestroyWindow(mClient.display(), mWindows.at(i));
        mClient.Sync();
        EXPECT_TRUE(WaitListed((*this)[i], false)) << "never dropped: " << (*this)[i];
    }

    // Refreshes the list until it does (or does not) list window.
    static bool WaitListed(unsigned int window, bool listed) {
        hx::windows::TopLevelWindowInfoList* list = hx::windows::TopLevelWindowInfoList::GetDynamicSingleton();
        return hx_test::WaitUntil([&] {
            list->RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
            hx::threading::Lock guard(list);
            return static_cast<bool>(list->GetWindow(window)) == listed;
        });
    }

private:
    hx_test::XClient mClient;
    std::vector<Window> mWindows;
};

// A window node that records the capture commands it is given.
class RecordingNode : public service_layer::WindowNodeInterface {
public:
    RecordingNode() : service_layer::WindowNodeInterface(nullptr) {}
    void CapShowShape() override { add("shape"); }
    void CapShowContent(bool on) override { add(on ? "content(true)" : "content(false)"); }
    void CapHide() override { add("hide"); }
    std::ostream& operator<<(std::ostream& os) const override { return os << "recording node"; }
    std::uint16_t GetClassId() const override { return 0; }
    int Serialize(sl::SerialScatterGather&) const override { return 0; }
    int Deserialize(sl::SerialScatterGather&) override { return 0; }
    const std::string& GetName() const override {
        static const std::string name = "recording node";
        return name;
    }

    // The commands so far, separated by blanks; forgets them.
    std::string Take() {
        std::lock_guard<std::mutex> guard(mMutex);
        std::string text;
        for (const std::string& call : mCalls) text += (text.empty() ? "" : " ") + call;
        mCalls.clear();
        return text;
    }

private:
    void add(const char* call) {
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(call);
    }
    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// The capturing window manager with a recording node per window handle the
// test names, and a visible area cut to a 1280x1024 screen.
class TestManager : public service_layer::WindowTypeStore4Client_w_Capturing::Manager {
public:
    typedef service_layer::WindowTypeStore4Client_w_Capturing::Manager Base;

    static Ptr<TestManager> Create(hx::configuration::PropertyStoreInterface& settings) {
        return Ptr<TestManager>(new TestManager(settings));
    }
    // The capture passes' thread ends before this most-derived part goes.
    ~TestManager() override {
        StopGrabbingPasses();
        disconnect_all();
    }

    // The node of handle, made on first use.
    RecordingNode& Node(unsigned int handle) {
        hx::threading::Lock lock(GetDomainLock());
        std::unique_ptr<RecordingNode>& node = mNodes[handle];
        if (!node) node.reset(new RecordingNode);
        return *node;
    }
    service_layer::WindowNodeInterface* GetWindowNode(unsigned int handle) override {
        hx::threading::Lock lock(GetDomainLock());
        const auto found = mNodes.find(handle);
        return found == mNodes.end() ? nullptr : found->second.get();
    }
    // Records the switching object it is given.
    hx::ErrorID ActivateVisualGrabbing(bool activate,
                                       service::applicationsharing::IDesktopSwitching* switching) override {
        mSwitchingGiven = switching;
        return Base::ActivateVisualGrabbing(activate, switching);
    }
    // Ignores pausing while mIgnorePause is set, as a manager that cannot
    // pause would.
    hx::ErrorID PauseVisualGrabbing(bool pause) override {
        return mIgnorePause ? hx::NoError : Base::PauseVisualGrabbing(pause);
    }
    void SetVisibleMonitorRegion(const hx::Region& region) override {
        Base::SetVisibleMonitorRegion(region.Intersect(hx::Region(hx::Rect(0, 0, 1280, 1024))));
    }
    // Emits a window event as the manager's work thread does.
    void Emit(TopLevelWindowInfo::WindowChange change, const Ptr<TopLevelWindowInfo>& info) {
        (*GetCapturingWindowEvent())(change, info);
    }

    std::atomic<bool> mIgnorePause{false};
    std::atomic<service::applicationsharing::IDesktopSwitching*> mSwitchingGiven{nullptr};

private:
    explicit TestManager(hx::configuration::PropertyStoreInterface& settings) : Base(settings, 0xFFFFFFFF) {}
    std::map<unsigned int, std::unique_ptr<RecordingNode>> mNodes;
};

// A file object that counts its refreshes.
class CountingFile : public service::filesystem::FileRMI {
public:
    explicit CountingFile(const std::string& path) { mNativePath = path; }
    ~CountingFile() override { disconnect_all(); }
    void RefreshFlags() override { ++mRefreshes; }
    std::atomic<int> mRefreshes{0};
};

// The file-system service: a counting file object per path, and the paths
// asked for.
class TestFileSystem : public service::filesystem::FileSystemRMI {
public:
    Ptr<service::filesystem::FileRMI> GetFileObject(const std::string& path) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mAsked.push_back(path);
        return Ptr<service::filesystem::FileRMI>(new CountingFile(path));
    }
    Ptr<service::filesystem::FileRMI> GetDirectoryObject(const std::string&) override {
        return Ptr<service::filesystem::FileRMI>();
    }
    Ptr<service::filesystem::Icon> GetIconObject(Ptr<hx::io::Icon>&) override {
        return Ptr<service::filesystem::Icon>();
    }
    void TrackIcon(Ptr<service::filesystem::Icon>&) override {}
    void OnPathChanged(const std::string&, service::filesystem::FileRMI*) override {}
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mAsked;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mAsked;
};

// Desktop switching that answers the state the test sets.
class TestSwitching : public service::applicationsharing::IDesktopSwitching {
public:
    int AskForAccess() override {
        ++mAsks;
        return 0;
    }
    int ConnectToSession(std::int32_t, sl::RPC_Server*&, std::int32_t&) override { return 0; }
    int GetSwitchingState() override {
        ++mPolls;
        return mState.load();
    }
    std::atomic<int> mState{0};
    std::atomic<int> mAsks{0};
    std::atomic<int> mPolls{0};
};

// The process's message loop on a thread of its own, for the calls queued
// to it.
class LoopThread {
public:
    LoopThread() {
        mThread = std::thread([this] {
            hx::MessageLoop loop;
            {
                std::lock_guard<std::mutex> guard(mMutex);
                mLoop = &loop;
            }
            mStarted.notify_all();
            loop.Start();
        });
        std::unique_lock<std::mutex> guard(mMutex);
        mStarted.wait(guard, [this] { return mLoop != nullptr; });
    }
    ~LoopThread() {
        mLoop->Stop(0);
        mThread.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mStarted;
    hx::MessageLoop* mLoop = nullptr;
    std::thread mThread;
};

// Tests of fully constructed hosts: the message loop on its thread, the
// thread contexts and an RPC server the hosts register in.
class FullHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        sl::SerializationContext::Init();
        mServer = sl::RPC_Server::Create("node", true, false);
    }
    void TearDown() override {
        sl::RPC_Server::Destroy(mServer);
        sl::SerializationContext::Exit();
    }
    std::unique_ptr<service::applicationsharing::ApplicationSharingHost> MakeHost(
        const Ptr<service_layer::WindowManagerInterface>& manager,
        service::applicationsharing::IDesktopSwitching* switching = nullptr) {
        return std::unique_ptr<service::applicationsharing::ApplicationSharingHost>(
            new service::applicationsharing::ApplicationSharingHost(*mServer, nullptr, manager, nullptr, nullptr,
                                                                    switching));
    }

    LoopThread mLoop;
    Ptr<sl::RPC_Server> mServer;
};

}  // namespace host_test
