/*
 * Describes the input-control interface to the reflection system and gives it its plain behaviour.
 * The two requests do no work here: each hands its own method pointer and arguments to
 * RemoteInvoke, and a derived class overrides them to act on the input. MouseEvent first stores
 * the new pointer state under the write lock and then sends the event, but only when the state has
 * changed.
 */
#include "remote_control/InputControlRMI.h"

#include "remote_objects/RPCServer.h"

namespace service {
namespace remote_control {

using service_layer::InputEvents;

const InputEvents::NameTable* InputControlRMI::cMouseShapeNames = &InputEvents::MOUSE_SHAPE_NAME2String;
const InputEvents::NameTable* InputControlRMI::cModifiers = &InputEvents::MODIFIERS2String;

SL_REFLECTION_BEGIN(service::remote_control::InputControlRMI, sl::IExternizable,
                    "InputControl implements for remote-controlling other machines and show the input state of the "
                    "remote-controlled\nmachine. The remote-machine has to configure access rights on the "
                    "InputControlServer, any peer can \nconnect to this server using an InputControlClient. Here, it "
                    "can remote-control the other machine\nand showing the input state of the other machine.")
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, Create);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, Destroy);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, ControlKeyboardRequest);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, ControlMouseRequest);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, MouseEvent);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, KeyboardEvent);
    SL_REFLECT_PROPERTY(mMousePos);
    SL_REFLECT_PROPERTY(mMouseShape);
    SL_REFLECT_PROPERTY(mModifiers);
    // The constants are registered by the address of a static member, so they are the same for
    // every object, unlike the three state properties above.
    record_.AddProperty<ThisClass_>(&cMouseShapeNames, "cMouseShapeNames", sl::TypeInfo::cDefaultSharedSectionName,
                                    nullptr);
    record_.AddProperty<ThisClass_>(&cModifiers, "cModifiers", sl::TypeInfo::cDefaultSharedSectionName, nullptr);
    record_.AddProperty<ThisClass_>(&cMouseNormalization, "cMouseNormalization",
                                    sl::TypeInfo::cDefaultSharedSectionName, nullptr);
SL_REFLECTION_END()

InputControlRMI::InputControlRMI()
    : mMousePos(0, 0),
      mMouseShape(0),
      mModifiers(InputEvents::rfbNone),
      mReferenceId(~0ull),
      mMouseEventId(~0ull) {}

InputControlRMI::InputControlRMI(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name)
    : sl::IExternizable(hx::Empty()),
      mMousePos(0, 0),
      mMouseShape(0),
      mModifiers(InputEvents::rfbNone),
      mReferenceId(~0ull),
      mMouseEventId(~0ull) {
    // The path is set first, so the object already carries its name when the server receives it.
    SetPath(name);
    if (server) server->AssignObject(this);
}

// A derived part is already destroyed at this point, so a class that wants to be disconnected
// while still whole calls disconnect_all in its own destructor too, as InputControlServer does.
InputControlRMI::~InputControlRMI() { disconnect_all(); }

InputControlRMI* InputControlRMI::Create(const std::string&, bool) { return nullptr; }

void InputControlRMI::Destroy() {}

void InputControlRMI::ControlKeyboardRequest(unsigned long long id, unsigned int keyval, bool pressed,
                                             unsigned int unicode, unsigned int keysym) {
    // The override in InputControlServer_unix does not call this version, so a request ends there
    // instead of being sent on again.
    RemoteInvoke(&InputControlRMI::ControlKeyboardRequest, id, keyval, pressed, unicode, keysym);
}

void InputControlRMI::ControlMouseRequest(unsigned long long id, InputEvents::MODIFIERS modifiers,
                                          hx::Point position, short wheel) {
    RemoteInvoke(&InputControlRMI::ControlMouseRequest, id, modifiers, position, wheel);
}

void InputControlRMI::MouseEvent(unsigned long long eventId, unsigned long long referenceId, short shape,
                                 hx::Point position, InputEvents::MODIFIERS modifiers) {
    {
        // Readers on other threads (the shared own pointer's timer) take the
        // read lock around the published state.
        hx::threading::WriterLock hold(this);
        // Test and store happen under one hold of the lock, so two threads that bring the same
        // state produce one event. A new eventId alone does not count as a change and is not
        // stored.
        if (position == mMousePos && shape == mMouseShape && modifiers == mModifiers) return;
        mMousePos = position;
        mMouseShape = shape;
        mModifiers = modifiers;
        mMouseEventId = eventId;
    }
    // Sent after the lock is released, so readers do not wait for the sending. The arguments are
    // passed rather than the members, so the event carries this call's state even if another
    // thread has published a newer one meanwhile.
    RemoteInvoke(&InputControlRMI::MouseEvent, eventId, referenceId, shape, position, modifiers);
}

void InputControlRMI::KeyboardEvent() {}

}  // namespace remote_control
}  // namespace service
