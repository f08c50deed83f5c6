#include "host/ApplicationSharingHost.h"

#include <list>
#include <ostream>
#include <set>
#include <vector>

#include "FullLog.h"
#include "LogIndent.h"
#include "MessageLoop.h"
#include "remote_objects/RPCServer.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "host/FileSystemRMI.h"
#include "host/IDesktopSwitching.h"
#include "host/LocalRequestsOnly.h"
#include "threading/unix/ProcessList.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"

namespace service {
namespace applicationsharing {

const char* const ApplicationSharingHost::mDefaultName = "DefaultAppCfg";

SL_REFLECTION_BEGIN(service::applicationsharing::ApplicationSharingHost, sl::IExternizable, nullptr)
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnApplicationAdded);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnApplicationRemoved);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnVisibleAreaChanged);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnCapturingStateChanged);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnElevatedAccessStateChanged);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, AllowCapturing);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SetVisibleArea);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, PauseCapturing);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, DenyCapturing);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, AskUserForElevatedAccess);
    SL_REFLECT_PROPERTY(mApplicationList);
    SL_REFLECT_PROPERTY(mCurrentInputDesktop);
    SL_REFLECT_PROPERTY(mVisibleArea);
    SL_REFLECT_PROPERTY(mCapturingOnOff);
    SL_REFLECT_PROPERTY(mPauseCapturingOnOff);
    SL_REFLECT_PROPERTY(mDesktopSwitchingEnabled);
SL_REFLECTION_END()

ApplicationSharingHost::ApplicationSharingHost()
    : mCapturingOnOff(false),
      mPauseCapturingOnOff(false),
      mDesktopSwitchingEnabled(false),
      mWindowList(hx::windows::TopLevelWindowInfoList::GetDynamicSingleton()),
      mFileSystem(nullptr),
      mRemoteControlPeer(nullptr),
      mRemoteOverlayPeer(nullptr),
      mTimer(hx::LayerTimer::INVALID_HANDLE),
      mDesktopSwitching(nullptr),
      mPollTicks(0) {}

ApplicationSharingHost::ApplicationSharingHost(sl::RPC_Server& server, filesystem::FileSystemRMI* fileSystem,
                                               const ManagerPtr& manager,
                                               service_layer::RemoteControlPeerClient* remoteControlPeer,
                                               service_layer::RemoteOverlayPeerClient* remoteOverlayPeer,
                                               IDesktopSwitching* switching)
    : sl::IExternizable(hx::Empty()),
      mCapturingOnOff(false),
      mPauseCapturingOnOff(false),
      mDesktopSwitchingEnabled(false),
      mWindowList(hx::windows::TopLevelWindowInfoList::GetDynamicSingleton()),
      mFileSystem(fileSystem),
      mRemoteControlPeer(remoteControlPeer),
      mRemoteOverlayPeer(remoteOverlayPeer),
      mTimer(hx::LayerTimer::INVALID_HANDLE),
      mDesktopSwitching(switching),
      mPollTicks(0) {
    SetPath(mDefaultName);
    server.AssignObject(this);
    followWindowList();
    if (manager) {
        {
            hx::threading::WriterLock hold(this);
            mWindowManager = manager;
        }
        connectManager(manager, true);
        takeManagerState(manager);
    }
    OnTimerEvent(this, hx::time::time_qs());
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    mPollTicks = 300000u / timer->GetTickQs();
    mTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &ApplicationSharingHost::OnTimerEvent, this,
                             static_cast<int>(mPollTicks), nullptr,
                             hx::StackTimerName("service::applicationsharing::ApplicationSharingHost::"
                                                "ApplicationSharingHost()",
                                                312));
    if (mDesktopSwitching) {
        hx::threading::WriterLock hold(this);
        AllInvoke(&ApplicationSharingHost::OnElevatedAccessStateChanged,
                  mDesktopSwitching->GetSwitchingState() == IDesktopSwitching::kSwitchingAvailable);
    }
}

ApplicationSharingHost::~ApplicationSharingHost() {
    // Ends the list and manager connections and closes the gate through
    // which the windows hand over their invoked methods (and waits for a
    // call of them under way elsewhere), then the poll.
    disconnect_all();
    if (mTimer != hx::LayerTimer::INVALID_HANDLE) hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimer, nullptr);
}

