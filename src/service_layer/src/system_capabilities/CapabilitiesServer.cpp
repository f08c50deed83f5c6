/*
 * Publishes facts about the machine and the process to remote peers: user, host, monitors, session
 * state, resource usage and the refresh period. CapabilitiesRMI holds the values and exposes them
 * through reflection; its On methods store a new value under the object's lock and repeat the call
 * to peers with RemoteInvoke, and the monitor and session ones also raise a local event.
 * CapabilitiesServer feeds it, taking monitors from the display description and running a timer at
 * the chosen period. Create is the entry point: it builds the single server if there is none, arms
 * the timer and registers the name.
 */
#include "system_capabilities/CapabilitiesServer.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "FullLog.h"
#include "LogCommandLine.h"
#include "ManagerState.h"
#include "applicationsharing/DisplayDescription.h"
#include "io/Path.h"
#include "threading/ThreadInfo.h"
#include "time/LayerTimer.h"
#include "unix/BasicService.h"

namespace service {
namespace system_capabilities {

// Keyed by the numeric value of the enum, so a new reason needs an entry here, or it prints as an
// unknown id.
const NameTable SessionChangeReason2String = {
    {0, "Unknown"},      {1, "ConsoleConnect"}, {2, "ConsoleDisconnect"}, {3, "RemoteConnect"},
    {4, "RemoteDisconnect"}, {5, "SessionLogon"}, {6, "SessionLogoff"},    {7, "SessionLock"},
    {8, "SessionUnlock"}, {9, "SessionRemoteControl"}};
const NameTable ConfigurationConstants2String = {{2, "cCommandLine"}, {4096, "cUserDefined"}};

namespace {

void WriteName(std::ostream& os, const NameTable& table, const char* kind, std::int32_t value) {
    // find leaves the const table untouched on a miss. A SessionChangeReason of 12 then prints as
    // "unknown SessionChangeReason id (12)"; std::dec keeps the number decimal even if the caller
    // had set the stream to hex.
    const auto found = table.find(value);
    if (found != table.end())
        os << found->second;
    else
        os << "unknown " << kind << " id (" << std::dec << value << ")";
}

// Two monitor rectangles are equal when both are empty or all four
// coordinates agree.
bool SameMonitor(const hx::Rect& a, const hx::Rect& b) {
    // A rectangle without width or height counts as empty wherever it lies, so (0,0,0,0) and
    // (5,5,5,9) are equal, while an empty one never equals one with an area.
    const bool aEmpty = a.left >= a.right || a.top >= a.bottom, bEmpty = b.left >= b.right || b.top >= b.bottom;
    if (aEmpty || bEmpty) return aEmpty && bEmpty;
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, SessionChangeReason value) {
    WriteName(os, SessionChangeReason2String, "SessionChangeReason", value);
    return os;
}

std::ostream& operator<<(std::ostream& os, ConfigurationConstants value) {
    WriteName(os, ConfigurationConstants2String, "ConfigurationConstants", value);
    return os;
}

// Gives the text used as a key in mApplicationConfiguration, such as "cCommandLine" for the value
// 2.
std::string make_string(ConfigurationConstants value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

const std::string CapabilitiesRMI::CapabilitiesSingletonInstanceName = "SystemCapabilities";
// Only the table's address is taken, so this holds whether or not the table has been constructed
// yet.
const NameTable* CapabilitiesRMI::cSessionChangeReasonIDs = &SessionChangeReason2String;
const NameTable* CapabilitiesRMI::cConfigurationConstantsNames = &ConfigurationConstants2String;

SL_REFLECTION_BEGIN(service::system_capabilities::CapabilitiesRMI, sl::IExternizable, nullptr)
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnResolutionChanged);
    // The EVENT methods are the ones the code below sends out with RemoteInvoke; SetUpdatePeriod
    // is the one REQUEST, by which a peer asks the server for another period.
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnLogonSessionStateChanged);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnUsageUpdate);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnUpdatePeriodChanged);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, SetUpdatePeriod);
    SL_REFLECT_PROPERTY(mUserName);
    SL_REFLECT_PROPERTY(mHostName);
    SL_REFLECT_PROPERTY(mMonitors);
    SL_REFLECT_PROPERTY(mSessionState);
    SL_REFLECT_PROPERTY(mRunsAsService);
    SL_REFLECT_PROPERTY(mRunsAsRemoteSession);
    SL_REFLECT_PROPERTY(mProcessId);
    SL_REFLECT_PROPERTY(mApplicationConfiguration);
    SL_REFLECT_PROPERTY(mMemoryUsage);
    SL_REFLECT_PROPERTY(mHandleCount);
    SL_REFLECT_PROPERTY(mStartTime);
    SL_REFLECT_PROPERTY(mCpuUserTimeQs);
    SL_REFLECT_PROPERTY(mCpuKernelTimeQs);
    SL_REFLECT_PROPERTY(mUpdateIntervall);
    SL_REFLECT_PROPERTY(mZeltoRevision);
    SL_REFLECT_PROPERTY(mZeltoBuildNumber);
    SL_REFLECT_PROPERTY(cSessionChangeReasonIDs);
    SL_REFLECT_PROPERTY(cConfigurationConstantsNames);
    SL_REFLECT_PROPERTY(CapabilitiesSingletonInstanceName);
