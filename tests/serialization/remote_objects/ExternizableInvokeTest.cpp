// Reflected state, local invocation and remote invocation of addressable
// objects: writing and reading objects, the sender rule of dispatched calls,
// clean-up on exceptions, and the remote half with and without a server.

#include <atomic>
#include <thread>

#include "ByteLists.h"
#include "ExternizableProbes.h"
#include "../serial/SerialTestDomain.h"
#include "LogCapture.h"
#include "remote_objects/RPCServer.h"
#include "stack/TransportProperties.h"
#include "remote_objects/NameResolution.h"
#include "Threads.h"

using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::ExternizableProbe;
using sl::IExternizable;
using sl::IExternizableAndRpcServerContext;
using sl::Message;
using sl::XmlMessage;
using sl_test::ExternizableTest;
using sl_test::FromChannel;
using sl_test::InvokedNames;

namespace {

// Packs the message and returns its message part as text, so that tests can search what would be
// sent.
std::string Text(XmlMessage& message) { return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart); }

// A message to read holding what write wrote.
std::unique_ptr<XmlMessage> Reread(XmlMessage& written) {
    // Reading starts from the packed form and not from the written message itself, so a test
    // covers the whole way from writing through packing to reading.
    return std::make_unique<XmlMessage>(*written.GetBinaryPackage());
}

// The depths of every stack of the calling thread's context.
std::vector<std::size_t> Depths() {
    // The context belongs to the calling thread, so the values before and after a call can be
    // compared only when both are taken on the thread that made it. Equal vectors mean that each
    // push was matched by a pop.
    const sl::SerializationContext& c = *sl::SerializationContext::GetSerializationContext();
    return {c.mObjectStack.size(), c.mMethodStack.size(), c.mRpcServerStack.size(), c.mRequestingChannelStack.size(),
            static_cast<std::size_t>(c.mOutgoingMessageDepth)};
}

}  // namespace

// ---- reflected state ------------------------------------------------------------------

TEST_F(ExternizableTest, WritingAnUnnamedObjectNamesIt) {
    // Constructed with hx::Empty the probe has no path yet. Serialize generates one and stores it
    // in the object, so the name in the text and the result of GetPath agree.
    ExternizableProbe object{hx::Empty()};
    XmlMessage message;
    object.Serialize(message);
    EXPECT_TRUE(sl_test::IsGeneratedName(object.GetPath())) << object.GetPath();
    EXPECT_NE(Text(message).find(object.GetPath()), std::string::npos);
}

TEST_F(ExternizableTest, APeerWithACopyGetsAReference) {
    ExternizableProbe object("here/it");
    object.mName = "full";
    object.OnEventSubscribedByPeer(2, true);
    AdressLabel label(2);
    label.mAttributes = 1;

    XmlMessage first;
    // The label tells Serialize which channel the message is for. Without it the object could not
    // look up whether that receiver already holds a copy.
    first.SetAdressLabel(&label);
    object.Serialize(first);
    const std::string full = Text(first);
    EXPECT_NE(full.find("full"), std::string::npos) << full;
    EXPECT_EQ(full.find("isRef"), std::string::npos) << full;
    // Writing the full state has a side effect: channel 2 enters the synchronised mask. That is
    // why the same call on the unchanged object gives a reference next time.
    EXPECT_EQ(sl_test::Channels(object.GetSyncedMask()), std::vector<int>{2});

    XmlMessage second;
    second.SetAdressLabel(&label);
    object.Serialize(second);
    const std::string reference = Text(second);
    EXPECT_NE(reference.find("isRef=\"true\""), std::string::npos) << reference;
    // The reference carries the path as its value and leaves out the properties, so the name
    // "full" must be absent.
    EXPECT_NE(reference.find("val=\"here/it\""), std::string::npos) << reference;
    EXPECT_EQ(reference.find("full"), std::string::npos) << reference;
}

