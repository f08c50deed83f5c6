#pragma once
// AbstractUi: the one face through which the control mediator drives the
// program's user interface, and through which the interface hands the
// user's commands back. Commands go out as the fifteen public signals;
// everything the mediator wants shown comes in as virtual operations. The
// mediator never touches a widget. Operations may be called from any
// thread; the defaults print log lines in blue to standard output, log
// errors, ignore the user-list and showing reports, and refuse a partner's
// request to see the local desktop (only an interface that asks the user
// may agree).

#include <string>

#include "ErrorID.h"
#include "delegate/Signal.h"
#include "handles/Handle.h"

class Settings;

class AbstractUi {
public:
    enum UiState {
        UiOffline = 0,  // not in a session: the interface offers joining one
        UiOnline = 1    // in a session: the interface offers the in-session commands
    };

    // Keeps settings (not owned); no signal connected.
    explicit AbstractUi(Settings* settings);
    // Destroys the signals, which disconnects every slot.
    virtual ~AbstractUi();
    AbstractUi(const AbstractUi&) = delete;
    AbstractUi& operator=(const AbstractUi&) = delete;

    virtual bool Init() = 0;
    virtual bool Show() = 0;
    // ESC "[34m", line, ESC "[0m" and a line break on standard output.
    virtual void AddLog(const std::string& line);
    virtual void ClearLog() {}
    // The session state number and its display text.
    virtual void SetStatus(unsigned int state, const std::string& text) {
        (void)state;
        (void)text;
    }
    virtual std::string GetSessionId() = 0;
    virtual void SetSessionId(const std::string& id) = 0;
    virtual UiState GetState() = 0;
    virtual void SetState(UiState state) = 0;
    // The session needs a password: answered by mSignalPasswordEntered or
    // mSignalPasswordDenied.
    virtual void AskPassword() = 0;
    virtual void UserEntered(zelto::Handle user, const std::string& name) {
        (void)user;
        (void)name;
    }
    virtual void UserLeft(zelto::Handle user) { (void)user; }
    virtual void UserShowing(zelto::Handle user, bool showing) {
        (void)user;
        (void)showing;
    }
    virtual void UserAllowingControl(zelto::Handle user, bool allowing) {
        (void)user;
        (void)allowing;
    }
    virtual void ClearUsers() {}
    // Logs " ShowError: " and the error's name. server names the session
    // server the error concerns ("host:port"; empty when none is known).
    virtual void ShowError(hx::ErrorID error, const std::string& server);
    // A message for the user (an error when error is set, else a notice
    // of an event); logs it.
    virtual void ShowMessage(const std::string& text, bool error);
    virtual void OnMeShowing(bool showing) { (void)showing; }
    virtual void OnMeGettingControlled(bool controlled) { (void)controlled; }
    // A recording of the session runs (true) or has ended (false); the
    // mediator reports its own ends too (a start that failed, the session left).
    virtual void OnMeRecording(bool recording) { (void)recording; }
    // A partner asks to see the local desktop: answered by
    // mSignalShowScreenResponse; the default refuses at once.
    virtual void AskShowScreen();

    hx::delegate::signal0<void, true> mSignalQuit;
    hx::delegate::signal0<void, true> mSignalConnectSession;
    hx::delegate::signal0<void, true> mSignalCreateSession;
    hx::delegate::signal0<void, true> mSignalCloseConnection;
    hx::delegate::signal0<void, true> mSignalShowMy;
    hx::delegate::signal0<void, true> mSignalStopShowMy;
    hx::delegate::signal0<void, true> mSignalShowOther;
    hx::delegate::signal0<void, true> mSignalAllowRemoteControl;
    hx::delegate::signal0<void, true> mSignalDisallowRemoteControl;
    hx::delegate::signal1<const std::string&, void, true> mSignalSendFile;
    hx::delegate::signal1<const std::string&, void, true> mSignalPasswordEntered;
    hx::delegate::signal0<void, true> mSignalPasswordDenied;
    hx::delegate::signal1<bool, void, true> mSignalChangeZoom;
    hx::delegate::signal1<bool, void, true> mSignalShowScreenResponse;
    // The user starts (true) or ends (false) a recording of the session.
    hx::delegate::signal1<bool, void, true> mSignalRecordSession;

protected:
    Settings* mSettings;
};
