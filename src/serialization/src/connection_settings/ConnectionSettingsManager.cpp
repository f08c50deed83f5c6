// The connection-settings cache, its requests and its stored dictionary.

#include "connection_settings/ConnectionSettingsManager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "reflection/Message.h"
#include "connection_settings/OsSpecificDetectInternetSettings.h"
#include "reflection/XmlMessage.h"
#include "threading/Lockable.h"
#include "threading/ThreadPool.h"
#include "time/LayerTimer.h"

namespace sl {

const char ConnectionSettingsManager::kDictionaryType[] = "sl:dict[xs:string,CONNECTION_SETTINGS]";

struct ConnectionSettingsManager::Shared : public hx::smart_ptr::Obj {
    // Guards mSettings and mPendingTargets.
    hx::threading::Lockable mLock;
    std::map<std::string, SettingsPtr> mSettings;
    std::vector<std::string> mPendingTargets;
    ResultSignal mResultSignal;
    InternetStateSignal mInternetStateSignal;
    std::atomic<bool> mInternetState{false};
    std::atomic<bool> mForceStateReport{false};
};

namespace {

typedef ConnectionSettingsManager CSM;

// One request, as its thread runs it: everything it needs is its own copy
// or counted, never the manager itself.
struct SettingsRequest : public hx::smart_ptr::Obj {
    hx::smart_ptr::Ptr<CSM::Shared> mShared;
    std::string mTarget;
    CONNECTION_SETTINGS mSettings;
    bool mForce = false;
    // Entered among the targets under detection by the caller already.
    bool mPending = false;
    CSM::ProxyLogonCallback mLogon;
    CSM::ConnectionSettingsCallback mRetry;
    CSM::RoutingPreferences mPreferences;
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> mThread;
};

// Hands the request's thread to a pool worker to be joined: it cannot
// join itself.
void FinishRequestThread(SettingsRequest& request) {
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&CSM::ThreadFinisher, request.mThread);
    request.mThread = nullptr;
}

// Whether a loaded route needs a proxy password, which the dictionary does
// not store.
bool NeedsProxyPassword(const NETWORK_SETTINGS& route) {
    return !route.proxy_login.empty() &&
           (route.auth_type == NETWORK_SETTINGS::AUTH_BASIC || route.auth_type == NETWORK_SETTINGS::AUTH_NTLM ||
            route.auth_type == NETWORK_SETTINGS::AUTH_DIGEST);
}

// The request's work on its own thread.
void RunSettingsRequest(hx::smart_ptr::Ptr<SettingsRequest> request) {
    CSM::Shared& shared = *request->mShared;
    const std::string& target = request->mTarget;
    // A request entered as under detection goes straight to its detection:
    // while it is entered no other detection of its target runs, so none
    // can have cached a route since.
    if (!request->mForce && !request->mPending) {
        CSM::SettingsPtr cached;
        {
            hx::threading::Lock hold(shared.mLock);
            const auto found = shared.mSettings.find(target);
            if (found != shared.mSettings.end() && found->second->network_settings.verified)
                cached = CSM::SettingsPtr(new CONNECTION_SETTINGS(*found->second));
        }
        if (cached) {
            // Emitted after the lock, as a detection's result is: a receiver
            // may hold its own lock while it makes a request, which takes
            // this one.
            shared.mResultSignal(target, hx::NoError, cached);
            FinishRequestThread(*request);
            return;
        }
    }
    if (!request->mPending) {
        hx::threading::Lock hold(shared.mLock);
        std::vector<std::string>& pending = shared.mPendingTargets;
        if (std::find(pending.begin(), pending.end(), target) != pending.end()) {
            // The running request's answer serves this one too.
            FinishRequestThread(*request);
            return;
        }
        pending.push_back(target);
    }

    std::unique_ptr<DetectInternetSettings> detector(new DetectInternetSettings);
    CONNECTION_SETTINGS& work = request->mSettings;
    hx::ErrorID result;
    for (;;) {
        work.network_settings.verified = false;
        result = detector->Detect_new(&CSM::OnProxyLogonFunc, &request->mLogon, work, request->mPreferences);
        if (result != hx::sl_UnknownNetworkProperties) break;
        // No retry without a callback that asks for one.
        bool flag = false;
        std::string first, second;
        const CSM::ConnectionSettingsCallback& retry = request->mRetry;
        if (!retry.mFunction || !retry.mFunction(flag, first, second, retry.mContext)) break;
    }
    {
        hx::threading::Lock hold(shared.mLock);
        if (result == hx::NoError) {
            work.network_settings.verified = true;
            shared.mSettings.emplace(target, CSM::SettingsPtr(new CONNECTION_SETTINGS(work)));
        }
        std::vector<std::string>& pending = shared.mPendingTargets;
        const auto mine = std::find(pending.begin(), pending.end(), target);
        if (mine != pending.end()) pending.erase(mine);
    }
    shared.mResultSignal(target, result, CSM::SettingsPtr(new CONNECTION_SETTINGS(work)));
    FinishRequestThread(*request);
}

// A state check queued on the pool; the counted state outlives the manager.
void ForcedStateCheck(hx::smart_ptr::Ptr<CSM::Shared> shared) { CSM::CheckInternetState(shared.get(), 0); }

}  // namespace

