// Reading the host's tree back from messages: a round trip of a host with
// three applications (a process application and the desktop of one process
// id among them) and four windows, containers replaced on reading, windows
// without description ordered by name, unknown types and references, and
// messages that claim more than they hold.

#include "HostFixtures.h"  // first: it orders GoogleTest before Xlib

#include "ByteLists.h"
#include "LogCapture.h"
#include "XServer.h"
#include "reflection/XmlMessage.h"

namespace {

using host_test::Describe;
using host_test::ListedWindows;
using hx::smart_ptr::Ptr;
using service::applicationsharing::Application;
using service::applicationsharing::ApplicationSharingHost;
using service::applicationsharing::ApplicationWindow;

std::string ReadingText(sl::XmlMessage& message) { return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart); }

// "process{title/type/state,...}" per application in set order.
std::string ReadTree(ApplicationSharingHost& host) {
    hx::threading::ReaderLock hold(&host);
    std::string text;
    for (const ApplicationSharingHost::ApplicationPtr& application : host.mApplicationList) {
        text += std::to_string(application->mProcessID) + "{";
        for (const Application::WindowPtr& window : application->mWindows)
            text += window->mWindowTitle + "/" + std::to_string(window->mType) + "/" +
                    std::to_string(window->mShowState) + ",";
        text += "}";
    }
    return text;
}

class HostReadingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    void SetUp() override { sl::SerializationContext::Init(); }
    void TearDown() override { sl::SerializationContext::Exit(); }
};

TEST_F(HostReadingTest, AWrittenHostReadsBackAndReplacesWhatWasThere) {
    ListedWindows windows(4);
    ApplicationSharingHost written;
    written.OnWindowEvent(1, Describe(windows[0], 7, 0x10, "first"));
    written.OnWindowEvent(1, Describe(windows[1], 7, 0x40, "second"));
    written.OnWindowEvent(1, Describe(windows[2], 3, 0x10004, "desk"));
    // A process application of the desktop's process id: the two stay apart.
    written.OnWindowEvent(1, Describe(windows[3], 3, 0x10, "own"));
    written.FindApplication(Describe(windows[1], 7))
        ->FindWindow(Describe(windows[1], 7))
        ->SetWindowBehaviour(service_layer::WindowNodeInterface::SHOW_SHAPE, 0);
    // Named against their handle order.
    written.FindApplication(Describe(windows[0], 7))->FindWindow(Describe(windows[0], 7))->SetPath("window-b");
    written.FindApplication(Describe(windows[1], 7))->FindWindow(Describe(windows[1], 7))->SetPath("window-a");
    written.mCapturingOnOff = true;
    written.mVisibleArea = hx::Region(hx::Rect(1, 2, 300, 400));
    sl::XmlMessage message;
    written.Serialize(message);
    const std::string text = ReadingText(message);

    ApplicationSharingHost read;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "read again: the containers are replaced" : "first read");
        sl::XmlMessage incoming(*message.GetBinaryPackage());
        read.Deserialize(incoming);
        EXPECT_TRUE(read.mCapturingOnOff);
        EXPECT_EQ(read.mVisibleArea, hx::Region(hx::Rect(1, 2, 300, 400)));
        ASSERT_EQ(read.mApplicationList.size(), 3u) << text;
        // Read windows have no description: they are ordered by name. The
        // desktop application keeps its kind and comes after the processes.
        EXPECT_EQ(ReadTree(read), "3{own/16/2,}7{second/64/1,first/16/2,}3{desk/65540/2,}") << text;
        for (const ApplicationSharingHost::ApplicationPtr& application : read.mApplicationList)
            for (const Application::WindowPtr& window : application->mWindows) {
                EXPECT_FALSE(window->mWindowInfo);
                EXPECT_EQ(window->GetSystemWindowHandle(), 0u);
            }
    }
    // The applications read are those the host finds: process 7's takes its
    // next window rather than a second application being made.
    const ApplicationSharingHost::ApplicationPtr seven = read.FindApplication(Describe(windows[0], 7));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->mProcessID, 7);
    EXPECT_FALSE(read.FindApplication(Describe(windows[0], 8)));
    const ApplicationSharingHost::ApplicationPtr desktop = read.FindApplication(Describe(windows[2], 3, 0x10004));
    const ApplicationSharingHost::ApplicationPtr three = read.FindApplication(Describe(windows[3], 3, 0x10));
    ASSERT_TRUE(desktop && three);
    EXPECT_NE(desktop, three);
    EXPECT_EQ(desktop->mKind, Application::kDesktopKind);
    EXPECT_EQ(three->mKind, Application::kProcessKind);
    read.OnWindowEvent(1, Describe(windows[0], 7, 0x10, "first"));
    EXPECT_EQ(read.GetApplicationCount(), 3u);
    EXPECT_EQ(seven->GetWindowCount(), 3u);
    read.OnWindowEvent(2, Describe(windows[0], 7));
    EXPECT_EQ(seven->GetWindowCount(), 2u);
}

TEST_F(HostReadingTest, UnknownTypesGiveDefaultsAndUnknownReferencesNothing) {
    hx_test::LogCapture log(hx::LogError);
    // A window written whole, read through a repository that knows no class.
    const Ptr<ApplicationWindow> pointer(new ApplicationWindow());
    pointer->mWindowTitle = "lonely";
    sl::XmlMessage message;
    sl::RpcProperty<Ptr<ApplicationWindow>>::Serialize(message, &pointer);
    sl::XmlMessage incoming(*message.GetBinaryPackage());
    incoming.SetTypeRepository(Ptr<sl::TypeRepository>(new sl::TypeRepository));
    Ptr<ApplicationWindow> read;
    sl::RpcProperty<Ptr<ApplicationWindow>>::Deserialize(&read, incoming);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mWindowTitle, "lonely");
    EXPECT_TRUE(log.WaitFor("could not found factory for 'ApplicationWindow', trying to create the default base type."));

    // A window reference that names nothing is dropped from the
    // application read (found by fuzzing: the set compared through it).
    ApplicationSharingHost::ApplicationPtr application(new Application());
    application->mWindows.insert(Application::WindowPtr());
    application->mWindows.insert(pointer);
    sl::XmlMessage withNull;
    sl::RpcProperty<ApplicationSharingHost::ApplicationPtr>::Serialize(withNull, &application);
    EXPECT_NE(ReadingText(withNull).find("NULL"), std::string::npos) << ReadingText(withNull);
    sl::XmlMessage withNullIn(*withNull.GetBinaryPackage());
    ApplicationSharingHost::ApplicationPtr readApplication;
    sl::RpcProperty<ApplicationSharingHost::ApplicationPtr>::Deserialize(&readApplication, withNullIn);
    ASSERT_TRUE(readApplication);
    ASSERT_EQ(readApplication->GetWindowCount(), 1u);
    EXPECT_EQ((*readApplication->mWindows.begin())->mWindowTitle, "lonely");

    // A reference to a name nothing is registered under reads as null.
    sl::XmlMessage reference;
    sl::Message::WriteReference(reference, "Application", std::string(), "nothing/here");
    sl::XmlMessage referenceIn(*reference.GetBinaryPackage());
    ApplicationSharingHost::ApplicationPtr none(new Application());
    sl::RpcProperty<ApplicationSharingHost::ApplicationPtr>::Deserialize(&none, referenceIn);
    EXPECT_FALSE(none);
}

}  // namespace
