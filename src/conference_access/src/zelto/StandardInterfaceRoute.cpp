// The facade's route to the session server: the connection settings made
// from the application's route choice and session settings, the route
// detection and its end, and the three values lower layers ask the
// application for while a connection is made (proxy credentials, session
// password, encryption key).

#include <cstdlib>
#include <memory>

#include "layers/AuthenticationFraming.h"
#include "FullLog.h"
#include "GlobalProperties.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

namespace {

namespace GP = al::GlobalProperties;

// Only the first of these reports a finished step. The other three go out from a stack callback
// that then blocks its thread until the application answers, the wait is cancelled or the bound
// from WaitBoundMs runs out.
constexpr EventId kConnectionDetected = 4;
constexpr EventId kProxyLoginRequested = 5;
constexpr EventId kSessionPasswordRequested = 6;
constexpr EventId kEncryptionKeyRequested = 7;

// Where the port the route reaches the server on is published.
const char kConnectionPortOnServer[] = "public:ConnectionPortOnServer";
// Where the session server a route was sought for is published
// ("host:port"), so that a failed connection can name it to the user.
const char kSessionServer[] = "public:SessionServer";

// The port text as a decimal number: leading blanks and a sign allowed,
// reading stops at the first other character, no digits give 0.
std::uint32_t PortOf(const std::string& text) { return static_cast<std::uint32_t>(std::atoi(text.c_str())); }

// The port the access of a route reaches the server on; -1 unknown.
int ServerPortOf(const sl::NETWORK_SETTINGS& route) {
    // Only a direct connection uses the route's own port: with target_port 8443, DIRECT_CONNECTION
    // gives 8443 while PROXY_SSL gives 443. An access still unknown falls to the default.
    switch (route.access) {
        case sl::NETWORK_SETTINGS::DIRECT_CONNECTION: return static_cast<int>(route.target_port);
        case sl::NETWORK_SETTINGS::DIRECT_PORT_443:
        case sl::NETWORK_SETTINGS::PROXY_SSL: return 443;
        case sl::NETWORK_SETTINGS::DIRECT_PORT_80:
        case sl::NETWORK_SETTINGS::PROXY_HTTP_GET:
        case sl::NETWORK_SETTINGS::PROXY_HTTP_POST: return 80;
        default: return -1;
    }
}

}  // namespace

// ---- the connection settings ----

void ZeltoFacade::PrepareRoute(const ConnectionSettings& route, bool creating) {
    // net refers into the object that mConnectionSettings holds on entry. The explicit-route
    // branches below may replace that object, so they go through mConnectionSettings again and
    // must not use net afterwards.
    sl::NETWORK_SETTINGS& net = mConnectionSettings->network_settings;
    // With automatic detection, joining keeps the access of a verified route, while creating a
    // session resets the access even then. The proxy fields and mLastRoute stay untouched here.
    if (route.mAutoDetect) {
        if (creating) {
            if (!net.verified) mConnectionSettings->channel_access_type = sl::CONNECTION_SETTINGS::INTERNET_CONNECTION;
            net.access = sl::NETWORK_SETTINGS::ACCESS_UNKNOWN;
        } else if (!net.verified) {
            net.access = sl::NETWORK_SETTINGS::ACCESS_UNKNOWN;
        }
        return;
    }
    // Two direct routes count as the same whatever proxy text they carry, since a direct route
    // makes no use of it. Without this test, a leftover address in the application's form would
    // throw away a verified route.
    const bool unchanged = mLastRoute.mDirect && route.mDirect;
    if (!unchanged) {
        const bool changed = route.mProxyAddress != mLastRoute.mProxyAddress ||
                             route.mProxyPort != mLastRoute.mProxyPort || route.mDirect != mLastRoute.mDirect;
        if (changed) {
            mConnectionSettings->network_settings.verified = false;
            if (route.mDirect) {
                // Settings that are already direct keep their object and lose only the verified
                // mark. Any other access gets a new object, so that no proxy data of the former
                // route survives in it.
                if (mConnectionSettings->network_settings.access != sl::NETWORK_SETTINGS::DIRECT_CONNECTION) {
                    mConnectionSettings = hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>(new sl::CONNECTION_SETTINGS);
                    mConnectionSettings->network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
                }
            } else {
                mConnectionSettings = hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>(new sl::CONNECTION_SETTINGS);
                sl::NETWORK_SETTINGS& fresh = mConnectionSettings->network_settings;
                fresh.access = sl::NETWORK_SETTINGS::PROXY_HTTP_GET;
                fresh.proxy_addr = route.mProxyAddress;
                fresh.proxy_port = PortOf(route.mProxyPort);
            }
        }
    }
    mLastRoute = route;
}