TEST_F(ExternizableTest, ConstAndLocalPropertiesStayHome) {
    ExternizableProbe source("source");
    source.mName = "name";
    source.mSecret = "password";
    source.mLast = 5;
    XmlMessage written;
    source.Serialize(written);
    const std::string text = Text(written);
    EXPECT_EQ(text.find("password"), std::string::npos) << text;
    EXPECT_EQ(text.find("constant"), std::string::npos) << text;

    ExternizableProbe target("source");
    // The target starts with a secret of its own, so that a property left alone can be told from
    // one overwritten with "password" or with an empty value.
    target.mSecret = "kept";
    auto read = Reread(written);
    target.Deserialize(*read);
    EXPECT_EQ(target.mName, "name");
    EXPECT_EQ(target.mLast, 5);
    EXPECT_EQ(target.mSecret, "kept");
    EXPECT_EQ(target.mConstant, "constant");
}

TEST_F(ExternizableTest, AnIncomingPathRegistersOnlyWhenItChanges) {
    ExternizableProbe source("new/place");
    XmlMessage written;
    source.Serialize(written);

    // The parent in the current context serves as a detector: an object that registers joins it,
    // so GetParent shows whether a registration took place.
    ExternizableProbe parent("parent");
    IExternizableAndRpcServerContext current(&parent, true);
    {
        // Same path: no registration, so no parent is joined.
        ExternizableProbe same{hx::Empty()};
        // Setting the path by hand does not register the object. It merely makes the incoming path
        // equal to the present one, so that Deserialize has nothing to change.
        same.SetPath("new/place");
        auto read = Reread(written);
        same.Deserialize(*read);
        EXPECT_EQ(same.GetParent(), nullptr);
    }
    ExternizableProbe moved{hx::Empty()};
    moved.SetPath("old");
    auto read = Reread(written);
    // Here "old" differs from the incoming "new/place", so Deserialize takes the new path and
    // registers, which also updates the location to "new/" and joins the parent.
    moved.Deserialize(*read);
    EXPECT_EQ(moved.GetPath(), "new/place");
    EXPECT_EQ(moved.GetObjectLocation(), "new/");
    EXPECT_EQ(moved.GetParent(), &parent);
}

TEST_F(ExternizableTest, AFiledObjectIgnoresAnInvalidIncomingPath) {
    ExternizableProbe source{hx::Empty()};
    source.SetPath("bad|path");
    XmlMessage written;
    source.Serialize(written);

    sl::ProbeServer probe;
    const Ptr<sl::RPC_Server>& server = probe.mServer;
    // With a server in the context, objects constructed from here on are filed with it. The check
    // on GetRpcServer makes sure that this happened before the path rules are tried.
    IExternizableAndRpcServerContext current(server, nullptr, true);
    ExternizableProbe filed("filed");
    ASSERT_TRUE(filed.GetRpcServer());
    hx_test::LogCapture log(hx::LogWarning);
    auto read = Reread(written);
    filed.Deserialize(*read);
    EXPECT_EQ(filed.GetPath(), "filed");
    EXPECT_TRUE(log.WaitFor("ignored the incoming path 'bad|path'"));

    // A valid path another object holds is refused; a free one is taken.
    ExternizableProbe holder("taken/one");
    XmlMessage taken;
    holder.Serialize(taken);
    filed.Deserialize(*Reread(taken));
    EXPECT_EQ(filed.GetPath(), "filed");
    ExternizableProbe valid{hx::Empty()};
    valid.SetPath("valid/one");
    XmlMessage good;
    {
        // Written where no server files it.
        IExternizableAndRpcServerContext none(Ptr<sl::RPC_Server>(), nullptr, true);
        valid.Serialize(good);
    }
    auto again = Reread(good);
    filed.Deserialize(*again);
    EXPECT_EQ(filed.GetPath(), "valid/one");
}

