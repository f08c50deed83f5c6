// The reflected input-control interface and the input-control server: their
// records, the published pointer state, the local decisions and the
// injection they gate, and the refusal of every steering call that arrives
// through an RPC server.

// The stacks first: Xlib defines macros (Below, None) that their names use.
#include "ChannelLoopback.h"
#include "InputObserver.h"

#include "remote_control/InputControlServer.h"

#include <X11/keysym.h>

#include "KeyboardLayout.h"
#include "LogCapture.h"
#include "remote_objects/ObjectRepository.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "Threads.h"
#include "XServer.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;
using hx_test::InputObserver;
using service::remote_control::InputControlRMI;
using service::remote_control::InputControlServer;
using service::remote_control::InputControlServer_unix;
using service_layer::InputEvents;

// ---- the records ----

TEST(InputControlRecordTest, EightFirstUsersBuildOneRecordAsTheTablesSay) {
    // Capturing starts before the record is asked for, so that a complaint logged while it is
    // built is caught.
    hx_test::LogCapture log(hx::LogVerbose);
    const sl::TypeInfo* seen[8] = {};
    // The record is built on first use. Eight threads ask at once, each writing to its own slot,
    // and all must get the same address, which later comparisons of records by pointer rely on.
    hx_test::RunConcurrently(8, [&](int i) { seen[i] = InputControlRMI::GetStaticTypeInfo(); });
    for (const sl::TypeInfo* record : seen) EXPECT_EQ(record, seen[0]);
    const sl::TypeInfo& record = *seen[0];

    EXPECT_EQ(record.mScope, "service::remote_control");
    EXPECT_EQ(record.mCppName, "InputControlRMI");
    EXPECT_EQ(record.mTypeTraits, 2u);
    ASSERT_TRUE(record.mClassVersion);
    EXPECT_EQ(record.mClassVersion->mClassId, 0x1C2A);
    // The same id is checked against the Python encoder's table, so both sides of the wire agree
    // on it and not only this test's number.
    EXPECT_EQ(record.mClassVersion->mClassId, channel_test::Encoder().ids.at("InputControlRMI"));
    EXPECT_EQ(record.mClassVersion->mType, sl::ClassVersion::TYPE_REFLECTED_CLASS);
    EXPECT_EQ(record.mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(record.mClassVersion->GetCompatibleVersion(), "1.29");
    EXPECT_EQ(record.mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    const std::string doc = record.mAnnotations.at(sl::TypeInfo::ClassDocAnnotation);
    // Counts the line breaks, because the text keeps those of its source; the check for "can
    // \nconnect" below includes the blank before the break.
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 3);
    // rfind with start 0 can match only at the beginning, so this is a starts-with test.
    EXPECT_EQ(doc.rfind("InputControl implements for remote-controlling", 0), 0u);
    EXPECT_NE(doc.find("any peer can \nconnect"), std::string::npos);

    const struct {
        const char* name;
        int flags;
        bool isStatic;
    } methods[] = {{"Create", 2, true},      {"Destroy", 2, false},    {"ControlKeyboardRequest", 2, false},
                   {"ControlMouseRequest", 2, false}, {"MouseEvent", 1, false}, {"KeyboardEvent", 1, false}};
    ASSERT_EQ(record.mMethodList.size(), 6u);
    // Compares by position as well as by name; the checks after the loop pick methods by their
    // index.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(record.mMethodList[i]->mFuncName, methods[i].name);
        EXPECT_EQ(record.mMethodList[i]->mAttributes, methods[i].flags) << methods[i].name;
        EXPECT_EQ(record.mMethodList[i]->mSignature->mIsStatic, methods[i].isStatic) << methods[i].name;
        EXPECT_EQ(record.mMethodList[i]->mSharedSection, sl::TypeInfo::cDefaultSharedSectionName);
    }
    // Index 2 is ControlKeyboardRequest and index 4 is MouseEvent.
    EXPECT_EQ(record.mMethodList[2]->mSignature->mArguments.size(), 5u);
    EXPECT_EQ(record.mMethodList[4]->mSignature->mArguments.size(), 5u);

    const struct {
        const char* name;
        std::uint32_t flags;
        const char* xml;
    } properties[] = {{"mMousePos", 1, "sl:Point"},
                      {"mMouseShape", 1, "xs:int"},
                      {"mModifiers", 1025, "xs:int"},
                      {"cMouseShapeNames", 264, "sl:dict[xs:int,xs:string]"},
                      {"cModifiers", 264, "sl:dict[xs:int,xs:string]"},
                      {"cMouseNormalization", 385, "xs:int"}};
    ASSERT_EQ(record.mPropertyList.size(), 6u);
    // Order counts here too: the checks below use index 3 and 4 for the two name tables and 5 for
    // the normalization constant.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(record.mPropertyList[i]->mName, properties[i].name);
        EXPECT_EQ(record.mPropertyList[i]->mType->mTypeTraits, properties[i].flags) << properties[i].name;
        EXPECT_EQ(record.mPropertyList[i]->mType->mXmlName, properties[i].xml) << properties[i].name;
    }
    // The map record and its pair, and what the statics hold.
    const sl::TypeInfo* map = record.mPropertyList[3]->mType->mNestedType;
    // Follows the nested types downwards: from the property to the map, from there to its pair,
    // and then to the first member of the pair, which is the key.
    ASSERT_TRUE(map);
    EXPECT_EQ(map->mTypeTraits, 192u);
    EXPECT_EQ(map->mNestedType->mTypeTraits, 2050u);
    EXPECT_EQ(map->mNestedType->mPropertyList.at(0)->mType->mTypeTraits, 129u);
    // For these static members mOffset holds the address of the variable and not a distance within
    // an object, so it can be read without an instance.
    EXPECT_EQ(*reinterpret_cast<const unsigned int*>(record.mPropertyList[5]->mOffset), 32767u);
    // The static member is itself a pointer to the table, so the address is read once to get the
    // pointer that is compared.
    EXPECT_EQ(*reinterpret_cast<InputEvents::NameTable* const*>(record.mPropertyList[3]->mOffset),
              &InputEvents::MOUSE_SHAPE_NAME2String);
    EXPECT_EQ(*reinterpret_cast<InputEvents::NameTable* const*>(record.mPropertyList[4]->mOffset),
              &InputEvents::MODIFIERS2String);

    // Written last, so once it has arrived an earlier complaint would be in the capture too; Find
    // gives -1 when no entry matches.
    HX_LOG(hx::LogError) << "records done" << std::endl;
    ASSERT_TRUE(log.WaitFor("records done"));
    EXPECT_EQ(log.Find("has not a unique adress"), -1);

    // The server's record: its own Create and Destroy, over the interface.
    const sl::TypeInfo& server = *InputControlServer::GetStaticTypeInfo();
    EXPECT_EQ(server.mCppName, "InputControlServer");
    EXPECT_EQ(server.mBaseClass, &record);
    EXPECT_EQ(server.mClassVersion->GetVersion(), "1.29");
    // Only the server's own methods are listed. The requests are found through the base record, so
    // the count is 2 and not 8.
    ASSERT_EQ(server.mMethodList.size(), 2u);
    EXPECT_EQ(server.mMethodList[0]->mFuncName, "Create");
    EXPECT_TRUE(server.mMethodList[0]->mSignature->mIsStatic);
    EXPECT_EQ(server.mMethodList[1]->mFuncName, "Destroy");
    EXPECT_EQ(server.mMethodList[1]->mAttributes, 2);
    // The server cannot be made through its record, unlike the interface, whose CreateClass_ gives
    // the next test its object.
    EXPECT_EQ(server.mCreateFunc(std::string(), false), nullptr);
    // The platform class has no record of its own and reports that of the server.
    EXPECT_EQ(InputControlServer_unix().GetTypeInfo(), &server);
}

