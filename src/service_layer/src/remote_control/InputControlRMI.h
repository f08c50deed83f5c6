#pragma once
// service::remote_control::InputControlRMI: the reflected interface of
// input control. A peer asks through it for mouse and keyboard input (two
// requests), and the controlled machine publishes its input state through
// it: the pointer position, shape and modifier bits, as the MouseEvent
// event and as properties. On a plain object the requests and the event go
// to the object's peers through its RPC server (nothing without one); the
// input-control server (InputControlServer.h) overrides the requests with
// the real injection.

#include <atomic>
#include <cstdint>
#include <string>

#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"

namespace service {
namespace remote_control {

class InputControlRMI : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    // Without a name (one from the name generator) and without a server.
    InputControlRMI();
    // Named name; registered with server when it is not null.
    InputControlRMI(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name);
    ~InputControlRMI() override;

    // Never makes anything: null.
    static InputControlRMI* Create(const std::string& name, bool flag);
    // Does nothing.
    void Destroy();

    // Requests to the object's peer (id, key value, pressed, unicode value,
    // keysym) and (id, button bits, position, wheel steps).
    virtual void ControlKeyboardRequest(unsigned long long id, unsigned int keyval, bool pressed, unsigned int unicode,
                                        unsigned int keysym);
    virtual void ControlMouseRequest(unsigned long long id, service_layer::InputEvents::MODIFIERS modifiers,
                                     hx::Point position, short wheel);
    // Publishes a pointer state: when shape, position or modifiers differ
    // from the published ones, stores them with eventId as mMouseEventId and
    // sends the event to the subscribers; otherwise nothing.
    virtual void MouseEvent(unsigned long long eventId, unsigned long long referenceId, short shape,
                            hx::Point position, service_layer::InputEvents::MODIFIERS modifiers);
    // Does nothing.
    virtual void KeyboardEvent();

    // The published state; changed only by MouseEvent, under the object's
    // write lock. Readers on other threads hold its read lock.
    hx::Point mMousePos;
    short mMouseShape;
    service_layer::InputEvents::MODIFIERS mModifiers;
    // Not reflected: never changed, and the first id of the last MouseEvent
    // that changed the state (both all ones at first).
    unsigned long long mReferenceId;
    unsigned long long mMouseEventId;

    // Each name table under its namesake's name.
    static const service_layer::InputEvents::NameTable* cMouseShapeNames;
    static const service_layer::InputEvents::NameTable* cModifiers;
    // The full scale of normalised pointer coordinates.
    static constexpr unsigned int cMouseNormalization = 32767;
};

}  // namespace remote_control
}  // namespace service
