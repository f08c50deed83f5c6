// The fully constructed host on the real window list under openbox: it
// mirrors every listed window once, also those made while it connects and
// walks, follows unmapping, mapping and destruction, and keeps its lock
// order while the message loop and a manager's thread deliver events at
// once.

#include "HostFixtures.h"  // first: it orders GoogleTest before Xlib

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <list>
#include <sstream>

#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "XServer.h"

namespace {

using host_test::Describe;
using host_test::TestManager;
using hx::smart_ptr::Ptr;
using hx::windows::TopLevelWindowInfoList;
using service::applicationsharing::Application;
using service::applicationsharing::ApplicationSharingHost;
using service::applicationsharing::ApplicationWindow;

// Every window handle of the tree, in tree order (a window in two
// applications shows twice).
std::vector<unsigned int> TreeHandles(ApplicationSharingHost& host) {
    hx::threading::ReaderLock hold(&host);
    std::vector<unsigned int> handles;
    for (const ApplicationSharingHost::ApplicationPtr& application : host.mApplicationList) {
        hx::threading::ReaderLock windows(application.get());
        for (const Application::WindowPtr& window : application->mWindows)
            handles.push_back(window->GetSystemWindowHandle());
    }
    return handles;
}

// The listed window handles, ascending.
std::vector<unsigned int> ListedHandles() {
    TopLevelWindowInfoList* list = TopLevelWindowInfoList::GetDynamicSingleton();
    hx::threading::Lock guard(list);
    std::list<std::uint32_t> ids;
    list->GetWindowList(ids);
    std::vector<unsigned int> handles(ids.begin(), ids.end());
    std::sort(handles.begin(), handles.end());
    return handles;
}

// True once the tree holds each listed window exactly once.
bool MirrorsTheList(ApplicationSharingHost& host) {
    return hx_test::WaitUntil([&] {
        TopLevelWindowInfoList::GetDynamicSingleton()->RefreshWindows(hx::windows::TopLevelWindowInfo::AllChanges, 0);
        std::vector<unsigned int> tree = TreeHandles(host);
        std::sort(tree.begin(), tree.end());
        return tree == ListedHandles();
    });
}

// The number of times handle is in the tree.
int TreeCount(ApplicationSharingHost& host, unsigned int handle) {
    const std::vector<unsigned int> tree = TreeHandles(host);
    return static_cast<int>(std::count(tree.begin(), tree.end(), handle));
}

class HostWindowListTest : public host_test::FullHostTest {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
};

TEST_F(HostWindowListTest, EveryListedWindowOnceAlsoThoseMadeDuringConstruction) {
    hx_test::XClient client;
    for (int i = 0; i < 3; ++i) client.Create(20 + 60 * i, 20, 50, 40, "hx host before " + std::to_string(i));
    // More windows come and go while the host connects and walks; those
    // left stay until the test has looked.
    std::atomic<bool> constructed{false}, made{false}, release{false};
    std::thread maker([&] {
        hx_test::XClient own;
        std::vector<Window> windows;
        for (int i = 0; !constructed.load() || i < 6; ++i) {
            windows.push_back(own.Create(20 + 30 * (i % 10), 200, 40, 30, "hx host during " + std::to_string(i)));
            if (i % 3 == 2) {
                XDestroyWindow(own.display(), windows.front());
                windows.erase(windows.begin());
                own.Sync();
            }
            TopLevelWindowInfoList::GetDynamicSingleton()->RefreshWindows(hx::windows::TopLevelWindowInfo::AllChanges,
                                                                         0);
        }
        made.store(true);
        while (!release.load()) std::this_thread::yield();
    });
    std::unique_ptr<ApplicationSharingHost> host = MakeHost(Ptr<service_layer::WindowManagerInterface>());
    constructed.store(true);
    while (!made.load()) std::this_thread::yield();
    EXPECT_TRUE(MirrorsTheList(*host)) << TreeHandles(*host).size() << " windows in the tree, "
                                       << ListedHandles().size() << " listed";
    // The list knows no processes: one application of process -1 holds
    // every window that is neither desktop nor taskbar.
    {
        hx::threading::ReaderLock hold(host.get());
        ASSERT_FALSE(host->mApplicationList.empty());
        const ApplicationSharingHost::ApplicationPtr first = *host->mApplicationList.begin();
        EXPECT_EQ(first->mProcessID, -1);
        EXPECT_EQ(first->mKind, 0u);
        EXPECT_FALSE(first->mProcess) << "no file for the unknown process";
        for (const ApplicationSharingHost::ApplicationPtr& application : host->mApplicationList)
            if (application != first) { EXPECT_NE(application->mKind, 0u); }
    }
    release.store(true);
    maker.join();
    host.reset();
}

TEST_F(HostWindowListTest, FollowsMappingUnmappingAndDestruction) {
    std::unique_ptr<ApplicationSharingHost> host = MakeHost(Ptr<service_layer::WindowManagerInterface>());
    // A program's window, framed by openbox, enters with its title.
    pid_t logo = -1;
    char program[] = "/usr/bin/xlogo";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(posix_spawn(&logo, program, nullptr, nullptr, argv, environ), 0);
    auto titled = [&](const std::string& title) {
        hx::threading::ReaderLock hold(host.get());
        int found = 0;
        for (const ApplicationSharingHost::ApplicationPtr& application : host->mApplicationList)
            for (const Application::WindowPtr& window : application->mWindows) found += window->mWindowTitle == title;
        return found;
    };
    EXPECT_TRUE(hx_test::WaitUntil([&] { return titled("xlogo") == 1; })) << "xlogo never entered the tree";
    kill(logo, SIGTERM);
    waitpid(logo, nullptr, 0);
    EXPECT_TRUE(hx_test::WaitUntil([&] { return titled("xlogo") == 0; })) << "xlogo's window stayed";

    host_test::ListedWindows windows(1);
    const unsigned int id = windows[0];
    EXPECT_TRUE(hx_test::WaitUntil([&] { return TreeCount(*host, id) == 1; }));
    for (const char* step : {"windowunmap", "windowmap"}) {
        SCOPED_TRACE(step);
        hx_test::CommandOutput(std::string("xdotool ") + step + " " + hx_test::Hex(id));
        EXPECT_TRUE(MirrorsTheList(*host));
        EXPECT_EQ(TreeCount(*host, id), 1);
    }
    windows.Destroy(0);
    EXPECT_TRUE(hx_test::WaitUntil([&] { return TreeCount(*host, id) == 0; }));
    EXPECT_TRUE(MirrorsTheList(*host));
}

TEST_F(HostWindowListTest, TheLoopAndAManagersThreadDeliverAtOnce) {
    hx::configuration::MapPropertyStore settings;
    Ptr<TestManager> manager = TestManager::Create(settings);
    host_test::ListedWindows listed(4);
    for (int i = 0; i < 4; ++i) manager->Node(listed[i]);
    std::unique_ptr<ApplicationSharingHost> host = MakeHost(manager);
    std::atomic<bool> stop{false};
    // The manager's work thread: its windows appear, change and vanish.
    std::thread work([&] {
        for (int round = 0; !stop.load() || round < 50; ++round) {
            const Ptr<hx::windows::TopLevelWindowInfo> info = Describe(listed[round % 4], 100 + round % 3);
            manager->Emit(1, info);
            if (const ApplicationSharingHost::ApplicationPtr application = host->FindApplication(info))
                if (const Ptr<ApplicationWindow> window = application->FindWindow(info))
                    window->SetWindowBehaviour(
                        static_cast<service_layer::WindowNodeInterface::SHOW_STATE>(round % 3), 0);
            manager->Emit(0x80, info);
            if (round % 2) manager->Emit(2, info);
        }
    });
    // Meanwhile the list's events come on the loop's thread, and a third
    // thread steers the host.
    hx_test::XClient client;
    for (int i = 0; i < 20; ++i) {
        const Window made = client.Create(300 + 10 * i, 300, 30, 30, "hx host busy " + std::to_string(i));
        host->SetVisibleArea(hx::Region(hx::Rect(0, 0, 100 + i, 100)));
        host->PauseCapturing(i % 2 == 0);
        host->AllowCapturing();
        std::ostringstream dump;
        dump << *host;
        TopLevelWindowInfoList::GetDynamicSingleton()->RefreshWindows(hx::windows::TopLevelWindowInfo::AllChanges, 0);
        XDestroyWindow(client.display(), made);
        client.Sync();
    }
    stop.store(true);
    work.join();
    // Every application that is left has windows.
    {
        hx::threading::ReaderLock hold(host.get());
        for (const ApplicationSharingHost::ApplicationPtr& application : host->mApplicationList)
            EXPECT_GT(application->GetWindowCount(), 0u) << application->mProcessID;
    }
    host.reset();
}

}  // namespace
