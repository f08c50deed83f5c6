// The reflected face of the host, its applications and windows: the three
// records, the serialised state, what leaves through an RPC server (nothing
// without a subscriber), and the refusal of every request a peer sends.

#include "HostFixtures.h"  // first: it orders GoogleTest before Xlib

#include <fstream>

#include "../../serialization/remote_objects/RpcServerFixtures.h"
#include "ByteLists.h"
#include "Command.h"
#include "LogCapture.h"
#include "remote_objects/ObjectRepository.h"
#include "TempDir.h"
#include "Threads.h"
#include "XServer.h"

namespace {

using host_test::Describe;
using host_test::ListedWindows;
using host_test::TestManager;
using hx::smart_ptr::Ptr;
using service::applicationsharing::Application;
using service::applicationsharing::ApplicationSharingHost;
using service::applicationsharing::ApplicationWindow;
using service_layer::WindowNodeInterface;

std::string ReflectedText(sl::XmlMessage& message) { return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart); }

// The threads may create the records between them, so the test first checks that they agree on one
// record per class, and only then compares those records with literal tables. The tables fix
// names, order and flags together, so moving a method or property in a class means moving its row
// here too.
TEST(HostRecordTest, EightFirstUsersGetOneRecordPerClassAsTheTablesSay) {
    // Opened before the threads start, so that a message logged while a record is being created is
    // caught and counted below.
    hx_test::LogCapture log(hx::LogVerbose);
    // Each thread asks for the three in another order.
    sl::TypeInfo* (*const getters[3])() = {&ApplicationSharingHost::GetStaticTypeInfo,
                                                 &Application::GetStaticTypeInfo,
                                                 &ApplicationWindow::GetStaticTypeInfo};
    // Indexed by thread, then by class. A thread writes only its own row, which is why no lock is
    // needed.
    const sl::TypeInfo* seen[8][3] = {};
    hx_test::RunConcurrently(8, [&](int i) {
        // The column is the class, not the turn in which it was asked for, so rows can be compared
        // directly. Thread 0 asks in the order 0, 1, 2, thread 1 in the order 1, 2, 0 and thread 2
        // in the order 2, 0, 1.
        for (int k = 0; k < 3; ++k) seen[i][(i + k) % 3] = getters[(i + k) % 3]();
    });
    for (auto& row : seen)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(row[k], seen[0][k]);
    EXPECT_EQ(log.Count("has not a unique adress"), 0);

    // In the tables below the methods named On... carry 1 and the others 2. The six with 2 are the
    // same six requests that RequestsFromPeersAreRefusedAndLocalOnesRun sends from a peer.
    struct Member {
        const char* name;
        int flags;
    };
    const struct {
        const sl::TypeInfo* record;
        const char* name;
        std::vector<Member> methods;
    } classes[] = {
        {ApplicationSharingHost::GetStaticTypeInfo(), "ApplicationSharingHost",
         {{"OnApplicationAdded", 1}, {"OnApplicationRemoved", 1}, {"OnVisibleAreaChanged", 1},
          {"OnCapturingStateChanged", 1}, {"OnElevatedAccessStateChanged", 1}, {"AllowCapturing", 2},
          {"SetVisibleArea", 2}, {"PauseCapturing", 2}, {"DenyCapturing", 2}, {"AskUserForElevatedAccess", 2}}},
        {Application::GetStaticTypeInfo(), "Application", {{"OnWindowAdded", 1}, {"OnWindowRemoved", 1}}},
        {ApplicationWindow::GetStaticTypeInfo(), "ApplicationWindow",
         {{"SetWindowBehaviour", 2}, {"OnWindowBehaviourChanged", 1}, {"OnWindowPropertiesChanged", 1}}},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        const sl::TypeInfo& record = *c.record;
        EXPECT_EQ(record.mScope, "service::applicationsharing");
        EXPECT_EQ(record.mCppName, c.name);
        EXPECT_EQ(record.mXmlName, c.name);
        EXPECT_EQ(record.mTypeTraits, 2u);
        ASSERT_TRUE(record.mClassVersion);
        EXPECT_EQ(record.mClassVersion->mType, sl::ClassVersion::TYPE_REFLECTED_CLASS);
        EXPECT_EQ(record.mClassVersion->GetVersion(), "1.29");
        EXPECT_EQ(record.mBaseClass, sl::IExternizable::GetStaticTypeInfo());
        // Must be an ASSERT: the loop indexes both lists by the same i, so a shorter record would
        // be read past its end.
        ASSERT_EQ(record.mMethodList.size(), c.methods.size());
        for (std::size_t i = 0; i < c.methods.size(); ++i) {
            EXPECT_EQ(record.mMethodList[i]->mFuncName, c.methods[i].name);
            EXPECT_EQ(record.mMethodList[i]->mAttributes, c.methods[i].flags) << c.methods[i].name;
        }
    }

    // Joins name and XML type as "mProcessID:xs:long", so that one vector comparison checks names,
    // types and order at once.
    const auto properties = [](const sl::TypeInfo* record) {
        std::vector<std::string> names;
        for (const sl::PropertyInfo* p : record->mPropertyList) names.push_back(p->mName + ":" + p->mType->mXmlName);
        return names;
    };
    EXPECT_EQ(properties(ApplicationSharingHost::GetStaticTypeInfo()),
              (std::vector<std::string>{"mApplicationList:sl:array[Application]", "mCurrentInputDesktop:xs:string",
                                        "mVisibleArea:sl:Region", "mCapturingOnOff:xs:boolean",
                                        "mPauseCapturingOnOff:xs:boolean", "mDesktopSwitchingEnabled:xs:boolean"}));
    EXPECT_EQ(properties(Application::GetStaticTypeInfo()),
              (std::vector<std::string>{"mWindows:sl:array[ApplicationWindow]", "mProcess:FileRMI",
                                        "mOwningDesktop:xs:string", "mProcessID:xs:long"}));
    const sl::TypeInfo& window = *ApplicationWindow::GetStaticTypeInfo();
    // 23 is 18 constants followed by 5 properties with values. Both the loop over the constants
    // and the begin() + 18 further down depend on this count and this order.
    ASSERT_EQ(window.mPropertyList.size(), 23u);
    const char* constants[] = {"SHOW_CONTENT",         "SHOW_SHAPE",           "HIDDEN",       "DEFAULT",
                               "IS_DESKTOP",           "IS_TASKBAR",           "IS_DIALOG",    "IS_TRANSPARENT",
                               "IS_APPLICATION_WINDOW", "IS_OWN_PROCESS_WINDOW", "IS_TOP_MOST", "IS_MINIMZED",
                               "IS_MAXIMIZED",         "IS_ENTER_MOVING",      "IS_LEAVE_MOVING", "IS_ENTER_SIZING",
                               "IS_LEAVE_SIZING",      "IS_SHADOWED"};
    // Parallel to the names above: the three show states 0, 1, 2, then DEFAULT with 0, then single
    // bits from 4 up to 32768. As 0 and 2 could not tell a constant by themselves, name and value
    // are checked at the same index.
    const std::int64_t values[] = {0, 1, 2, 0, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    for (int i = 0; i < 18; ++i) {
        const sl::PropertyInfo& p = *window.mPropertyList[i];
        EXPECT_EQ(p.mName, constants[i]);
        EXPECT_EQ(p.mType->mTypeTraits, 385u) << p.mName;
        // For a constant mOffset holds the address of the value itself, not a distance into an
        // object, so it can be read without an instance. The first three are read as int and the
        // other fifteen as unsigned int; widening to 64 bits lets one table serve both.
        const std::int64_t value = i < 3 ? *reinterpret_cast<const int*>(p.mOffset)
                                         : *reinterpret_cast<const unsigned int*>(p.mOffset);
        EXPECT_EQ(value, values[i]) << p.mName;
    }
    const std::vector<std::string> windowProperties = properties(&window);
    EXPECT_EQ(std::vector<std::string>(windowProperties.begin() + 18, windowProperties.end()),
              (std::vector<std::string>{"mPhysicalTransparency:xs:int", "mWindowTitle:xs:string", "mType:xs:int",
                                        "mShowState:xs:int", "mVirtualTransparency:xs:int"}));
}

// The base fixture provides mServer and MakeHost. The X server is requested once for the suite,
// ahead of the tests that create real windows.
class HostReflectionTest : public host_test::FullHostTest {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
};

TEST_F(HostReflectionTest, TheSerialisedStateHoldsThePropertiesInOrder) {
    ListedWindows windows(3);
    ApplicationSharingHost host;
    // The values are picked to be recognisable in the output: type 0x10004 is 65540, transparency
    // 0x80 is 128, and the angle brackets in the title have to come out escaped.
    Ptr<hx::windows::TopLevelWindowInfo> desk = Describe(windows[0], 7, 0x10004, "desk <top>");
    desk->SetTransparency(0x80);
    host.OnWindowEvent(1, desk);
    host.OnWindowEvent(1, Describe(windows[1], 7, 0, "one & only"));
    host.OnWindowEvent(1, Describe(windows[2], 7, 0, "two"));
    // Looked up with type 4 although the window was entered with 0x10004: the lookup succeeds on
    // process id, handle and the desktop bit, without needing the whole type to match.
    const Ptr<ApplicationWindow> window =
        host.FindApplication(Describe(windows[0], 7, 4))->FindWindow(Describe(windows[0], 7, 4));
    ASSERT_TRUE(window);

    sl::XmlMessage one;
    window->Serialize(one);
    // The values in order: mPath, mPhysicalTransparency, mWindowTitle,
    // mType (passed unchanged), mShowState, mVirtualTransparency; no
    // constant.
    const std::string text = ReflectedText(one);
    std::vector<std::string> values;
    // The search text, space included, is 6 characters long, so a match at 10 puts the value at
    // 16. With 128 as the value the closing quote is at 19 and substr(16, 3) is taken. The leading
    // space keeps attributes that merely end in val from matching.
    for (std::size_t at = text.find(" val=\""); at != std::string::npos; at = text.find(" val=\"", at + 1)) {
        const std::size_t begin = at + 6;
        values.push_back(text.substr(begin, text.find('"', begin) - begin));
    }
    EXPECT_EQ(values, (std::vector<std::string>{window->GetObjectName(), "128", "desk &lt;top&gt;", "65540", "2", "0"}))
        << text;

    // The whole host is well-formed XML.
    sl::XmlMessage all;
    host.Serialize(all);
    hx_test::TempDir dir;
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before xmllint opens it.
    std::ofstream(dir.file("host.xml")) << ReflectedText(all);
    hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(dir.file("host.xml")));
    EXPECT_NE(ReflectedText(all).find("one &amp; only"), std::string::npos);

    // A null pointer argument is a reference named "NULL".
    sl::XmlMessage null;
    // SerializeArgs takes the arguments by address, so the null argument is passed as the address
    // of an empty pointer, not as a null address.
    const ApplicationSharingHost::ApplicationPtr none;
    sl::RpcCall<void (ApplicationSharingHost::*)(const ApplicationSharingHost::ApplicationPtr&)>::GetSignature()
        ->SerializeArgs(null, &none);
    EXPECT_NE(ReflectedText(null).find("NULL"), std::string::npos) << ReflectedText(null);
}