void ApplicationSharingHost::Deserialize(sl::Message& message) {
    sl::IExternizable::Deserialize(message);
    hx::threading::WriterLock hold(this);
    mApplicationList.erase(ApplicationPtr());
    rebuildIndex();
}

void ApplicationSharingHost::rebuildIndex() {
    mApplicationIndex.clear();
    for (const ApplicationPtr& application : mApplicationList)
        mApplicationIndex.emplace(application->key().Distinct(), application.get());
}

// ---- the tree ----

void ApplicationSharingHost::followWindowList() {
    // Connected first, so that a window listed after the walk's copy still
    // arrives as an event; one listed twice is known and ignored.
    mWindowList->GetWindowEvent().connect(this, &ApplicationSharingHost::OnWindowEvent,
                                          hx::MessageLoop::GetDynamicSingletonPtr()->GetDescription());
    std::vector<InfoPtr> listed;
    {
        // Only the copy is made under the list's lock: OnWindowEvent takes
        // the host's lock, which comes before the list's.
        hx::threading::Lock guard(mWindowList);
        std::list<std::uint32_t> ids;
        mWindowList->GetWindowList(ids);
        for (std::uint32_t id : ids) listed.push_back(mWindowList->GetWindow(id));
    }
    for (const InfoPtr& info : listed) OnWindowEvent(kWindowAppeared, info);
}

void ApplicationSharingHost::OnWindowEvent(WindowChange change, const InfoPtr& info) {
    if (!info) return;
    const bool appeared = (change & (kWindowAppeared | kWindowRevealed)) != 0;
    // The window an appearance shows to the bound manager, found (or added)
    // in the one pass under the host's lock; without a manager no reference
    // is taken.
    Application::WindowPtr window;
    ManagerPtr manager;
    // Held past the lock: a removed window or application (and its server
    // entry, whose lock comes before the host's) is released after the
    // host's lock is let go; so is an added application, which the added
    // signal's receivers may remove again.
    ApplicationPtr heldApplication;
    Application::WindowPtr removed;
    {
        hx::threading::WriterLock hold(this);
        if (appeared) manager = mWindowManager;
        Application::WindowPtr* const shown = manager ? &window : nullptr;
        Application* application = findApplication(Application::KeyOf(*info));
        if (change & kWindowVanished) {
            if (application && application->RemoveWindow(info, &removed) == 0) {
                heldApplication = ApplicationPtr(application);
                RemoveApplication(heldApplication);
            }
        } else if (change & kWindowAppeared) {
            // Only a window the list still lists is added (with its
            // application when it is the first of it).
            if (application) {
                application->FindOrAddListedWindow(info, *mWindowList, shown);
            } else if (mWindowList->IsListed(info->GetSystemWindowHandle())) {
                heldApplication = ApplicationPtr(new Application(this));
                heldApplication->InitFromWindow(info);
                Application::WindowPtr added = heldApplication->AddWindow(info);
                if (shown) *shown = std::move(added);
                AddApplication(heldApplication);
            }
        } else if (application && (appeared || (change & (kNameChanged | kTransparencyChanged)))) {
            Application::WindowPtr found = application->FindWindow(info);
            if (found && (change & (kNameChanged | kTransparencyChanged))) found->UpdateFromWindow(info);
            if (shown) window = std::move(found);
        }
    }
    // The manager's lock comes before the host's: the window is shown to the
    // manager only after the host's lock is let go.
    // A window the host added follows it from its making on (through the
    // window's OnMethodInvoked); one appearing again is not followed twice.
    if (window) OnPropertyChangedEvent(window.get(), std::string());
}

ApplicationSharingHost::ApplicationPtr ApplicationSharingHost::FindApplication(const InfoPtr& info) {
    if (!info) return ApplicationPtr();
    const Application::Key key = Application::KeyOf(*info);
    hx::threading::ReaderLock hold(this);
    return ApplicationPtr(findApplication(key));
}

Application* ApplicationSharingHost::findApplication(const Application::Key& key) const {
    const auto found = mApplicationIndex.find(key.Distinct());
    return found == mApplicationIndex.end() ? nullptr : found->second;
}

void ApplicationSharingHost::AddApplication(const ApplicationPtr& application) {
    {
        hx::threading::WriterLock hold(this);
        if (mApplicationList.insert(application).second && application)
            mApplicationIndex.emplace(application->key().Distinct(), application.get());
        // Only a served host has peers to tell.
        if (mRpcServer) RemoteInvoke(&ApplicationSharingHost::OnApplicationAdded, application);
    }
    mApplicationEvent(kApplicationAdded, application);
}

