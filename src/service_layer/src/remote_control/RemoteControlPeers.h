#pragma once
// The serial classes of the remote control, each a domain template over
// its role: the remote-control peer (RemoteControlPeerRMI: a key call and a
// mouse call), the shared own pointer (ShowOwnMouseRMI) and the overlay
// pointer (RemoteOverlayPeerRMI), one call each. Every call is handed to a
// virtual receive handler under the domain lock. The server roles exist
// only as registrations of the same names; no domain is made from the wire.
//
// The calls, after the 6-byte member id, little-endian:
//
//   remote control, key call (member 1), 21 bytes
//     0  u32 sender handle, first word    8  u32 key value (16 bits used)
//     4  u32 sender handle, second word   12 u8  pressed (non-zero: true)
//     13 u32 unicode value                17 u32 keysym
//   remote control, mouse call (member 2), 18 bytes
//     0  u32 sender handle, first word    8  u32 MODIFIERS
//     4  u32 sender handle, second word   12 i16 x   14 i16 y   16 i16 wheel
//   shared own pointer (member 1), 33 bytes
//     0  u64 time stamp (ms)              8  handle, first (two u32)
//     16 handle, second (two u32): equal to the first when the flag is set
//     24 u8  MOUSE_SHAPE_NAME             25 i16 x   27 i16 y (0..0x7FFF)
//     29 u32 MODIFIERS
//   overlay pointer (member 1), 16 bytes
//     0  u32 sender handle, first word    8  u32 MODIFIERS
//     4  u32 sender handle, second word   12 i16 x   14 i16 y
//
// x and y are the low 16 bits of the position; readers sign-extend them.

#include <cstdint>
#include <string>

#include "RegisteredDomain.h"
#include "serial/SerialRemoteCall.h"
#include "stack/SerialScatterGather.h"
#include "applicationsharing/WindowModelArguments.h"
#include "remote_control/InputEvents.h"
#include "handles/Handle.h"

namespace service_layer {

// Registers the serial classes of the remote control under their names,
// once per process; true. Runs at program start, and every domain of these
// classes calls it when it is built, so that the registration is linked in
// wherever one of them is.
bool RegisterRemoteControlClasses();

// The remote-control channel. Domain property 2, no bandwidth accounting,
// priority level 0.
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
        this->SerializeMember(mRcpControlPeerKeyboard, packet);
        return this->SerializeMember(mRcpControlPeerMouse, packet);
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
class RemoteControlPeerServer;

// The shared own pointer's channel. Domain property 3, no bandwidth
// accounting, priority level 0.
template <class Role>
class ShowOwnMouseRMI : public RegisteredDomain<ShowOwnMouseRMI<Role>> {
public:
    typedef RegisteredDomain<ShowOwnMouseRMI<Role>> Base;

    ShowOwnMouseRMI()
        : Base(3, sl::SerialDomain::kNoBandwidthLimit),
          mRcpShowOwnMouse(this, this, &ShowOwnMouseRMI::HandleRcpShowOwnMouse) {
        RegisterRemoteControlClasses();
    }
    ~ShowOwnMouseRMI() override {}

    int Serialize(sl::SerialScatterGather& packet) const override {
        return this->SerializeMember(mRcpShowOwnMouse, packet);
    }
    int Deserialize(sl::SerialScatterGather& packet) override {
        return this->DeserializeStaticObject(mRcpShowOwnMouse, packet);
    }

    // (time stamp, first handle, second handle, shape, position, modifiers).
    virtual void HandleRcpShowOwnMouse(unsigned long long& time, zelto::Handle& first, zelto::Handle& second,
                                       unsigned char& shape, hx::Point& position,
                                       InputEvents::MODIFIERS& modifiers) = 0;

    sl::SerialRemoteCall_6<ShowOwnMouseRMI, unsigned long long, zelto::Handle, zelto::Handle, unsigned char,
                           hx::Point, InputEvents::MODIFIERS>
        mRcpShowOwnMouse;
};
class ShowOwnMouseServer;

// The overlay pointer's channel. Domain property 7, no bandwidth
// accounting, priority level 0.
template <class Role>
class RemoteOverlayPeerRMI : public RegisteredDomain<RemoteOverlayPeerRMI<Role>> {
public:
    typedef RegisteredDomain<RemoteOverlayPeerRMI<Role>> Base;

    RemoteOverlayPeerRMI()
        : Base(7, sl::SerialDomain::kNoBandwidthLimit),
          mRcpOverlayPeerMouse(this, this, &RemoteOverlayPeerRMI::HandleRcpOverlayPeerMouse) {
        RegisterRemoteControlClasses();
    }
    ~RemoteOverlayPeerRMI() override {}

    int Serialize(sl::SerialScatterGather& packet) const override {
        return this->SerializeMember(mRcpOverlayPeerMouse, packet);
    }
    int Deserialize(sl::SerialScatterGather& packet) override {
        return this->DeserializeStaticObject(mRcpOverlayPeerMouse, packet);
    }

    // (sender, button bits, position).
    virtual void HandleRcpOverlayPeerMouse(zelto::Handle& sender, InputEvents::MODIFIERS& modifiers,
                                           hx::Point& position) = 0;

    sl::SerialRemoteCall_3<RemoteOverlayPeerRMI, zelto::Handle, InputEvents::MODIFIERS, hx::Point>
        mRcpOverlayPeerMouse;
};
class RemoteOverlayPeerServer;

}  // namespace service_layer
