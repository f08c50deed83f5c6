#pragma once
// SessionStateAccessorInterface: the reflected state object of the session
// connection: its state, the session id, link and password, the proxy login
// record, the detail log's location and format, and the user and
// desktop-sharing accessors of the session. Here the setters only store and
// the requests are pure; SessionStateAccessor adds the events of the
// setters, the requests' work and password generation.
//
// The texts and the held references are read and stored under the object's
// lock, and the getters return copies, so the session start-up machine may
// set them on one thread while the mediator reads them on another. The
// session password and the proxy record are local members: no written form
// of the object carries them.

#include <cstdint>
#include <string>

#include "DesktopSharingAccessorInterface.h"
#include "ErrorID.h"
#include "delegate/Signal.h"
#include "StateObject.h"
#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "UserStateAccessorInterface.h"
#include "smart_ptr.h"
#include "zelto/ProxyLoginSettings.h"

class SessionStateAccessorInterface : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    enum SessionState : std::int32_t {
        SessionState_Undefined = 200,  // every new object
        SessionState_Error = 201,
        SessionState_NotConnected = 202,  // idle
        SessionState_DetectingConnection = 203,
        SessionState_WaitingForProxyLogin = 204,
        SessionState_CreatingSession = 205,
        SessionState_ConnectingToSession = 206,
        SessionState_WaitingForPassword = 207,
        SessionState_WaitingForAuthentication = 208,
        SessionState_InitializingSession = 209,
        SessionState_LeavingSession = 210,
        SessionState_ClosingSession = 211,
        SessionState_ConnectedInteractiveSession = 212,
        SessionState_ConnectedRemoteSession = 213
    };

    typedef hx::smart_ptr::Ptr<zelto::ProxyLoginSettings> ProxyLoginSettingsPtr;

    // State undefined, texts empty, no accessors; on the default worker thread.
    SessionStateAccessorInterface();
    explicit SessionStateAccessorInterface(const std::string& name);
    ~SessionStateAccessorInterface() override;

    // ---- plain accessors (the caller's thread; nothing is sent) ----

    SessionState GetConnectionState() const;
    std::string GetAccessId() const;
    std::string GetSessionLink() const;
    std::string GetSessionPassword() const;
    std::string GetDetailLogLocation() const;
    std::string GetDetailLogAsXML() const;
    std::string GetRemoteSessionPcName() const;
    void SetRemoteSessionPcName(const std::string& name);
    bool HaveAppServerConnection() const;
    void SetAppServerConnection(bool connected);
    // The held records; the references stay with this object.
    UserStateAccessorInterface* GetUserStateAccessor();
    const UserStateAccessorInterface* GetConstUserStateAccessor() const;
    DesktopSharingAccessorInterface* GetDesktopSharingAccessor();
    const DesktopSharingAccessorInterface* GetConstDesktopSharingAccessor() const;
    ProxyLoginSettingsPtr GetProxyLoginSettings() const;

    // ---- setters: each stores its value ----

    virtual void SetAccessId(const std::string& id);
    virtual void SetSessionLink(const std::string& link);
    virtual void SetDetailLogLocation(const std::string& location);
    virtual void SetDetailLogAsXML(const std::string& format);
    virtual void SetConnectionState(SessionState state);
    virtual void SetSessionPassword(const std::string& password);
    // Copies settings' five values into the held record, in the order name,
    // login, password, domain, need-domain; the password only locally.
    virtual void SetProxyLoginSettings(zelto::ProxyLoginSettings& settings);

    // ---- requests ----

    virtual void CreateSession() = 0;
    virtual void ConnectSession(const std::string& sessionId) = 0;
    virtual void UseSessionPassword(const std::string& password) = 0;
    virtual void CloseSession() = 0;
    virtual void LeaveSession() = 0;
    virtual void UseProxyLoginSettings(ProxyLoginSettingsPtr settings, bool flag) = 0;
    virtual void LogXmlString(const std::string& xml) = 0;
    virtual void LogCommentString(const std::string& author, const std::string& comment) = 0;
    virtual void StartRecording() = 0;
    virtual void PauseReccording() = 0;
    // Nothing here.
    virtual void GeneratePassword();

    // ---- events: sent to subscribers; their bodies do nothing ----

    // Sends itself and does nothing else.
    virtual void ErrorEvent(hx::ErrorID error, bool first, bool second, const std::string& location);
    virtual void OnSessionId(const std::string& id);
    virtual void OnSessionLink(const std::string& link);
    virtual void OnSessionPassword(const std::string& password);
    virtual void OnSessionState(SessionState state);
    virtual void OnProxyLoginSettings(ProxyLoginSettingsPtr settings);
    virtual void OnDetailLogLocation(const std::string& location);
    virtual void OnDetailLogAsXML(const std::string& format);
    virtual void OnGeneratedPassword(const std::string& password);

    hx::smart_ptr::Ptr<UserStateAccessorInterface> mUserStateAccessor;
    hx::smart_ptr::Ptr<DesktopSharingAccessorInterface> mDesktopSharingAccessor;
    std::string mSessionId;
    std::string mSessionLink;
    std::string mSessionPassword;
    SessionState mSessionState;
    std::string mRemoteSessionPcName;
    bool mAppServerConnection;
    std::string mDetailLogLocation;
    std::string mDetailLogAsXML;
    ProxyLoginSettingsPtr mProxyLoginSettings;

    // Emitted on the setter's thread after SetConnectionState or SetAccessId
    // has stored its value: what a display of the state follows instead of
    // polling. Not part of the record.
    hx::delegate::signal0<> mStateOrIdStored;

    // The states as the integer constants that the record publishes, in
    // the order of the enumeration.
    static const std::int32_t cSessionStates[14];
};
