#pragma once
// Shared pieces of the state-object tests: the serialization library
// started for a test (so objects get the default worker thread), two RPC
// servers joined in process with a mirror on the guest subscribed to an
// object filed on the host, the written form of an object, and a request
// sink that records and answers as told.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CallBacks.h"
#include "Command.h"
#include "connection_settings/ConnectionSettingsManager.h"
#include "remote_objects/IExternizable.h"
#include "local_channel/LocalConnection.h"
#include "remote_objects/RPCServer.h"
#include "../serialization/remote_objects/ServerJoin.h"
#include "remote_objects/SerializationContext.h"
#include "SerializationStartup.h"
#include "TempDir.h"
#include "reflection/XmlMessage.h"
#include "delegate/SignalObserver.h"
#include "ZeltoAccessInterface.h"
#include "ZeltoRequestSinkInterface.h"
#include "threading/ThreadObj.h"

namespace state_test {

using hx::smart_ptr::Ptr;

// Receives an object's invoked signal: the method of every call run on it.
class InvokedMethods : public hx::delegate::comfort::CallBack {
public:
    explicit InvokedMethods(sl::IExternizable& object) { object.GetInvokedSignal().connect(this, &InvokedMethods::On); }
    ~InvokedMethods() { disconnect_all(); }
    void On(sl::IExternizable*, std::string method) {
        std::lock_guard<std::mutex> g(mMutex);
        mMethods.push_back(std::move(method));
    }
    std::vector<std::string> Methods() {
        std::lock_guard<std::mutex> g(mMutex);
        return mMethods;
    }
    int Count(const std::string& method) {
        int n = 0;
        for (const std::string& m : Methods()) n += m == method ? 1 : 0;
        return n;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mMethods;
};

// Starts the serialization library (contexts and the default worker thread)
// for each test and ends what it started.
class StateObjectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sl::InitializeSerialization(), hx::NoError); }
    void TearDown() override {
        for (Ptr<sl::RPC_Server>& server : mServers) sl::RPC_Server::Destroy(server);
        mServers.clear();
        sl::ReleaseSerialization();
        sl::ConnectionSettingsManager::DestroySingleton();
        sl::LocalConnection::Exit();
    }
    // Waits until every call queued on the default worker so far has run.
    static void DrainWorker() {
        hx::threading::ThreadObj* worker = sl::IExternizable::GetDefaultWorkerThread();
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(hx_test::RunOnThread(*worker, [] {})) << "the default worker does not run";
    }
    Ptr<sl::RPC_Server> MakeServer(const std::string& name, bool isServer) {
        mServers.push_back(sl::RPC_Server::Create(name, isServer, false));
        return mServers.back();
    }

    std::vector<Ptr<sl::RPC_Server>> mServers;
};

// A host and a guest server joined in process (the guest's packets reach
// the host on the join's delivery thread, see ServerJoin). Join files
// original on the host under path and a mirror of class M on the guest
// under the same path, and subscribes the mirror: events of the original
// then run on the mirror, whose invoked signal names each one.
class JoinedStateTest : public StateObjectTest {
protected:
    void SetUp() override {
        StateObjectTest::SetUp();
        mHost = MakeServer("host", true);
        mGuest = MakeServer("guest", false);
        mJoin.reset(new rpc_test::ServerJoin(mHost, mGuest));
    }
    void TearDown() override {
        mInvoked.reset();
        mJoin.reset();
        mMirrors.clear();
        StateObjectTest::TearDown();
    }
    template <class M>
    Ptr<M> Join(sl::IExternizable& original, const std::string& path) {
        {
            sl::IExternizableAndRpcServerContext current(mHost, nullptr, true);
            original.RegisterAs(path);
        }
        Ptr<M> mirror(new M);
        // Kept until the servers are parted: a mirror that ends unsubscribes,
        // and that call reaches the host on the delivery thread, where it
        // must not meet an original the test is ending.
        mMirrors.push_back(mirror);
        {
            sl::IExternizableAndRpcServerContext current(mGuest, nullptr, true);
            mirror->RegisterAs(path);
        }
        EXPECT_EQ(mirror->Subscribe(), hx::NoError);
        mJoin->Settle();  // the request reaches the host
        DrainWorker();    // the original takes the subscription on its worker
        EXPECT_EQ(mirror->GetSubscribtionState(), 12u) << "the mirror is not subscribed";
        mInvoked.reset(new InvokedMethods(*mirror));
        return mirror;
    }
    // How often the mirror ran method; every call it ran.
    int MirrorCalls(const std::string& method) const { return mInvoked->Count(method); }
    std::vector<std::string> MirrorMethods() const { return mInvoked->Methods(); }

    Ptr<sl::RPC_Server> mHost;
    Ptr<sl::RPC_Server> mGuest;
    std::unique_ptr<rpc_test::ServerJoin> mJoin;
    std::vector<Ptr<sl::IExternizable>> mMirrors;
    std::unique_ptr<InvokedMethods> mInvoked;
};

// The XML text of object's Serialize output.
inline std::string WrittenText(const sl::IExternizable& object) {
    sl::XmlMessage message;
    object.Serialize(message);
    const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
    std::string text(packet->mMessagePart.size(), '\0');
    packet->mMessagePart.copy_front(&text[0], static_cast<std::uint32_t>(text.size()));
    return text;
}