// The host is constructed directly and not through MakeHost, so it has no server. AllInvoke still
// runs the method on the host itself, while RemoteInvoke leaves the local object untouched.
TEST_F(HostReflectionTest, WithoutAServerOnlyEventsAnnouncedEverywhereRunLocally) {
    ApplicationSharingHost host;
    sl_test::InvokedNames invoked(host);
    host.AllInvoke(&ApplicationSharingHost::OnCapturingStateChanged, true, false);
    EXPECT_TRUE(host.mCapturingOnOff);
    EXPECT_FALSE(host.mPauseCapturingOnOff);
    ASSERT_EQ(invoked.Calls().size(), 1u);
    EXPECT_EQ(invoked.Calls()[0].second, "OnCapturingStateChanged");
    host.RemoteInvoke(&ApplicationSharingHost::OnVisibleAreaChanged, hx::Region(hx::Rect(0, 0, 10, 10)));
    // The area sent was 10 by 10, so an area that is still empty shows that the handler did not
    // run here. The unchanged call count below confirms it.
    EXPECT_TRUE(host.mVisibleArea.IsEmpty());
    EXPECT_EQ(invoked.Calls().size(), 1u);
}

TEST_F(HostReflectionTest, EventsReachSubscribedPeersOnly) {
    ListedWindows windows(1);
    const Ptr<sl::RPC_Server>& server = mServer;
    rpc_test::TextSink peer;
    // Connecting the sink does not subscribe it to anything; the first half of the test depends on
    // that difference.
    server->ConnectSink(0, peer);
    std::unique_ptr<ApplicationSharingHost> host = MakeHost(Ptr<service_layer::WindowManagerInterface>());

    // No subscriber: nothing leaves.
    host->SetVisibleArea(hx::Region(hx::Rect(1, 2, 3, 4)));
    host->OnWindowEvent(1, Describe(windows[0], 7));
    host->OnWindowEvent(2, Describe(windows[0], 7));
    host->AllInvoke(&ApplicationSharingHost::OnCapturingStateChanged, true, true);
    EXPECT_TRUE(peer.Texts().empty());

    // A subscriber that holds a copy of the host.
    host->OnEventSubscribedByPeer(peer.GetSinkId(), false);
    // Names the peer as the receiver and events as the kind of traffic. The same label is used
    // again for the window below.
    sl::AdressLabel toPeer(peer.GetSinkId());
    toPeer.mAttributes = sl::MethodInfo::EVENT;
    host->SetAsSynchronized(&toPeer, false);
    std::string removedName;
    // Notes the name of the application at the moment it is removed, since afterwards it can no
    // longer be looked up in the host. The destructor disconnects, so the host cannot call into an
    // object that has gone; being declared after the host, it is also destroyed first when an
    // ASSERT leaves the test early.
    struct Names : hx::delegate::comfort::CallBack {
        std::string* name;
        void On(ApplicationSharingHost::WindowChange change, ApplicationSharingHost::ApplicationPtr application) {
            if (change == 8) *name = application->GetObjectName();
        }
        ~Names() { disconnect_all(); }
    } names;
    names.name = &removedName;
    host->GetApplicationEvent().connect(&names, &Names::On);
    host->OnWindowEvent(1, Describe(windows[0], 7, 0, "peer sees me"));
    EXPECT_TRUE(peer.WaitFor("OnApplicationAdded"));
    EXPECT_EQ(peer.Count("peer sees me"), 1) << "the application is written whole";

    // A known window's properties are announced also when unchanged.
    const Ptr<ApplicationWindow> window =
        host->FindApplication(Describe(windows[0], 7))->FindWindow(Describe(windows[0], 7));
    // The window is a reflected object of its own, so it is assigned, subscribed and marked as
    // synchronized separately from the host.
    server->AssignObject(window.get());
    window->OnEventSubscribedByPeer(peer.GetSinkId(), false);
    window->SetAsSynchronized(&toPeer, false);
    host->OnWindowEvent(0x80, Describe(windows[0], 7, 0, "peer sees me"));
    EXPECT_TRUE(peer.WaitFor("OnWindowPropertiesChanged"));

    // This was the application's only window, so the application leaves with it and its removal is
    // what gets announced.
    host->OnWindowEvent(2, Describe(windows[0], 7));
    ASSERT_TRUE(peer.WaitFor("OnApplicationRemoved"));
    // With an empty name the search below would look for an empty value and prove nothing about
    // the application.
    ASSERT_FALSE(removedName.empty());
    for (const std::string& text : peer.Texts())
        if (text.find("OnApplicationRemoved") != std::string::npos) {
            // The surrounding quotes make the whole value match, so a longer name that merely
            // starts with this one does not count.
            EXPECT_NE(text.find("val=\"" + removedName + "\""), std::string::npos) << text;
        }
    host->SetVisibleArea(hx::Region(hx::Rect(5, 6, 7, 8)));
    EXPECT_TRUE(peer.WaitFor("OnVisibleAreaChanged"));
    host.reset();
    // The sink is a local while the server belongs to the fixture, so it has to be disconnected
    // before the test body ends.
    server->DisconnectSink(0, peer);
}

