#pragma once
// service::system_capabilities::CapabilitiesRMI: the reflected description
// of this host (user, host name, monitors, session state, process figures,
// the application's configuration, the refresh period), and
// CapabilitiesServer: the process-wide instance, registered as
// "SystemCapabilities", which publishes the monitors, keeps the command-line
// options as its configuration and refreshes its figures on a timer (on
// this platform the refresh changes nothing).

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Empty.h"
#include "remote_objects/IExternizable.h"
#include "ISingleton.h"
#include "reflection/Reflection.h"
#include "delegate/Signal.h"
#include "graphic/Rect.h"

namespace service_layer {
class DisplayDescription;
}

namespace service {
namespace system_capabilities {

// Why the host's session state changed last; its text is the enumerator's
// name.
enum SessionChangeReason : std::int32_t {
    Unknown = 0,               // nothing reported yet
    ConsoleConnect = 1,        // the session joined the console
    ConsoleDisconnect = 2,     // the session left the console
    RemoteConnect = 3,         // a remote client connected to the session
    RemoteDisconnect = 4,      // the remote client disconnected
    SessionLogon = 5,          // a user logged on
    SessionLogoff = 6,         // the user logged off
    SessionLock = 7,           // the session was locked
    SessionUnlock = 8,         // the session was unlocked
    SessionRemoteControl = 9   // the session's remote-control state changed
};

// Keys of the application configuration.
enum ConfigurationConstants : std::int32_t {
    cCommandLine = 2,   // the program's command-line arguments
    cUserDefined = 4096
};

typedef std::map<std::int32_t, std::string> NameTable;
extern const NameTable SessionChangeReason2String;
extern const NameTable ConfigurationConstants2String;

// The value's text, or "unknown ... id (<value>)".
std::ostream& operator<<(std::ostream& os, SessionChangeReason value);
std::ostream& operator<<(std::ostream& os, ConfigurationConstants value);
// What operator<< writes for value, as a string (found by argument lookup;
// namespace std takes no additions).
std::string make_string(ConfigurationConstants value);

class CapabilitiesRMI : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    typedef std::multimap<std::string, std::vector<std::string>> Configuration;

    // The instance name of the process's server: "SystemCapabilities".
    static const std::string CapabilitiesSingletonInstanceName;
    // The two text tables.
    static const NameTable* cSessionChangeReasonIDs;
    static const NameTable* cConfigurationConstantsNames;

    // The host's description; the configuration holds the command line.
    CapabilitiesRMI();
    ~CapabilitiesRMI() override;

    // Events: each stores a change and announces it to peers.
    void OnResolutionChanged(const std::vector<hx::Rect>& monitors);
    void OnLogonSessionStateChanged(SessionChangeReason state);
    void OnUsageUpdate(unsigned long long cpuUserTimeQs, unsigned long long cpuKernelTimeQs, unsigned int memoryUsage,
                       unsigned int handleCount);
    // Stores and announces a period (tenths of a second) that differs.
    void OnUpdatePeriodChanged(unsigned int period);
    // Request: the period in tenths of a second.
    virtual void SetUpdatePeriod(unsigned int period);
    // Replaces the rectangles of monitors with those of mMonitors, in order.
    void GetVirtualDisplayRgn(hx::Rectlist& monitors) const;

    std::string mUserName;
    std::string mHostName;
    std::vector<hx::Rect> mMonitors;
    SessionChangeReason mSessionState;
    bool mRunsAsService;
    bool mRunsAsRemoteSession;
    long long mProcessId;
    Configuration mApplicationConfiguration;
    unsigned int mMemoryUsage;
    unsigned int mHandleCount;
    std::tm mStartTime;
    unsigned long long mCpuUserTimeQs;
    unsigned long long mCpuKernelTimeQs;
    unsigned int mUpdateIntervall;
    std::string mZeltoRevision;
    std::string mZeltoBuildNumber;
    // Not reflected: raised after the monitors or the session state changed.
    hx::delegate::signal0<> mResolutionChangedEvent;
    hx::delegate::signal1<SessionChangeReason> mSessionStateChangedEvent;
};

class CapabilitiesServer : public CapabilitiesRMI, public hx::ISingleton<CapabilitiesServer> {
public:
    typedef std::vector<std::pair<std::string, std::vector<std::string>>> CommandList;

    // The name of the refresh timer in the timer's profile.
    static const char* const kRefreshTimerName;

    // Publishes the monitors and follows their changes; the configuration
    // (command-line options in order, secret values as "***") joins the
    // description. The refresh timer is armed by the first SetUpdatePeriod.
    CapabilitiesServer();
    explicit CapabilitiesServer(const CommandList& configuration);
    ~CapabilitiesServer() override;

    // Makes the platform's server as the process's instance when there is
    // none (with configuration) and sets its period to 10 (one second),
    // registers the instance under name and returns it; a later call's
    // configuration is not used.
    static CapabilitiesServer* Create(const std::string& name);
    static CapabilitiesServer* Create(const std::string& name, const CommandList& configuration);

    // Announces the period and, when it differs from the last one, re-arms
    // the refresh timer at period x 100 ms, held within 1..2147483647 ticks.
    void SetUpdatePeriod(unsigned int period) override;
    // Reads the monitor layout and publishes it when it changed; the slot of
    // the display description's change signal, run on the raising thread.
    void DisplayEvent();
    // The refresh of the usage figures.
    virtual void PeriodicRefreshProperties(const unsigned long long& now);
    // The refresh interval in timer ticks; 0 before the first period.
    unsigned int GetRefreshTicks() const { return mRefreshTicks; }
    // The refresh timer's id; hx::LayerTimer::INVALID_HANDLE without one.
    unsigned int GetUpdateTimer() const { return mUpdateTimer; }

protected:
    // Ends the refresh timer (a most-derived destructor calls it first, so
    // that no refresh reaches a half-destroyed server).
    void StopRefresh();

private:
    void start();
    static void onRefreshTimer(void* server, const unsigned long long& now);

    unsigned int mUpdateTimer;
    service_layer::DisplayDescription* mDisplayDescription;
    unsigned int mRefreshTicks;
};

// The server of this platform: its refresh changes nothing.
class CapabilitiesServer_unix : public CapabilitiesServer {
public:
    CapabilitiesServer_unix() {}
    explicit CapabilitiesServer_unix(const CommandList& configuration) : CapabilitiesServer(configuration) {}
    ~CapabilitiesServer_unix() override {
        disconnect_all();
        StopRefresh();
    }
    void PeriodicRefreshProperties(const unsigned long long& now) override;
};

}  // namespace system_capabilities
}  // namespace service
