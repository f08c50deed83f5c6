// The host's application tree built from window events: descriptions with
// chosen processes and types over real X windows (so the window list knows
// their handles), the programs' file objects read from /proc, and the text
// dumps.

#include "HostFixtures.h"  // first: it orders GoogleTest before Xlib

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "XServer.h"

namespace {

using host_test::Describe;
using host_test::ListedWindows;
using host_test::TestFileSystem;
using hx::smart_ptr::Ptr;
using service::applicationsharing::Application;
using service::applicationsharing::ApplicationSharingHost;
using service::applicationsharing::ApplicationWindow;

// "P<process>{a b}", "D<process>{...}" (desktop), "T<process>{...}"
// (taskbar) in set order; windows named by their index in names ('a' for
// handle names[0]).
std::string TreeText(ApplicationSharingHost& host, const std::vector<unsigned int>& names) {
    // The list and each application's windows are read under one hold of the host's reader lock,
    // so a writer taking the same lock cannot change them halfway through the text.
    hx::threading::ReaderLock hold(&host);
    std::string text;
    for (const ApplicationSharingHost::ApplicationPtr& application : host.mApplicationList) {
        if (!text.empty()) text += " ";
        // The kind is compared as a whole value: 4 is the desktop, 8 the taskbar, and everything
        // else prints as a process application.
        text += application->mKind == 4 ? "D" : application->mKind == 8 ? "T" : "P";
        text += std::to_string(application->mProcessID) + "{";
        std::string windows;
        for (const Application::WindowPtr& window : application->mWindows) {
            const unsigned int handle = window->GetSystemWindowHandle();
            // A window whose handle is not in names keeps the '?', so it shows up in the text and
            // fails the comparison instead of being passed over.
            char name = '?';
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == handle) name = static_cast<char>('a' + i);
            // The separator has to be a std::string: a bare " " + name would add the character's
            // value to a pointer.
            windows += windows.empty() ? std::string(1, name) : std::string(" ") + name;
        }
        text += windows + "}";
    }
    return text;
}

// The application events as "+P7" (added) and "-P7" (removed), with a
// check that each carries an application of the tree's kind.
class TreeEvents : public hx::delegate::comfort::CallBack {
public:
    // Only events raised after this connect are recorded, so the listener must exist before the
    // first window event. Declared after the host, it is destroyed first and disconnects while the
    // host still exists.
    explicit TreeEvents(ApplicationSharingHost& host) {
        host.GetApplicationEvent().connect(this, &TreeEvents::On);
    }
    ~TreeEvents() { disconnect_all(); }
    void On(ApplicationSharingHost::WindowChange change, ApplicationSharingHost::ApplicationPtr application) {
        // Change 4 is an added application and 8 a removed one; process 7 coming and going reads
        // "+P7 -P7". Any other value gives '?', which matches no expected text.
        std::string event = change == 4 ? "+" : change == 8 ? "-" : "?";
        event += application->mKind == 4 ? "D" : application->mKind == 8 ? "T" : "P";
        event += std::to_string(application->mProcessID);
        mText += (mText.empty() ? "" : " ") + event;
    }
    std::string mText;
};

class ApplicationTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
};