// Fills in the login fields for one of two roles: joining a session, or creating one. It works on
// the current mConnectionSettings, so it has to run again whenever that pointer is given another
// object, as DetectionFinished does.
void ZeltoFacade::SetLoginData(const SessionSettings& settings, bool creating) {
    sl::CONNECTION_SETTINGS& c = *mConnectionSettings;
    if (!creating) {
        c.session_id = settings.mSessionId;
        c.role = 2;
    } else {
        // The type is settled in steps, and later ones win: 0 without an id, 2 with one, then an
        // explicit 1 or 3 from the application. An id with mSessionIdType 3 ends as 3, but with
        // mSessionIdType 5 it stays 2.
        c.session_id_type = 0;
        if (!settings.mSessionId.empty()) {
            c.session_id = settings.mSessionId;
            c.predef_session_id = settings.mSessionId;
            c.session_id_type = 2;
        }
        c.role = 0;
        if (settings.mSessionIdType == 1 || settings.mSessionIdType == 3) c.session_id_type = settings.mSessionIdType;
        // The application id counts only when its tag field holds the expected value; otherwise
        // the id is 2.
        c.application_id = settings.mApplicationIdTag == SessionSettings::kApplicationIdTag ? settings.mApplicationId : 2;
    }
    // A connection password takes precedence, and the session password is used only when it is
    // empty.
    c.passwd = !settings.mConnectionPassword.empty() ? settings.mConnectionPassword : settings.mSessionPassword;
}

// Completes the settings after PrepareRoute, which may have put in a new object that has neither
// version, login data nor callbacks. The enter and with-id flags are tested first, so they win if
// flags of both kinds are set.
void ZeltoFacade::FinalizeInternalConnectionSettings(const SessionSettings& settings, long flags) {
    sl::CONNECTION_SETTINGS& c = *mConnectionSettings;
    auto part = [this](const std::string& key) {
        std::int32_t value = 0;
        if (!mFacadePropertyStore.GetPropertyAsInt(key, value, true)) value = 0;
        return std::to_string(value);
    };
    c.local_version = part(GP::version_data::CurrentApplicationVersionAaPn) + "." +
                      part(GP::version_data::CurrentApplicationVersionBbPn) + "." +
                      part(GP::version_data::CurrentApplicationVersionCcPn) + "." +
                      part(GP::version_data::CurrentApplicationVersionDdddPn);
    c.system_info = "todo";
    if (flags & (kEnterRequested | kDetectingWithId))
        SetLoginData(settings, false);
    else if (flags & (kCreateRequested | kDetectingWithoutId))
        SetLoginData(settings, true);
    // The callbacks are static functions, so this facade travels along as their context and is
    // cast back in WaitForKey. It must outlive every use the stack makes of these pairs.
    c.session_key_callback = sl::CONNECTION_SETTINGS::KeyCallbackPair(&ZeltoFacade::SessionKeyCallbackFunction, this);
    c.encryption_key_callback =
        sl::CONNECTION_SETTINGS::KeyCallbackPair(&ZeltoFacade::EncryptionKeyCallbackFunction, this);
}

// ---- detection ----

void ZeltoFacade::StartDetection() {
    // A value asked for by an earlier attempt is not wanted any more.
    CancelWaits();
    // The returned target is what DetectionFinished compares a result with.
    // SessionManagement_DetectConnectionSettings calls this under mFacadeLock, so a result
    // arriving on another thread can't be compared before the new target is stored.
    mDetectionTarget = RequestConnectionSettings(mConnectionSettings);
}

