#pragma once
// ControlMediator: the centre of the application logic. It implements the
// core interface through which the state machines reach the application,
// owns the root of the state accessors, the stacked state machines and the
// two transfer controls, and joins four parties that never meet directly:
// the user interface (whose signals become its commands), the settings,
// the conference-access facade and the machines.
//
// One thread: the user's commands are connected to the interface's signals
// bound to the message loop's thread, so a command emitted on the GTK
// thread runs on the main thread, like the machines' dispatches, their
// notifications and the display requests. The main loop (Run) sleeps
// 100 ms at a time in SleepEx, which runs what other threads queued, and
// refreshes the interface after each sleep; a refresh that finds the
// session's state and access id unchanged since the last one it showed
// returns at once. The only other threads are the
// facade's delivery of the window-created event, which is posted to the
// loop as well, and the worker that waits out a timed grant of remote
// control before it posts the grant.
//
// Remote control granted by hand is remembered for the user it went to:
// a later showing grants it again, after a delay, only to that user and
// only while he is in the session; "AutoAllowControl" grants it only when
// exactly one partner is in the session. Leaving the session forgets it.
// The start-up command is split into words before the access id is put in,
// the id must be a plain token, and the program is started without a shell
// and without waiting for it.
//
// Receiving: while in a session the mediator listens on its two block
// connections for blocks partners offer (event 55) and asks for each one's
// description (event 65). A partner's file or folder is downloaded into the
// session's receive folder, <downloads>/velmora/<session id>, a folder item
// by item (event 68 lists a folder's items, event 67 ends each download);
// every received name must be one plain path component, so nothing lands
// outside that folder. A partner's clipboard is fetched and applied to the
// local clipboard only while "AutoShareClipboard" is "1"; of several offers
// the newest wins. All of it runs on the loop's thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ApplicationStateAccessorInterface.h"
#include "LoopDispatcher.h"
#include "SessionStateAccessorInterface.h"
#include "StandardStateMachines.h"
#include "ZeltoAccessInterface.h"
#include "ZeltoCoreInterface.h"
#include "unix/GenericTransferControl.h"
#include "conference_types/UserInformation.h"

class AbstractUi;
class Settings;

// The qualified name of the function whose full signature (as the compiler
// spells it) is given, followed by " (Line ", line and ")".
std::string FunctionLabel(const std::string& prettyFunction, int line);

class ControlMediator : public ZeltoCoreInterface {
public:
    // How long a remote-control grant waits after showing starts.
    static constexpr unsigned int kTimedGrantDelayMs = 3000;
    // How long the end of Run waits for a session to be left.
    static constexpr unsigned int kQuitWaitMs = 10000;
    // The loop's pass interval while a session is being left.
    static constexpr unsigned int kLeavingPassMs = 100;

    // Over facade (not owned), with settings and ui (neither owned).
    ControlMediator(zelto::FlatInterfaceFacade& facade, zelto::ApplicationId applicationId,
                    velmora::ApplicationRole applicationRole, Settings* settings, AbstractUi* ui);
    // Undoes what Init registered, drops what is queued for the mediator
    // and cancels a waiting grant.
    ~ControlMediator() override;
    ControlMediator(const ControlMediator&) = delete;
    ControlMediator& operator=(const ControlMediator&) = delete;

    // Readies the machines, connects the fifteen commands and registers
    // for the window-created event; false when the machines' registration
    // failed.
    bool Init() override;
    // Removes every facade registration, drops queued commands and cancels
    // a waiting grant; true.
    bool Uninit() override;
    // The main loop on the message loop's thread; returns after a quit. It
    // sleeps until a command or a change of the session's state or access
    // id comes (while leaving a session, it also passes every 100 ms).
    void Run() override { Run(false); }
    virtual void Run(bool createSession);
    void StartClosingApp(bool automated) override;
    virtual void StartClosingApp();

    // One refresh of the interface from the session state.
    void DoUpdateGui() override;
    // The session's state or access id was stored (on the loop's thread).
    void OnStateOrIdStored();
    bool HandleError(hx::ErrorID error, hx::ErrorID baseError, hx::MessageID context, int value) override;

    // ---- commands (connected to the interface's signals) ----
    void ControlConnectSession();
    void ControlCreateSession();
    void ControlQuit();
    void ControlCloseConnection();
    void ControlShowMy();
    void ControlStopShowMy();
    void ControlShowOther();
    void ControlAllowRemoteControl();
    void ControlDisallowRemoteControl();
    void ControlSendFile(const std::string& path);
    void ControlPasswordEntered(const std::string& password);
    void ControlPasswordDenied();
    void ControlChangeZoom(bool zoom);
    void ControlShowScreenResponse(bool accept);
    // Starts a recording of the session (record) into a new folder
    // "<videos>/velmora/<date-time>_<session id>/", or ends the one running;
    // a recording that cannot start is reported unticked.
    void ControlRecordSession(bool record);

