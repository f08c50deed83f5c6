/*
 * Holds the values of the session and describes them, with its methods, to the reflection system.
 * The registration block enters the requests, events, properties and state constants in the order
 * written. Below it, getters and setters reach the members through state_object::Read and
 * state_object::Store instead of touching them directly. Storing the session id or the state also
 * emits mStateOrIdStored, which tells local listeners to read again. The event bodies at the end
 * are empty except for ErrorEvent, which sends itself.
 */
#include "SessionStateAccessorInterface.h"

#include "threading/Lockable.h"

// Index i holds the value 200 + i, for example index 4 holds 204,
// SessionState_WaitingForProxyLogin. The entries must keep the order of kSessionStateNames,
// because the two arrays are paired by index alone.
const std::int32_t SessionStateAccessorInterface::cSessionStates[14] = {
    SessionState_Undefined,           SessionState_Error,
    SessionState_NotConnected,        SessionState_DetectingConnection,
    SessionState_WaitingForProxyLogin, SessionState_CreatingSession,
    SessionState_ConnectingToSession, SessionState_WaitingForPassword,
    SessionState_WaitingForAuthentication, SessionState_InitializingSession,
    SessionState_LeavingSession,      SessionState_ClosingSession,
    SessionState_ConnectedInteractiveSession, SessionState_ConnectedRemoteSession};

namespace {

// The name at index 12 belongs to the value 212 in cSessionStates. A new state has to go to the
// same position in both arrays, and the count 14 also stands in the header and in the registration
// loop.
const char* const kSessionStateNames[14] = {"SessionState_Undefined",
                                            "SessionState_Error",
                                            "SessionState_NotConnected",
                                            "SessionState_DetectingConnection",
                                            "SessionState_WaitingForProxyLogin",
                                            "SessionState_CreatingSession",
                                            "SessionState_ConnectingToSession",
                                            "SessionState_WaitingForPassword",
                                            "SessionState_WaitingForAuthentication",
                                            "SessionState_InitializingSession",
                                            "SessionState_LeavingSession",
                                            "SessionState_ClosingSession",
                                            "SessionState_ConnectedInteractiveSession",
                                            "SessionState_ConnectedRemoteSession"};
// Where the waiting-for-proxy-login state sits among the states.
const int kProxyLoginStateIndex = 4;

// Adds the constant of the state at index to record.
void AddSessionStateConstant(sl::TypeInfo& record, int index) {
    // The record is given the address of the array element, not a copy of the number;
    // cSessionStates is static, so that address stays valid while the program runs.
    record.AddProperty<SessionStateAccessorInterface>(&SessionStateAccessorInterface::cSessionStates[index],
                                                      kSessionStateNames[index],
                                                      sl::TypeInfo::cDefaultSharedSectionName, nullptr);
}

}  // namespace

SL_REFLECTION_BEGIN(SessionStateAccessorInterface, sl::IExternizable, "Zustandsdaten der Sitzung")
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, CreateSession);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, ConnectSession);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, UseSessionPassword);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, CloseSession);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, LeaveSession);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSessionId);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSessionLink);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSessionPassword);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSessionState);
    SL_REFLECT_PROPERTY(mUserStateAccessor);
    SL_REFLECT_PROPERTY(mDesktopSharingAccessor);
    SL_REFLECT_PROPERTY(mSessionId);
    SL_REFLECT_PROPERTY(mSessionLink);
    // A secret: listed, never written out with the object.
    SL_REFLECT_LOCAL_PROPERTY(mSessionPassword);
    SL_REFLECT_PROPERTY(mSessionState);
    // Adds 13 of the 14 constants: indexes 0 to 3 and 5 to 13, that is 200 to 203 and 205 to 213.
    // Index 4 is left out because it is added separately further down; without the test it would
    // be entered twice.
    for (int i = 0; i < 14; ++i)
        if (i != kProxyLoginStateIndex) AddSessionStateConstant(record_, i);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, GeneratePassword);
    // The one method registered as RESPONSE: it answers the GeneratePassword request, while the
    // other On... methods are registered as EVENT.
    SL_REFLECT_METHOD(sl::MethodInfo::RESPONSE, OnGeneratedPassword);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnProxyLoginSettings);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, UseProxyLoginSettings);
    // Holds the proxy password: local too.
    SL_REFLECT_LOCAL_PROPERTY(mProxyLoginSettings);
    // Enters the constant that the loop skipped, 204, so it comes after the proxy login methods in
    // the record and all 14 states are present once.
    AddSessionStateConstant(record_, kProxyLoginStateIndex);
    // With the two log properties the list of data members is complete; mRemoteSessionPcName and
    // mAppServerConnection are not entered, so they can be used only through their C++ accessors.
    SL_REFLECT_PROPERTY(mDetailLogLocation);
    SL_REFLECT_PROPERTY(mDetailLogAsXML);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnDetailLogLocation);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnDetailLogAsXML);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, LogXmlString);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, LogCommentString);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, StartRecording);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, PauseReccording);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, ErrorEvent);