// Starts a detection without any wish to enter or create, unless such a request is already
// flagged. Success means only that detection was started; its outcome arrives later as the
// kConnectionDetected event.
int ZeltoFacade::SessionManagement_DetectConnectionSettings(const ConnectionSettings& route,
                                                            const SessionSettings& settings) {
    hx::threading::Lock guard(mFacadeLock);
    if (!settings.mSessionId.empty()) {
        mSessionRequestFlags |= kDetectingWithId;
        mConnectionSettings->target_kind = sl::CONNECTION_SETTINGS::TARGET_SESSION_ID;
    } else {
        mSessionRequestFlags |= kDetectingWithoutId;
        mConnectionSettings->target_kind = sl::CONNECTION_SETTINGS::TARGET_NONE;
    }
    PrepareRoute(route, false);
    FinalizeInternalConnectionSettings(settings, mSessionRequestFlags);
    StartDetection();
    return hx::zelto_Success;
}

// Takes the result in three stages: under the lock it checks the target and turns requested flags
// into running ones, then it starts the stack without the lock, and at last it reports one event
// for detection and start together.
void ZeltoFacade::DetectionFinished(std::string target, hx::ErrorID error,
                                    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings) {
    // The connect or listen starts after the facade lock is released: the
    // stack reports its property strings, which take the facade lock, while
    // holding its own locks.
    std::unique_ptr<sl::CONNECTION_SETTINGS> connectWith, listenWith;
    {
        hx::threading::Lock guard(mFacadeLock);
        // Must come before any state is touched: a late result of a replaced detection would
        // otherwise overwrite the settings and clear the flags of the newer one.
        if (target != mDetectionTarget) {
            HX_LOG(hx::LogInfo) << "route detection for " << target << " ended after a newer one began; dropped"
                                << std::endl;
            return;
        }
        HX_LOG(hx::LogInfo) << "route detection for " << target << " ended: 0x" << std::hex
                            << static_cast<std::uint32_t>(error) << std::dec << std::endl;
        // A failed detection may bring no settings; the ones it was started from then supply the
        // server's name.
        const sl::NETWORK_SETTINGS& tried = settings ? settings->network_settings : mConnectionSettings->network_settings;
        if (!tried.target_address.empty())
            mFacadePropertyStore.SetPropertyAsString(
                kSessionServer, tried.target_address + ":" + std::to_string(tried.target_port), true);
        if (error == hx::NoError && settings) {
            mFacadePropertyStore.SetPropertyAsInt(kConnectionPortOnServer,
                                                  ServerPortOf(mConnectionSettings->network_settings), true);
            mConnectionSettings = settings;
            // The request flag gives way to the running flag in one step under the lock. If
            // neither an enter nor a create request is set, the result is only stored and the
            // detecting flags are cleared.
            if (mSessionRequestFlags & kEnterRequested) {
                SetLoginData(mLoginSessionSettings, false);
                mSessionRequestFlags = (mSessionRequestFlags & ~kEnterRequested) | kConnectingToEnter;
                // A private copy lets Connect run without the lock while other threads may change
                // or replace mConnectionSettings.
                connectWith.reset(new sl::CONNECTION_SETTINGS(*mConnectionSettings));
            }
            if (mSessionRequestFlags & kCreateRequested) {
                SetLoginData(mLoginSessionSettings, true);
                mSessionRequestFlags = (mSessionRequestFlags & ~kCreateRequested) | kListeningToCreate;
                listenWith.reset(new sl::CONNECTION_SETTINGS(*mConnectionSettings));
            }
            mSessionRequestFlags &= ~(kDetectingWithoutId | kDetectingWithId);
        } else {
            // Success without settings leaves nothing to connect with, so it is turned into an
            // error and reported as a failure.
            if (error == hx::NoError) error = hx::sl_GeneralException;
            mSessionRequestFlags = 0;
        }
    }
    hx::ErrorID started = hx::NoError;
    if (connectWith) started = mStack->Connect(*connectWith);
    // Listening is not tried once a connect has failed. With neither copy made, started stays
    // NoError.
    if (started == hx::NoError && listenWith) started = mStack->Listen(*listenWith, 1);
    if (started != hx::NoError) {
        // The lock was released for the stack calls, so it is taken again to clear the flags.
        // Without this the facade would still appear to be connecting or listening.
        hx::threading::Lock guard(mFacadeLock);
        mSessionRequestFlags = 0;
    }
    // A detection error goes first; it also means that nothing was started.
    const hx::ErrorID reported = error != hx::NoError ? error : started;
    EmitState(Handle(), kConnectionDetected, MapTransportError(reported, false));
}

