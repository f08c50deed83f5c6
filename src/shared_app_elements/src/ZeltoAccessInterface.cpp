/*
 * Ties the application and session accessors and the option store together under one registered
 * name and passes option requests on to the request sink. A request called from another thread is
 * queued and returns; its second run, on the worker thread, reaches the sink. Results other than
 * NoError come back to the subscribers as ErrorEvent, not as return values, so a caller learns of
 * a failure only by subscribing.
 */
#include "ZeltoAccessInterface.h"

#include "ApplicationStateAccessor.h"
#include "SessionStateAccessor.h"
#include "StateObject.h"

namespace {

// Joined with the line passed to Forward to form the error place, for example this path followed
// by ": 40". It is written by hand, so it has to follow when the source moves.
const char* const kAccessInterfacePath = "src/shared_app_elements/src/ZeltoAccessInterface";

}  // namespace

// The constructors pass this string to the base class, so it must be initialised before the first
// instance is built; that rules out building one during the static initialisation of another
// source.
const std::string ZeltoAccessInterface::sZeltoAccessInterfaceInstanceName = "sZeltoAccessInterfaceInstanceName";

SL_REFLECTION_BEGIN(ZeltoAccessInterface, sl::IExternizable,
                    "Basis-Container f\xFCr alle Zustandsdaten der velmora Applikation & Sitzungen")
    SL_REFLECT_PROPERTY(mApplicationStateAccessor);
    SL_REFLECT_PROPERTY(mSessionStateAccessor);
    SL_REFLECT_PROPERTY(mConfigurationData);
    record_.AddProperty<ThisClass_>(&ZeltoAccessInterface::sZeltoAccessInterfaceInstanceName,
                                    "sZeltoAccessInterfaceInstanceName", sl::TypeInfo::cDefaultSharedSectionName,
                                    nullptr);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SaveOptions);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, LoadOptions);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, DefineDefaultOptionsInt);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, DefineDefaultOptionsString);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, ErrorEvent);
SL_REFLECTION_END()

// The ISingleton base registers the first instance (its constructor runs
// before this one); a later instance leaves the registration as it was.
ZeltoAccessInterface::ZeltoAccessInterface()
    : sl::IExternizable(sZeltoAccessInterfaceInstanceName, GetDefaultWorkerThreadInfo()),
      mApplicationStateAccessor(new ApplicationStateAccessor),
      mSessionStateAccessor(new SessionStateAccessor),
      mCoreInterface(nullptr) {}

// The same sink goes to both accessors and is kept here by address, so it has to outlive this
// object and the requests still queued on it.
ZeltoAccessInterface::ZeltoAccessInterface(ZeltoRequestSinkInterface& sink)
    : sl::IExternizable(sZeltoAccessInterfaceInstanceName, GetDefaultWorkerThreadInfo()),
      mApplicationStateAccessor(new ApplicationStateAccessor(sink)),
      mSessionStateAccessor(new SessionStateAccessor(sink)),
      mCoreInterface(&sink) {}

ZeltoAccessInterface::~ZeltoAccessInterface() {
    // A deleted instance is no longer the singleton: a later get finds none.
    hx::ISingleton<ZeltoAccessInterface>* self = this;
    // Clears the registration only if it still names this object. With A registered and B built
    // later, deleting B fails the comparison and leaves A in place; the exchange then merely
    // writes A's address into the local self.
    pSingletonPtr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    disconnect_all();
}

void ZeltoAccessInterface::SaveOptions() {
    // True means the call is now queued and this run must stop, or the sink would be asked twice.
    // On the worker thread Repost returns false and the work goes on below.
    if (state_object::Repost(this, &ZeltoAccessInterface::SaveOptions)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnSaveOptions(); },
        kAccessInterfacePath, __LINE__);
}

void ZeltoAccessInterface::LoadOptions() {
    if (state_object::Repost(this, &ZeltoAccessInterface::LoadOptions)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnLoadOptions(); },
        kAccessInterfacePath, __LINE__);
}

void ZeltoAccessInterface::DefineDefaultOptionsInt(std::map<std::string, int> options) {
    if (state_object::Repost(this, &ZeltoAccessInterface::DefineDefaultOptionsInt, options)) return;
    // Capturing options by reference is sound because Forward runs the operation before it
    // returns, while the parameter still exists.
    state_object::Forward(
        *this, mCoreInterface,
        [&](ZeltoRequestSinkInterface& sink) { return sink.OnDefineDefaultOptionsInt(options); },
        kAccessInterfacePath, __LINE__);
}

void ZeltoAccessInterface::DefineDefaultOptionsString(std::map<std::string, std::string> options) {
    if (state_object::Repost(this, &ZeltoAccessInterface::DefineDefaultOptionsString, options)) return;
    state_object::Forward(
        *this, mCoreInterface,
        [&](ZeltoRequestSinkInterface& sink) { return sink.OnDefineDefaultOptionsString(options); },
        kAccessInterfacePath, __LINE__);
}

void ZeltoAccessInterface::ErrorEvent(hx::ErrorID error, bool first, bool second, const std::string& location) {
    // RemoteInvoke, unlike AllInvoke, does not call this object's own body, which is the very
    // method running here and would otherwise enter itself again.
    RemoteInvoke(&ZeltoAccessInterface::ErrorEvent, error, first, second, location);
}
