#pragma once
// The serial classes of the remote control, each a template over its role:
// the remote-control peer (RemoteControlPeerRMI, a domain with a key call
// and a mouse call), the shared own pointer (ShowOwnMouseRMI) and the
// partner's overlay pointer (RemoteOverlayPeerRMI). A class carries its
// static full id (class id and registered name) and class version, which
// the service layer's start-up registration fills. Peers are built by
// their providers, never from the wire, so the registered factories of the
// domains make nothing.
//
// The remote-control peer's calls, after the 6-byte member id:
//
//   key call (member 1), 21 bytes       mouse call (member 2), 18 bytes
//   0  u32 sender handle, first word    0  u32 sender handle, first word
//   4  u32 sender handle, second word   4  u32 sender handle, second word
//   8  u32 key value (16 bits used)     8  u32 MODIFIERS
//   12 u8  pressed (non-zero: true)     12 i16 x (low 16 bits; sign-extended)
//   13 u32 unicode value                14 i16 y
//   17 u32 keysym                       16 i16 wheel

#include <cstdint>
#include <string>

#include "ClassVersion.h"
#include "Serial.h"
#include "SerialDomain.h"
#include "SerialRemoteCall.h"
#include "SerialScatterGather.h"
#include "applicationsharing/WindowModelArguments.h"
#include "remote_control/InputEvents.h"
#include "zelto/Handle.h"

namespace service_layer {

// Registers the serial classes of the remote control under their names,
// once per process; true. Runs at program start, and every peer and
// pointer domain calls it when it is built, so that the registration is
// linked in wherever one of them is.
bool RegisterRemoteControlClasses();

// The registered class of the domain class Self: GetClassId, GetName and
// GetClassVersion from statics that Register fills once at program start.
template <class Self>
class RegisteredDomain : public sl::SerialDomain {
public:
    RegisteredDomain(DomainProperty property, std::uint32_t bandwidth) : sl::SerialDomain(property, bandwidth) {}
    RegisteredDomain(DomainProperty property, const hx::smart_ptr::Ptr<sl::TransportProperties>& properties,
                     std::uint32_t bandwidth)
        : sl::SerialDomain(property, properties, bandwidth) {}

    std::uint16_t GetClassId() const override { return g_fullId().first; }
    const std::string& GetName() const override { return g_fullId().second; }
    const sl::ClassVersion* GetClassVersion() const override { return &g_version(); }

    // The registered factory: these domains are never made from the wire.
    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }

    // Reports name with the factory (entered in the class table; a name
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

// The remote-control channel: the key call and the mouse call, each handed
// to its virtual receive handler under the domain lock. Domain property 2,
// no bandwidth accounting, priority level 0.
template <class Role>
class RemoteControlPeerRMI : public RegisteredDomain<RemoteControlPeerRMI<Role>> {
public:
    typedef RegisteredDomain<RemoteControlPeerRMI<Role>> Base;

    RemoteControlPeerRMI()
        : Base(2, sl::SerialDomain::kNoBandwidthLimit),
          mRcpControlPeerKeyboard(this, this, &RemoteControlPeerRMI::HandleRcpControlPeerKeyboard),
          mRcpControlPeerMouse(this, this, &RemoteControlPeerRMI::HandleRcpControlPeerMouse) {
        RegisterRemoteControlClasses();
    }
    ~RemoteControlPeerRMI() override {}

    // The key call, then the mouse call.
    int Serialize(sl::SerialScatterGather& packet) const override {
        RemoteControlPeerRMI* self = const_cast<RemoteControlPeerRMI*>(this);
        self->SerializeStaticObject(mRcpControlPeerKeyboard, packet);
        return self->SerializeStaticObject(mRcpControlPeerMouse, packet);
    }
    int Deserialize(sl::SerialScatterGather& packet) override {
        this->DeserializeStaticObject(mRcpControlPeerKeyboard, packet);
        return this->DeserializeStaticObject(mRcpControlPeerMouse, packet);
    }

    // Receive handlers: (sender, key value, pressed, unicode, keysym) and
    // (sender, button bits, position, wheel).
    virtual void HandleRcpControlPeerKeyboard(zelto::Handle& sender, std::uint32_t& keyval, bool& pressed,
                                              std::uint32_t& unicode, std::uint32_t& keysym) = 0;
    virtual void HandleRcpControlPeerMouse(zelto::Handle& sender, InputEvents::MODIFIERS& modifiers,
                                           hx::Point& position, std::int16_t& wheel) = 0;

    sl::SerialRemoteCall_5<RemoteControlPeerRMI, zelto::Handle, std::uint32_t, bool, std::uint32_t, std::uint32_t>
        mRcpControlPeerKeyboard;
    sl::SerialRemoteCall_4<RemoteControlPeerRMI, zelto::Handle, InputEvents::MODIFIERS, hx::Point, std::int16_t>
        mRcpControlPeerMouse;
};

// The server role exists only as a registration of the same name.
class RemoteControlPeerServer;

// ---- the pointers' classes (their calls come with the pointers) ----

// The serial-class face shared by the two pointer classes; Role is the
// final class.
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

}  // namespace service_layer