// An object read from a peer's message is filed under the peer's path only
// inside the part of the repository that belongs to the peer's node (below
// its network address) and only where nothing is filed yet; a filed object
// is never renamed by a peer.
TEST_F(ExternizableTest, APeerFilesObjectsOnlyInItsOwnPartAndNeverOverALocalOne) {
    sl::ProbeServer probe;
    const Ptr<sl::RPC_Server>& server = probe.mServer;
    IExternizableAndRpcServerContext current(server, nullptr, true);
    sl::NameResolution* names = server->GetNameResolution();
    ASSERT_NE(names, nullptr);
    {
        // The registration is made as if it came from channel 3, which ties the node's part of the
        // repository to that channel.
        FromChannel peer(3);
        sl::NameResolution::NodeDescriptionPtr node(new sl::NameResolution::NodeDescription);
        node->mNetworkAddress = "peer/";
        names->RegistrationRequest(node);
    }
    // The address is read back from the routes and not assumed to be the requested "peer/", so the
    // cases below are built on what the server really assigned to channel 3.
    std::string address;
    for (const auto& route : names->GetRoutes())
        if (route.second->mChannel == 3) address = route.second->mNetworkAddress;
    ASSERT_FALSE(address.empty());
    ExternizableProbe local("local/obj");
    ASSERT_EQ(sl::GetObjectPtr("local/obj").get(), &local);

    // Each case varies one condition. The address followed by "local/obj" is accepted because the
    // full path differs from the local one; the bare address is refused because it is not below
    // itself; and the address followed by "y" is refused because it comes from channel 4, which
    // does not own that part.
    const struct {
        std::int32_t channel;
        std::string path;
        bool filed;
    } cases[] = {
        {3, address + "x", true},          {3, address + "local/obj", true}, {3, "local/obj", false},
        {3, "local/obj/below", false},     {3, "elsewhere/x", false},        {3, address, false},
        {4, address + "y", false},         {3, "bad|path", false},
    };
    hx_test::LogCapture log(hx::LogWarning);
    int refused = 0;
    for (const auto& c : cases) {
        ExternizableProbe source{hx::Empty()};
        source.SetPath(c.path);
        XmlMessage written;
        {
            // The source is written out of the server's sight. If it were filed, its path would be
            // occupied and the accepted cases would fail too.
            IExternizableAndRpcServerContext none(Ptr<sl::RPC_Server>(), nullptr, true);
            source.Serialize(written);
        }
        // The reader is constructed after the empty context has ended, so the probe server is
        // current again and Deserialize can file the object.
        ExternizableProbe fresh{hx::Empty()};
        {
            FromChannel from(c.channel);
            fresh.Deserialize(*Reread(written));
        }
        if (!c.filed) ++refused;
        // Both sides are booleans: an accepted path must have been taken over and a refused one
        // must not. The next check asks the same of the repository, where a refused path must not
        // lead to the new object.
        EXPECT_EQ(fresh.GetPath() == c.path, c.filed) << c.channel << " " << c.path;
        EXPECT_EQ(sl::GetObjectPtr(c.path).get() == &fresh, c.filed) << c.channel << " " << c.path;
        EXPECT_EQ(sl::GetObjectPtr("local/obj").get(), &local) << c.path;
    }
    // The marker is logged after the cases, so once it has arrived the warnings before it have
    // arrived too. Counting without this wait could miss late entries.
    HX_LOG(hx::LogError) << "end of cases" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of cases"));
    int logged = 0;
    // The comparison adds 1 for each piece that contains the text. Six of the eight cases are
    // refused, so six pieces are expected.
    for (const auto& piece : log.Pieces()) logged += piece.text.find("ignored ") != std::string::npos;
    EXPECT_EQ(logged, refused);
    EXPECT_EQ(log.Find("bad|path"), -1) << "a peer's invalid path reached the log";

    // A filed object keeps its path whatever a peer's message says.
    ExternizableProbe source{hx::Empty()};
    // A fresh object read from channel 3 would be filed under this path, so the refusal below
    // comes from the local object being filed already and not from the path.
    source.SetPath(address + "free");
    XmlMessage written;
    {
        IExternizableAndRpcServerContext none(Ptr<sl::RPC_Server>(), nullptr, true);
        source.Serialize(written);
    }
    FromChannel from(3);
    local.Deserialize(*Reread(written));
    EXPECT_EQ(local.GetPath(), "local/obj");
    EXPECT_EQ(sl::GetObjectPtr("local/obj").get(), &local);
}

TEST_F(ExternizableTest, ChildrenShareTheirParentsTransportProperties) {
    ExternizableProbe root("root");
    // Making the root the current object is what gives the child its parent when it is
    // constructed.
    IExternizableAndRpcServerContext current(&root, true);
    ExternizableProbe child("root/child");
    const Ptr<sl::TransportProperties>& own = root.GetProperties();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->mPriority, 0);
    // Addresses are compared, not contents: a child with equal properties of its own would fail.
    // Asking the root again must also return the same object and not create a second one.
    EXPECT_EQ(child.GetProperties().get(), own.get());
    EXPECT_EQ(root.GetProperties().get(), own.get());
}