TEST(InputControlRMITest, MouseEventChangesTheStateOnceAndTheRestDoNothing) {
    // The factory returns a more general pointer, hence the cast; the Ptr then owns the object.
    Ptr<InputControlRMI> proxy(dynamic_cast<InputControlRMI*>(InputControlRMI::CreateClass_(std::string(), false)));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->mMouseShape, 0);
    EXPECT_EQ(proxy->mModifiers, InputEvents::rfbNone);
    // All bits set is the starting value, and it stays until a call really changes the state.
    EXPECT_EQ(proxy->mMouseEventId, ~0ull);
    // At (0, 0) with the initial shape and bits: no change.
    proxy->MouseEvent(5, 6, 0, hx::Point(0, 0), InputEvents::rfbNone);
    EXPECT_EQ(proxy->mMouseEventId, ~0ull);
    proxy->MouseEvent(7, 8, InputEvents::PV_HAND, hx::Point(10, 20), InputEvents::rfbLShift);
    // Repeats the state with other ids. Shape, position and modifiers are equal, so the call is
    // dropped and the event id stays 7 instead of becoming 9.
    proxy->MouseEvent(9, 10, InputEvents::PV_HAND, hx::Point(10, 20), InputEvents::rfbLShift);
    EXPECT_EQ(proxy->mMouseEventId, 7u);
    // The second id handed to MouseEvent, 8 in the call that took effect, does not end up here.
    EXPECT_EQ(proxy->mReferenceId, ~0ull);
    EXPECT_EQ(proxy->mMousePos, hx::Point(10, 20));
    EXPECT_EQ(proxy->mMouseShape, InputEvents::PV_HAND);
    EXPECT_EQ(proxy->mModifiers, InputEvents::rfbLShift);
    // Without an RPC server the requests and the rest go nowhere.
    proxy->ControlMouseRequest(1, InputEvents::rfbButton1MaskDown, hx::Point(1, 1), 0);
    proxy->ControlKeyboardRequest(1, 'a', true, 'a', 'a');
    proxy->KeyboardEvent();
    proxy->Destroy();
    EXPECT_EQ(InputControlRMI::Create("x", true), nullptr);
    // The mouse request above named (1, 1); the published position still comes from MouseEvent
    // alone.
    EXPECT_EQ(proxy->mMousePos, hx::Point(10, 20));
}

