/*
 * Turns session calls into stored values, events and calls on the request sink. A setter first
 * runs the base version, which writes the member, and then sends the matching event through
 * RemoteInvoke, so subscribers hear of a value only after it can be read here. A request first
 * tries Repost; when that returns true the present call ends, otherwise the work is handed to
 * mCoreInterface through state_object::Forward. The requests that need the facade take one more
 * step through forwardToFacade. GeneratePassword alone needs no sink and answers by event.
 */
#include "SessionStateAccessor.h"

#include <vector>

#include "DesktopSharingAccessor.h"
#include "layers/EncryptionHelper.h"
#include "StateObject.h"
#include "UserStateAccessor.h"
#include "zelto/FlatInterfaceFacade.h"

namespace {

// Every Forward call in this file passes this text together with a line number, which together
// give the place of a failed call.
const char* const kSessionStatePath = "src/shared_app_elements/src/SessionStateAccessor";
// Start modes of the request sink.
const int kStartModeCreate = 1001;
const int kStartModeConnect = 1002;
const std::uint16_t kGeneratedPasswordLength = 6;

}  // namespace

// The block between the two macros is empty: this class adds no methods or properties of its own
// to the reflection record and names SessionStateAccessorInterface as its base.
SL_REFLECTION_BEGIN(SessionStateAccessor, SessionStateAccessorInterface, nullptr)
SL_REFLECTION_END()

SessionStateAccessor::SessionStateAccessor() : mCoreInterface(nullptr) {
    // The base constructor leaves these three members empty. They are Ptr members, so the new
    // objects are released through them and the destructor deletes nothing by hand.
    mUserStateAccessor = new UserStateAccessor;
    mDesktopSharingAccessor = new DesktopSharingAccessor;
    // The base SetProxyLoginSettings returns early when no record is held, so this empty record
    // must exist before that setter can have an effect.
    mProxyLoginSettings = new zelto::ProxyLoginSettings;
}

// Only the address of sink is kept and it is not released here, so sink must outlive the requests
// made on this object.
SessionStateAccessor::SessionStateAccessor(ZeltoRequestSinkInterface& sink) : mCoreInterface(&sink) {
    mUserStateAccessor = new UserStateAccessor(sink);
    mDesktopSharingAccessor = new DesktopSharingAccessor(sink);
    mProxyLoginSettings = new zelto::ProxyLoginSettings;
}

// The base destructor disconnects too, but by then the overrides of this class are gone; doing it
// here ends the connections while the object is still whole.
SessionStateAccessor::~SessionStateAccessor() { disconnect_all(); }

// The base call also emits mStateOrIdStored, so its local listeners run before OnSessionId is
// sent.
void SessionStateAccessor::SetAccessId(const std::string& id) {
    SessionStateAccessorInterface::SetAccessId(id);
    RemoteInvoke(&SessionStateAccessorInterface::OnSessionId, id);
}

void SessionStateAccessor::SetSessionLink(const std::string& link) {
    SessionStateAccessorInterface::SetSessionLink(link);
    RemoteInvoke(&SessionStateAccessorInterface::OnSessionLink, link);
}

void SessionStateAccessor::SetDetailLogLocation(const std::string& location) {
    SessionStateAccessorInterface::SetDetailLogLocation(location);
    RemoteInvoke(&SessionStateAccessorInterface::OnDetailLogLocation, location);
}

void SessionStateAccessor::SetDetailLogAsXML(const std::string& format) {
    SessionStateAccessorInterface::SetDetailLogAsXML(format);
    RemoteInvoke(&SessionStateAccessorInterface::OnDetailLogAsXML, format);
}

void SessionStateAccessor::SetConnectionState(SessionState state) {
    SessionStateAccessorInterface::SetConnectionState(state);
    RemoteInvoke(&SessionStateAccessorInterface::OnSessionState, state);
}

// The event carries the held record, not the argument: the base has just copied the values of
// settings into it. If no record is held, nothing is copied and the event goes out with an empty
// pointer.
void SessionStateAccessor::SetProxyLoginSettings(zelto::ProxyLoginSettings& settings) {
    SessionStateAccessorInterface::SetProxyLoginSettings(settings);
    RemoteInvoke(&SessionStateAccessorInterface::OnProxyLoginSettings, GetProxyLoginSettings());
}

void SessionStateAccessor::CreateSession() {
    // The same guard opens every request: Repost gets the method itself and its arguments, and the
    // lines below may run only in a call for which it returned false.
    if (state_object::Repost(this, &SessionStateAccessor::CreateSession)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnSetStartMode(kStartModeCreate); },
        kSessionStatePath, __LINE__);
    // OnStartSession takes nothing but a text, so the mode has to be set before it. The two
    // forwards are separate calls, each with its own line for error reports.
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnStartSession(std::string()); },
        kSessionStatePath, __LINE__);
}