SL_REFLECTION_END()

CapabilitiesRMI::CapabilitiesRMI()
    : sl::IExternizable(hx::Empty()),
      mUserName(hx::basic_service::GetUserName()),
      mHostName(hx::basic_service::GetHostName()),
      mSessionState(Unknown),
      mRunsAsService(hx::basic_service::IsRunningAsService()),
      mRunsAsRemoteSession(
          hx::basic_service::IsRunningAsRemoteSession(static_cast<int>(hx::basic_service::GetStartSession()))),
      mProcessId(static_cast<long long>(hx::threading::GetCurrentProcessID())),
      mMemoryUsage(0),
      mHandleCount(0),
      mStartTime(),
      mCpuUserTimeQs(0),
      mCpuKernelTimeQs(0),
      mUpdateIntervall(0xFFFFFFFFu),
      mZeltoRevision(hx::SOURCE_REVISION_NUMBER),
      mZeltoBuildNumber(hx::BUILD_NUMBER) {
    // The whole command line is stored as a single list element, not split into arguments.
    mApplicationConfiguration.emplace(make_string(cCommandLine),
                                      std::vector<std::string>{hx::io::Path::mCommandLineArgs});
}

CapabilitiesRMI::~CapabilitiesRMI() {
    disconnect_all();
    mSessionStateChangedEvent.disconnect_all();
    mResolutionChangedEvent.disconnect_all();
}

void CapabilitiesRMI::OnResolutionChanged(const std::vector<hx::Rect>& monitors) {
    {
        // Comparing and storing happen under one lock, so two callers cannot both take the same
        // list for a change. The block ends before peers and listeners are called, which lets a
        // listener read the monitors through GetVirtualDisplayRgn.
        hx::threading::WriterLock hold(this);
        bool same = monitors.size() == mMonitors.size();
        // Monitors are compared by position: the same rectangles in another order count as a
        // change and are sent out.
        for (std::size_t i = 0; same && i < monitors.size(); ++i) same = SameMonitor(monitors[i], mMonitors[i]);
        if (same) return;
        mMonitors = monitors;
    }
    RemoteInvoke(&CapabilitiesRMI::OnResolutionChanged, monitors);
    mResolutionChangedEvent();
}

void CapabilitiesRMI::OnLogonSessionStateChanged(SessionChangeReason state) {
    {
        hx::threading::WriterLock hold(this);
        // The state starts as Unknown, so a first report of Unknown changes nothing and reaches
        // nobody.
        if (state == mSessionState) return;
        mSessionState = state;
    }
    RemoteInvoke(&CapabilitiesRMI::OnLogonSessionStateChanged, state);
    mSessionStateChangedEvent(state);
}

void CapabilitiesRMI::OnUsageUpdate(unsigned long long cpuUserTimeQs, unsigned long long cpuKernelTimeQs,
                                    unsigned int memoryUsage, unsigned int handleCount) {
    {
        // The four figures change together under the lock, so a reader holding it never sees a mix
        // of two updates. Nothing is compared: each call goes to peers, even with unchanged
        // figures.
        hx::threading::WriterLock hold(this);
        mCpuUserTimeQs = cpuUserTimeQs;
        mCpuKernelTimeQs = cpuKernelTimeQs;
        mMemoryUsage = memoryUsage;
        mHandleCount = handleCount;
    }
    RemoteInvoke(&CapabilitiesRMI::OnUsageUpdate, cpuUserTimeQs, cpuKernelTimeQs, memoryUsage, handleCount);
}

void CapabilitiesRMI::OnUpdatePeriodChanged(unsigned int period) {
    // The lock is held across the announcement as well as the store, so two changes are announced
    // in the order in which they are stored.
    hx::threading::WriterLock hold(this);
    if (period == mUpdateIntervall) return;
    RemoteInvoke(&CapabilitiesRMI::OnUpdatePeriodChanged, period);
    mUpdateIntervall = period;
}

// This version only records and announces the period; CapabilitiesServer has its own, which also
// sets the timer.
void CapabilitiesRMI::SetUpdatePeriod(unsigned int period) { OnUpdatePeriodChanged(period); }

void CapabilitiesRMI::GetVirtualDisplayRgn(hx::Rectlist& monitors) const {
    // The lock keeps OnResolutionChanged from replacing the list in the middle of the copy.
    hx::threading::ReaderLock hold(this);
    monitors.CopyFrom(mMonitors);
}

// ---- the server ----

const char* const CapabilitiesServer::kRefreshTimerName =
    "service::system_capabilities::CapabilitiesServer::SetUpdatePeriod (Line 122)";

CapabilitiesServer::CapabilitiesServer()
    : mUpdateTimer(hx::LayerTimer::INVALID_HANDLE), mDisplayDescription(nullptr), mRefreshTicks(0) {
    start();
}