int ZeltoFacade::SessionManagement_GetLastConnectionSettings(ConnectionSettings& route) {
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings;
    {
        // The counted pointer is copied under the lock and keeps the object alive for the reads
        // below, even if a new route replaces it meanwhile.
        hx::threading::Lock guard(mFacadeLock);
        settings = mConnectionSettings;
    }
    const sl::NETWORK_SETTINGS& net = settings->network_settings;
    route.mDirect = net.access == sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
    route.mProxyAddress = net.proxy_addr;
    route.mProxyPort = std::to_string(net.proxy_port);
    return hx::zelto_Success;
}

// ---- the three waits ----

// Called on the stack's threads (its key and login callbacks), which may
// still run while the facade's end releases the stack: the pointer is
// copied under the facade lock, which that release takes as well.
long ZeltoFacade::WaitBoundMs() const {
    hx::smart_ptr::Ptr<sl::ControlConnector> stack;
    {
        hx::threading::Lock guard(mFacadeLock);
        stack = mStack;
    }
    // Without a stack, or with a limit of 0 or less, the wait is 30000 ms, so a callback never
    // gets a zero or negative bound.
    const long bound = stack ? stack->GetMaxTimeOut() : 0;
    return bound > 0 ? bound : 30000;
}

void ZeltoFacade::CancelWaits() {
    mProxyLoginWait.Cancel();
    mSessionPasswordWait.Cancel();
    mEncryptionKeyWait.Cancel();
}

int ZeltoFacade::SessionManagement_RegisterProxyLoginRequestEventHandler(ProxyLoginRequestEventHandler handler,
                                                                         void* context) {
    return Registry().SetProxyLoginRequestHandler(handler, context);
}

bool ZeltoFacade::ProxyLogonCallbackFunction(const std::string& name, std::string& login, std::string& password,
                                             std::string& domain, bool needDomain, void* context) {
    ZeltoFacade* facade = static_cast<ZeltoFacade*>(context);
    // The request is opened before the application hears of it, so that an answer given from
    // inside the handler finds it already begun.
    const std::uint64_t request = facade->mProxyLoginWait.Begin();
    ProxyLoginSettings copy;
    {
        // Held only while the record is filled and copied. The handler runs after its release and
        // may call SessionManagement_SetProxyLoginData directly, which takes the same lock.
        hx::threading::Lock guard(facade->mProxyLoginLock);
        facade->mProxyLoginSettings.SetProxyName(name);
        facade->mProxyLoginSettings.SetProxyLogin(login);
        facade->mProxyLoginSettings.SetProxyPassword(password);
        facade->mProxyLoginSettings.SetProxyDomain(domain);
        facade->mProxyLoginSettings.SetNeedDomain(needDomain);
        copy = facade->mProxyLoginSettings;
        // The record keeps no password once it is handed on.
        facade->mProxyLoginSettings.SetProxyPassword(std::string());
    }
    facade->Registry().DeliverProxyLoginRequest(copy);
    sl::auth::Wipe(copy.mProxyPassword);
    facade->EmitState(Handle(), kProxyLoginRequested, hx::zelto_Success);
    std::vector<std::string> answer;
    const bool accepted = facade->mProxyLoginWait.Wait(request, answer, facade->WaitBoundMs());
    // SetProxyLoginData answers with exactly login, password and domain, in this order. Without an
    // answer the caller's three strings keep their values. The swaps leave the old values in
    // answer, where the loop below wipes them.
    if (answer.size() == 3) {
        login.swap(answer[0]);
        password.swap(answer[1]);
        domain.swap(answer[2]);
    }
    for (std::string& value : answer) sl::auth::Wipe(value);
    return accepted;
}