    // ---- notifications and queries of the core interface ----
    void OnUserEntered(zelto::UserInformation& user) override;
    void OnUserLeft(const zelto::UserInformation& user) override;
    void OnOwnUserInformation(zelto::UserInformation user) override;
    void OnApplicationStartupFinished() override;
    void OnEnteringSession() override;
    void OnEnteredSession() override;
    void OnLeavingSession() override;
    void OnLeftSession() override;
    void OnMeStartedSeeing() override;
    void OnMeStoppedSeeing() override;
    void OnUserStartedShowing(zelto::Handle user) override;
    void OnUserStoppedShowing(zelto::Handle user) override;
    void OnUserStartedRemoteControlling(zelto::Handle user) override;
    void OnUserStoppedRemoteControlling(zelto::Handle user) override;
    void OnUserStartedRemoteControlled(zelto::Handle user) override;
    void OnUserStoppedRemoteControlled(zelto::Handle user) override;
    void OnUserMountedFile(zelto::BlockInformation block) override;
    void OnUserDownloadedFile(zelto::BlockInformation block) override;
    void OnNewFileAvailable(zelto::BlockInformation block) override;
    void OnNewClipboardAvailable(zelto::BlockInformation block) override;
    void RearrangeControls() override;
    void ClearSecuritySettings() override;
    bool CanClose() override;
    bool HasZeroFootprint() override;
    bool IsUpToDate() override;
    bool IsClosing() override;
    ZeltoAccessInterface* GetZeltoAccessInterface() override { return &mAccessInterface; }

    // ---- user-interface actions ----
    void DoDisplayStartSplash() override;
    void DoDisplayEndSplash() override;
    void DoSessionStartGuiAction() override;
    void DoSessionEndGuiAction() override;
    void DoDisplayShowScreenQuestion() override;
    void DoAskProxyLoginData(zelto::ProxyLoginSettings settings) override;
    void DoAskSessionPassword(bool remoteSession) override;
    void DoDisplayUpdateQuestion() override;
    void DoDisplayUserAnnouncement(zelto::Handle user) override;

    // Facade event 34: a local top-level window became known.
    void OnWindowCreate(zelto::Handle window, zelto::EventId event, hx::ErrorID error);
    static void OnWindowCreateStatic(zelto::FlatInterfaceFacade* facade, zelto::Handle window, zelto::EventId event,
                                     hx::ErrorID error, void* context);

    // ---- the receive path ----
    // Event 55 on a block connection: a partner offered block.
    static void OnBlockOfferedStatic(zelto::FlatInterfaceFacade* facade, zelto::Handle connection,
                                     zelto::Handle block, zelto::EventId event, hx::ErrorID error, void* context);
    // Event 65: the description of a block asked for.
    static void OnBlockInfoStatic(zelto::FlatInterfaceFacade* facade, zelto::Handle block,
                                  const zelto::BlockInformation& info, zelto::EventId event, hx::ErrorID error,
                                  void* context);
    // Event 67: the download of a file or clipboard block ended.
    static void OnDownloadEndedStatic(zelto::FlatInterfaceFacade* facade, zelto::Handle block, zelto::Handle unused,
                                      const zelto::MemoryBlock& data, zelto::EventId event, hx::ErrorID error,
                                      void* context);
    // Event 68: the items of a folder being received.
    static void OnFolderListedStatic(zelto::FlatInterfaceFacade* facade, zelto::Handle folder,
                                     const zelto::HandleList& items, zelto::EventId event, hx::ErrorID error,
                                     void* context);
    // The folder partners' files go into in this session:
    // <downloads>/velmora/<session id>; empty when it cannot be named.
    std::string GetReceiveFolder();

    // ---- for the application shell and tests ----
    StandardStateMachines& GetMachines() { return mMachines; }
    ClipboardControl& GetClipboardControl() { return mClipboardControl; }
    FileTransferControl& GetFileTransferControl() { return mFileTransferControl; }
    zelto::Handle GetCurrentPeer() const { return mCurrentPeer; }
    bool IsInSession() const { return mInSession.load(); }
    // The delays of the timed grant and of the final wait from now on.
    void SetTimedGrantDelay(unsigned int ms) { mTimedGrantDelayMs = ms; }
    void SetQuitWait(unsigned int ms) { mQuitWaitMs = ms; }

private:
    struct TimedGrant;

    void log(const std::string& line);
    UserStateAccessorInterface& users();
    DesktopSharingAccessorInterface& desktop();
    SessionStateAccessorInterface& session();
    // Copies the own user, the proxy route and the pause-screen name into
    // the session machine.
    void prepareSessionRequest();
    void setViewerCaption();
    // Starts the configured program for the session with accessId.
    void runStartupCommand(const std::string& accessId);
    // Grants remote control to user after the grant delay, unless cancelled.
    void scheduleTimedGrant(zelto::Handle user);
    void cancelTimedGrant();
    void onTimedGrant(std::uint32_t generation, zelto::Handle user);
    // Opens the viewer (again after the user closed it) when a partner
    // shows, or closes it: only a partner's desktop is viewed.
    void showViewer(bool open);
    // Overwrites and empties mRetryPassword.
    void wipeRetryPassword();
    void forgetGrant();
    // Ends a running recording and reports it ended.
    void stopRecording();