// ---- the server ----

class InputControlServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
    void SetUp() override {
        // Fixes the layout first, because the key codes expected below, such as 39 for the s key,
        // depend on it.
        hx_test::SetTestKeyboardLayout();
        // A new observer for each test, in place before the first request, so that no event is
        // missed or left over from an earlier test.
        mObserver.reset(new InputObserver);
    }
    std::unique_ptr<InputObserver> mObserver;
};

TEST_F(InputControlServerTest, RequestsInjectOnlyWhileAllowed) {
    const Ptr<InputControlServer> first = InputControlServer::LocalCreate();
    // Until LocalDestroy, each LocalCreate hands out the same object.
    EXPECT_EQ(InputControlServer::LocalCreate(), first);
    EXPECT_TRUE(dynamic_cast<InputControlServer_unix*>(first.get()));
    // A locally made server is kept alive by its holders and does not refer to itself, unlike one
    // made under an RPC server.
    EXPECT_FALSE(first->mSelfReference);
    first->AllowRemoteControl();
    first->mShowingOwnMouse = true;
    // Only drops the shared instance. Because first still holds the old object, the new one cannot
    // get the same address, which makes the comparison below meaningful.
    InputControlServer::LocalDestroy();
    const Ptr<InputControlServer> server = InputControlServer::LocalCreate();
    EXPECT_NE(server, first);
    EXPECT_FALSE(server->IsRemoteControlAllowed());
    EXPECT_FALSE(server->mShowingOwnMouse);
    EXPECT_TRUE(first->IsRemoteControlAllowed());  // the old one lives on with its holder

    // Control is denied at the start, so both requests are dropped without an error and nothing
    // reaches the X server.
    server->ControlKeyboardRequest(1, 0x73, true, 0x73, XK_s);
    server->ControlMouseRequest(1, InputEvents::rfbButton1MaskDown, hx::Point(100, 110), 0);
    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");

    server->AllowRemoteControl();
    // Allowing twice counts as once: the single denial further down is enough to end it.
    server->AllowRemoteControl();
    server->ControlKeyboardRequest(1, 0x73, true, 0x73, XK_s);
    server->ControlKeyboardRequest(1, 0x73, false, 0x73, XK_s);
    // This modifier value makes one request both press and release button 1, so the call gives
    // three events and the five awaited are complete with the two from the keyboard.
    server->ControlMouseRequest(1, static_cast<InputEvents::MODIFIERS>(0x11), hx::Point(100, 110), 0);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(5)), "keydown 39 keyup 39 motion 100,110 press 1 release 1");

    // Denying what was allowed lets go of what is still held.
    server->ControlMouseRequest(1, InputEvents::rfbButton3MaskDown, hx::Point(120, 130), 0);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(2)), "motion 120,130 press 3");
    server->DenyRemoteControl();
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(1)), "release 3");
    server->ControlKeyboardRequest(1, 0x73, true, 0x73, XK_s);
    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
    // Drops the shared instance, so the next test starts with a fresh server that denies control.
    InputControlServer::LocalDestroy();
}

