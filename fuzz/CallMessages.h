#pragma once
// Calls on addressable objects as the fuzz targets take them and their seed
// programs write them: the XML text of a message, a zero byte, then the
// message's binary appendix.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "remote_objects/AdressLabel.h"
#include "FuzzSupport.h"
#include "reflection/Reflection.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"

namespace fuzz {

// Starts the per-thread serialization contexts once per process.
inline void StartContexts() {
    static const bool started = [] {
        sl::SerializationContext::Init();
        return true;
    }();
    (void)started;
}

// The packet of an input: text up to the first zero byte, appendix after it.
inline void ToCallPacket(const std::uint8_t* data, std::size_t size, sl::SerialScatterGather& packet) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::size_t textLength = strnlen(text, size);
    packet.mMessagePart.push_back(text, static_cast<std::uint32_t>(textLength));
    if (textLength < size) packet.push_back(data + textLength + 1, static_cast<std::uint32_t>(size - textLength - 1));
}

// Runs up to six commands of packet, each dispatched from channel 3 to the
// first of targets whose record has the method.
template <std::size_t N>
void DispatchCalls(const sl::SerialScatterGather& packet, sl::IExternizable* const (&targets)[N]) {
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    sl::XmlMessage message(packet);
    for (int call = 0; call < 6; ++call) {
        sl::Message::ReadCommand command(message);
        if (!command.mIsValid) break;
        for (sl::IExternizable* target : targets) {
            if (!target->GetTypeInfo()->HasMethod(command.mMethodName)) continue;
            context->mRequestingChannelStack.push_back(3);
            target->LocalInvoke(command.mMethodName, message);
            context->mRequestingChannelStack.pop_back();
            break;
        }
    }
}

// Writes one call of method (of type PMF) to "fuzz/target" from channel 3.
template <class PMF, class... A>
void WriteCall(sl::XmlMessage& message, const char* method, const A&... args) {
    sl::AdressLabel label(3);
    label.mLocation = "fuzz/";
    label.mName = "target";
    label.mMethod = method;
    sl::Message::WriteCommand command(message, label);
    sl::RpcCall<PMF>::GetSignature()->SerializeArgs(message, &args...);
}

// Writes the message's calls as the seed "seed<n>" into the folder dir.
inline void SaveCallSeed(const std::string& dir, int n, sl::XmlMessage& message) {
    const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
    std::ofstream(dir + "/seed" + std::to_string(n), std::ios::binary)
        << Bytes(packet->mMessagePart) << '\0' << Bytes(*packet);
}

}  // namespace fuzz