int ZeltoFacade::SessionManagement_SetProxyLoginData(const ProxyLoginSettings& settings, bool accept) {
    {
        // The record takes over everything except the password, which goes only into the answer
        // for the waiting callback.
        hx::threading::Lock guard(mProxyLoginLock);
        mProxyLoginSettings.SetProxyName(settings.mProxyName);
        mProxyLoginSettings.SetProxyLogin(settings.mProxyLogin);
        mProxyLoginSettings.SetProxyDomain(settings.mProxyDomain);
        mProxyLoginSettings.SetNeedDomain(settings.mNeedDomain);
    }
    mProxyLoginWait.Answer({settings.mProxyLogin, settings.mProxyPassword, settings.mProxyDomain}, accept);
    return hx::zelto_Success;
}

// Shared by the session password and the encryption key; the member pointer selects which wait is
// used, so a request for one can't take the other's answer.
bool ZeltoFacade::WaitForKey(void* context, AnswerWait ZeltoFacade::*wait, EventId event, hx::ErrorID error,
                             std::string& out) {
    ZeltoFacade* facade = static_cast<ZeltoFacade*>(context);
    AnswerWait& w = facade->*wait;
    const std::uint64_t request = w.Begin();
    facade->EmitState(Handle(), event, error);
    std::vector<std::string> answer;
    const bool accepted = w.Wait(request, answer, facade->WaitBoundMs());
    // Wiped before the swap, so the old value is gone even when no answer comes. The proxy
    // callback differs here: it leaves its strings alone in that case.
    sl::auth::Wipe(out);
    if (!answer.empty()) out.swap(answer[0]);
    for (std::string& value : answer) sl::auth::Wipe(value);
    return accepted;
}

// The event carries zelto_WrongSessionPassword at each request, the first one included, so the
// application can't tell from it whether a password was tried before.
bool ZeltoFacade::SessionKeyCallbackFunction(const std::string&, std::string& password, void* context) {
    return WaitForKey(context, &ZeltoFacade::mSessionPasswordWait, kSessionPasswordRequested,
                      hx::zelto_WrongSessionPassword, password);
}

bool ZeltoFacade::EncryptionKeyCallbackFunction(const std::string&, std::string& key, void* context) {
    return WaitForKey(context, &ZeltoFacade::mEncryptionKeyWait, kEncryptionKeyRequested,
                      hx::zelto_WrongEncryptionKey, key);
}

int ZeltoFacade::SessionManagement_SetSessionPassword(const std::string& password, bool accept) {
    mSessionPasswordWait.Answer({password}, accept);
    return hx::zelto_Success;
}

int ZeltoFacade::SessionManagement_SetEncryptionKey(const std::string& key, bool accept) {
    mEncryptionKeyWait.Answer({key}, accept);
    return hx::zelto_Success;
}

// ---- state ----

sl::CONNECTION_SETTINGS ZeltoFacade::GetConnectionSettingsCopy() const {
    // Returned by value, so the caller's copy stays unaffected by later route changes and needs no
    // lock.
    hx::threading::Lock guard(mFacadeLock);
    return *mConnectionSettings;
}

unsigned ZeltoFacade::GetSessionRequestFlags() const {
    hx::threading::Lock guard(mFacadeLock);
    return mSessionRequestFlags;
}

bool ZeltoFacade::IsInSession() const { return mInSession; }

std::string ZeltoFacade::GetDetectionTarget() const {
    hx::threading::Lock guard(mFacadeLock);
    return mDetectionTarget;
}

}  // namespace zelto