void ApplicationSharingHost::RemoveApplication(const ApplicationPtr& application) {
    {
        hx::threading::WriterLock hold(this);
        if (mApplicationList.erase(application) != 0 && application)
            mApplicationIndex.erase(application->key().Distinct());
        if (mRpcServer) RemoteInvoke(&ApplicationSharingHost::OnApplicationRemoved, application->GetObjectName());
    }
    mApplicationEvent(kApplicationRemoved, application);
}

hx::smart_ptr::Ptr<filesystem::FileRMI> ApplicationSharingHost::GetProcessFile(long long processId) {
    // The window list of this platform knows no process (-1); the lowest
    // process id's program would be a wrong answer for it.
    if (processId == -1 || !mFileSystem) return hx::smart_ptr::Ptr<filesystem::FileRMI>();
    std::set<hx::threading::ProcessInfo> processes;
    hx::threading::GetProcessList(processes, processId);
    if (processes.empty()) return hx::smart_ptr::Ptr<filesystem::FileRMI>();
    // The command-line record up to its first NUL: the program as started.
    const std::string program = processes.begin()->mFileName;
    if (program.empty()) return hx::smart_ptr::Ptr<filesystem::FileRMI>();
    return mFileSystem->GetFileObject(program);
}

void ApplicationSharingHost::OnApplicationAdded(const ApplicationPtr&) {}

void ApplicationSharingHost::OnApplicationRemoved(const std::string&) {}

std::size_t ApplicationSharingHost::GetApplicationCount() {
    hx::threading::ReaderLock hold(this);
    return mApplicationList.size();
}

// ---- binding and control ----

ApplicationSharingHost::ManagerPtr ApplicationSharingHost::GetWindowManager() {
    hx::threading::ReaderLock hold(this);
    return mWindowManager;
}

void ApplicationSharingHost::connectManager(const ManagerPtr& manager, bool connect) {
    // No lock is held: an emission of the event holds it while OnWindowEvent
    // takes the host's lock and the manager's domain lock (to show the
    // window), and a connect or disconnect waits for the emissions under
    // way. The event is a member of the manager, which the caller's
    // reference keeps.
    service_layer::WindowManagerInterface::CapturingWindowEvent* event = manager->GetCapturingWindowEvent();
    if (!event) return;
    if (connect)
        event->connect(this, &ApplicationSharingHost::OnWindowEvent);
    else
        event->disconnect(this, &ApplicationSharingHost::OnWindowEvent);
}

void ApplicationSharingHost::takeManagerState(const ManagerPtr& manager) {
    hx::threading::Lock lock(manager->GetDomainLock());
    {
        hx::threading::WriterLock hold(this);
        AllInvoke(&ApplicationSharingHost::OnCapturingStateChanged, manager->IsGrabbing(),
                  manager->IsGrabbingPausing());
    }
    SetVisibleArea(hx::Region(manager->GetVisibleMonitorRegion()));
}

void ApplicationSharingHost::SetWindowManager(const ManagerPtr& manager) {
    ManagerPtr previous;
    {
        hx::threading::WriterLock hold(this);
        if (manager.get() == mWindowManager.get()) return;
        previous = mWindowManager;
    }
    if (previous) connectManager(previous, false);
    {
        hx::threading::WriterLock hold(this);
        mWindowManager = manager;
    }
    if (!manager) return;
    connectManager(manager, true);
    takeManagerState(manager);
}

namespace {

// The capturing request shared by Allow, Deny and Pause: run on the bound
// manager, then announce the state the manager reports.
template <class Request>
void RequestCapturing(ApplicationSharingHost& host, Request request) {
    const ApplicationSharingHost::ManagerPtr manager = host.GetWindowManager();
    if (!manager) return;
    request(*manager);
    hx::threading::Lock lock(manager->GetDomainLock());
    hx::threading::WriterLock hold(&host);
    host.AllInvoke(&ApplicationSharingHost::OnCapturingStateChanged, manager->IsGrabbing(),
                   manager->IsGrabbingPausing());
}

}  // namespace

