// Seeds for rpc_dispatch: call messages as our own senders write them, to
// the basic methods, the name resolution, a filed object and its property
// store, plus a static call and a call of a missing object.
#include <string>

#include "../rpc_dispatch.h"
#include "remote_objects/RPCServerBios.h"
#include "remote_objects/NameResolution.h"

namespace {

// One call of method (of type PMF) on the object at ref.
template <class PMF, class... A>
void Call(sl::XmlMessage& message, const std::string& ref, const char* method, const A&... args) {
    // The label is filled in two steps: SplitPath takes location and name out of ref, then the
    // method name is set. The path may have a folder, as in "fuzz/target", or be a bare name, as
    // in "RpcServer".
    sl::AdressLabel label(3);
    sl::AdressLabel::SplitPath(label.mLocation, label.mName, ref);
    label.mMethod = method;
    // The command stays in scope until the function returns, so the arguments are written before
    // its destructor runs.
    sl::Message::WriteCommand command(message, label);
    // PMF alone selects the signature, and the arguments go in by address, so nothing converts
    // them to the parameter types. Callers must pass the exact types themselves, for example
    // std::string("X") and not "X", or 0u for an unsigned int.
    sl::RpcCall<PMF>::GetSignature()->SerializeArgs(message, &args...);
}

}  // namespace

// Writes four messages, each holding several calls in a row, and saves one seed per message. The
// order of the calls within a message is part of the input: in the third one the subscription
// comes before the calls on the target, and the unsubscription comes last.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    typedef sl::NameResolution NR;
    // One node description serves both the registration request and its response, so the two calls
    // carry the same host name, address and distance.
    NR::NodeDescriptionPtr node(new NR::NodeDescription);
    node->mHostName = "peer";
    node->mNetworkAddress = "peer/";
    node->mDistanceToRootNode = 0;
    const std::string text = "a line";
    int n = 0;
    {
        sl::XmlMessage m;
        // With no arguments the pack is empty, and the command carries only its label.
        Call<void (sl::RPCServerBios::*)()>(m, "RpcServer", "RequestNamingPrefix");
        Call<void (sl::RPCServerBios::*)(const std::string&)>(m, "RpcServer", "RequestHasInstance",
                                                               std::string("fuzz/target"));
        Call<void (sl::RPCServerBios::*)(const std::string&)>(m, "RpcServer", "RequestHasType", std::string("X"));
        Call<void (sl::RPCServerBios::*)(hx::LOGGING_LEVEL, const std::string&)>(m, "RpcServer", "Write2Log",
                                                                                  hx::LogInfo, text);
        Call<void (sl::RPCServerBios::*)(bool)>(m, "RpcServer", "OnZeltoApplicationInitReady", true);
        fuzz::SaveCallSeed(argv[1], n++, m);
    }
    {
        sl::XmlMessage m;
        Call<void (NR::*)(const NR::NodeDescriptionPtr&)>(m, "NameResolution", "RegistrationRequest", node);
        Call<void (NR::*)(const std::string&, const NR::NodeDescriptionPtr&)>(
            m, "NameResolution", "OnRegistrationResponse", std::string("node/"), node);
        fuzz::SaveCallSeed(argv[1], n++, m);
    }
    {
        sl::XmlMessage m;
        // The type name and the path are separate arguments here; the path is the same
        // "fuzz/target" that the later calls use as their address.
        Call<void (NR::*)(const std::string&, const std::string&, unsigned int, unsigned int)>(
            m, "NameResolution", "SubscribeRequest", std::string("sl:FuzzTarget"), std::string("fuzz/target"), 0u,
            0u);
        Call<void (sl::FuzzTarget::*)(const std::string&)>(m, "fuzz/target", "OnSetName", std::string("name"));
        Call<void (sl::ExternizableMapPropertyStore::*)(const std::string&, const std::string&)>(
            m, "fuzz/store", "SetStringProperty", std::string("public_wr:a:b"), std::string("v"));
        // The signature names the base interface IExternizable, while the address is still the
        // target object used above.
        Call<void (sl::IExternizable::*)(hx::ErrorID)>(m, "fuzz/target", "UnsubscribeRequest",
                                                       hx::sl_ConnectionClosed);
        fuzz::SaveCallSeed(argv[1], n++, m);
    }
    {
        sl::XmlMessage m;
        // This label is built from a type name and a method, without an object path, so it can't
        // go through Call, which needs a path to split. The command is closed at once and carries
        // no arguments, although OnSetName takes a string in the other calls.
        sl::AdressLabel label("sl:FuzzTarget", "OnSetName", 3);
        { sl::Message::WriteCommand command(m, label); }
        Call<void (sl::FuzzTarget::*)(const std::string&)>(m, "no/such", "OnSetName", std::string("x"));
        // Reports a missing destination to the peer itself, right after the call to the path
        // "no/such".
        Call<void (sl::RPCServerBios::*)(const std::string&, const std::string&, hx::ErrorID)>(
            m, "RpcServer", "MissingDestinationEvent", std::string("a"), std::string("b"), hx::sl_UnknownObject);
        fuzz::SaveCallSeed(argv[1], n++, m);
    }
    return 0;
}