// Reads the state that source wrote into target.
inline void ReadInto(const sl::IExternizable& source, sl::IExternizable& target) {
    sl::XmlMessage message;
    source.Serialize(message);
    sl::XmlMessage reader(*message.GetBinaryPackage());
    target.Deserialize(reader);
}

// True when xmllint reads text as well-formed XML.
inline bool WellFormed(const std::string& text) {
    hx_test::TempDir dir;
    const std::string file = dir.file("object.xml");
    hx_test::CommandOutput("printf %s " + hx_test::ShellQuote(text) + " > " + hx_test::ShellQuote(file));
    return hx_test::RunCommand("xmllint --noout " + hx_test::ShellQuote(file) + " && echo ok") == "ok\n";
}

// A peer's copy of class Base that notes every error reported to it, as
// "<error> <first> <second> <location>".
template <class Base>
class ReportingMirror : public Base {
public:
    ~ReportingMirror() override { this->disconnect_all(); }
    void ErrorEvent(hx::ErrorID error, bool first, bool second, const std::string& location) override {
        std::lock_guard<std::mutex> g(mMirrorMutex);
        mErrors.push_back(std::to_string(error) + (first ? " true" : " false") + (second ? " true " : " false ") +
                          location);
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> g(mMirrorMutex);
        return mErrors;
    }

protected:
    std::mutex mMirrorMutex;

private:
    std::vector<std::string> mErrors;
};

// A request sink that records each operation's name (and handle, where it
// has one) and answers every operation with mAnswer.
class RecordingSink : public ZeltoRequestSinkInterface {
public:
    hx::ErrorID mAnswer = hx::NoError;

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(mMutex);
        return mCalls;
    }

    hx::ErrorID OnStartShowMyScreenWoRequest() override { return note("OnStartShowMyScreenWoRequest"); }
    hx::ErrorID OnStartShowMyScreenOnRequest() override { return note("OnStartShowMyScreenOnRequest"); }
    hx::ErrorID OnRefuseShowMyScreenOnRequest() override { return note("OnRefuseShowMyScreenOnRequest"); }
    hx::ErrorID OnStopShowMyScreen() override { return note("OnStopShowMyScreen"); }
    hx::ErrorID OnRequestShowSomeonesScreen(zelto::Handle user) override {
        return note("OnRequestShowSomeonesScreen " + text(user));
    }
    hx::ErrorID OnAllowRemoteControlMe(zelto::Handle user) override {
        return note("OnAllowRemoteControlMe " + text(user));
    }
    hx::ErrorID OnStopRemoteControlMe() override { return note("OnStopRemoteControlMe"); }
    hx::ErrorID OnSaveOptions() override { return note("OnSaveOptions"); }
    hx::ErrorID OnLoadOptions() override { return note("OnLoadOptions"); }
    hx::ErrorID OnDefineDefaultOptionsInt(std::map<std::string, int>) override {
        return note("OnDefineDefaultOptionsInt");
    }
    hx::ErrorID OnDefineDefaultOptionsString(std::map<std::string, std::string>) override {
        return note("OnDefineDefaultOptionsString");
    }
    hx::ErrorID OnSetStartMode(int mode) override { return note("OnSetStartMode " + std::to_string(mode)); }
    hx::ErrorID OnStartSession(std::string id) override { return note("OnStartSession " + id); }
    hx::ErrorID OnUseSessionPassword(std::string) override { return note("OnUseSessionPassword"); }
    hx::ErrorID OnLeaveSession() override { return note("OnLeaveSession"); }
    hx::ErrorID OnCloseSession() override { return note("OnCloseSession"); }
    hx::ErrorID OnCloseApplication(bool automated) override {
        return note(std::string("OnCloseApplication ") + (automated ? "true" : "false"));
    }
    hx::ErrorID OnStartSplashClosed() override { return note("OnStartSplashClosed"); }
    hx::ErrorID OnEndSplashClosed() override { return note("OnEndSplashClosed"); }
    hx::ErrorID OnStartRecording() override { return note("OnStartRecording"); }
    hx::ErrorID OnPauseRecording() override { return note("OnPauseRecording"); }
    zelto::FlatInterfaceFacade* GetFacade() override { return nullptr; }

private:
    static std::string text(zelto::Handle h) { return std::to_string(h.first) + "," + std::to_string(h.second); }
    hx::ErrorID note(const std::string& call) {
        std::lock_guard<std::mutex> g(mMutex);
        mCalls.push_back(call);
        return mAnswer;
    }
    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// Takes over the two accessors that an access interface makes and never
// releases (it lives as long as the process), so that a test ends them.
struct AccessAccessors {
    explicit AccessAccessors(ZeltoAccessInterface& access)
        : application(access.mApplicationStateAccessor), session(access.mSessionStateAccessor) {}
    hx::smart_ptr::Ptr<ApplicationStateAccessorInterface> application;
    hx::smart_ptr::Ptr<SessionStateAccessorInterface> session;
};

}  // namespace state_test
