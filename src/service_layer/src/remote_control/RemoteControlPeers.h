#pragma once
// The serial classes of the remote control, so far as classes only: the
// shared own pointer (ShowOwnMouseRMI), the partner's overlay pointer
// (RemoteOverlayPeerRMI) and the remote-control peer (RemoteControlPeerRMI),
// each a template over its role. A class carries its static full id (class
// id and registered name) and class version, which the service layer's
// start-up registration fills, and a factory that makes the role's object
// in a serial domain; their calls come with the remote control.

#include <string>

#include "ClassVersion.h"
#include "Serial.h"
#include "SerialScatterGather.h"

namespace service_layer {

// The serial-class face shared by the three classes; Role is the final class.
template <class Role>
class RemoteControlSerialClass : public sl::Serial {
public:
    explicit RemoteControlSerialClass(sl::SerialDomain* domain) : sl::Serial(domain) {}
    ~RemoteControlSerialClass() override {}

    std::uint16_t GetClassId() const override { return g_fullId().first; }
    const std::string& GetName() const override { return g_fullId().second; }
    const sl::ClassVersion* GetClassVersion() const override { return &g_version(); }
    // No state of their own yet.
    int Serialize(sl::SerialScatterGather& packet) const override { return packet.mResult; }
    int Deserialize(sl::SerialScatterGather& packet) override { return packet.mResult; }

    // Makes the role's object in domain.
    static sl::Serial* CreateObject(sl::SerialDomain* domain) { return new Role(domain); }

    // Reports name with the factory (creatable from its class id; a name
    // registered before keeps its first factory) and fills the statics.
    static bool Register(const char* name, const char* version, const char* compatibleVersion) {
        g_fullId() = sl::Serial::ReportClass(name, &CreateObject, true);
        g_version().Init(sl::ClassVersion::TYPE_SERIAL_CLASS, name, version, compatibleVersion);
        return true;
    }

    static sl::Serial::FullId& g_fullId() {
        static sl::Serial::FullId id;
        return id;
    }
    static sl::ClassVersion& g_version() {
        static sl::ClassVersion version;
        return version;
    }
};

template <class Role>
class ShowOwnMouseRMI : public RemoteControlSerialClass<Role> {
public:
    using RemoteControlSerialClass<Role>::RemoteControlSerialClass;
};
class ShowOwnMouseServer : public ShowOwnMouseRMI<ShowOwnMouseServer> {
public:
    using ShowOwnMouseRMI<ShowOwnMouseServer>::ShowOwnMouseRMI;
};

template <class Role>
class RemoteOverlayPeerRMI : public RemoteControlSerialClass<Role> {
public:
    using RemoteControlSerialClass<Role>::RemoteControlSerialClass;
};
class RemoteOverlayPeerServer : public RemoteOverlayPeerRMI<RemoteOverlayPeerServer> {
public:
    using RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::RemoteOverlayPeerRMI;
};
class RemoteOverlayPeerClient : public RemoteOverlayPeerRMI<RemoteOverlayPeerClient> {
public:
    using RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::RemoteOverlayPeerRMI;
};

template <class Role>
class RemoteControlPeerRMI : public RemoteControlSerialClass<Role> {
public:
    using RemoteControlSerialClass<Role>::RemoteControlSerialClass;
};
class RemoteControlPeerServer : public RemoteControlPeerRMI<RemoteControlPeerServer> {
public:
    using RemoteControlPeerRMI<RemoteControlPeerServer>::RemoteControlPeerRMI;
};

}  // namespace service_layer