ConnectionSettingsManager::ConnectionSettingsManager()
    : mShared(new Shared), mStateTimer(hx::LayerTimer::INVALID_HANDLE), mStateInterval(0) {
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    mStateInterval = static_cast<int>(kStateCheckPeriodUs / timer->GetTickQs());
    mStateTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &ConnectionSettingsManager::CheckInternetState,
                                  mShared.get(), mStateInterval, nullptr,
                                  hx::StackTimerName("sl::ConnectionSettingsManager::ConnectionSettingsManager()", 58));
}

ConnectionSettingsManager::~ConnectionSettingsManager() {
    disconnect_all();
    // KillTimer waits for a check under way; afterwards none starts.
    if (mStateTimer != hx::LayerTimer::INVALID_HANDLE) {
        if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) timer->KillTimer(mStateTimer, nullptr);
    }
}

ConnectionSettingsManager::ResultSignal& ConnectionSettingsManager::GetResultSignal() {
    return mShared->mResultSignal;
}

ConnectionSettingsManager::InternetStateSignal& ConnectionSettingsManager::GetInternetStateSignal() {
    return mShared->mInternetStateSignal;
}

std::string ConnectionSettingsManager::buildTargetString(const SettingsPtr& settings) {
    return settings ? buildTargetString(*settings) : std::string("unknown");
}

std::string ConnectionSettingsManager::buildTargetString(const CONNECTION_SETTINGS& settings) {
    const NETWORK_SETTINGS& route = settings.network_settings;
    switch (settings.target_kind) {
    case CONNECTION_SETTINGS::TARGET_SESSION_ID:
        return "sessionid:" + settings.session_id;
    case CONNECTION_SETTINGS::TARGET_NATIVE_SERVER:
        return "native:" + route.target_address + ":" + std::to_string(static_cast<std::int32_t>(route.target_port));
    case CONNECTION_SETTINGS::TARGET_WEB_SERVER:
        return "web:" + route.target_address + ":" + std::to_string(static_cast<std::int32_t>(route.target_port));
    default:
        return "unknown";
    }
}

std::string ConnectionSettingsManager::requestConnectionSettings(const SettingsPtr& settings, bool force) {
    hx::smart_ptr::Ptr<SettingsRequest> request(new SettingsRequest);
    request->mShared = mShared;
    request->mTarget = buildTargetString(settings);
    if (settings) request->mSettings = *settings;
    request->mForce = force;
    request->mLogon = mProxyLogonCallback;
    request->mRetry = mConnectionSettingsCallback;
    request->mPreferences = mRoutingPreferences;
    // Whether a detection of the target runs is settled here, on the
    // caller's thread: a request made while one runs is answered by it,
    // however late the running request's own thread got to enter it. A
    // request that a cached route may answer leaves that to its thread.
    {
        hx::threading::Lock hold(mShared->mLock);
        const auto found = mShared->mSettings.find(request->mTarget);
        const bool cached = !force && found != mShared->mSettings.end() && found->second->network_settings.verified;
        std::vector<std::string>& pending = mShared->mPendingTargets;
        if (!cached) {
            if (std::find(pending.begin(), pending.end(), request->mTarget) != pending.end()) return request->mTarget;
            pending.push_back(request->mTarget);
            request->mPending = true;
        }
    }
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> thread(new hx::threading::ThreadObj);
    request->mThread = thread;
    thread->Start();
    thread->Execute(&RunSettingsRequest, request);
    return request->mTarget;
}