TEST_F(HostReflectionTest, RequestsFromPeersAreRefusedAndLocalOnesRun) {
    ListedWindows windows(1);
    hx::configuration::MapPropertyStore settings;
    Ptr<TestManager> manager = TestManager::Create(settings);
    host_test::RecordingNode& node = manager->Node(windows[0]);
    host_test::TestSwitching switching;
    const Ptr<sl::RPC_Server>& server = mServer;
    rpc_test::TextSink peer;
    server->ConnectSink(0, peer);
    std::unique_ptr<ApplicationSharingHost> host = MakeHost(manager, &switching);
    // The window enters through the manager's event and not by a direct call to the host, so the
    // host has to be connected to the manager by now.
    manager->Emit(1, Describe(windows[0], 7));
    const Ptr<ApplicationWindow> window =
        host->FindApplication(Describe(windows[0], 7))->FindWindow(Describe(windows[0], 7));
    ASSERT_TRUE(window);
    server->AssignObject(window.get());
    // Discards what the node recorded while the window entered, so that later calls to Take show
    // only the effect of the requests.
    node.Take();

    hx_test::LogCapture log(hx::LogError);
    sl::XmlMessage message;
    // WriteCall is given the method's signature as its template argument; this one serves the
    // three requests without arguments.
    typedef void (ApplicationSharingHost::*NoArgs)();
    rpc_test::WriteCall<NoArgs>(message, "DefaultAppCfg", "AllowCapturing");
    rpc_test::WriteCall<NoArgs>(message, "DefaultAppCfg", "DenyCapturing");
    rpc_test::WriteCall<NoArgs>(message, "DefaultAppCfg", "AskUserForElevatedAccess");
    rpc_test::WriteCall<void (ApplicationSharingHost::*)(bool)>(message, "DefaultAppCfg", "PauseCapturing", true);
    rpc_test::WriteCall<void (ApplicationSharingHost::*)(const hx::Region&)>(
        message, "DefaultAppCfg", "SetVisibleArea", hx::Region(hx::Rect(0, 0, 10, 10)));
    // Asks for SHOW_CONTENT because the window starts as HIDDEN: if the call ran, both the show
    // state and the node's record would change.
    rpc_test::WriteCall<void (ApplicationWindow::*)(WindowNodeInterface::SHOW_STATE, unsigned int)>(
        message, window->GetPath(), "SetWindowBehaviour", WindowNodeInterface::SHOW_CONTENT, 0u);
    sl::SerialScatterGatherPtr packet = rpc_test::Packet(message, peer.GetSinkId());
    server->WriteEvent(packet);
    // Waiting for the six log lines comes before the state checks on purpose. Otherwise "nothing
    // changed" could hold simply because the packet had not been handled yet.
    for (const char* name : {"'AllowCapturing'", "'DenyCapturing'", "'AskUserForElevatedAccess'", "'PauseCapturing'",
                             "'SetVisibleArea'", "'SetWindowBehaviour'"})
        EXPECT_TRUE(log.WaitFor(std::string("refused ") + name)) << name;
    EXPECT_FALSE(manager->IsGrabbing());
    EXPECT_FALSE(manager->IsGrabbingPausing());
    EXPECT_TRUE(manager->GetVisibleMonitorRegion().IsEmpty());
    EXPECT_EQ(switching.mAsks.load(), 0);
    EXPECT_EQ(window->GetShowState(), WindowNodeInterface::HIDDEN);
    EXPECT_EQ(node.Take(), "");

    // The same requests made locally run.
    host->AllowCapturing();
    host->PauseCapturing(true);
    host->SetVisibleArea(hx::Region(hx::Rect(0, 0, 10, 10)));
    host->AskUserForElevatedAccess();
    window->SetWindowBehaviour(WindowNodeInterface::SHOW_CONTENT, 0);
    EXPECT_TRUE(manager->IsGrabbing());
    EXPECT_TRUE(manager->IsGrabbingPausing());
    EXPECT_EQ(manager->GetVisibleMonitorRegion(), hx::Region(hx::Rect(0, 0, 10, 10)));
    // Exactly one ask in total, so the count covers the peer's request as well as the local one.
    EXPECT_EQ(switching.mAsks.load(), 1);
    EXPECT_EQ(node.Take(), "content(true)");
    host.reset();
    server->DisconnectSink(0, peer);
}

}  // namespace