TEST_F(InputControlServerTest, DenyingWhileRequestsRaceLeavesNothingHeld) {
    const Ptr<InputControlServer> server = InputControlServer::LocalCreate();
    // Thread 0 switches the permission, thread 1 sends keys, and threads 2 and 3 send mouse
    // requests. The senders only press and never release, so the letting go has to come from the
    // denial.
    hx_test::RunConcurrently(4, [&](int i) {
        for (int round = 0; round < 40; ++round) {
            if (i == 0) {
                // Even rounds allow and odd rounds deny. The last round is 39, so the final switch
                // is a denial, though requests of the other threads may still follow it.
                if (round % 2)
                    server->DenyRemoteControl();
                else
                    server->AllowRemoteControl();
            } else if (i == 1) {
                server->mShowingOwnMouse = round % 2 == 0;
                server->ControlKeyboardRequest(1, 0, true, 0, XK_D);
            } else {
                // The thread number and the round go into the position, so successive requests
                // differ and each moves the pointer.
                server->ControlMouseRequest(1, InputEvents::rfbButton1MaskDown, hx::Point(40 + i, 50 + round), 0);
            }
        }
    });
    // Thread 0 ended with a denial: nothing the requests pressed is held.
    EXPECT_FALSE(server->IsRemoteControlAllowed());
    // Takes in the events still waiting before the observer is asked what is held down.
    mObserver->Drain();
    EXPECT_TRUE(mObserver->KeysDown().empty());
    EXPECT_EQ(mObserver->ButtonsDown(), 0u);
    InputControlServer::LocalDestroy();
}

// Writes one call of method on the object at path, with the arguments of
// PMF's signature.
template <class PMF, class... A>
void WriteCall(sl::XmlMessage& message, const std::string& path, const std::string& method, const A&... args) {
    sl::AdressLabel label(sl::AdressLabel::kEveryChannel);
    // Splits the path into the location and the name of the object, the form in which the label
    // addresses it.
    sl::AdressLabel::SplitPath(label.mLocation, label.mName, path);
    label.mMethod = method;
    // The arguments belong to this command, so they are written while it is alive.
    sl::Message::WriteCommand command(message, label);
    // Hands over the addresses of the arguments. Callers therefore spell the exact parameter
    // types, as in 1ull or short(0), instead of relying on a conversion.
    sl::RpcCall<PMF>::GetSignature()->SerializeArgs(message, &args...);
}

