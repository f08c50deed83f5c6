// Seeds for externizable_calls: calls written by our writer (a Copy with a
// whole object, a setter, the subscription calls), text and appendix joined
// by a zero byte.
#include <fstream>
#include <string>

#include "../FuzzSupport.h"
#include "../externizable_calls.h"
#include "SerializationContext.h"
#include "XmlMessage.h"

namespace {

template <class PMF, class... A>
void Write(sl::XmlMessage& message, const char* method, const A&... args) {
    sl::AdressLabel label(3);
    label.mLocation = "fuzz/";
    label.mName = "target";
    label.mMethod = method;
    sl::Message::WriteCommand command(message, label);
    sl::RpcCall<PMF>::GetSignature()->SerializeArgs(message, &args...);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::SerializationContext::Init();
    sl::FuzzTarget source("fuzz/source");
    source.mName = "copied";
    source.mList = {1, 2, 3};
    source.mCount = 7;
    const std::string section = sl::TypeInfo::cDefaultSharedSectionName;
    const sl::IExternizable& whole = source;
    for (int n = 0; n < 3; ++n) {
        sl::XmlMessage message;
        if (n == 0) {
            Write<void (sl::IExternizable::*)(const std::string&, const sl::IExternizable&)>(message, "Copy", section,
                                                                                          whole);
            Write<void (sl::FuzzTarget::*)(const std::string&)>(message, "OnSetName", std::string("name"));
        } else if (n == 1) {
            Write<void (sl::FuzzTarget::*)(const std::vector<int>&)>(message, "OnSetList", source.mList);
            Write<void (sl::IExternizable::*)()>(message, "SubscribeRequest");
        } else {
            const hx::ErrorID error = hx::sl_ConnectionClosed;
            Write<void (sl::IExternizable::*)(hx::ErrorID)>(message, "OnSubscribeResponse", error);
            Write<void (sl::IExternizable::*)(hx::ErrorID)>(message, "UnsubscribeRequest", error);
            Write<void (sl::IExternizable::*)(hx::ErrorID)>(message, "OnUnsubscribeEvent", error);
        }
        const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n), std::ios::binary)
            << fuzz::Bytes(packet->mMessagePart) << '\0' << fuzz::Bytes(*packet);
    }
    return 0;
}
