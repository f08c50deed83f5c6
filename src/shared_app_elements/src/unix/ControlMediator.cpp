/*
 * Joins the user's commands, the conference facade and the session state machines on one message
 * loop. The interface's signals are queued to that loop, where the Control methods turn them into
 * machine events or facade calls; the On and Do methods react to what the session does, and
 * DoUpdateGui carries its state to the interface. Init must succeed before Run, and Uninit needs
 * the facade and the interface still alive. The wait for a timed grant, its generation number, the
 * granted user and the allowed flag belong together and are reset together by forgetGrant.
 */
#include "ControlMediator.h"

#include <chrono>
#include <ctime>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

#include "DesktopSharingAccessorInterface.h"
#include "FullLog.h"
#include "GlobalProperties.h"
#include "MessageLoop.h"
#include "SessionStateAccessorInterface.h"
#include "UserStateAccessorInterface.h"
#include "configuration/PropertyStore.h"
#include "io/Path.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "threading/unix/ExecuteProcess.h"
#include "time/Clock.h"
#include "unix/AbstractUi.h"
#include "unix/Settings.h"
#include "unix/UserDirectories.h"
#include "zelto/FlatInterfaceFacade.h"

namespace {

namespace GP = al::GlobalProperties;
typedef InSessionFsmForMeeting Fsm;

const zelto::EventId kWindowCreated = 34;
const std::uint32_t kOwnUserColor = 0xFF0000;
const char kViewerCaption[] = "velmora";
// Stands for the session's access id in the StartupCommand setting.
const char kIdPlaceholder[] = "%ID%";
const char kSessionServerProperty[] = "public:SessionServer";
// The facade's event of entering a session: a password request that names
// it was asked after a wrong password ended the attempt.
const zelto::EventId kEnterSessionEvent = 2;

// A state without a case, such as 204, gives an empty text and not null, because DoUpdateGui
// builds a std::string from the result.
const char* StatusText(int state) {
    switch (state) {
    case 200: return "Undefined";
    case 201: return "Error";
    case 202: return "Not Connected";
    case 203: return "Detecting Connection";
    case 205: return "Creating Session";
    case 206: return "Connecting to Session";
    case 207: return "Waiting for Password";
    case 208: return "Waiting for Authentication";
    case 209: return "Initializing Session";
    case 210: return "Leaving Session";
    case 211: return "Closing Session";
    case 212: return "Connected Interactive Session";
    case 213: return "Connected Remote Session";
    default: return "";
    }
}

// An access id goes into a program's arguments only as a plain token.
bool IsPlainToken(const std::string& text) {
    // An empty id is refused as well: an argument like "--id=%ID%" would otherwise go out with
    // nothing behind the equals sign.
    if (text.empty()) return false;
    for (char c : text) {
        // Explicit ranges keep the locale out of the decision. "s-12.a" passes, while "s 12" fails
        // at the blank and "../x" at the slash.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// word with every placeholder replaced by id, the search going on after
// each inserted id.
std::string Replaced(std::string word, const std::string& id) {
    const std::string placeholder = kIdPlaceholder;
    // Going on behind the inserted text also ends the loop for an id that itself contains the
    // placeholder. With id "7", "a%ID%b%ID%" becomes "a7b%ID%", the search resumes at index 2, and
    // the result is "a7b7".
    for (std::string::size_type at = word.find(placeholder); at != std::string::npos;
         at = word.find(placeholder, at + id.size()))
        word.replace(at, placeholder.size(), id);
    return word;
}

}  // namespace

std::string FunctionLabel(const std::string& prettyFunction, int line) {
    const std::string::size_type paren = prettyFunction.find('(');
    const std::string head = prettyFunction.substr(0, paren);
    const std::string::size_type blank = head.rfind(' ');
    // With no blank, or only a leading one, the head is kept whole.
    const std::string name = blank == std::string::npos || blank == 0 ? head : head.substr(blank + 1);
    return name + " (Line " + std::to_string(line) + ")";
}

// The wait of one timed grant, shared with the pool job that waits it out:
// the mediator cancels it by setting cancelled.
struct ControlMediator::TimedGrant {
    // Guards cancelled, which the loop's thread sets while a pool thread waits on it.
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

namespace {

// Waits on the pool until the delay passes or the grant is cancelled; then
// hands the prepared grant to the loop (its dispatcher may be closed by then).
template <class Grant>
class TimedGrantJob : public hx::threading::ThreadCallBackBase {
public:
    TimedGrantJob(std::shared_ptr<Grant> grant, hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> onExpiry,
                  unsigned int ms)
        : mGrant(std::move(grant)), mOnExpiry(std::move(onExpiry)), mMs(ms) {}
    // Runs on a pool thread and touches only the shared grant and the prepared callback, never the
    // mediator, which may be gone before the delay ends.
    void emit() const override {
        std::unique_lock<std::mutex> lock(mGrant->mutex);
        // The predicate is tested before the first sleep, so a cancel that came before the job
        // started ends it at once, and a spurious wake-up does not shorten the delay.
        if (mGrant->wake.wait_for(lock, std::chrono::milliseconds(mMs), [this] { return mGrant->cancelled; })) return;
        // Released first so that a cancelTimedGrant on the loop is not held up by the scheduling.
        // A cancel that arrives from here on is caught by the generation check in onTimedGrant.
        lock.unlock();
        LoopDispatcher::Schedule(mOnExpiry);
    }

private:
    // Shared ownership: cancelTimedGrant drops the mediator's reference while this job may still
    // be waiting on the mutex and the condition.
    std::shared_ptr<Grant> mGrant;
    hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> mOnExpiry;
    unsigned int mMs;
};

}  // namespace

// ---- construction, Init, Uninit ----

ControlMediator::ControlMediator(zelto::FlatInterfaceFacade& facade, zelto::ApplicationId applicationId,
                                 velmora::ApplicationRole applicationRole, Settings* settings, AbstractUi* ui)
    : ZeltoCoreInterface(facade, applicationId, applicationRole),
      mSettings(settings),
      mUi(ui),
      mQuit(false),
      mApplicationAccessor(mAccessInterface.mApplicationStateAccessor),
      mSessionAccessor(mAccessInterface.mSessionStateAccessor),
      mFacadePtr(&facade),
      mMachines(facade, mAccessInterface, *this, "EntranceScreen", 4, 86400, true, true, true),
      mAppId(applicationId),
      mAskPasswordForRemoteSession(false),
      mClipboardControl(facade),
      mFileTransferControl(facade),
      mCurrentPeer(),
      mLastSessionState(SessionStateAccessorInterface::SessionState_Undefined),
      mUiShown(false),
      mRemoteControlAllowed(false),
      mInSession(false),
      mTimedGrantDelayMs(kTimedGrantDelayMs),
      mQuitWaitMs(kQuitWaitMs),
      mTimedGrantGeneration(0),
      mRegisteredWindowEvent(false),
      mRecording(false),
      mRegisteredReceiveEvents(false) {
    // Gives the option a value from the start; prepareSessionRequest reads it back for each
    // session request.
    mAccessInterface.mConfigurationData.SetPropertyAsString(GP::misc_settings::PauseScreenNamePn, "StandardPauseScreen",
                                                            true);
}

ControlMediator::~ControlMediator() {
    // No command queued by the interface, no facade event and no grant may
    // reach the mediator once it goes; the facade outlives it.
    disconnect_all();
    // AbstractClientApp::DeInit calls Uninit and then deletes the mediator, so the steps of Uninit
    // have to bear a second call.
    Uninit();
}

// Machines first, then the signals: when the machines fail to start, no command of the interface
// is connected to them.
bool ControlMediator::Init() {
    log("Initializing ControlMediator");
    mMachines.mCreateEntranceRoom = true;
    if (!mMachines.InitFsm()) return false;
    // Connecting with the loop's description makes each slot run on the loop's thread, whichever
    // thread the interface emits from. The Control methods therefore share the members without a
    // lock.
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> loop = hx::MessageLoop::GetDynamicSingletonPtr()->GetDescription();
    AbstractUi& ui = *mUi;
    ui.mSignalConnectSession.connect(this, &ControlMediator::ControlConnectSession, loop);
    ui.mSignalCreateSession.connect(this, &ControlMediator::ControlCreateSession, loop);
    ui.mSignalQuit.connect(this, &ControlMediator::ControlQuit, loop);
    ui.mSignalCloseConnection.connect(this, &ControlMediator::ControlCloseConnection, loop);
    ui.mSignalShowMy.connect(this, &ControlMediator::ControlShowMy, loop);
    ui.mSignalStopShowMy.connect(this, &ControlMediator::ControlStopShowMy, loop);
    ui.mSignalShowOther.connect(this, &ControlMediator::ControlShowOther, loop);
    ui.mSignalAllowRemoteControl.connect(this, &ControlMediator::ControlAllowRemoteControl, loop);
    ui.mSignalDisallowRemoteControl.connect(this, &ControlMediator::ControlDisallowRemoteControl, loop);
    ui.mSignalSendFile.connect(this, &ControlMediator::ControlSendFile, loop);
    ui.mSignalPasswordEntered.connect(this, &ControlMediator::ControlPasswordEntered, loop);
    ui.mSignalPasswordDenied.connect(this, &ControlMediator::ControlPasswordDenied, loop);
    ui.mSignalChangeZoom.connect(this, &ControlMediator::ControlChangeZoom, loop);
    ui.mSignalShowScreenResponse.connect(this, &ControlMediator::ControlShowScreenResponse, loop);
    ui.mSignalRecordSession.connect(this, &ControlMediator::ControlRecordSession, loop);
    // A change stored on another thread queues this on the loop, which
    // wakes it; one stored on the loop's thread marks a pass to come.
    session().mStateOrIdStored.connect(this, &ControlMediator::OnStateOrIdStored, loop);
    registerReceiveEvents();
    // A failed registration does not fail Init; the flag records whether Uninit has a handler to
    // take away.
    if (mFacade.RegisterEventHandler(kWindowCreated, &OnWindowCreateStatic, this, false) == 0)
        mRegisteredWindowEvent = true;
    log("Successfull");
    return true;
}

// Stops the sources of new work before it closes the dispatcher. The interface must still exist,
// because ending a recording reports to it.
bool ControlMediator::Uninit() {
    mMachines.UninitFsm();
    if (mRegisteredWindowEvent) {
        // A null of the handler's own type, registered for the same event, replaces the handler
        // whose context is this object.
        const zelto::SingleHandleEventHandler none = nullptr;
        mFacade.RegisterEventHandler(kWindowCreated, none, nullptr, false);
        mRegisteredWindowEvent = false;
    }
    mClipboardControl.Unregister();
    stopRecording();
    stopListeningForOffers();
    unregisterReceiveEvents();
    // Wakes the pool job at once, so it does not sit out the rest of its delay.
    cancelTimedGrant();
    mDispatch.Close();
    return true;
}

// ---- the main loop ----

void ControlMediator::Run(bool createSession) {
    log("Running ControlMediator");
    // The start event comes before a session is requested, so the application machine is already
    // under way when ControlCreateSession runs.
    mMachines.ApplicationStartupStateMachine(StandardStateMachines::Event_Start);
    if (createSession) ControlCreateSession();
    // The loop sleeps while nothing happens: commands reach it as queued
    // calls, which end the sleep, and so do changes of what a pass shows.
    DoUpdateGui();
    while (!mQuit.load()) {
        // Takes the flag and clears it in one step. A change stored since the last pass, even
        // during that pass, skips the sleep, which could otherwise last until some unrelated call
        // arrives.
        if (!mStateStored.exchange(false)) {
            // Leaving, each pass tells the session machine the interface is
            // done, so the loop keeps passing until the state moves on.
            const bool leaving = mLastSessionState == SessionStateAccessorInterface::SessionState_LeavingSession;
            // Queued commands run inside this sleep. ControlQuit is one of them, so after it one
            // more pass follows before the loop condition is read.
            hx::threading::SleepEx(leaving ? kLeavingPassMs : hx::threading::INFINITE_WAIT);
            // Cleared before the pass and not after it: DoUpdateGui reads the state afresh, and a
            // change stored while it runs sets the flag again for another pass.
            mStateStored.store(false);
        }
        DoUpdateGui();
    }
    // Outside a session there is nothing to leave, so the program ends without a wait.
    if (!mInSession.load()) return;
    // Only asks for the leaving. OnLeftSession clears mInSession, and the loop below keeps serving
    // calls in slices of up to 100 ms so that the machines can get there.
    mMachines.SessionStartupStateMachine(StandardStateMachines::Event_CloseConnection);
    // The session is left within a bound: a server that never answers must
    // not keep the program from ending.
    const std::uint64_t deadline = hx::time::time_ms() + mQuitWaitMs;
    while (mInSession.load() && hx::time::time_ms() < deadline) hx::threading::SleepEx(100);
    if (mInSession.load())
        HX_LOG(hx::LogError) << "the session was not left within " << mQuitWaitMs << " ms; ending all the same"
                             << std::endl;
}

// Does no work on the interface itself; it only makes Run take a pass without sleeping first.
void ControlMediator::OnStateOrIdStored() { mStateStored.store(true); }

// The report to the session machine stands before the early return on purpose: while the session
// is being left, state and id stay the same from pass to pass, yet the event has to go out each
// time.
void ControlMediator::DoUpdateGui() {
    SessionStateAccessorInterface& state = session();
    const int current = state.GetConnectionState();
    // Leaving, every pass tells the session machine the interface is done.
    if (current == SessionStateAccessorInterface::SessionState_LeavingSession)
        mMachines.SessionStartupStateMachine(StandardStateMachines::Event_GuiFinished);
    // A pass that finds the state and the access id as the interface
    // shows them has nothing to do: an idle loop only looks.
    const std::string accessId = state.GetAccessId();
    // mUiShown lets the first pass through. mLastSessionState starts as Undefined, so a first
    // state of Undefined with an empty id would otherwise look as if it had been shown already.
    if (mUiShown && current == mLastSessionState && accessId == mShownAccessId) return;
    mUiShown = true;
    mShownAccessId = accessId;
    const std::string text = StatusText(current);
    switch (current) {
    case SessionStateAccessorInterface::SessionState_Undefined:
    case SessionStateAccessorInterface::SessionState_Error:
    case SessionStateAccessorInterface::SessionState_NotConnected: mUi->SetState(AbstractUi::UiOffline); break;
    // The id is shown while connecting, but the interface is not switched to its in-session
    // commands until a connected state is reached.
    case SessionStateAccessorInterface::SessionState_ConnectingToSession: mUi->SetSessionId(accessId); break;
    case SessionStateAccessorInterface::SessionState_ConnectedInteractiveSession:
    case SessionStateAccessorInterface::SessionState_ConnectedRemoteSession:
        mUi->SetState(AbstractUi::UiOnline);
        mUi->SetSessionId(accessId);
        break;
    // The states in between change only the status text; the interface keeps its offline or online
    // face.
    default: break;
    }
    mUi->SetStatus(static_cast<unsigned int>(current), text);
    // Compared before the member is updated below. A pass caused by a new access id alone updates
    // the interface without a log line.
    if (mLastSessionState != current) log("New State: " + text);
    // Run reads this too, to choose between the short sleep while leaving and the endless one.
    mLastSessionState = current;
}

bool ControlMediator::HandleError(hx::ErrorID error, hx::ErrorID baseError, hx::MessageID context, int value) {
    HX_LOG(hx::LogError) << "Error=" << error << ", hxError==" << baseError << ", messageContext=" << context << ", "
                         << value << ")" << std::endl;
    // The attempt that the stored password was meant for has failed; kept, it would answer the
    // question of a later one.
    wipeRetryPassword();
    // The session server the error may concern, as the facade last sought it.
    std::string server;
    // An empty name tells the interface that no server is known, so a failed read must not pass on
    // partial text.
    if (mFacade.GetPropertyAsString(kSessionServerProperty, server) != hx::zelto_Success) server.clear();
    mUi->ShowError(error, server);
    return true;
}

void ControlMediator::StartClosingApp(bool automated) {
    log(std::string("StartClosingApp automatedClosing:") + (automated ? "1" : "0"));
}

void ControlMediator::StartClosingApp() { log("StartClosingApp whatever this is"); }

// ---- commands ----

void ControlMediator::prepareSessionRequest() {
    // Copies the user and the connection options into the machines. Callers fill mOwnUser and
    // reset mSessionSettings before, and send their event after, since the machines work from
    // these copies.
    mMachines.mOwnUser = mOwnUser;
    hx::configuration::PropertyStoreInterface& options = mAccessInterface.mConfigurationData;
    std::int32_t useProxy = 0;
    options.GetPropertyAsInt(GP::connection_settings::UseProxyConnectionPn, useProxy, true);
    std::string address, port, pauseScreen;
    options.GetPropertyAsString(GP::connection_settings::ProxyAddressPn, address, true);
    options.GetPropertyAsString(GP::connection_settings::ProxyPortPn, port, true);
    // Only 0 means a direct connection; with any other value the proxy address and port count.
    mMachines.mConnectionSettings.mDirect = useProxy == 0;
    mMachines.mConnectionSettings.mProxyAddress = address;
    mMachines.mConnectionSettings.mProxyPort = port;
    if (options.GetPropertyAsString(GP::misc_settings::PauseScreenNamePn, pauseScreen, true))
        mMachines.mPauseScreenName = pauseScreen;
}

void ControlMediator::ControlConnectSession() {
    // Read for each request, so a changed Username takes effect with the next session.
    mOwnUser.mUserName = mSettings->Get<std::string>("Username");
    mOwnUser.mPrimaryUserColor = kOwnUserColor;
    const std::string sessionId = mUi->GetSessionId();
    // Starts from fresh settings, so that the password and entry value of an earlier create
    // request do not slip into a connect request.
    mMachines.mSessionSettings = zelto::SessionSettings();
    mMachines.mSessionSettings.mSessionId = sessionId;
    prepareSessionRequest();
    mFacade.SetPropertyAsString(GP::template_data_tags::UserNamePn, mOwnUser.mUserName);
    // Sent last, when the request is complete. No password is part of it; if one is needed, the
    // question comes back through DoAskSessionPassword.
    mMachines.SessionStartupStateMachine(StandardStateMachines::Event_ConnectSession);
}

void ControlMediator::ControlCreateSession() {
    // A session without the password the user wrote would be open to
    // anyone with its id: none is created.
    const std::string unusable = mSettings->GetUnusable("SessionPassword");
    if (!unusable.empty()) {
        log("Create Session refused: the SessionPassword of the settings could not be used");
        mUi->ShowMessage("No session was created: the settings name a SessionPassword that could not be used, and "
                         "without it the session would be open to anyone who has its id. " + unusable,
                         true);
        return;
    }
    mOwnUser.mUserName = mSettings->Get<std::string>("Username");
    mOwnUser.mPrimaryUserColor = kOwnUserColor;
    hx::configuration::PropertyStoreInterface& options = mAccessInterface.mConfigurationData;
    // Stored even when empty, which replaces the key left by an earlier session.
    options.SetPropertyAsString(GP::private_settings::EncryptionKeyPn, mSettings->Get<std::string>("SessionPassword"),
                                true);
    mMachines.SessionStartupStateMachine(StandardStateMachines::Event_Password);
    std::string password;
    options.GetPropertyAsString(GP::private_settings::EncryptionKeyPn, password, true);
    zelto::SessionSettings& request = mMachines.mSessionSettings;
    // request is a reference, so this clears the machines' own settings and the lines below fill
    // them in place.
    request = zelto::SessionSettings();
    request.mEntryValue = static_cast<std::uint32_t>(mMachines.mCreateSessionDefault);
    // The same password goes into both fields.
    request.mSessionPassword = password;
    request.mConnectionPassword = password;
    request.mApplicationIdTag = zelto::SessionSettings::kApplicationIdTag;
    request.mApplicationId = mAppId;
    prepareSessionRequest();
    mFacade.SetPropertyAsString(GP::template_data_tags::UserNamePn, mOwnUser.mUserName);
    if (!password.empty()) mFacade.SetPropertyAsString(GP::template_data_tags::SessionPasswordPn, password);
    mMachines.SessionStartupStateMachine(StandardStateMachines::Event_CreateSession);
}

// Only marks the end; Run does the leaving after its loop, so the command returns at once and a
// session is still closed in order.
void ControlMediator::ControlQuit() { mQuit.store(true); }

void ControlMediator::ControlCloseConnection() {
    mMachines.SessionStartupStateMachine(StandardStateMachines::Event_CloseConnection);
}

void ControlMediator::ControlShowMy() {
    mMachines.GuiEventStartShowMyScreen();
    // Filled by the facade with the windows that exist now. Later ones are handled by
    // OnWindowCreate.
    zelto::HandleList windows;
    mFacade.ApplicationManagement_GetWindowList(windows);
    for (const zelto::Handle& window : windows) mFacade.ApplicationManagement_ShowWindow(window);
    log("Showing " + std::to_string(windows.size()) + " windows ...");
}

void ControlMediator::ControlStopShowMy() {
    mMachines.GuiEventStopShowMyScreen();
    log("Stopping showing...");
}

void ControlMediator::ControlShowOther() {
    // mCurrentPeer is the user announced last. The lookup skips the request when there is no
    // record for that user, for instance before anybody was announced.
    if (users().GetUserInfo(mCurrentPeer)) mMachines.GuiEventStartShowOtherScreen(mCurrentPeer);
}

void ControlMediator::ControlAllowRemoteControl() {
    if (users().GetUserInfo(mCurrentPeer)) {
        mMachines.GuiEventAllowRemoteControl(mCurrentPeer);
        mGrantedUser = mCurrentPeer;
    }
    // Remembered even when there was no partner to grant to. While it is set, OnUserStartedShowing
    // does not take its AutoAllowControl branch.
    mRemoteControlAllowed = true;
}

void ControlMediator::ControlDisallowRemoteControl() {
    // A withdrawal never waits for a partner's record: whoever was granted
    // loses control.
    mMachines.GuiEventDisallowRemoteControl();
    // Also cancels a grant still waiting for its delay, which would otherwise give control back
    // shortly after the withdrawal.
    forgetGrant();
}

void ControlMediator::ControlSendFile(const std::string& path) {
    const std::uint32_t flags = hx::io::Path(path, true).GetFileAttributeFlags();
    // A directory and a regular file are mounted by different calls; a path that is neither is
    // ignored.
    if (flags & hx::io::Path::kDirectory) mFileTransferControl.MountDirectory(path);
    else if (flags & hx::io::Path::kRegularFile) mFileTransferControl.MountFile(path);
}

// The answer can go four ways: a new attempt after one that a wrong password ended, an event for a
// remote session, the session's password, or its encryption key. The pending question decides
// which.
void ControlMediator::ControlPasswordEntered(const std::string& password) {
    // Both conditions are needed: the request must stem from entering a session, and the
    // connection must be down. While an attempt is still running, the password belongs to that
    // attempt.
    const bool attemptEnded =
        mMachines.GetPasswordRequest() == kEnterSessionEvent &&
        session().GetConnectionState() == SessionStateAccessorInterface::SessionState_NotConnected;
    if (!mAskPasswordForRemoteSession && attemptEnded) {
        // A wrong password ended the attempt that asked: the answer to the
        // question asked again starts a new one, which it answers.
        if (password.empty()) return;
        // Overwrites an older password in place before the new one is assigned.
        wipeRetryPassword();
        mRetryPassword = password;
        // Comes after the password is stored, since the new attempt asks for it through
        // DoAskSessionPassword.
        ControlConnectSession();
    } else if (mAskPasswordForRemoteSession) {
        mMachines.SessionStartupStateMachine(StandardStateMachines::Event_Password);
    } else if (mMachines.GetPasswordRequest() == 6) {
        // The connection asked for the session's password, not for its key.
        mFacade.SessionManagement_SetSessionPassword(password, true);
    } else {
        mFacade.SessionManagement_SetEncryptionKey(password, true);
    }
}

// A denial is an empty answer. After an ended attempt it starts nothing; otherwise it takes the
// same branches as a typed password.
void ControlMediator::ControlPasswordDenied() { ControlPasswordEntered(std::string()); }

// Applies the choice to the viewer of the present transfer and stores it, so that
// OnMeStartedSeeing can give it to the next viewer.
void ControlMediator::ControlChangeZoom(bool zoom) {
    mFacade.Services_SetServicePropertyAsInt(desktop().GetSeeingTransfer(), "InternalViewerZoom", zoom ? 1 : 0);
    mSettings->Set("EnableZoom", zoom);
}

void ControlMediator::ControlShowScreenResponse(bool accept) {
    if (accept) {
        // The answer shows the desktop; it grants no control.
        mMachines.GuiShowScreenQuestionYes(false, zelto::Handle());
        // Accepting the question is followed by the same steps as the user's own command, which
        // also shows the windows that are already open.
        ControlShowMy();
    } else {
        mMachines.GuiShowScreenQuestionNo();
    }
}

namespace {

// The folder of a new recording: below the user's videos folder, named by
// the local date and time and the session's id (a plain token, else left out).
std::string RecordingFolder(const std::string& accessId) {
    const std::time_t now = std::time(nullptr);
    // localtime_r fills this caller-owned buffer, so other threads that convert times cannot
    // change it.
    std::tm local{};
    localtime_r(&now, &local);
    // The pattern gives 19 characters and a terminator, which fits into 32.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::string folder = user_dirs::SpecialDirectory("VIDEOS", "Videos");
    // The empty result is turned into zelto_FileAccessFailed by ControlRecordSession, before the
    // facade is called.
    if (folder.empty()) return std::string();
    if (folder.back() != '/') folder += '/';
    // With "/home/u/Videos" and id "s-1" the folder is "/home/u/Videos/velmora/<stamp>_s-1/". An
    // id such as "a/b" is left out, since its slash would add a level to the path.
    return folder + "velmora/" + stamp + (IsPlainToken(accessId) ? "_" + accessId : std::string()) + "/";
}

}  // namespace

// Starting takes two steps, creating the log with its movie and then switching the recording on.
// mRecording is set only when both succeeded.
void ControlMediator::ControlRecordSession(bool record) {
    if (!record) {
        stopRecording();
        return;
    }
    // A second start is ignored, so the running recording keeps its files.
    if (mRecording) return;
    const std::string folder = RecordingFolder(session().GetAccessId());
    std::string movie;
    int result = folder.empty() ? hx::zelto_FileAccessFailed
                                : mFacade.SessionLogging_CreateLogAndRecording(folder, movie);
    if (result == hx::zelto_Success) {
        result = mFacade.SessionLogging_StartStopRecording(true);
        // The log was already created, so it is closed again; otherwise it would stay open while
        // mRecording is false, and stopRecording would never reach it.
        if (result != hx::zelto_Success) mFacade.SessionLogging_CloseLogAndRecording();
    }
    if (result != hx::zelto_Success) {
        HX_LOG(hx::LogError) << "could not record the session into \"" << folder << "\": " << result << std::endl;
        // The interface may already show a running recording after the user's command; this takes
        // it back.
        mUi->OnMeRecording(false);
        return;
    }
    mRecording = true;
    log("Recording into " + movie);
}

// Called on the user's command, on leaving the session and from Uninit, whichever comes first. The
// flag makes the later calls do nothing.
void ControlMediator::stopRecording() {
    if (!mRecording) return;
    mRecording = false;
    // The reverse of the start: recording is switched off before its log is closed.
    mFacade.SessionLogging_StartStopRecording(false);
    mFacade.SessionLogging_CloseLogAndRecording();
    mUi->OnMeRecording(false);
    log("Recording ended");
}

// ---- notifications ----

void ControlMediator::OnUserEntered(zelto::UserInformation& user) {
    mUi->UserEntered(user.mUserHandle, user.mUserName);
    log("OnUserEntered");
    receiveKeptOffers();
}

void ControlMediator::OnUserLeft(const zelto::UserInformation& user) {
    mUi->UserLeft(user.mUserHandle);
    log("OnUserLeft");
    // The others are told that a partner has gone, whether he left or his
    // connection ended.
    if (user.mUserHandle == users().GetLocalUserHandle()) return;
    // A user without a name becomes "A partner left the session"; with the name "LinuxClient" it
    // reads "LinuxClient left the session".
    mUi->ShowMessage((user.mUserName.empty() ? std::string("A partner") : user.mUserName) + " left the session", false);
}

void ControlMediator::OnOwnUserInformation(zelto::UserInformation) { log("OnOwnUserInformation"); }
void ControlMediator::OnApplicationStartupFinished() { log("OnApplicationStartupFinished"); }
void ControlMediator::OnEnteringSession() { log("OnEnteringSession"); }

void ControlMediator::OnEnteredSession() {
    // From here on, the end of Run has a session to leave and waits for OnLeftSession.
    mInSession.store(true);
    const std::string accessId = session().GetAccessId();
    log("OnEnteredSession " + accessId);
    // Attached before the sharing mode is chosen below, so the mode is set on a control that
    // already has its service point.
    mClipboardControl.AttachToServicePoint(mMachines.GetSessionElement(Fsm::SessionElement_Clipboard));
    // Every change of the local clipboard (passwords included) goes to the
    // whole session only when the user chose it.
    if (mSettings->IsSet("AutoShareClipboard") && mSettings->Get<bool>("AutoShareClipboard"))
        mClipboardControl.SetSharingMode(ClipboardControl::SharingMode_Automatic);
    mFileTransferControl.AttachToServicePoint(mMachines.GetSessionElement(Fsm::SessionElement_File));
    listenForOffers();
    runStartupCommand(accessId);
    // Adds the local user to the list under the local handle; ClearUsers in OnLeavingSession
    // empties the list again.
    mUi->UserEntered(users().GetLocalUserHandle(), mOwnUser.mUserName);
}

// Ends what depends on the session while it is still being left: the recording, the offers, the
// two service points and the grant.
void ControlMediator::OnLeavingSession() {
    log("OnLeavingSession");
    stopRecording();
    mUi->ClearUsers();
    stopListeningForOffers();
    mClipboardControl.DetachFromServicePoint();
    mFileTransferControl.DetachFromServicePoint();
    forgetGrant();
}

void ControlMediator::OnLeftSession() {
    log("OnLeftSession");
    // Repeated here because a grant may have been scheduled after OnLeavingSession; it must not
    // carry over into the next session.
    forgetGrant();
    // Comes last, as it ends the wait at the close of Run.
    mInSession.store(false);
}

void ControlMediator::OnMeStartedSeeing() {
    log("OnMeStartedSeeing");
    // Gives a new viewer the stored zoom choice; the call also writes the same value back to the
    // settings.
    ControlChangeZoom(mSettings->Get<bool>("EnableZoom"));
    setViewerCaption();
    const DesktopSharingAccessorInterface& sharing = desktop();
    // The viewer opens only for somebody else's desktop: when nobody shows, or the local user
    // does, it is closed.
    showViewer(sharing.IsSomeOneShowing() && sharing.GetShowingUser() != users().GetLocalUserHandle());
}

void ControlMediator::OnMeStoppedSeeing() { log("OnMeStoppedSeeing"); }

void ControlMediator::OnUserStartedShowing(zelto::Handle user) {
    log("OnUserStartedShowing");
    UserStateAccessorInterface& all = users();
    // Control can be granted only over the own desktop, so grants are scheduled in this branch
    // alone, and just in an interactive session.
    if (user == all.GetLocalUserHandle()) {
        const bool interactive =
            session().GetConnectionState() == SessionStateAccessorInterface::SessionState_ConnectedInteractiveSession;
        // A partner who was allowed before gets control again when showing restarts, as long as he
        // is still in the session.
        if (interactive && mRemoteControlAllowed && !mGrantedUser.IsNone() && all.IsUserInSession(mGrantedUser)) {
            scheduleTimedGrant(mGrantedUser);
        } else if (interactive && !mRemoteControlAllowed && mSettings->Get<bool>("AutoAllowControl")) {
            // The automatic grant needs exactly one other user. With two there is no telling which
            // one is meant, so neither gets control.
            const UserStateAccessorInterface::HandleList others = all.GetOtherUsersInSession();
            if (others.size() == 1) scheduleTimedGrant(others.front());
        }
        mUi->OnMeShowing(true);
    }
    mUi->UserShowing(user, true);
    setViewerCaption();
    // The viewer stays out of the local user's own showing; it is for the desktops of others.
    if (user != all.GetLocalUserHandle()) showViewer(true);
}

void ControlMediator::OnUserStoppedShowing(zelto::Handle user) {
    mUi->UserShowing(user, false);
    log("OnUserStoppedShowing");
    if (user == users().GetLocalUserHandle()) {
        // Cancels only the wait. The granted user and the allowed flag remain, so the next showing
        // schedules the grant anew; forgetGrant would lose them.
        cancelTimedGrant();
        mUi->OnMeShowing(false);
    } else {
        showViewer(false);
    }
}

void ControlMediator::OnUserStartedRemoteControlling(zelto::Handle) { log("OnUserStartedRemoteControlling"); }
void ControlMediator::OnUserStoppedRemoteControlling(zelto::Handle) { log("OnUserStoppedRemoteControlling"); }

void ControlMediator::OnUserStartedRemoteControlled(zelto::Handle user) {
    mUi->UserAllowingControl(user, true);
    // The list entry is updated for whoever is controlled; the extra report is for the case that
    // it is this desktop.
    if (user == users().GetLocalUserHandle()) mUi->OnMeGettingControlled(true);
    log("OnUserStartedRemoteControlled");
}

void ControlMediator::OnUserStoppedRemoteControlled(zelto::Handle user) {
    mUi->UserAllowingControl(user, false);
    if (user == users().GetLocalUserHandle()) mUi->OnMeGettingControlled(false);
    log("OnUserStoppedRemoteControlled");
}

void ControlMediator::OnUserMountedFile(zelto::BlockInformation) { log("OnUserMountedFile"); }
void ControlMediator::OnUserDownloadedFile(zelto::BlockInformation) { log("OnUserDownloadedFile"); }

void ControlMediator::RearrangeControls() { log("Rearrange Controls"); }
void ControlMediator::ClearSecuritySettings() { log("ClearSecuritySettings"); }

bool ControlMediator::CanClose() {
    log("CanClose");
    return false;
}

bool ControlMediator::HasZeroFootprint() {
    log("HasZeroFootprint");
    return true;
}

bool ControlMediator::IsUpToDate() {
    log("IsUpToDate");
    return true;
}

bool ControlMediator::IsClosing() {
    log("IsClosing");
    return false;
}

// ---- user-interface actions ----

void ControlMediator::DoDisplayStartSplash() {
    // No splash is displayed, so the machine is told at once that the display was served and does
    // not wait for one.
    log("DoDisplayStartSplash, kicking it away.");
    mMachines.ApplicationStartupStateMachine(StandardStateMachines::Event_DisplayServed);
}

void ControlMediator::DoDisplayEndSplash() {
    log("DoDisplayEndSplash, kicking it away.");
    mMachines.ApplicationStartupStateMachine(StandardStateMachines::Event_DisplayServed);
}

void ControlMediator::DoSessionStartGuiAction() {
    // The interface has nothing to prepare, so the session machine gets its answer within the
    // call.
    log("DoSessionStartGuiAction, responding.");
    mMachines.SessionStartupStateMachine(StandardStateMachines::Event_GuiReadyForStart);
}

void ControlMediator::DoSessionEndGuiAction() {
    log("DoSessionEndGuiAction, responding");
    mMachines.SessionStartupStateMachine(StandardStateMachines::Event_GuiFinished);
}

void ControlMediator::DoDisplayShowScreenQuestion() {
    log("DoDisplayShowScreenQuestion");
    // Returns without the answer, which arrives later on the loop as ControlShowScreenResponse.
    mUi->AskShowScreen();
}

void ControlMediator::DoAskProxyLoginData(zelto::ProxyLoginSettings) { log("DoAskProxyLoginData"); }

void ControlMediator::DoAskSessionPassword(bool remoteSession) {
    // Stored before anything is answered, because ControlPasswordEntered branches on it, also in
    // the call further down.
    mAskPasswordForRemoteSession = remoteSession;
    log(std::string("DoAskSessionPassword (ForRemoteSession:") + (remoteSession ? "1" : "0") + ")");
    // Used only while an attempt is running. In the state NotConnected the question follows an
    // attempt that has ended, and the same password would only start it again.
    if (!remoteSession && !mRetryPassword.empty() &&
        session().GetConnectionState() != SessionStateAccessorInterface::SessionState_NotConnected) {
        // The attempt started by the password typed after a wrong one.
        const std::string password = mRetryPassword;
        // Wiped after the copy and before the answer, so it serves one question only. If it is
        // wrong too, the next question goes to the user.
        wipeRetryPassword();
        ControlPasswordEntered(password);
        return;
    }
    mUi->AskPassword();
}

void ControlMediator::DoDisplayUpdateQuestion() { log("DoDisplayUpdateQuestion ()"); }

void ControlMediator::DoDisplayUserAnnouncement(zelto::Handle user) {
    log("DoDisplayUserAnnouncement");
    // The user announced last becomes the partner that ControlShowOther and
    // ControlAllowRemoteControl act on.
    mCurrentPeer = user;
    const UserStateAccessorInterface::UserInfoPtr record = users().GetUserInfo(user);
    if (record) log("Username: " + record->mUserName);
    else HX_LOG(hx::LogError) << "Where is my new User?" << std::endl;
    // Shows the local desktop without a question, but only when the setting is on; its default is
    // off.
    if (mSettings->Get<bool>("AutoSelfShow")) ControlShowMy();
}

// ---- the window-created event ----

void ControlMediator::OnWindowCreate(zelto::Handle window, zelto::EventId, hx::ErrorID) {
    // The setting is read for each window, so a change applies from the next window on.
    if (mSettings->Get<bool>("AutoShowWindows")) mFacade.ApplicationManagement_ShowWindow(window);
}

void ControlMediator::OnWindowCreateStatic(zelto::FlatInterfaceFacade*, zelto::Handle window, zelto::EventId event,
                                           hx::ErrorID error, void* context) {
    // The context is the this pointer that Init registered; Uninit takes the registration away
    // before the object goes.
    ControlMediator* self = static_cast<ControlMediator*>(context);
    if (!self) return;
    // The event's values are captured by copy, since the queued call runs after this function has
    // returned.
    if (self->mDispatch.Post([self, window, event, error] { self->OnWindowCreate(window, event, error); })) return;
    self->OnWindowCreate(window, event, error);
}

// ---- helpers ----

void ControlMediator::log(const std::string& line) { mUi->AddLog(line); }

SessionStateAccessorInterface& ControlMediator::session() { return *mAccessInterface.mSessionStateAccessor; }
UserStateAccessorInterface& ControlMediator::users() { return *session().GetUserStateAccessor(); }
DesktopSharingAccessorInterface& ControlMediator::desktop() { return *session().GetDesktopSharingAccessor(); }

void ControlMediator::setViewerCaption() {
    mFacade.Services_SetServicePropertyAsString(desktop().GetSeeingTransfer(), "InternalViewerCaption", kViewerCaption);
}

void ControlMediator::showViewer(bool open) {
    mFacade.Services_SetServicePropertyAsInt(desktop().GetSeeingTransfer(), "InternalViewerShow", open ? 1 : 0);
}

// With the command "viewer --id %ID%" and access id "s-1" the arguments are "viewer", "--id" and
// "s-1". Without a StartupCommand nothing is started.
void ControlMediator::runStartupCommand(const std::string& accessId) {
    const std::string command = mSettings->Get<std::string>("StartupCommand");
    if (command.empty()) return;
    // The words of the trusted template first, so the id can never add one.
    const std::vector<std::string> words = hx::threading::detail::SplitCommandLine(command);
    // A command made only of blanks has no word to use as the program, and argv.front() below
    // needs one.
    if (words.empty()) return;
    bool usesId = false;
    // The check of the id matters only to a command that uses it; one without the placeholder
    // starts whatever the id looks like.
    for (const std::string& word : words) usesId = usesId || word.find(kIdPlaceholder) != std::string::npos;
    if (usesId && !IsPlainToken(accessId)) {
        HX_LOG(hx::LogError) << "StartupCommand not started: the session's access id is not a plain token"
                             << std::endl;
        return;
    }
    std::list<std::string> argv;
    for (const std::string& word : words) argv.push_back(Replaced(word, accessId));
    // Taken after the replacement, so a placeholder in the first word is filled in too. The same
    // word stays in the list as the first argument.
    const std::string program = argv.front();
    if (!hx::threading::ExecuteProcess(program, false, argv))
        HX_LOG(hx::LogError) << "StartupCommand " << program << " could not be started" << std::endl;
}

void ControlMediator::scheduleTimedGrant(zelto::Handle user) {
    // At most one grant waits at a time; a new showing starts the delay from the beginning.
    cancelTimedGrant();
    mTimedGrant = std::make_shared<TimedGrant>();
    // The callback carries this number and counts only while it is the current one. The first
    // schedule makes it 1 and a cancel makes it 2, so a callback still queued with 1 is ignored.
    const std::uint32_t generation = ++mTimedGrantGeneration;
    // Prepared here but run by the loop, so onTimedGrant uses the members on the same thread as
    // the commands do.
    hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> onExpiry =
        mDispatch.Prepare([this, generation, user] { onTimedGrant(generation, user); });
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(
            new TimedGrantJob<TimedGrant>(mTimedGrant, onExpiry, mTimedGrantDelayMs)),
        true);
}

void ControlMediator::cancelTimedGrant() {
    if (!mTimedGrant) return;
    {
        // The flag changes under the waiter's mutex, so the change cannot fall between the job's
        // test of it and its sleep and be missed.
        std::lock_guard<std::mutex> lock(mTimedGrant->mutex);
        mTimedGrant->cancelled = true;
    }
    mTimedGrant->wake.notify_all();
    mTimedGrant.reset();
    // Disables a callback that was already handed to the loop, which the flag can no longer stop.
    ++mTimedGrantGeneration;
}

void ControlMediator::onTimedGrant(std::uint32_t generation, zelto::Handle user) {
    if (generation != mTimedGrantGeneration) return;
    // The wait is over, so there is nothing left to cancel; a later cancelTimedGrant returns at
    // once.
    mTimedGrant.reset();
    // The user may have left during the wait.
    if (!users().IsUserInSession(user)) return;
    mMachines.GuiEventAllowRemoteControl(user);
    // Recorded as ControlAllowRemoteControl does it, so the grant is renewed at the next showing
    // and ended by forgetGrant.
    mGrantedUser = user;
    mRemoteControlAllowed = true;
}

void ControlMediator::wipeRetryPassword() {
    // clear alone would only reset the length and leave the characters in memory. An assignment of
    // the same length overwrites them first.
    mRetryPassword.assign(mRetryPassword.size(), '\0');
    mRetryPassword.clear();
}

// Used on withdrawal and when a session ends. The pending wait goes first, then the flag and the
// user, so neither the timer nor the next showing can bring the grant back.
void ControlMediator::forgetGrant() {
    cancelTimedGrant();
    mRemoteControlAllowed = false;
    mGrantedUser = zelto::Handle();
}
