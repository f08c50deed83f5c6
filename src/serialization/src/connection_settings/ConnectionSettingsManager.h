#pragma once
// sl::ConnectionSettingsManager: the process-wide owner of detected
// connection settings. It keeps a cache of sl::CONNECTION_SETTINGS records
// keyed by a target string, answers a request from the cache or by route
// detection on a thread of its own per request (the answer comes back
// through the result signal), turns the cache into an XML dictionary and
// back, and reports the internet connection state every 10 seconds.
//
// A client (the conference facade) installs the two callbacks, connects its
// handler to GetResultSignal(), calls requestConnectionSettings and keeps
// the target string it returns to recognise the answer.
//
// The cache, the pending targets and the signals live in a counted state
// that every request thread and queued state check holds, so a detection
// still running when the manager goes ends harmlessly: it emits into a
// signal nobody hears any more.
//
// Stored dictionary (readSettings, writeSettings), in the XML message form:
//
//   <Val type="sl:dict[xs:string,CONNECTION_SETTINGS]" arraySize="n" isComplex="true">
//     <Val type="xs:string" val="target string"/>
//     <Val type="CONNECTION_SETTINGS" isComplex="true"> ...the record... </Val>
//     ... one such pair per entry, in key order ...
//   </Val>
//
// arraySize is left out for one entry. Passwords are stored empty, so a
// loaded route that needs a proxy password is loaded unverified.

#include <cstdint>
#include <map>
#include <string>

#include "connection_settings/ConnectionSettings.h"
#include "connection_settings/DetectInternetSettings.h"
#include "ErrorID.h"
#include "ISingleton.h"
#include "delegate/Signal.h"
#include "smart_ptr.h"
#include "threading/ThreadObj.h"

namespace sl {

class XmlMessage;

class ConnectionSettingsManager : public hx::ISingleton<ConnectionSettingsManager>,
                                  public hx::delegate::comfort::CallBack {
public:
    typedef hx::smart_ptr::Ptr<CONNECTION_SETTINGS> SettingsPtr;
    // (target string, detection result, a copy of the settings).
    typedef hx::delegate::signal3<std::string, hx::ErrorID, SettingsPtr> ResultSignal;
    // The internet connection state.
    typedef hx::delegate::signal1<bool> InternetStateSignal;
    typedef DetectInternetSettings::RoutingPreferences RoutingPreferences;
    typedef DetectInternetSettings::ProxyLogonFunc ProxyLogonFunc;
    // Asked whether detection shall run again after a proxy asked for
    // credentials: flag, two texts, context. True: detect again.
    typedef bool (*ConnectionSettingsFunc)(bool& flag, std::string& first, std::string& second, void* context);

    struct ProxyLogonCallback {
        ProxyLogonFunc mFunction = nullptr;
        void* mContext = nullptr;
    };
    struct ConnectionSettingsCallback {
        ConnectionSettingsFunc mFunction = nullptr;
        void* mContext = nullptr;
    };

    // The dictionary's type name.
    static const char kDictionaryType[];
    // The state check's period in microseconds (10 s).
    static constexpr unsigned long kStateCheckPeriodUs = 10000000ul;

    // Registers as the singleton when there is none, and registers the
    // state check with the layer timer.
    ConnectionSettingsManager();
    // Kills the state timer (waiting for a check under way); running
    // detections end on their own.
    ~ConnectionSettingsManager() override;
    ConnectionSettingsManager(const ConnectionSettingsManager&) = delete;
    ConnectionSettingsManager& operator=(const ConnectionSettingsManager&) = delete;

    // Starts a request for settings' target on a thread of its own and
    // returns the target string at once; the answer comes through the
    // result signal. The callbacks and routing preferences in force now
    // serve the request. force detects even when the cache holds a verified
    // route. A request made while a detection of its target runs starts
    // none: that detection's answer serves it. settings itself is never
    // changed.
    std::string requestConnectionSettings(const SettingsPtr& settings, bool force);
    // The target string of settings: "sessionid:<id>", "native:<address>:<port>",
    // "web:<address>:<port>" or "unknown".
    static std::string buildTargetString(const SettingsPtr& settings);
    static std::string buildTargetString(const CONNECTION_SETTINGS& settings);

    // The whole cache as a dictionary message.
    hx::smart_ptr::Ptr<XmlMessage> readSettings();
    // Enters the dictionary's records into the cache (a cached target keeps
    // its entry). A malformed dictionary changes nothing: false.
    bool writeSettings(const hx::smart_ptr::Ptr<XmlMessage>& message);
    // Replaces the routing preferences that later requests use.
    void setRoutingPreferences(const RoutingPreferences& preferences);
    // Empties the cache; pending requests go on and may still enter theirs.
    void clearSettings();

    // The state check: argument is the manager's counted state.
    static void CheckInternetState(void* state, const unsigned long long& now);
    // Makes the next state check report even when nothing changed, and
    // queues one on the worker pool.
    void requestInternetConnectionState();
    // Asks the installed proxy log-on callback (context: the request's copy
    // of it); none installed counts as a refusal.
    static bool OnProxyLogonFunc(const std::string& proxy, std::string& login, std::string& password,
                                 std::string& domain, bool needDomain, void* context);
    // Ends a request thread and joins it; runs on a pool worker.
    static void ThreadFinisher(hx::smart_ptr::Ptr<hx::threading::ThreadObj> thread);

    ResultSignal& GetResultSignal();
    InternetStateSignal& GetInternetStateSignal();
    // The state timer's interval in ticks (625 with the 16 ms tick).
    int GetStateCheckInterval() const { return mStateInterval; }

    // Installed by the application before its requests.
    ProxyLogonCallback mProxyLogonCallback;
    ConnectionSettingsCallback mConnectionSettingsCallback;

    // The counted state shared with request threads; defined in the source.
    struct Shared;

private:
    hx::smart_ptr::Ptr<Shared> mShared;
    // Copied into every request; the caller's thread only.
    RoutingPreferences mRoutingPreferences;
    unsigned int mStateTimer;
    int mStateInterval;
};

}  // namespace sl
