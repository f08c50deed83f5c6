#pragma once
// service::applicationsharing::ApplicationSharingHost: the sharing side as
// peers see and steer it. It keeps the top-level windows as a two-level
// tree (one Application per process, one for all desktop windows, one for
// all taskbar windows, each owning its ApplicationWindows), built from the
// window events of the window list (full constructor) or of the bound
// window manager; binds to one window manager, whose capturing it starts,
// stops and pauses, whose visible area it sets and to whose window nodes it
// applies each window's show state; and polls desktop switching every
// 300 ms.
//
// Locks: a window manager's window event (held while it is emitted) before
// its domain lock, the domain lock before the host's lock, the host's lock
// before an application's lock and the window list's lock.

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <unordered_map>

#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "applicationsharing/TopLevelWindowInfo.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "delegate/Signal.h"
#include "graphic/Region.h"
#include "host/Application.h"
#include "host/ApplicationWindow.h"
#include "host/FileRMI.h"
#include "smart_ptr.h"

namespace hx {
namespace windows {
class TopLevelWindowInfoList;
}
}  // namespace hx

namespace sl {
class RPC_Server;
}

namespace service_layer {
class RemoteControlPeerClient;
class RemoteOverlayPeerClient;
}  // namespace service_layer

namespace service {
namespace filesystem {
class FileSystemRMI;
}

namespace applicationsharing {

class IDesktopSwitching;

class ApplicationSharingHost : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    typedef hx::smart_ptr::Ptr<Application> ApplicationPtr;
    typedef std::set<ApplicationPtr, Application::SortWindowForApplication> ApplicationSet;
    typedef hx::smart_ptr::Ptr<service_layer::WindowManagerInterface> ManagerPtr;
    typedef hx::windows::TopLevelWindowInfo::WindowChange WindowChange;
    typedef ApplicationWindow::InfoPtr InfoPtr;
    // Emitted with 4 and the application when one was added, with 8 when
    // one was removed.
    typedef hx::delegate::signal2<WindowChange, ApplicationPtr> ApplicationEvent;

    // The name under which a fully constructed host registers.
    static const char* const mDefaultName;  // "DefaultAppCfg"
    // The changes OnWindowEvent reads.
    static constexpr WindowChange kWindowAppeared = 0x1;
    static constexpr WindowChange kWindowVanished = 0x2;
    static constexpr WindowChange kWindowRevealed = 0x4;
    static constexpr WindowChange kNameChanged = 0x80;
    static constexpr WindowChange kTransparencyChanged = 0x100;
    // The values of mApplicationEvent.
    static constexpr WindowChange kApplicationAdded = 4;
    static constexpr WindowChange kApplicationRemoved = 8;

    // Inert: a generated name, no window list events, no timer; it sees
    // windows once SetWindowManager binds it.
    ApplicationSharingHost();
    // Registered under "DefaultAppCfg" in server; follows the window list
    // (connecting first, then walking the listed windows), binds to manager
    // (may be null), polls switching (may be null) every 300 ms.
    ApplicationSharingHost(sl::RPC_Server& server, filesystem::FileSystemRMI* fileSystem, const ManagerPtr& manager,
                           service_layer::RemoteControlPeerClient* remoteControlPeer,
                           service_layer::RemoteOverlayPeerClient* remoteOverlayPeer, IDesktopSwitching* switching);
    // Kills the timer and ends every connection before the members go.
    ~ApplicationSharingHost() override;

    // Reads the host; an application reference that names nothing is
    // dropped.
    void Deserialize(sl::Message& message) override;

    // ---- the tree ----