TEST_F(ApplicationTreeTest, EventSequencesBuildTheTree) {
    // Windows a-d are listed; e is destroyed (the list has dropped it).
    ListedWindows windows(5);
    windows.Destroy(4);
    // The destroyed window's handle still goes into names, so a case can describe a window that
    // the window list no longer has.
    const std::vector<unsigned int> names = {windows[0], windows[1], windows[2], windows[3], windows[4]};
    struct Step {
        // Bits that may be combined: 1 appeared, 2 vanished, 0x80 renamed. The value 3 is appeared
        // and vanished in one event, which still reports both the adding and the removal.
        std::uint32_t change;
        int window;  // -1: no description
        long long process;
        // Bit 4 marks a desktop window and 8 a taskbar window, 0 an ordinary one. Further bits may
        // be set: 0x10004 still counts as desktop.
        std::uint32_t type;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* tree;
        // Events stand in the order they happened, while the tree text follows the set's order.
        // Windows arriving as taskbar, desktop, 5, -1 give "+T1 +D2 +P5 +P-1" but the tree "P-1 P5
        // D2 T1".
        const char* events;
    };
    const std::vector<Case> cases = {
        {"two windows of one process: one application", {{1, 0, 7, 0}, {1, 1, 7, 0}}, "P7{a b}", "+P7"},
        {"the first of them vanishes: the application stays", {{1, 0, 7, 0}, {1, 1, 7, 0}, {2, 0, 7, 0}}, "P7{b}",
         "+P7"},
        {"the second vanishes: the application goes",
         {{1, 0, 7, 0}, {1, 1, 7, 0}, {2, 0, 7, 0}, {2, 1, 7, 0}}, "", "+P7 -P7"},
        {"appeared and vanished at once removes", {{1, 0, 7, 0}, {3, 0, 7, 0}}, "", "+P7 -P7"},
        {"desktop windows of two processes share one application, the first's process",
         {{1, 0, 3, 4}, {1, 1, 9, 0x10004}}, "D3{a b}", "+D3"},
        {"processes ascending (negative first), then desktop, then taskbar",
         {{1, 3, 1, 8}, {1, 2, 2, 4}, {1, 1, 5, 0}, {1, 0, -1, 0}}, "P-1{a} P5{b} D2{c} T1{d}", "+T1 +D2 +P5 +P-1"},
        {"a window the list has dropped creates nothing", {{1, 4, 7, 0}}, "", ""},
        {"a repeated appeared event adds one window", {{1, 0, 7, 0}, {1, 0, 7, 0}}, "P7{a}", "+P7"},
        {"a null description changes nothing", {{1, 0, 7, 0}, {1, -1, 0, 0}, {2, -1, 0, 0}}, "P7{a}", "+P7"},
        {"vanishing, renaming or revealing an unknown window does nothing",
         {{2, 0, 7, 0}, {0x80, 0, 7, 0}, {0x100, 0, 7, 0}, {4, 0, 7, 0}}, "", ""},
        {"other changes of a known window do nothing", {{1, 0, 7, 0}, {0x7C70, 0, 7, 0}}, "P7{a}", "+P7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new host and listener, so no application or event text carries over
        // from the case before.
        ApplicationSharingHost host;
        TreeEvents events(host);
        for (const Step& step : c.steps)
            host.OnWindowEvent(step.change,
                               step.window < 0 ? Ptr<hx::windows::TopLevelWindowInfo>()
                                               : Describe(names[step.window], step.process, step.type));
        EXPECT_EQ(TreeText(host, names), c.tree);
        EXPECT_EQ(events.mText, c.events);
        EXPECT_EQ(host.mApplicationList.size(), host.GetApplicationCount());
    }
}

TEST_F(ApplicationTreeTest, WindowsKeepTheirDescriptionsValues) {
    ListedWindows windows(1);
    ApplicationSharingHost host;
    Ptr<hx::windows::TopLevelWindowInfo> info = Describe(windows[0], 4, 0x10004, "first title");
    info->SetTransparency(0x80);
    host.OnWindowEvent(1, info);
    ASSERT_EQ(host.GetApplicationCount(), 1u);
    const Application::WindowPtr window = (*host.mApplicationList.begin())->FindWindow(info);
    // Stops the test here on a failed lookup, since the lines below dereference the window.
    ASSERT_TRUE(window);
    EXPECT_EQ(window->mType, 0x10004u) << "type bits pass unchanged";
    EXPECT_EQ(window->mWindowTitle, "first title");
    EXPECT_EQ(window->mPhysicalTransparency, 0x80u);
    EXPECT_EQ(window->mShowState, service_layer::WindowNodeInterface::HIDDEN);
    EXPECT_EQ((*host.mApplicationList.begin())->mOwningDesktop, "Default");

    // A rename reaches the window; the type is kept.
    static_cast<host_test::FakeWindowInfo&>(*info).SetName("second title");
    info->SetTransparency(0x40);
    // The rename arrives in a new description of the same handle with type 4. The window takes the
    // title from it but keeps 0x10004, the type it was created with.
    host.OnWindowEvent(0x80, Describe(windows[0], 4, 0x4, "second title"));
    EXPECT_EQ(window->mWindowTitle, "second title");
    EXPECT_EQ(window->mType, 0x10004u);
}

// A child running "/usr/bin/sleep 1000", killed at the end.
class SleepChild {
public:
    SleepChild() {
        // Writable arrays, because argv holds char pointers, to which a string literal does not
        // convert.
        char program[] = "/usr/bin/sleep";
        char seconds[] = "1000";
        char* argv[] = {program, seconds, nullptr};
        EXPECT_EQ(posix_spawn(&mPid, program, nullptr, nullptr, argv, environ), 0);
        // Until the child has run the program, its command line is ours.
        EXPECT_TRUE(hx_test::WaitUntil([this] {
            std::ifstream file("/proc/" + std::to_string(mPid) + "/cmdline");
            std::string command;
            // The arguments in cmdline are separated by NULs, so reading up to the first one
            // yields only the program path, without the "1000". If the file cannot be read, the
            // string stays empty and the wait goes on.
            std::getline(file, command, '\0');
            return command == "/usr/bin/sleep";
        })) << "the child never ran sleep";
    }
    ~SleepChild() {
        kill(mPid, SIGKILL);
        // Collects the killed child, which would otherwise remain a zombie until the test process
        // ends.
        waitpid(mPid, nullptr, 0);
    }
    pid_t pid() const { return mPid; }

private:
    pid_t mPid = -1;
};

TEST_F(ApplicationTreeTest, ProcessFilesComeFromTheCommandLine) {
    SleepChild child;
    // Declared before the host that is given its address, so it is destroyed after the host.
    TestFileSystem files;
    ApplicationSharingHost host;
    // Without a file-system service there is no file.
    EXPECT_FALSE(host.GetProcessFile(child.pid()));
    host.mFileSystem = &files;

    const Ptr<service::filesystem::FileRMI> file = host.GetProcessFile(child.pid());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mNativePath, "/usr/bin/sleep");
    EXPECT_EQ(files.Asked(), std::vector<std::string>{"/usr/bin/sleep"}) << "cut at the first NUL";
    EXPECT_FALSE(host.GetProcessFile(-1)) << "the list's unknown process gets no file";
    EXPECT_FALSE(host.GetProcessFile(0x7FFFFFFF)) << "no such process";
    // Still one request: neither the call made before the service was set nor the two failed
    // lookups reached the file system.
    EXPECT_EQ(files.Asked().size(), 1u);

    // A process application refreshes its program's file once; desktop and
    // taskbar applications have none.
    ListedWindows windows(2);
    host.OnWindowEvent(1, Describe(windows[0], child.pid(), 0, "sleeper"));
    // Same process as the first window, but the desktop type puts it in an application of its own,
    // hence the count of two.
    host.OnWindowEvent(1, Describe(windows[1], child.pid(), 4, "desk"));
    ASSERT_EQ(host.GetApplicationCount(), 2u);
    // Process applications sort before the desktop, so begin() is the sleeper and rbegin() the
    // desktop.
    const ApplicationSharingHost::ApplicationPtr process = *host.mApplicationList.begin();
    ASSERT_TRUE(process->mProcess);
    EXPECT_EQ(static_cast<host_test::CountingFile&>(*process->mProcess).mRefreshes.load(), 1);
    EXPECT_FALSE((*host.mApplicationList.rbegin())->mProcess);
}

