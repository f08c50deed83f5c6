// Remote capturing calls from the peer: each command of the message (text up
// to the first zero byte, data part after it) is dispatched by its method
// name from the bound peer's channel, the answers ("On...") to a client with
// a request of their kind open, everything else to a subscribed server with
// a recording engine. After each input the server's queue has run, and the
// client has no request open.
#include <cstdint>
#include <cstdlib>

#include "../tests/service_layer/applicationsharing/RemoteCapturingFixtures.h"
#include "CallMessages.h"
#include "RemoteCapturingFuzz.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"
#include "applicationsharing/RemoteCapturingPeer.h"
#include "applicationsharing/RemoteSystemCapturingClient.h"

namespace {

class FuzzClient : public service_layer::RemoteSystemCapturingClient {
public:
    ~FuzzClient() override { disconnect_all(); }
    void Open(bool content) { StartRemoteRequest(content ? ContentRequest : ChangedRegionsRequest); }
    // Answers an open request with nothing, so that the wait ends at once.
    void Close() {
        OnChangedWindowRegions(ChangedRegions());
        OnWindowRegionContent(ContentPtr());
        Wait4RemoteResult();
        if (mAnswerEvent->GetTicks() != 0) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartContexts();
    static remote_test::InProcessBlocks* blocks = [] {
        auto* b = new remote_test::InProcessBlocks;
        remote_test::InProcessBlocks::Make(fuzz_remote::BufferName(), fuzz_remote::kBufferBytes);
        service_layer::RemoteCapturingPeer::Bind(fuzz_remote::kPeerChannel, fuzz_remote::kPeerProcess);
        return b;
    }();
    (void)blocks;
    sl::SerialScatterGather packet;
    fuzz::ToCallPacket(data, size, packet);

    // One server for the whole run, as a peer's session would keep it.
    static remote_test::EngineLog* log = new remote_test::EngineLog;
    static remote_test::ProbeServer* server = [] {
        auto* s = new remote_test::ProbeServer(hx::smart_ptr::Ptr<sl::RPC_Server>(), "capture");
        s->IncRef();  // for the life of the process
        remote_test::FakeEngine* engine = new remote_test::FakeEngine(*log);
        engine->SetPicture(40, 30, hx::Region(hx::Rect(3, 4, 20, 25)));
        s->SetEngine(engine);
        s->OnEventSubscribedByPeer(fuzz_remote::kPeerChannel, true);
        return s;
    }();
    hx::smart_ptr::Ptr<FuzzClient> client(new FuzzClient);
    client->SetSubscribtionState(12, fuzz_remote::kPeerChannel, false);

    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    sl::XmlMessage message(packet);
    for (int call = 0; call < 8; ++call) {
        sl::Message::ReadCommand command(message);
        if (!command.mIsValid) break;
        const std::string& name = command.mMethodName;
        const bool answer = name.compare(0, 2, "On") == 0;
        if (answer) client->Open(name == "OnWindowRegionContent");
        context->mRequestingChannelStack.push_back(fuzz_remote::kPeerChannel);
        if (answer)
            client->LocalInvoke(name, message);
        else
            server->LocalInvoke(name, message);
        context->mRequestingChannelStack.pop_back();
        if (answer) client->Close();
    }
    if (!server->Drain()) abort();
    log->Forget();
    server->ForgetAnswers();
    return 0;
}
