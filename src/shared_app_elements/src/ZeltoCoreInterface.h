#pragma once
// ZeltoCoreInterface: the one face through which the state machines reach
// the application; the control mediator implements it. Three kinds of
// operation:
// - notifications (On...) and queries, answered at once on the caller's
//   thread;
// - user-interface actions (Do...), which run on the main thread;
// - the eight display requests (UpdateGui, DisplayUserAnnouncement, ...),
//   built here once: each hands its Do... action to the process-wide message
//   loop, so it runs at once when asked on the loop's thread and otherwise
//   later, in the order asked, while the loop's thread sleeps in SleepEx.
//   Nothing waits for the action; a request made while nothing drains the
//   loop stays queued.
// Most operations have default bodies, so an implementation overrides only
// what it needs; the rest are pure.

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "delegate/SignalObserver.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"
#include "zelto/ProxyLoginSettings.h"
#include "conference_types/UserInformation.h"

namespace hx {
// The message context of an error report: which message box or text an
// error is shown with.
typedef std::int32_t MessageID;
namespace configuration {
class PropertyFilter;
class PropertyStoreInterface;
}  // namespace configuration
}  // namespace hx

namespace zelto {
class FlatInterfaceFacade;
}  // namespace zelto

namespace velmora {
// The role the client takes in a session (3000 for the tray client).
typedef std::int32_t ApplicationRole;
}

class ZeltoAccessInterface;

class ZeltoCoreInterface : public hx::delegate::comfort::CallBack {
public:
    typedef std::vector<zelto::UserInformation> UserList;

    // Keeps facade (not owned), the application's id and its role.
    ZeltoCoreInterface(zelto::FlatInterfaceFacade& facade, zelto::ApplicationId applicationId,
                       velmora::ApplicationRole applicationRole);
    // Disconnects from every signal.
    virtual ~ZeltoCoreInterface();

    virtual bool Init();    // false
    virtual bool Uninit();  // false
    virtual void Run() = 0;
    virtual void InitPropertyDefaults(hx::configuration::PropertyFilter& filter);    // nothing
    virtual void InitRegistryProperties(hx::configuration::PropertyFilter& filter);  // nothing
    virtual void RearrangeControls() = 0;
    virtual void DoConnect(std::string connectString);  // nothing
    // Display requests for DoDisplayShowScreenQuestion and
    // DoDisplayAllowRemoteControlQuestion.
    virtual void DisplayShowScreenQuestion();
    virtual void DisplayAllowRemoteControlQuestion();
    virtual void StartClosingApp(bool automated) = 0;
    virtual void ClearSecuritySettings() = 0;
    virtual void StartUrlPush(std::string url);  // nothing
    virtual void StopUrlPush();                  // nothing
    virtual bool HandleError(hx::ErrorID error, hx::ErrorID baseError, hx::MessageID context, int value) = 0;
    virtual void* GetFileDropProxy();  // null
    // The option store of the access interface.
    virtual hx::configuration::PropertyStoreInterface* GetConfigPropertyStore();
    // A colour of the user colour table, 0x00RRGGBB, drawn with the time as seed.
    virtual std::uint32_t GetUserColorSuggestion();
    virtual bool CanClose() = 0;
    virtual bool HasZeroFootprint() = 0;
    virtual bool IsUpToDate() = 0;
    virtual bool IsValidSessionIdChar(char c);          // true
    virtual bool IsValidEncryptionKeyChar(char& c);     // true
    virtual bool IsClosing() = 0;
    virtual int GetExitBehaviour();                     // 0
    virtual std::string GenerateEncryptionKey(int length);  // empty
    virtual void DoDisplayStartSplash() = 0;
    virtual void DoDisplayEndSplash() = 0;
    // Notifications: nothing by default.
    virtual void OnUserEntered(zelto::UserInformation& user);
    virtual void OnUserLeft(const zelto::UserInformation& user);
    virtual void OnOwnUserInformation(zelto::UserInformation user);
    virtual void DoSessionStartGuiAction() = 0;
    virtual void DoSessionEndGuiAction() = 0;
    virtual void OnApplicationStartupFinished();
    virtual void OnEnteringSession();
    virtual void OnEnteredSession();
    virtual void OnLeavingSession();
    virtual void OnLeftSession();
    virtual void OnMeStartedSeeing();
    virtual void OnMeStoppedSeeing();
    virtual void OnUserStartedShowing(zelto::Handle user);
    virtual void OnUserStoppedShowing(zelto::Handle user);
    virtual void OnUserStartedRemoteControlling(zelto::Handle user);
    virtual void OnUserStoppedRemoteControlling(zelto::Handle user);
    virtual void OnUserStartedRemoteControlled(zelto::Handle user);
    virtual void OnUserStoppedRemoteControlled(zelto::Handle user);
    virtual void OnUserMountedFile(zelto::BlockInformation block);
    virtual void OnUserDownloadedFile(zelto::BlockInformation block);
    virtual void OnNewFileAvailable(zelto::BlockInformation block);
    virtual void OnNewClipboardAvailable(zelto::BlockInformation block);
    virtual ZeltoAccessInterface* GetZeltoAccessInterface() = 0;
    // The user-interface actions of the display requests.
    virtual void DoUpdateGui() = 0;
    virtual void DoDisplayShowScreenQuestion() = 0;
    virtual void DoDisplayAllowRemoteControlQuestion();  // nothing
    virtual void DoAskProxyLoginData(zelto::ProxyLoginSettings settings) = 0;
    virtual void DoAskSessionPassword(bool remoteSession) = 0;
    virtual void DoDisplayUpdateQuestion() = 0;
    virtual void DoRemoteConnectionSelection(UserList users);  // nothing
    virtual void DoDisplayUserAnnouncement(zelto::Handle user) = 0;

    // ---- display requests: the Do... action on the message loop's thread ----

    void UpdateGui();
    void DisplayUserAnnouncement(zelto::Handle user);
    void AskSessionPassword(bool remoteSession);
    void AskProxyLoginData(const zelto::ProxyLoginSettings& settings);
    void DisplayUpdateQuestion();
    void RemoteConnectionSelection(const UserList& users);

    // The colour of the user colour table that a generator seeded with seed
    // draws first.
    static std::uint32_t UserColorForSeed(std::uint32_t seed);

protected:
    zelto::ApplicationId mApplicationId;
    zelto::FlatInterfaceFacade& mFacade;
    velmora::ApplicationRole mApplicationRole;
};
