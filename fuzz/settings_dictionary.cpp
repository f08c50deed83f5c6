// The stored connection-settings dictionary read back from outside text:
// the input is the XML message's text. A dictionary the manager takes must
// come out again as a well-formed dictionary of the same entries.
#include <cstdint>
#include <string>

#include "connection_settings/ConnectionSettingsManager.h"
#include "reflection/XmlMessage.h"

namespace {

sl::ConnectionSettingsManager& FuzzManager() {
    // One manager for the whole run: each one registers and kills a timer.
    static sl::ConnectionSettingsManager* manager = new sl::ConnectionSettingsManager;
    return *manager;
}

hx::smart_ptr::Ptr<sl::XmlMessage> FuzzMessage(const char* data, size_t size) {
    sl::SerialScatterGather packet;
    packet.mMessagePart.push_back(data, static_cast<std::uint32_t>(size));
    return hx::smart_ptr::Ptr<sl::XmlMessage>(new sl::XmlMessage(packet));
}

std::string FuzzText(const hx::smart_ptr::Ptr<sl::XmlMessage>& message) {
    const sl::SerialScatterGatherPtr packet = message->GetBinaryPackage();
    const hx::mem::MemoryAtomList& part = packet->mMessagePart;
    std::string out(part.size(), '\0');
    if (!out.empty()) part.copy(&out[0]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sl::ConnectionSettingsManager& manager = FuzzManager();
    manager.clearSettings();
    if (manager.writeSettings(FuzzMessage(reinterpret_cast<const char*>(data), size))) {
        const std::string written = FuzzText(manager.readSettings());
        manager.clearSettings();
        if (!manager.writeSettings(FuzzMessage(written.data(), written.size()))) __builtin_trap();
        if (FuzzText(manager.readSettings()) != written) __builtin_trap();
    }
    manager.clearSettings();
    return 0;
}