void ConnectionSettingsManager::ThreadFinisher(hx::smart_ptr::Ptr<hx::threading::ThreadObj> thread) {
    if (thread) thread->FinishThread(-1);
}

bool ConnectionSettingsManager::OnProxyLogonFunc(const std::string& proxy, std::string& login,
                                                 std::string& password, std::string& domain, bool needDomain,
                                                 void* context) {
    const ProxyLogonCallback* callback = static_cast<const ProxyLogonCallback*>(context);
    if (!callback || !callback->mFunction) return false;
    return callback->mFunction(proxy, login, password, domain, needDomain, callback->mContext);
}

void ConnectionSettingsManager::setRoutingPreferences(const RoutingPreferences& preferences) {
    if (&preferences == &mRoutingPreferences) return;
    mRoutingPreferences = preferences;
}

void ConnectionSettingsManager::clearSettings() {
    hx::threading::Lock hold(mShared->mLock);
    mShared->mSettings.clear();
}

void ConnectionSettingsManager::CheckInternetState(void* state, const unsigned long long&) {
    Shared& shared = *static_cast<Shared*>(state);
    unsigned long flags = 0;
    const bool connected = OsSpecificDetectInternetSettings::GetInternetConnectionState(flags);
    // The force flag is taken before the report goes out: a forced report
    // asked for while this one is delivered gets a report of its own.
    const bool forced = shared.mForceStateReport.exchange(false);
    if (connected != shared.mInternetState.load() || forced) {
        shared.mInternetState = connected;
        shared.mInternetStateSignal(connected);
    }
}

void ConnectionSettingsManager::requestInternetConnectionState() {
    mShared->mForceStateReport = true;
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&ForcedStateCheck, mShared);
}

hx::smart_ptr::Ptr<XmlMessage> ConnectionSettingsManager::readSettings() {
    hx::smart_ptr::Ptr<XmlMessage> message(new XmlMessage);
    hx::threading::Lock hold(mShared->mLock);
    {
        Message::WriteArray array(*message, kDictionaryType);
        for (const auto& entry : mShared->mSettings) {
            Message::WritePair pair(*message);
            message->WriteString(entry.first);
            Message::WriteComplexType record(*message, "CONNECTION_SETTINGS");
            entry.second->Serialize(*message);
        }
    }
    return message;
}

bool ConnectionSettingsManager::writeSettings(const hx::smart_ptr::Ptr<XmlMessage>& message) {
    if (!message) return false;
    // Everything is read and checked first; only a whole dictionary enters.
    std::vector<std::pair<std::string, SettingsPtr>> loaded;
    {
        if (message->ReadTypeName() != kDictionaryType) return false;
        Message::ReadArray array(*message);
        if (array.mTypeName != kDictionaryType) return false;
        for (std::int32_t i = 0; i < array.mElementCount; ++i) {
            Message::ReadPair pair(*message);
            if (message->ReadTypeName() != "xs:string") return false;
            std::string target;
            message->ReadString(target);
            if (message->ReadTypeName() != "CONNECTION_SETTINGS") return false;
            SettingsPtr settings(new CONNECTION_SETTINGS);
            {
                Message::ReadComplexType record(*message);
                settings->Deserialize(*message);
            }
            if (NeedsProxyPassword(settings->network_settings)) settings->network_settings.verified = false;
            loaded.emplace_back(std::move(target), settings);
        }
    }
    hx::threading::Lock hold(mShared->mLock);
    for (auto& entry : loaded) mShared->mSettings.emplace(std::move(entry.first), entry.second);
    return true;
}

}  // namespace sl