void SessionStateAccessor::ConnectSession(const std::string& sessionId) {
    if (state_object::Repost(this, &SessionStateAccessor::ConnectSession, sessionId)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnSetStartMode(kStartModeConnect); },
        kSessionStatePath, __LINE__);
    // sessionId is captured by reference, which holds only as long as Forward runs the lambda
    // before it returns. The same goes for the other lambdas here that capture by reference.
    state_object::Forward(
        *this, mCoreInterface, [&](ZeltoRequestSinkInterface& sink) { return sink.OnStartSession(sessionId); },
        kSessionStatePath, __LINE__);
}

// The password goes to the sink only; mSessionPassword is not written, so GetSessionPassword
// returns the same as before.
void SessionStateAccessor::UseSessionPassword(const std::string& password) {
    if (state_object::Repost(this, &SessionStateAccessor::UseSessionPassword, password)) return;
    state_object::Forward(
        *this, mCoreInterface, [&](ZeltoRequestSinkInterface& sink) { return sink.OnUseSessionPassword(password); },
        kSessionStatePath, __LINE__);
}

void SessionStateAccessor::CloseSession() {
    if (state_object::Repost(this, &SessionStateAccessor::CloseSession)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnCloseSession(); },
        kSessionStatePath, __LINE__);
}

void SessionStateAccessor::LeaveSession() {
    if (state_object::Repost(this, &SessionStateAccessor::LeaveSession)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnLeaveSession(); },
        kSessionStatePath, __LINE__);
}

// The caller passes its own __LINE__, because the macro used in here would give one and the same
// line for every request that comes this way.
template <class Operation>
void SessionStateAccessor::forwardToFacade(Operation operation, int line) {
    state_object::Forward(
        *this, mCoreInterface,
        [&](ZeltoRequestSinkInterface& sink) {
            zelto::FlatInterfaceFacade* facade = sink.GetFacade();
            // The cast gives both branches the type hx::ErrorID, so a missing facade travels back
            // through Forward like an error of the call itself.
            return facade ? static_cast<hx::ErrorID>(operation(*facade)) : hx::zelto_NotImplemented;
        },
        kSessionStatePath, line);
}

void SessionStateAccessor::UseProxyLoginSettings(ProxyLoginSettingsPtr settings, bool flag) {
    if (state_object::Repost(this, &SessionStateAccessor::UseProxyLoginSettings, settings, flag)) return;
    // An empty pointer ends the request before the Store, so the record held so far stays and
    // *settings below is never reached with null.
    if (!settings) return;
    // This swaps the pointer and copies no values: the caller's record becomes the held one, and a
    // later SetProxyLoginSettings writes into that same record. No event is sent for the swap.
    state_object::Store(*this, mProxyLoginSettings, settings);
    forwardToFacade(
        [&](zelto::FlatInterfaceFacade& facade) { return facade.SessionManagement_SetProxyLoginData(*settings, flag); },
        __LINE__);
}

void SessionStateAccessor::LogXmlString(const std::string& xml) {
    if (state_object::Repost(this, &SessionStateAccessor::LogXmlString, xml)) return;
    forwardToFacade([&](zelto::FlatInterfaceFacade& facade) { return facade.SessionLogging_LogXmlString(xml); },
                    __LINE__);
}

void SessionStateAccessor::LogCommentString(const std::string& author, const std::string& comment) {
    if (state_object::Repost(this, &SessionStateAccessor::LogCommentString, author, comment)) return;
    forwardToFacade(
        [&](zelto::FlatInterfaceFacade& facade) { return facade.SessionLogging_LogSessionComment(author, comment, -1); },
        __LINE__);
}

void SessionStateAccessor::StartRecording() {
    if (state_object::Repost(this, &SessionStateAccessor::StartRecording)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnStartRecording(); },
        kSessionStatePath, __LINE__);
}

void SessionStateAccessor::PauseReccording() {
    if (state_object::Repost(this, &SessionStateAccessor::PauseReccording)) return;
    state_object::Forward(
        *this, mCoreInterface, [](ZeltoRequestSinkInterface& sink) { return sink.OnPauseRecording(); },
        kSessionStatePath, __LINE__);
}

void SessionStateAccessor::GeneratePassword() {
    if (state_object::Repost(this, &SessionStateAccessor::GeneratePassword)) return;
    std::vector<char> characters;
    sl::EncryptionHelper::generatePassword(characters, kGeneratedPasswordLength);
    // The text is built from the iterator range, so its length comes from the vector and no
    // terminating zero is needed.
    RemoteInvoke(&SessionStateAccessorInterface::OnGeneratedPassword,
                 std::string(characters.begin(), characters.end()));
}