SL_REFLECTION_END()

using hx::threading::ReaderLock;

// Only the enum and the bool need a start value here; the texts and the Ptr members start empty by
// themselves. The accessor getters therefore give null until a derived class fills the members, as
// the constructors of SessionStateAccessor do.
SessionStateAccessorInterface::SessionStateAccessorInterface()
    : sl::IExternizable(GetDefaultWorkerThreadInfo()),
      mSessionState(SessionState_Undefined),
      mAppServerConnection(false) {}

SessionStateAccessorInterface::SessionStateAccessorInterface(const std::string& name)
    : sl::IExternizable(name, GetDefaultWorkerThreadInfo()),
      mSessionState(SessionState_Undefined),
      mAppServerConnection(false) {}

SessionStateAccessorInterface::~SessionStateAccessorInterface() { disconnect_all(); }

SessionStateAccessorInterface::SessionState SessionStateAccessorInterface::GetConnectionState() const {
    return state_object::Read(*this, mSessionState);
}
std::string SessionStateAccessorInterface::GetAccessId() const { return state_object::Read(*this, mSessionId); }
std::string SessionStateAccessorInterface::GetSessionLink() const { return state_object::Read(*this, mSessionLink); }
std::string SessionStateAccessorInterface::GetSessionPassword() const { return state_object::Read(*this, mSessionPassword); }
std::string SessionStateAccessorInterface::GetDetailLogLocation() const { return state_object::Read(*this, mDetailLogLocation); }
std::string SessionStateAccessorInterface::GetDetailLogAsXML() const { return state_object::Read(*this, mDetailLogAsXML); }
std::string SessionStateAccessorInterface::GetRemoteSessionPcName() const { return state_object::Read(*this, mRemoteSessionPcName); }
void SessionStateAccessorInterface::SetRemoteSessionPcName(const std::string& name) {
    state_object::Store(*this, mRemoteSessionPcName, name);
}
bool SessionStateAccessorInterface::HaveAppServerConnection() const { return state_object::Read(*this, mAppServerConnection); }
void SessionStateAccessorInterface::SetAppServerConnection(bool connected) { state_object::Store(*this, mAppServerConnection, connected); }

// The raw pointer carries no reference of its own. It is good only while the member still holds
// that object, and the caller must not delete it. The three getters below follow the same rule.
UserStateAccessorInterface* SessionStateAccessorInterface::GetUserStateAccessor() {
    return state_object::Read(*this, mUserStateAccessor).get();
}
const UserStateAccessorInterface* SessionStateAccessorInterface::GetConstUserStateAccessor() const {
    return state_object::Read(*this, mUserStateAccessor).get();
}
DesktopSharingAccessorInterface* SessionStateAccessorInterface::GetDesktopSharingAccessor() {
    return state_object::Read(*this, mDesktopSharingAccessor).get();
}
const DesktopSharingAccessorInterface* SessionStateAccessorInterface::GetConstDesktopSharingAccessor() const {
    return state_object::Read(*this, mDesktopSharingAccessor).get();
}
// Unlike the accessor getters this hands out a counted pointer, so the record stays alive for the
// caller even after UseProxyLoginSettings has put another in its place. It is the shared record
// and not a copy: changes made through it are seen here too.
SessionStateAccessorInterface::ProxyLoginSettingsPtr SessionStateAccessorInterface::GetProxyLoginSettings() const {
    return state_object::Read(*this, mProxyLoginSettings);
}

