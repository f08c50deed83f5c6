#pragma once
// SessionStateAccessor: the session state accessor's events and requests.
// It owns a user state accessor, a desktop-sharing accessor and a proxy
// record from its construction. Each setter stores its value and announces
// it to the subscribers (also when it does not change), except the session
// password, which is never announced. The requests re-post themselves to
// the worker thread and hand themselves to the request sink, or through the
// sink to the conference-access facade; every failed call is reported
// through ErrorEvent with its own place (StateObject.h).

#include "SessionStateAccessorInterface.h"
#include "ZeltoRequestSinkInterface.h"

class SessionStateAccessor : public SessionStateAccessorInterface {
    SL_REFLECTED_CLASS()

    // Without a request sink; the two accessors without one either.
    SessionStateAccessor();
    // With sink, which the two accessors are given too.
    explicit SessionStateAccessor(ZeltoRequestSinkInterface& sink);
    ~SessionStateAccessor() override;

    // Each stores, then sends its On... event with the new value.
    void SetAccessId(const std::string& id) override;
    void SetSessionLink(const std::string& link) override;
    void SetDetailLogLocation(const std::string& location) override;
    void SetDetailLogAsXML(const std::string& format) override;
    void SetConnectionState(SessionState state) override;
    // Updates the held record, then sends OnProxyLoginSettings once.
    void SetProxyLoginSettings(zelto::ProxyLoginSettings& settings) override;

    // Sink: start mode 1001, then OnStartSession("").
    void CreateSession() override;
    // Sink: start mode 1002, then OnStartSession(sessionId).
    void ConnectSession(const std::string& sessionId) override;
    void UseSessionPassword(const std::string& password) override;
    void CloseSession() override;
    void LeaveSession() override;
    // Holds settings itself from now on, then hands it with flag to the
    // facade's SessionManagement_SetProxyLoginData.
    void UseProxyLoginSettings(ProxyLoginSettingsPtr settings, bool flag) override;
    void LogXmlString(const std::string& xml) override;
    // The facade's SessionLogging_LogSessionComment(author, comment, -1).
    void LogCommentString(const std::string& author, const std::string& comment) override;
    void StartRecording() override;
    void PauseReccording() override;
    // Answers the caller with six random characters through
    // OnGeneratedPassword; the session password stays as it is.
    void GeneratePassword() override;

    ZeltoRequestSinkInterface* mCoreInterface;

private:
    // Runs operation on the sink's facade and reports a failure, a missing
    // sink or a missing facade (zelto_NotImplemented) from line.
    template <class Operation>
    void forwardToFacade(Operation operation, int line);
};