CapabilitiesServer::CapabilitiesServer(const CommandList& configuration)
    : mUpdateTimer(hx::LayerTimer::INVALID_HANDLE), mDisplayDescription(nullptr), mRefreshTicks(0) {
    // The options are published to peers: secret values are masked as the
    // log head masks them.
    for (const auto& entry : configuration)
        mApplicationConfiguration.emplace(entry.first, hx::RedactOptionValues(entry.first, entry.second));
    // Neither constructor arms the timer; mUpdateTimer stays INVALID_HANDLE until SetUpdatePeriod
    // is called.
    start();
}

void CapabilitiesServer::start() {
    mDisplayDescription = service_layer::DisplayDescription::GetDynamicSingletonPtr();
    // The first call fills the monitor list, since the event reports only later changes. It reads
    // mDisplayDescription, so the pointer has to be set before it.
    DisplayEvent();
    mDisplayDescription->GetMonitorSettingsChangedEvent().connect(this, &CapabilitiesServer::DisplayEvent);
}

CapabilitiesServer::~CapabilitiesServer() {
    // The display event is cut off and the timer stopped before any member goes away, since both
    // call back into this object.
    disconnect_all();
    StopRefresh();
    HX_LOG(hx::LogVerbose) << "system capabilities " << GetPath() << " deleted" << std::endl;
}

void CapabilitiesServer::StopRefresh() {
    // SetUpdatePeriod takes the same lock, so the handle cannot be exchanged between the test and
    // KillTimer.
    hx::threading::WriterLock hold(this);
    if (mUpdateTimer != hx::LayerTimer::INVALID_HANDLE)
        hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mUpdateTimer, nullptr);
}

void CapabilitiesServer::DisplayEvent() {
    std::vector<hx::Rect> monitors;
    // The reserve only saves reallocations; more than 8 displays are taken as well.
    monitors.reserve(8);
    for (unsigned i = 0; i < mDisplayDescription->GetNumberDisplays(); ++i)
        monitors.push_back(mDisplayDescription->GetDisplay(i));
    // The full list is passed on each event; OnResolutionChanged drops it when nothing differs.
    OnResolutionChanged(monitors);
}

CapabilitiesServer* CapabilitiesServer::Create(const std::string& name) { return Create(name, CommandList()); }

CapabilitiesServer* CapabilitiesServer::Create(const std::string& name, const CommandList& configuration) {
    // The first look avoids the guard once a server exists. The second, under the guard, is needed
    // because another thread may have built one in between. An existing server is returned as it
    // is, and configuration is then ignored.
    CapabilitiesServer* server = GetSingletonPtr();
    if (!server) {
        hx::detail::StaticObjectsGuard guard;
        server = GetSingletonPtr();
        // The first constructed server registers itself as the instance.
        // The refresh timer calls the platform's refresh, so it is armed
        // only once the whole object is built.
        if (!server) {
            server = new CapabilitiesServer_unix(configuration);
            // The period starts as 0xFFFFFFFF, so 10 counts as a change and arms the timer.
            server->SetUpdatePeriod(10);
        }
    }
    // Runs on each call, so an existing server is registered under the new name too.
    server->RegisterAs(name);
    return server;
}

void CapabilitiesServer::SetUpdatePeriod(unsigned int period) {
    // Held to the end, so that period, tick count and timer handle change together.
    // OnUpdatePeriodChanged takes the lock again on the same thread, so it has to be re-entrant.
    hx::threading::WriterLock hold(this);
    // Has to be read before OnUpdatePeriodChanged, which overwrites the field; read afterwards it
    // would equal period and the timer would never be set.
    const unsigned int previous = mUpdateIntervall;
    OnUpdatePeriodChanged(period);
    if (period == previous) return;
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    // The old timer has to go first, or both would keep firing and the handle of the old one would
    // be lost.
    if (mUpdateTimer != hx::LayerTimer::INVALID_HANDLE) timer->KillTimer(mUpdateTimer, nullptr);
    // A peer may set any period: the interval is computed in 64 bits and
    // kept between one tick and the largest interval the timer takes.
    const unsigned long long ticks = static_cast<unsigned long long>(period) * 100000ull / timer->GetTickQs();
    // With a GetTickQs of 1000, for example, a period of 10 gives 10 * 100000 / 1000 = 1000 ticks.
    // A period of 0 gives 0 and is raised to 1.
    mRefreshTicks = static_cast<unsigned int>(std::min<unsigned long long>(std::max<unsigned long long>(ticks, 1),
                                                                           0x7FFFFFFF));
    mUpdateTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &CapabilitiesServer::onRefreshTimer, this,
                                   static_cast<int>(mRefreshTicks), nullptr, kRefreshTimerName);
}

void CapabilitiesServer::PeriodicRefreshProperties(const unsigned long long&) {}

void CapabilitiesServer::onRefreshTimer(void* server, const unsigned long long& now) {
    // The cast is exact because SetUpdatePeriod hands over its own this, a CapabilitiesServer
    // pointer; a pointer to another type must not be registered with this callback.
    static_cast<CapabilitiesServer*>(server)->PeriodicRefreshProperties(now);
}

void CapabilitiesServer_unix::PeriodicRefreshProperties(const unsigned long long&) {}

}  // namespace system_capabilities
}  // namespace service