    // The receive path (ControlMediatorReceive.cpp).
    void registerReceiveEvents();
    void unregisterReceiveEvents();
    // Listens for offers on the two block connections, or stops listening.
    void listenForOffers();
    void stopListeningForOffers();
    void onBlockOffered(zelto::Handle connection, zelto::Handle block);
    void onBlockInfo(zelto::Handle block, const zelto::BlockInformation& info, hx::ErrorID error);
    void onDownloadEnded(zelto::Handle block, hx::ErrorID error);
    void onFolderListed(zelto::Handle folder, const zelto::HandleList& items, hx::ErrorID error);
    // True for a block a partner in the session offered.
    bool isPartnersBlock(const zelto::BlockInformation& info);
    // Whether info's block, offered on its own (not as a folder's item), is
    // a partner's. A block whose owner the user list does not hold yet is
    // kept (its owner's entry may come after the offer) and looked at again
    // when a user enters: false for it too.
    bool partnersOfferOrKept(const zelto::BlockInformation& info);
    // The kept offers whose owners are in the session now, received.
    void receiveKeptOffers();
    // Receives a file or folder block into folder under its own name.
    void receiveFileBlock(const zelto::BlockInformation& info, const std::string& folder);
    bool autoShareClipboard();

    Settings* mSettings;
    AbstractUi* mUi;
    std::atomic<bool> mQuit;
    zelto::UserInformation mOwnUser;
    ZeltoAccessInterface mAccessInterface;
    // The access interface never releases its two accessors; the mediator
    // holds them, so they go after the machines that use them.
    hx::smart_ptr::Ptr<ApplicationStateAccessorInterface> mApplicationAccessor;
    hx::smart_ptr::Ptr<SessionStateAccessorInterface> mSessionAccessor;
    zelto::FlatInterfaceFacade* mFacadePtr;
    StandardStateMachines mMachines;
    zelto::ApplicationId mAppId;
    bool mAskPasswordForRemoteSession;
    // The password typed after a wrong one ended the attempt: the new
    // attempt it starts answers the server's password request with it.
    // Wiped once used, and by any error.
    std::string mRetryPassword;
    ClipboardControl mClipboardControl;
    FileTransferControl mFileTransferControl;
    zelto::Handle mCurrentPeer;
    int mLastSessionState;
    // Whether a pass of DoUpdateGui has shown a state yet, and the access id
    // it showed beside mLastSessionState.
    bool mUiShown;
    std::string mShownAccessId;
    // Set by a change of the session's state or access id that the loop's
    // thread saw outside its sleep; the loop then passes again at once.
    std::atomic<bool> mStateStored{false};
    bool mRemoteControlAllowed;
    std::atomic<bool> mInSession;

    // The user remote control was granted to, by hand or by a timed grant.
    zelto::Handle mGrantedUser;
    unsigned int mTimedGrantDelayMs;
    unsigned int mQuitWaitMs;
    std::shared_ptr<TimedGrant> mTimedGrant;
    std::uint32_t mTimedGrantGeneration;
    bool mRegisteredWindowEvent;
    // A recording of the session runs (loop thread).
    bool mRecording;

    // The receive path's state for the session, on the loop's thread.
    bool mRegisteredReceiveEvents;
    // The block connections listened on for offers (file, clipboard).
    zelto::Handle mOfferConnections[2];
    // Every block taken on since entering the session, so none is
    // received twice at once.
    std::set<zelto::Handle> mTakenBlocks;
    // A file block as its owner described it: handle, name, size.
    typedef std::tuple<zelto::Handle, std::string, std::uint32_t> FileBlock;
    // The files received whole in the session mReceivedSession (its access
    // id). Kept when the user leaves, so a rejoin receives none of them
    // again; forgotten when another session is entered.
    std::set<FileBlock> mReceivedWhole;
    std::string mReceivedSession;
    // Items of folders being received whose description was asked for,
    // with the local folder each goes into.
    std::map<zelto::Handle, std::string> mFolderItems;
    // Folders whose item list is awaited, with their local folders.
    std::map<zelto::Handle, std::string> mFoldersListing;
    // Files being downloaded, with their local paths.
    std::map<zelto::Handle, std::pair<FileBlock, std::string>> mFileDownloads;
    // The newest partner's clipboard being fetched; none when none is.
    zelto::Handle mClipboardFetch;
    // Offers made before their owners were in the user list, oldest first
    // (at most kKeptOffers; older ones go).
    std::vector<zelto::BlockInformation> mKeptOffers;
    static constexpr std::size_t kKeptOffers = 64;
    // Posts facade events and timed grants to the loop; closed first.
    LoopDispatcher mDispatch;
};