TEST_F(ApplicationTreeTest, DumpsIndentByTheLogIndentation) {
    SleepChild child;
    TestFileSystem files;
    ListedWindows windows(3);
    ApplicationSharingHost host;
    host.mFileSystem = &files;
    host.OnWindowEvent(1, Describe(windows[0], child.pid(), 0, "first"));
    host.OnWindowEvent(1, Describe(windows[1], 5, 4, "second"));
    host.OnWindowEvent(1, Describe(windows[2], 5, 8, "third"));

    std::ostringstream one;
    // This description has process 0 and no title, yet it finds the child's window: the lookup
    // goes by the window handle.
    const Application::WindowPtr window = (*host.mApplicationList.begin())->FindWindow(Describe(windows[0], 0));
    ASSERT_TRUE(window);
    // The 255 shows whether printing the handle in hex leaves the stream changed; it would then
    // come out as "ff".
    one << *window << 255;
    std::ostringstream hex;
    hex << std::hex << windows[0];
    EXPECT_EQ(one.str(), "ApplicationWindow: \"first\" (0x" + hex.str() + ")255") << "left in decimal";

    std::ostringstream dump;
    dump << host;
    // Builds the expected line of one window, eight spaces deep, below an application line that is
    // four deep.
    auto line = [&](int i, const char* title) {
        std::ostringstream os;
        os << "        ApplicationWindow: \"" << title << "\" (0x" << std::hex << windows[i] << ")\n";
        return os.str();
    };
    // Each application's block ends in an empty line: the window line brings its own newline and a
    // second one follows, after the last block too.
    EXPECT_EQ(dump.str(), "ApplicationSharingHost \n"
                          "    Application: /usr/bin/sleep\n" +
                              line(0, "first") + "\n    Application: Desktop\n" + line(1, "second") +
                              "\n    Application: Taskbar\n" + line(2, "third") + "\n");
}

}  // namespace