// ---- local invocation ------------------------------------------------------------------

TEST_F(ExternizableTest, AnUnknownMethodIsRefused) {
    ExternizableProbe object;
    InvokedNames invoked(object);
    XmlMessage message;
    // The lookup fails before anything is announced, so neither the signal nor the object's own
    // hook hears of the call.
    EXPECT_EQ(object.LocalInvoke("NoSuchMethod", message), hx::sl_UnknownMethod);
    EXPECT_EQ(static_cast<int>(hx::sl_UnknownMethod), 0x2006C);
    EXPECT_TRUE(invoked.Calls().empty());
    EXPECT_TRUE(object.mRecord->invoked.empty());
}

TEST_F(ExternizableTest, RequestsRememberTheirChannel) {
    sl::ProbeServer probe;
    const Ptr<sl::RPC_Server>& server = probe.mServer;
    IExternizableAndRpcServerContext current(server, nullptr, true);
    // The object is held by a smart pointer so that its reference count can be checked at the end:
    // 1 means that the invocations kept no reference.
    Ptr<ExternizableProbe> object(new ExternizableProbe("asked"));
    InvokedNames invoked(*object);
    XmlMessage empty;
    {
        FromChannel seven(7);
        // One call has several effects: channel 7 becomes the request channel, joins the
        // requesters, and is sent the state.
        EXPECT_EQ(object->LocalInvoke("SubscribeRequest", empty), hx::NoError);
    }
    EXPECT_EQ(object->GetRequestChannel(), 7);
    EXPECT_EQ(sl_test::Channels(object->GetRequesterMask()), std::vector<int>{7});
    // Writing the full copy for channel 7 made it synchronised.
    EXPECT_EQ(sl_test::Channels(object->GetSyncedMask()), std::vector<int>{7});

    // A response from the own subscription channel runs and leaves it.
    object->SetSubscribtionState(10, 3, false);
    {
        FromChannel three(3);
        EXPECT_EQ(object->LocalInvoke("OnSubscribeResponse", empty), hx::NoError);
    }
    // Handling the response moves the state from 10 to 12. The request channel stays 7, since a
    // response from channel 3 is not a request.
    EXPECT_EQ(object->GetSubscribtionState(), 12u);
    EXPECT_EQ(object->GetRequestChannel(), 7);
    EXPECT_EQ(object->GetRefCount(), 1);
    const auto calls = invoked.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second, "SubscribeRequest");
    EXPECT_EQ(calls[1].second, "OnSubscribeResponse");
    EXPECT_EQ(calls[1].first, object.get());
    EXPECT_EQ(object->mRecord->invoked, (std::vector<std::string>{"SubscribeRequest", "OnSubscribeResponse"}));
}