TEST_F(InputControlServerTest, CallsThroughAnRpcServerAreRefused) {
    // Comes before the RPC server is made and is matched by Exit at the very end.
    sl::SerializationContext::Init();
    Ptr<sl::RPC_Server> rpc = sl::RPC_Server::Create("node", true, false);
    channel_test::RecordingSink peer;
    rpc->ConnectSink(0, peer);
    (*rpc->GetTypeRepository())["InputControlServer"] = InputControlServer::GetStaticTypeInfo();
    InputControlRMI* made = nullptr;
    {
        // Create has no parameter for the RPC server; it finds it through this context. The block
        // limits that to the two Create calls, and the calls made later run without it.
        sl::IExternizableAndRpcServerContext current(rpc, nullptr, true);
        made = InputControlServer::Create("input", false);
        // Asked again under the same server: the registered object.
        EXPECT_EQ(InputControlServer::Create("input", false), made);
    }
    InputControlServer* server = dynamic_cast<InputControlServer*>(made);
    ASSERT_TRUE(server);
    // The server holds a reference to itself, so the plain pointer stays valid until Destroy lets
    // go of it.
    EXPECT_EQ(server->mSelfReference.get(), server);
    // With control allowed, the refusals below can only come from the way the calls arrive, not
    // from the permission.
    server->AllowRemoteControl();

    hx_test::LogCapture log(hx::LogError);
    sl::XmlMessage message;
    WriteCall<void (InputControlRMI::*)(unsigned long long, InputEvents::MODIFIERS, hx::Point, short)>(
        message, "input", "ControlMouseRequest", 1ull, static_cast<InputEvents::MODIFIERS>(0x11), hx::Point(50, 60),
        short(0));
    WriteCall<void (InputControlRMI::*)(unsigned long long, unsigned int, bool, unsigned int, unsigned int)>(
        message, "input", "ControlKeyboardRequest", 1ull, 0x73u, true, 0x73u, static_cast<unsigned int>(XK_s));
    WriteCall<void (InputControlServer::*)()>(message, "input", "Destroy");
    // Addressed to the existing object; if it were carried out, an object named "other" would
    // appear in the repository.
    WriteCall<InputControlRMI* (*)(const std::string&, bool)>(message, "input", "Create", std::string("other"), false);
    {
        // The static form, by class name.
        sl::AdressLabel label("InputControlServer", "Create", 0);
        // The fifth command in the same message. The block ends it before the binary package is
        // taken.
        sl::Message::WriteCommand command(message, label);
        // Named variables, because SerializeArgs is given their addresses.
        const std::string name = "third";
        const bool flag = false;
        sl::RpcCall<InputControlRMI* (*)(const std::string&, bool)>::GetSignature()->SerializeArgs(message, &name, &flag);
    }
    sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
    // Marks the packet as coming from the connected peer; the refusal names the channel a call
    // came from.
    packet->mOriginChannel = peer.GetSinkId();
    rpc->WriteEvent(packet);

    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
    for (const char* refused : {"refused 'ControlMouseRequest'", "refused 'ControlKeyboardRequest'",
                                "refused 'Destroy'", "refused 'Create' from channel"}) {
        EXPECT_TRUE(log.WaitFor(refused)) << refused;
    }
    // Both forms of Create are refused, each with its own line.
    EXPECT_TRUE(log.WaitForCount("refused 'Create'", 2)) << log.Count("refused 'Create'");
    {
        // Nothing was made, and the server is still there.
        const sl::ObjectRepository* repository = rpc->GetObjectRepository();
        // The repository is read under its own lock, which the block releases before the server is
        // destroyed further down.
        hx::threading::ReaderLock read(repository);
        EXPECT_EQ(repository->GetIExternizableInstance("input"), made);
        EXPECT_EQ(repository->GetIExternizableInstance("other"), nullptr);
        EXPECT_EQ(repository->GetIExternizableInstance("third"), nullptr);
    }
    // A local caller still reaches the server.
    server->ControlKeyboardRequest(1, 0x73, true, 0x73, XK_s);
    // Sends the release as well, so that no key stays down on the shared X server after the test.
    server->ControlKeyboardRequest(1, 0x73, false, 0x73, XK_s);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(2)), "keydown 39 keyup 39");

    server->Destroy();  // lets go of the self-reference: the server ends
    // Taken down in the reverse order of the set-up: the peer leaves while the RPC server still
    // exists, then the server goes, and the serialization context is closed last.
    rpc->DisconnectSink(0, peer);
    sl::RPC_Server::Destroy(rpc);
    sl::SerializationContext::Exit();
}

}  // namespace