// The signal comes after the Store has returned, so a listener that calls GetAccessId gets the new
// id. There is no comparison with the old id, so setting the same one again emits again.
void SessionStateAccessorInterface::SetAccessId(const std::string& id) {
    state_object::Store(*this, mSessionId, id);
    mStateOrIdStored();
}
void SessionStateAccessorInterface::SetSessionLink(const std::string& link) { state_object::Store(*this, mSessionLink, link); }
void SessionStateAccessorInterface::SetDetailLogLocation(const std::string& location) {
    state_object::Store(*this, mDetailLogLocation, location);
}
void SessionStateAccessorInterface::SetDetailLogAsXML(const std::string& format) { state_object::Store(*this, mDetailLogAsXML, format); }
// Emits the same signal as SetAccessId. It has no argument, so a listener can't tell which of the
// two was stored and has to read what it needs.
void SessionStateAccessorInterface::SetConnectionState(SessionState state) {
    state_object::Store(*this, mSessionState, state);
    mStateOrIdStored();
}
// SessionStateAccessor does not override this setter, so storing is all that happens there as
// well: no signal and no event.
void SessionStateAccessorInterface::SetSessionPassword(const std::string& password) {
    state_object::Store(*this, mSessionPassword, password);
}

// Changes the held record in place instead of replacing it, so whoever already has the pointer
// from GetProxyLoginSettings sees the new values.
void SessionStateAccessorInterface::SetProxyLoginSettings(zelto::ProxyLoginSettings& settings) {
    // The local pointer keeps the record alive through the five calls below, even if the member is
    // given another record meanwhile.
    const ProxyLoginSettingsPtr held = state_object::Read(*this, mProxyLoginSettings);
    // Without a held record the values are dropped; none is created here.
    if (!held) return;
    // Read the source's values first: settings may be the held record itself.
    const zelto::ProxyLoginSettings values(settings);
    held->SetProxyName(values.mProxyName);
    held->SetProxyLogin(values.mProxyLogin);
    held->SetProxyPassword(values.mProxyPassword);
    held->SetProxyDomain(values.mProxyDomain);
    held->SetNeedDomain(values.mNeedDomain);
}

// Has a body, unlike the other requests, so a derived class may leave it out; the request then
// gives no answer.
void SessionStateAccessorInterface::GeneratePassword() {}

// Calling this method is what sends the event. An override that does not call this version or
// RemoteInvoke would keep the error from the subscribers.
void SessionStateAccessorInterface::ErrorEvent(hx::ErrorID error, bool first, bool second,
                                               const std::string& location) {
    RemoteInvoke(&SessionStateAccessorInterface::ErrorEvent, error, first, second, location);
}

// This body and those below exist so that RemoteInvoke can be given a pointer to the method that
// names the event. Calling one of them directly on this class does nothing and sends nothing.
void SessionStateAccessorInterface::OnSessionId(const std::string&) {}
void SessionStateAccessorInterface::OnSessionLink(const std::string&) {}
void SessionStateAccessorInterface::OnSessionPassword(const std::string&) {}
void SessionStateAccessorInterface::OnSessionState(SessionState) {}
void SessionStateAccessorInterface::OnProxyLoginSettings(ProxyLoginSettingsPtr) {}
void SessionStateAccessorInterface::OnDetailLogLocation(const std::string&) {}
void SessionStateAccessorInterface::OnDetailLogAsXML(const std::string&) {}
void SessionStateAccessorInterface::OnGeneratedPassword(const std::string&) {}