void ApplicationSharingHost::AllowCapturing() {
    RequestCapturing(*this, [this](service_layer::WindowManagerInterface& manager) {
        manager.ActivateVisualGrabbing(true, mDesktopSwitching);
    });
}

void ApplicationSharingHost::DenyCapturing() {
    RequestCapturing(*this, [this](service_layer::WindowManagerInterface& manager) {
        manager.ActivateVisualGrabbing(false, mDesktopSwitching);
    });
}

void ApplicationSharingHost::PauseCapturing(bool pause) {
    RequestCapturing(*this, [pause](service_layer::WindowManagerInterface& manager) {
        manager.PauseVisualGrabbing(pause);
    });
}

void ApplicationSharingHost::SetVisibleArea(const hx::Region& area) {
    RemoteInvoke(&ApplicationSharingHost::OnVisibleAreaChanged, applyVisibleArea(area));
}

void ApplicationSharingHost::OnVisibleAreaChanged(const hx::Region& area) { applyVisibleArea(area); }

hx::Region ApplicationSharingHost::applyVisibleArea(const hx::Region& area) {
    const ManagerPtr manager = GetWindowManager();
    hx::threading::Lock lock(manager ? manager->GetDomainLock() : nullptr);
    hx::threading::WriterLock hold(this);
    mVisibleArea = area;
    if (manager) {
        // The manager may cut the area to what it can show.
        manager->SetVisibleMonitorRegion(mVisibleArea);
        mVisibleArea = manager->GetVisibleMonitorRegion();
    }
    return mVisibleArea;
}

void ApplicationSharingHost::AskUserForElevatedAccess() {
    if (!mDesktopSwitching) return;
    mDesktopSwitching->AskForAccess();
    OnTimerEvent(this, hx::time::time_qs());
}

void ApplicationSharingHost::OnCapturingStateChanged(bool capturing, bool paused) {
    hx::threading::WriterLock hold(this);
    mCapturingOnOff = capturing;
    mPauseCapturingOnOff = paused;
}

void ApplicationSharingHost::OnElevatedAccessStateChanged(bool enabled) {
    hx::threading::WriterLock hold(this);
    mDesktopSwitchingEnabled = enabled;
    HX_LOG(hx::LogInfo) << "application sharing host: desktop switching is "
                        << (enabled ? "available" : "not available") << std::endl;
}

void ApplicationSharingHost::OnPropertyChangedEvent(sl::IExternizable* object, std::string) {
    const ManagerPtr manager = GetWindowManager();
    ApplicationWindow* window = dynamic_cast<ApplicationWindow*>(object);
    if (!manager || !window) return;
    hx::threading::Lock lock(manager->GetDomainLock());
    service_layer::WindowNodeInterface* node = manager->GetWindowNode(window->GetSystemWindowHandle());
    if (!node) return;
    switch (window->GetShowState()) {
        case service_layer::WindowNodeInterface::SHOW_CONTENT:
            node->CapShowContent(true);
            break;
        case service_layer::WindowNodeInterface::SHOW_SHAPE:
            node->CapShowShape();
            break;
        case service_layer::WindowNodeInterface::HIDDEN:
            node->CapHide();
            break;
        default:
            break;
    }
}

void ApplicationSharingHost::OnTimerEvent(void* argument, const unsigned long long&) {
    ApplicationSharingHost* host = static_cast<ApplicationSharingHost*>(argument);
    hx::threading::WriterLock hold(host);
    if (!host->mDesktopSwitching) return;
    const bool enabled = host->mDesktopSwitching->GetSwitchingState() == IDesktopSwitching::kSwitchingAvailable;
    if (enabled != host->mDesktopSwitchingEnabled)
        host->AllInvoke(&ApplicationSharingHost::OnElevatedAccessStateChanged, enabled);
}

bool ApplicationSharingHost::AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const {
    return AcceptsOnlyLocalRequests(*this, *method, channel) && sl::IExternizable::AcceptsCallFrom(method, channel);
}

std::ostream& operator<<(std::ostream& os, const ApplicationSharingHost& host) {
    hx::threading::ReaderLock hold(&host);
    os << hx::tab << "ApplicationSharingHost " << std::endl << hx::inct;
    for (const ApplicationSharingHost::ApplicationPtr& application : host.mApplicationList)
        os << *application << std::endl;
    return os << hx::dect;
}

}  // namespace applicationsharing
}  // namespace service