    // Applies one window event (appeared, vanished, renamed) to the tree.
    virtual void OnWindowEvent(WindowChange change, const InfoPtr& info);
    // The application of info's window, or null.
    ApplicationPtr FindApplication(const InfoPtr& info);
    // Inserts application, announces it to peers and emits 4.
    void AddApplication(const ApplicationPtr& application);
    // Erases application, announces its object name to peers and emits 8.
    void RemoveApplication(const ApplicationPtr& application);
    // The file object of the program process id runs, or null (process -1,
    // an unreadable command line, no file-system service).
    hx::smart_ptr::Ptr<filesystem::FileRMI> GetProcessFile(long long processId);
    // Events to peers; nothing runs locally.
    void OnApplicationAdded(const ApplicationPtr& application);
    void OnApplicationRemoved(const std::string& name);
    ApplicationEvent& GetApplicationEvent() { return mApplicationEvent; }
    // The number of applications, under the host's lock.
    std::size_t GetApplicationCount();

    // ---- binding and control ----

    // Moves the binding to manager (null: unbound, state kept); announces
    // the new manager's capturing state and takes its visible area.
    void SetWindowManager(const ManagerPtr& manager);
    // The bound manager, or null.
    ManagerPtr GetWindowManager();
    // Requests (refused when a peer sends them; see LocalRequestsOnly.h).
    void AllowCapturing();
    void DenyCapturing();
    void PauseCapturing(bool pause);
    void SetVisibleArea(const hx::Region& area);
    void AskUserForElevatedAccess();
    // Events: the handlers store what they carry (OnVisibleAreaChanged also
    // hands the area to the bound manager and keeps what it reports).
    void OnCapturingStateChanged(bool capturing, bool paused);
    void OnVisibleAreaChanged(const hx::Region& area);
    void OnElevatedAccessStateChanged(bool enabled);
    // Applies window's show state to its node at the bound manager; name is
    // not used.
    void OnPropertyChangedEvent(sl::IExternizable* window, std::string name);
    // The timer callback (host, time now): announces a change of the
    // switching state.
    static void OnTimerEvent(void* host, const unsigned long long& now);
    // The poll interval in timer ticks; 0 without a timer.
    unsigned int GetPollTicks() const { return mPollTicks; }

    ApplicationSet mApplicationList;
    std::string mCurrentInputDesktop;
    hx::Region mVisibleArea;
    bool mCapturingOnOff;
    bool mPauseCapturingOnOff;
    bool mDesktopSwitchingEnabled;
    // Not reflected.
    hx::windows::TopLevelWindowInfoList* mWindowList;
    ApplicationEvent mApplicationEvent;
    filesystem::FileSystemRMI* mFileSystem;
    ManagerPtr mWindowManager;
    service_layer::RemoteControlPeerClient* mRemoteControlPeer;
    service_layer::RemoteOverlayPeerClient* mRemoteOverlayPeer;
    unsigned int mTimer;
    IDesktopSwitching* mDesktopSwitching;

protected:
    // Peers may not steer capturing: every request is refused from a
    // channel (with an error line).
    bool AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const override;

private:
    // The application of key, or null; the caller holds the host's lock
    // (the set's reference keeps the application while it is held).
    Application* findApplication(const Application::Key& key) const;
    // Connects to the list's events (on the message loop's thread), then
    // walks the listed windows.
    void followWindowList();
    // Announces the manager's capturing state and takes its visible area,
    // under its domain lock.
    void takeManagerState(const ManagerPtr& manager);
    // Connects to or disconnects from the manager's window events, with no
    // lock held (their emission comes before every lock of the host).
    void connectManager(const ManagerPtr& manager, bool connect);
    // Sets the area, handed to the bound manager, which may adjust it;
    // returns the area in force. Manager lock, then the host's lock.
    hx::Region applyVisibleArea(const hx::Region& area);

    unsigned int mPollTicks;

    // The applications of mApplicationList by their Distinct() key: every
    // window event looks its application up, and a table finds it without
    // walking the tree. Changed with the set, under the host's lock.
    std::unordered_map<Application::Key, Application*, Application::KeyHash> mApplicationIndex;
    // Makes mApplicationIndex list exactly mApplicationList's applications.
    void rebuildIndex();
};

// "ApplicationSharingHost" at the thread's log indentation, then each
// application one level deeper.
std::ostream& operator<<(std::ostream& os, const ApplicationSharingHost& host);

}  // namespace applicationsharing
}  // namespace service
