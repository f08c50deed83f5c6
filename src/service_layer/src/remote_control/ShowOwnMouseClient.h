#pragma once
// service_layer::ShowOwnMouseClient: shows the peers of a desktop-sharing
// session where the local pointer is and what shape it has, and hands the
// pointer a peer shows on to the local viewer (mShowOwnMouseSignal, which
// the owner connects to BitmapViewProperties::PaintMouse).
//
// While showing (EnableShowOwnMouse) a timer samples the pointer state the
// input-control server publishes every 2 ticks and sends it, already
// normalised to 0..0x7FFF, when its shape or position changed; hiding
// (DisableShowOwnMouse) sends it once more with shape PV_NONE. Whether the
// pointer is shown is the shared server's mShowingOwnMouse, not the
// client's: a client whose server already shows registers no timer. The
// timer runs under the domain lock, which also guards the last sent values.

#include <atomic>
#include <cstdint>

#include "delegate/Signal.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/RemoteControlPeers.h"

namespace service_layer {

class ShowOwnMouseClient : public ShowOwnMouseRMI<ShowOwnMouseClient> {
public:
    // (handle, modifiers, position, shape, flag) of a pointer a peer shows.
    typedef hx::delegate::signal5<zelto::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char, bool>
        PointerSignal;

    // A client over server; no timer runs yet.
    explicit ShowOwnMouseClient(hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& server);
    // Kills the timer (a callback under way ends first, none follows),
    // clears the server's showing flag when this client set it, and drops
    // the signal's slots.
    ~ShowOwnMouseClient() override;

    // Starts showing the pointer: a timer unless the server shows already,
    // the server's flag, and one sample at once.
    void EnableShowOwnMouse();
    // Stops showing: when it showed with its timer, one call with shape
    // PV_NONE at the last position, and the timer goes; the flag is cleared.
    void DisableShowOwnMouse();
    bool IsShowingOwnMouse() const;

    // The timer callback: one sample of client (the time is not used).
    static void LayerTimerCallback(void* client, const unsigned long long& time);
    // Sends one call with these values at once; the handle is not used and
    // the last sent values stay.
    void SendMouseEvent(zelto::Handle handle, InputEvents::MODIFIERS modifiers, hx::Point position,
                        unsigned char shape, bool flag);

    // Writes the call member, then samples when the pointer is shown.
    int Serialize(sl::SerialScatterGather& packet) const override;
    // Emits the received pointer: the empty handle, the modifiers, the
    // position, the shape and whether both handles were equal.
    void HandleRcpShowOwnMouse(unsigned long long& time, zelto::Handle& first, zelto::Handle& second,
                               unsigned char& shape, hx::Point& position, InputEvents::MODIFIERS& modifiers) override;

    // The name the sampling timer is registered under.
    static const char* const kTimerName;

    PointerSignal mShowOwnMouseSignal;

    // Guarded by the domain lock.
    unsigned char mLastShape;
    hx::Point mLastPosition;
    bool mLastFlag;
    unsigned int mTimerId;

private:
    // Reads the server's pointer state and sends it when its shape or
    // position differ from the last sent ones; the last sent values follow
    // whether or not the call went out.
    void Sample();
    // One call: now, the empty handle, the second handle for flag, shape,
    // position, modifiers.
    void Send(unsigned char shape, hx::Point position, InputEvents::MODIFIERS modifiers, bool flag);

    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> mServer;
    // Whether this client set the server's showing flag.
    bool mShowingSetHere;
};

}  // namespace service_layer