TEST_F(ExternizableTest, DispatchedCallsFollowTheSenderRule) {
    ExternizableProbe object;
    // Channel 3 is the subscription channel for the whole table. Event, Response, Copy and
    // OnUnsubscribeEvent are refused from other channels, while Request and OnSetName run from
    // channels 5 and 9.
    object.SetSubscribtionState(12, 3, false);
    XmlMessage empty;
    const struct {
        const char* method;
        std::int32_t channel;
        bool runs;
    } cases[] = {
        {"Event", 3, true},      {"Event", 5, false},    {"Response", 5, false}, {"Copy", 5, false},
        {"Response", 3, true},   {"Request", 5, true},   {"OnSetName", 9, true}, {"Event", -2, true},
        {"OnUnsubscribeEvent", 4, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<FromChannel> from;
        // The value -2 means that no channel is set up, so the call counts as local and even an
        // event runs. The pointer makes the scope optional and ends it with each pass, so that one
        // case cannot affect the next.
        if (c.channel != -2) from = std::make_unique<FromChannel>(c.channel);
        // A refused sender gets the same code as a method that does not exist, so the caller
        // cannot tell the two apart by the result.
        EXPECT_EQ(object.LocalInvoke(c.method, empty), c.runs ? hx::NoError : hx::sl_UnknownMethod)
            << c.method << " from " << c.channel;
    }
    // Response was called twice, from channels 5 and 3, and counted once: a refused call must not
    // reach the member at all.
    EXPECT_EQ(object.mResponses, 1);
    EXPECT_EQ(object.mRequests, 1);
    // Not subscribed any more: events are refused from the old channel too.
    object.SetSubscribtionState(1, 3, false);
    FromChannel three(3);
    EXPECT_EQ(object.LocalInvoke("Event", empty), hx::sl_UnknownMethod);
}

TEST_F(ExternizableTest, AThrowingMemberStillCleansUp) {
    Ptr<ExternizableProbe> object(new ExternizableProbe);
    InvokedNames invoked(*object);
    XmlMessage empty;
    // Taken before the call, because the exception leaves LocalInvoke by another way than a normal
    // return and the stacks must be unwound there as well.
    const std::vector<std::size_t> before = Depths();
    EXPECT_THROW(object->LocalInvoke("Throwing", empty), std::runtime_error);
    EXPECT_EQ(Depths(), before);
    // A reference still held after the exception would keep the object alive for good.
    EXPECT_EQ(object->GetRefCount(), 1);
    // The signal and the hook report the method although it threw, so listeners cannot take a
    // report as a sign of success.
    ASSERT_EQ(invoked.Calls().size(), 1u);
    EXPECT_EQ(invoked.Calls()[0].second, "Throwing");
    EXPECT_EQ(object->mRecord->invoked, std::vector<std::string>{"Throwing"});
}

TEST_F(ExternizableTest, CopyReadsTheSendersStateFromItsChannel) {
    ExternizableProbe source("shared");
    source.mName = "copied";
    source.mLast = 42;
    XmlMessage written;
    {
        AdressLabel label(3);
        label.mMethod = "Copy";
        // The command lives for the length of the block: it opens the call in the message, the
        // arguments are written inside it, and it ends before the message is reread.
        Message::WriteCommand command(written, label);
        const std::string section = sl::TypeInfo::cDefaultSharedSectionName;
        // Going through a reference to the base class makes the address passed below a pointer to
        // IExternizable, the type the signature names, and not a pointer to the probe.
        const IExternizable& argument = source;
        sl::RpcCall<void (IExternizable::*)(const std::string&, const IExternizable&)>::GetSignature()->SerializeArgs(
            written, &section, &argument);
    }
    ExternizableProbe target("shared");
    // The sender rule applies to Copy, so the target must be subscribed on channel 3 for the call
    // to run.
    target.SetSubscribtionState(10, 3, false);
    auto read = Reread(written);
    // The command has to be read first: it supplies the method name and leaves the message at the
    // arguments, which LocalInvoke then reads from the same message.
    Message::ReadCommand command(*read);
    ASSERT_EQ(command.mMethodName, "Copy");
    {
        FromChannel three(3);
        EXPECT_EQ(target.LocalInvoke(command.mMethodName, *read), hx::NoError);
    }
    EXPECT_EQ(target.mName, "copied");
    EXPECT_EQ(target.mLast, 42);
    EXPECT_EQ(target.GetSubscribtionChannel(), 3);
    // The record is shared with the probe's hooks and has its own mutex, which is held while the
    // list is compared.
    std::lock_guard<std::mutex> g(target.mRecord->mutex);
    EXPECT_EQ(target.mRecord->copies, std::vector<std::string>{"Default"});
}

// ---- remote invocation -------------------------------------------------------------------

TEST_F(ExternizableTest, WithoutAServerRemoteInvokeTakesNothing) {
    ExternizableProbe object;
    const std::vector<std::size_t> before = Depths();
    const std::size_t pool = Context().mOutgoingMessages.size();
    // Another thread holds the object's write lock: a call that locked would hang.
    hx_test::Gate locked, done;
    // The write lock is taken on another thread because the calling thread might be allowed to
    // enter a lock it holds itself, and then the test would prove nothing.
    std::thread holder([&] {
        hx::threading::WriterLock hold(&object);
        locked.Open();
        done.Pass();
    });
    // The call must not start before the lock is really held. Afterwards the gate named done is
    // opened first and the thread joined second, or the join would wait for ever.
    locked.Pass();
    object.RemoteInvoke(AdressLabel(4), &ExternizableProbe::Event, 1);
    done.Open();
    holder.join();
    EXPECT_EQ(Depths(), before);
    // An unchanged pool shows that no outgoing message was even created for a call that cannot be
    // sent.
    EXPECT_EQ(Context().mOutgoingMessages.size(), pool);

    // Without a label it returns before building one: an unknown member is
    // not even looked up (a label built would log it). The marker line comes
    // after anything the call logged.
    hx_test::LogCapture log(hx::LogError);
    object.RemoteInvoke(&ExternizableProbe::Unlisted, 2);
    HX_LOG(hx::LogError) << "remote invoke done" << std::endl;
    ASSERT_TRUE(log.WaitFor("remote invoke done"));
    EXPECT_EQ(log.Count("could not identify requested method signature!"), 0) << log.Text();
    // The argument was 2, so a value of 0 shows that the member did not run locally either.
    EXPECT_EQ(object.mLast, 0);
}

TEST_F(ExternizableTest, AllInvokeRunsLocallyWithoutAServer) {
    ExternizableProbe object;
    InvokedNames invoked(object);
    const std::vector<std::size_t> before = Depths();
    // AllInvoke has a local and a remote half. Without a server the local half still runs, and the
    // stacks return to their former depth.
    object.AllInvoke(&ExternizableProbe::OnSetName, std::string("local"));
    EXPECT_EQ(object.mName, "local");
    EXPECT_EQ(Depths(), before);
    object.LocalAllInvoke(&ExternizableProbe::OnSetName, std::string("only here"));
    EXPECT_EQ(object.mName, "only here");
    const auto calls = invoked.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The signal passes the object as a pointer to its base class, so the expected pair needs the
    // cast to compare equal.
    EXPECT_EQ(calls[0], std::make_pair(static_cast<IExternizable*>(&object), std::string("OnSetName")));
    EXPECT_EQ(calls[1].second, "OnSetName");
    // The object's own hook heard both runs, as the signal did.
    EXPECT_EQ(object.mRecord->invoked, (std::vector<std::string>{"OnSetName", "OnSetName"}));
}

TEST_F(ExternizableTest, WithAServerTheCallIsWrittenForItsDestination) {
    sl::ProbeServer probe;
    const Ptr<sl::RPC_Server>& server = probe.mServer;
    IExternizableAndRpcServerContext current(server, nullptr, true);
    ExternizableProbe object("a/obj");
    const std::vector<std::size_t> before = Depths();

    serial_test::RecordingSink sink;
    // The sink must be connected before the call, since it records the packets as they are sent.
    server->ConnectSink(0, sink);
    object.AllInvoke(&ExternizableProbe::OnSetName, std::string("sent"));
    EXPECT_EQ(object.mName, "sent");
    EXPECT_EQ(Depths(), before);
    // The message went to every channel and was emptied for reuse.
    const auto packets = sink.Packets();
    ASSERT_EQ(packets.size(), 1u);
    const std::string text = sl_test::PacketText(*packets[0]);
    EXPECT_NE(text.find("<Cmd ref=\"a/obj\" foo=\"OnSetName\""), std::string::npos) << text;
    EXPECT_NE(text.find("sent"), std::string::npos) << text;
    // The packet also carries details of its sender: it is marked as a priority source and names
    // the server's own id as its origin, as the call did not come from another channel.
    EXPECT_TRUE(packets[0]->mPrioritySource);
    EXPECT_EQ(packets[0]->mOriginChannel, server->GetOwnId());
    ASSERT_FALSE(Context().mOutgoingMessages.empty());
    // The message stays in the pool and is emptied after sending, so its text is the bare root
    // element. Anything left over would turn up in the next call that uses it.
    EXPECT_EQ(Text(*Context().mOutgoingMessages[0]), "<Msg/>\n");

    // An event without any synchronised channel writes nothing.
    object.RemoteInvoke(&ExternizableProbe::Event, 3);
    // The count is still the 1 from before: with no synchronised subscriber the label cannot be
    // finished, so the call ends without a packet.
    EXPECT_EQ(sink.Packets().size(), 1u);
    EXPECT_EQ(Depths(), before);
    // The sink is declared after the server's holder and so is destroyed first. It is disconnected
    // while it still exists, so that the server keeps no reference to it.
    server->DisconnectSink(0, sink);
}
