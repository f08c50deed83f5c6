// The facade's route and login data, its detection results, the error map,
// the three waits for the application's answers and the close's clean-up,
// in one process with a held route detection (the test hands the result).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../serialization/stack/StackFixtures.h"
#include "FixedRouteFacade.h"
#include "GlobalProperties.h"

namespace {

using conference_test::FixedRouteFacade;
typedef FixedRouteFacade::Base RouteFacadeBase;
typedef hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> RouteSettingsPtr;

// The connection-state events a facade delivered, in order. Made before
// the facade, so that it outlives every delivery.
class RouteEvents {
public:
    // Only the ids listed here are recorded, so the numbers passed to WaitFor count these events
    // and no others.
    void Attach(zelto::FlatInterfaceFacade& facade) {
        for (zelto::EventId id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 89u})
            facade.RegisterEventHandler(id, &RouteEvents::Handler, this, false);
    }
    // Runs on whichever thread delivers the event, hence the lock. The object comes back through
    // the context, and each event is kept as id and error: event 4 with error 47 becomes 4:47.
    static void Handler(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::EventId id, hx::ErrorID error, void* c) {
        RouteEvents* self = static_cast<RouteEvents*>(c);
        std::lock_guard<std::mutex> guard(self->mMutex);
        self->mSeen.push_back(std::to_string(id) + ":" + std::to_string(static_cast<int>(error)));
        self->mChanged.notify_all();
    }
    // Waits until n events arrived; all of them.
    std::vector<std::string> WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> guard(mMutex);
        // The list grows over the whole test, so n is a total and not a number of new events.
        // After 20 seconds the wait gives up and returns what is there, so a missing event fails a
        // comparison and does not hang the test.
        mChanged.wait_for(guard, std::chrono::seconds(20), [&] { return mSeen.size() >= n; });
        return mSeen;
    }
    std::vector<std::string> Now() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSeen;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mSeen;
};

zelto::ConnectionSettings RouteOf(bool autoDetect, const std::string& address, const std::string& port, bool direct) {
    zelto::ConnectionSettings route;
    route.mAutoDetect = autoDetect;
    route.mProxyAddress = address;
    route.mProxyPort = port;
    route.mDirect = direct;
    return route;
}

// Settings as a finished detection hands them over.
RouteSettingsPtr DetectedRoute(std::int32_t access, std::uint32_t port) {
    RouteSettingsPtr s(new sl::CONNECTION_SETTINGS);
    s->network_settings.access = access;
    s->network_settings.target_port = port;
    // Marks the route as tried: a later auto-detection keeps such a record, while a changed route
    // clears the mark.
    s->network_settings.verified = true;
    return s;
}

TEST(SessionRouteTest, TransportErrorsMapToConferenceCodes) {
    const struct {
        hx::ErrorID transport;
        int code;
        // The code when the error ends a connection. It differs from the plain code in one row: a
        // cancel by the user is 0 on close and keeps its own number elsewhere. sl_WrongID has no
        // mapping and passes through both ways, and two different causes share 47.
        int onClose;
    } table[] = {
        {hx::NoError, 0, 0},
        {hx::sl_ConnectionClosed, 21, 21},
        {hx::sl_WrongPassword, 45, 45},
        {hx::sl_NoServerPubKey, 47, 47},
        {hx::sl_ServerNotFound, 47, 47},
        {hx::sl_FixedSessionIdAlreadyInUse, 50, 50},
        {hx::sl_DisconnectByOtherUsersRequest, 57, 57},
        {hx::sl_UserCancelsConnection, static_cast<int>(hx::sl_UserCancelsConnection), 0},
        {hx::sl_WrongID, static_cast<int>(hx::sl_WrongID), static_cast<int>(hx::sl_WrongID)},
    };
    for (const auto& row : table) {
        EXPECT_EQ(static_cast<int>(RouteFacadeBase::MapTransportError(row.transport, false)), row.code) << row.transport;
        EXPECT_EQ(static_cast<int>(RouteFacadeBase::MapTransportError(row.transport, true)), row.onClose) << row.transport;
    }
}

TEST(SessionRouteTest, RoutePreparationAndLastConnectionSettings) {
    FixedRouteFacade facade;
    // Holds the detection, so that LastRequest shows what was asked for and the test decides with
    // DetectionFinished when and how it ends.
    facade.mHold = true;
    zelto::FlatInterfaceFacade& f = facade;
    zelto::SessionSettings settings;
    settings.mSessionId = "02551478";

    // Auto-detection of an unknown route: access unknown, for a create also
    // the internet channel.
    EXPECT_EQ(f.SessionManagement_DetectConnectionSettings(RouteOf(true, "", "", false), settings), 0);
    EXPECT_EQ(facade.LastRequest().network_settings.access, sl::NETWORK_SETTINGS::ACCESS_UNKNOWN);
    EXPECT_EQ(facade.LastRequest().target_kind, sl::CONNECTION_SETTINGS::TARGET_SESSION_ID);
    EXPECT_EQ(f.SessionManagement_CreateSession(zelto::SessionSettings(), zelto::UserInformation(),
                                                RouteOf(true, "", "", false)),
              0);
    EXPECT_EQ(facade.LastRequest().network_settings.access, sl::NETWORK_SETTINGS::ACCESS_UNKNOWN);
    EXPECT_EQ(facade.LastRequest().channel_access_type, sl::CONNECTION_SETTINGS::INTERNET_CONNECTION);
    EXPECT_EQ(facade.LastRequest().target_kind, sl::CONNECTION_SETTINGS::TARGET_NONE);
    EXPECT_EQ(f.SessionManagement_ExitSession(), 0);

    // Verified settings stay as they are under auto-detection.
    facade.DetectionFinished(facade.GetDetectionTarget(), hx::NoError,
                             DetectedRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_80, 5000));
    EXPECT_EQ(f.SessionManagement_DetectConnectionSettings(RouteOf(true, "", "", false), settings), 0);
    EXPECT_EQ(facade.LastRequest().network_settings.access, sl::NETWORK_SETTINGS::DIRECT_PORT_80);
    EXPECT_TRUE(facade.LastRequest().network_settings.verified);

    // A direct route: the first one is a change, the same one again leaves
    // the (verified) record alone.
    EXPECT_EQ(f.SessionManagement_DetectConnectionSettings(RouteOf(false, "", "", true), settings), 0);
    EXPECT_EQ(facade.LastRequest().network_settings.access, sl::NETWORK_SETTINGS::DIRECT_CONNECTION);
    EXPECT_FALSE(facade.LastRequest().network_settings.verified);
    facade.DetectionFinished(facade.GetDetectionTarget(), hx::NoError,
                             DetectedRoute(sl::NETWORK_SETTINGS::DIRECT_CONNECTION, 5000));
    // The detection just finished had set verified. Without it the flag would be false in either
    // case, and a record that was kept could not be told from one built anew.
    EXPECT_EQ(f.SessionManagement_DetectConnectionSettings(RouteOf(false, "", "", true), settings), 0);
    EXPECT_TRUE(facade.LastRequest().network_settings.verified);
    zelto::ConnectionSettings last;
    // Set against the last route, which was passed with mAutoDetect false, so that a write by the
    // call would show.
    last.mAutoDetect = true;
    EXPECT_EQ(f.SessionManagement_GetLastConnectionSettings(last), 0);
    EXPECT_TRUE(last.mDirect);
    EXPECT_TRUE(last.mAutoDetect) << "left as it was";

    // Proxy routes: a new record each time the inputs change; the port text
    // is read as a decimal number.
    const struct {
        // Reading skips a leading blank, a plus sign and zeros and stops at the first character
        // that is no digit: a blank and 080 give 80, +8080x gives 8080, and abc gives 0 without
        // the call failing.
        const char* port;
        std::uint32_t number;
        bool verifiedBefore;
    } proxies[] = {{"80", 80, true}, {" 080", 80, true}, {"abc", 0, true}, {"+8080x", 8080, true}};
    for (const auto& p : proxies) {
        SCOPED_TRACE(p.port);
        // Each row starts from a verified record, so that verified being false afterwards shows
        // that the proxy route replaced it.
        facade.DetectionFinished(facade.GetDetectionTarget(), hx::NoError,
                                 DetectedRoute(sl::NETWORK_SETTINGS::PROXY_HTTP_GET, 1));
        EXPECT_EQ(f.SessionManagement_DetectConnectionSettings(RouteOf(false, "proxy.test", p.port, false), settings),
                  0);
        const sl::CONNECTION_SETTINGS s = facade.LastRequest();
        EXPECT_EQ(s.network_settings.access, sl::NETWORK_SETTINGS::PROXY_HTTP_GET);
        EXPECT_EQ(s.network_settings.proxy_addr, "proxy.test");
        EXPECT_EQ(s.network_settings.proxy_port, p.number);
        EXPECT_FALSE(s.network_settings.verified) << "a changed route is detected again";
    }
    EXPECT_EQ(f.SessionManagement_GetLastConnectionSettings(last), 0);
    EXPECT_FALSE(last.mDirect);
    EXPECT_EQ(last.mProxyAddress, "proxy.test");
    // The text comes back from the number that was read, so +8080x of the last row returns as
    // 8080.
    EXPECT_EQ(last.mProxyPort, "8080");
}

TEST(SessionRouteTest, LoginDataOfEnteringAndCreating) {
    FixedRouteFacade facade;
    facade.mHold = true;
    zelto::FlatInterfaceFacade& f = facade;
    namespace GP = al::GlobalProperties;
    hx::configuration::PropertyStoreInterface* store = f.GetPropertyStore();
    store->SetPropertyAsInt(GP::version_data::CurrentApplicationVersionAaPn, 1, true);
    store->SetPropertyAsInt(GP::version_data::CurrentApplicationVersionBbPn, 2, true);
    store->SetPropertyAsInt(GP::version_data::CurrentApplicationVersionDdddPn, 4, true);
    const zelto::ConnectionSettings route = RouteOf(true, "", "", false);

    zelto::SessionSettings enter;
    enter.mSessionId = "02551478";
    enter.mSessionPassword = "session";
    ASSERT_EQ(f.SessionManagement_EnterSession(enter, zelto::UserInformation(), route), 0);
    sl::CONNECTION_SETTINGS s = facade.LastRequest();
    EXPECT_EQ(s.local_version, "1.2.0.4");
    EXPECT_EQ(s.system_info, "todo");
    EXPECT_EQ(s.role, 2u);
    EXPECT_EQ(s.session_id, "02551478");
    EXPECT_EQ(s.passwd, "session");
    EXPECT_TRUE(s.session_key_callback && s.encryption_key_callback);
    EXPECT_EQ(f.SessionManagement_ExitSession(), 0);

    const struct {
        std::string id;
        // Some types are replaced: with an id given, 0 becomes 2, and without an id 7 falls back
        // to 0. Type 1 without an id and type 3 with one stay as they are.
        std::uint32_t idType;
        // Decides whether the application id counts. Every row sets mApplicationId to 17, but the
        // request carries it only with kApplicationIdTag; with 0 or 5 it carries 2.
        std::uint32_t tag;
        // When not empty it takes the place of the session password, so the second row sends
        // connect and the others send session.
        std::string connectionPassword;
        std::uint32_t wantType;
        std::uint32_t wantApplication;
        std::string wantPassword;
    } creates[] = {
        {"", 0, 0, "", 0, 2, "session"},
        {"12345678", 0, zelto::SessionSettings::kApplicationIdTag, "connect", 2, 17, "connect"},
        {"", 1, 5, "", 1, 2, "session"},
        {"12345678", 3, 0, "", 3, 2, "session"},
        {"", 7, 0, "", 0, 2, "session"},
    };
    for (const auto& c : creates) {
        SCOPED_TRACE(c.id + " type " + std::to_string(c.idType));
        zelto::SessionSettings create;
        create.mSessionId = c.id;
        create.mSessionIdType = c.idType;
        create.mApplicationIdTag = c.tag;
        create.mApplicationId = 17;
        create.mSessionPassword = "session";
        create.mConnectionPassword = c.connectionPassword;
        ASSERT_EQ(f.SessionManagement_CreateSession(create, zelto::UserInformation(), route), 0);
        s = facade.LastRequest();
        EXPECT_EQ(s.role, 0u);
        EXPECT_EQ(s.session_id_type, c.wantType);
        EXPECT_EQ(s.predef_session_id, c.id.empty() ? s.predef_session_id : c.id);
        EXPECT_EQ(s.application_id, c.wantApplication);
        EXPECT_EQ(s.passwd, c.wantPassword);
        EXPECT_EQ(f.SessionManagement_ExitSession(), 0);
    }
}

TEST(SessionRouteTest, DetectionResultsRequestsAndThePublishedPort) {
    RouteEvents events;
    FixedRouteFacade facade;
    facade.mHold = true;
    zelto::FlatInterfaceFacade& f = facade;
    events.Attach(f);
    const zelto::ConnectionSettings route = RouteOf(true, "", "", false);
    zelto::SessionSettings settings;
    settings.mSessionId = "02551478";

    // A second enter while one is requested: 68; a create is accepted.
    ASSERT_EQ(f.SessionManagement_EnterSession(settings, zelto::UserInformation(), route), 0);
    // Kept for later: the create below starts a detection of its own, which makes this target
    // stale.
    const std::string first = facade.GetDetectionTarget();
    EXPECT_EQ(f.SessionManagement_EnterSession(settings, zelto::UserInformation(), route),
              hx::zelto_OperationAlreadyRunning);
    EXPECT_EQ(f.SessionManagement_CreateSession(settings, zelto::UserInformation(), route), 0);
    EXPECT_EQ(facade.GetSessionRequestFlags(), RouteFacadeBase::kEnterRequested | RouteFacadeBase::kCreateRequested);

    // A stale result changes nothing.
    facade.DetectionFinished(first, hx::NoError, DetectedRoute(sl::NETWORK_SETTINGS::DIRECT_CONNECTION, 1));
    EXPECT_EQ(facade.GetSessionRequestFlags(), RouteFacadeBase::kEnterRequested | RouteFacadeBase::kCreateRequested);
    // A failed detection ends both requests with its mapped error.
    facade.DetectionFinished(facade.GetDetectionTarget(), hx::sl_ServerNotFound, RouteSettingsPtr());
    // Two requests were pending and one event ends both. sl_ServerNotFound is mapped to 47, and
    // the empty settings pointer goes with the failure.
    EXPECT_EQ(events.WaitFor(1), std::vector<std::string>{"4:47"});
    EXPECT_EQ(facade.GetSessionRequestFlags(), 0u);

    // n detections, n results; each publishes the port of the route held
    // before it (the first one's was unknown).
    const struct {
        std::int32_t access;
        // Row one finds no known route and gives -1. Row two sees the direct connection of row one
        // and takes its target port 5000, row three gets 443 from DIRECT_PORT_443, and row four
        // gets 80 from PROXY_HTTP_POST. The access of a row shows in the row after it.
        int published;
    } routes[] = {{sl::NETWORK_SETTINGS::DIRECT_CONNECTION, -1},
                  {sl::NETWORK_SETTINGS::DIRECT_PORT_443, 5000},
                  {sl::NETWORK_SETTINGS::PROXY_HTTP_POST, 443},
                  {sl::NETWORK_SETTINGS::ACCESS_UNKNOWN, 80}};
    // Starts at 1 for the 4:47 above, as the recorded events are not cleared; each pass waits for
    // one more.
    std::size_t seen = 1;
    for (const auto& r : routes) {
        ASSERT_EQ(f.SessionManagement_DetectConnectionSettings(route, settings), 0);
        facade.DetectionFinished(facade.GetDetectionTarget(), hx::NoError, DetectedRoute(r.access, 5000));
        EXPECT_EQ(events.WaitFor(++seen).back(), "4:0");
        // A value that no row expects, so a property that was not read would show. It is read
        // after the event, when the detection has been dealt with.
        int published = 0;
        EXPECT_EQ(f.GetPropertyAsInt("public:ConnectionPortOnServer", published), 0);
        EXPECT_EQ(published, r.published) << r.access;
    }
    EXPECT_EQ(events.Now().size(), seen) << "one ConnectionDetected per detection";
    EXPECT_EQ(facade.GetSessionRequestFlags(), 0u);
}

TEST(SessionRouteTest, KeyWaitsAnswerRefuseAndEnd) {
    RouteEvents events;
    FixedRouteFacade facade;
    zelto::FlatInterfaceFacade& f = facade;
    events.Attach(f);

    // As the authentication layer calls it, on a thread of its own.
    auto ask = [&](bool key) {
        // The callback blocks until the application answers, so it needs a thread other than the
        // one that gives the answer. launch::async is needed for this: a deferred task would start
        // only in get(), and wait_for would not report a timeout.
        return std::async(std::launch::async, [&facade, key] {
            std::string value = "stale";
            const bool accepted = key ? RouteFacadeBase::EncryptionKeyCallbackFunction("", value, &facade)
                                      : RouteFacadeBase::SessionKeyCallbackFunction("", value, &facade);
            return std::make_pair(accepted, value);
        });
    };

    // An answer given before the request is discarded.
    EXPECT_EQ(f.SessionManagement_SetEncryptionKey("early", true), 0);
    auto keyAnswer = ask(true);
    EXPECT_EQ(events.WaitFor(1), std::vector<std::string>{"7:46"});
    EXPECT_EQ(keyAnswer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(f.SessionManagement_SetEncryptionKey("k3y", true), 0);
    EXPECT_EQ(keyAnswer.get(), std::make_pair(true, std::string("k3y")));

    // A refusal.
    auto passwordAnswer = ask(false);
    EXPECT_EQ(events.WaitFor(2).back(), "6:45");
    EXPECT_EQ(f.SessionManagement_SetSessionPassword("pw", false), 0);
    // A refusal hands over its text as well, so the bool decides and not whether the value is
    // empty.
    EXPECT_EQ(passwordAnswer.get(), std::make_pair(false, std::string("pw")));

    // Leaving ends a waiting request refused and empty.
    passwordAnswer = ask(false);
    // Waiting for the event makes sure that the request is under way before the session is left;
    // otherwise there might be no wait to end.
    EXPECT_EQ(events.WaitFor(3).back(), "6:45");
    EXPECT_EQ(f.SessionManagement_ExitSession(), 0);
    EXPECT_EQ(passwordAnswer.get(), std::make_pair(false, std::string()));
}

TEST(SessionRouteTest, AFacadeGoingWhileALowerLayerWaitsRefusesTheWait) {
    std::unique_ptr<RouteEvents> events(new RouteEvents);
    std::unique_ptr<FixedRouteFacade> facade(new FixedRouteFacade);
    events->Attach(*facade);
    FixedRouteFacade* raw = facade.get();
    auto answer = std::async(std::launch::async, [raw] {
        std::string key = "stale";
        const bool accepted = RouteFacadeBase::EncryptionKeyCallbackFunction("", key, raw);
        return std::make_pair(accepted, key);
    });
    // The event shows that the request has begun. Destroying the facade earlier could let the
    // callback start on an object already gone.
    EXPECT_EQ(events->WaitFor(1), std::vector<std::string>{"7:46"});
    // Going away has to refuse the wait and let the callback out before the members it uses are
    // gone. The answer is then false with an empty key, not the stale one.
    facade.reset();
    EXPECT_EQ(answer.get(), std::make_pair(false, std::string()));
}

TEST(SessionRouteTest, AnAnswersValuesAreHandedOverOnceAndWiped) {
    zelto::AnswerWait wait;
    wait.Answer({"early"}, true);
    EXPECT_TRUE(wait.Holding());
    const std::uint64_t request = wait.Begin();
    EXPECT_FALSE(wait.Holding()) << "an answer before the request is discarded";
    std::vector<std::string> out{"stale"};
    EXPECT_FALSE(wait.Wait(request, out, 10)) << "no answer within the bound";
    // A wait that fails empties the caller's list, so no old value can pass for an answer.
    EXPECT_TRUE(out.empty());
    wait.Answer({"key"}, true);
    // The bound that ran out above did not end the request: the same number still receives an
    // answer given later.
    EXPECT_TRUE(wait.Wait(request, out, 10000));
    EXPECT_EQ(out, std::vector<std::string>{"key"});
    EXPECT_FALSE(wait.Holding()) << "nothing stays behind once handed over";
    // A newer request ends the older one.
    const std::uint64_t older = wait.Begin();
    // Beginning again is enough to end the older request; no answer is needed, and its wait
    // returns false.
    wait.Begin();
    EXPECT_FALSE(wait.Wait(older, out, 10000));
}

TEST(SessionRouteTest, LeavingWhileTheConnectionIsMadeReportsTheEnd) {
    RouteEvents events;
    FixedRouteFacade facade;
    facade.mHold = true;
    zelto::FlatInterfaceFacade& f = facade;
    events.Attach(f);
    // A server that takes the connection and never answers the hello.
    stack_test::LoopbackPeer silent;
    zelto::SessionSettings settings;
    settings.mSessionId = "02551478";
    ASSERT_EQ(f.SessionManagement_EnterSession(settings, zelto::UserInformation(), RouteOf(true, "", "", false)), 0);
    // The route points at the silent peer. It is marked as verified, like the other results handed
    // over here, and the finished detection makes the facade go on to connect.
    RouteSettingsPtr route(new sl::CONNECTION_SETTINGS(silent.Settings()));
    route->network_settings.verified = true;
    facade.DetectionFinished(facade.GetDetectionTarget(), hx::NoError, route);
    EXPECT_EQ(events.WaitFor(1), std::vector<std::string>{"4:0"});
    // The peer has taken the connection, so leaving now falls into the attempt and not before it.
    ASSERT_TRUE(silent.Accept());

    EXPECT_EQ(f.SessionManagement_ExitSession(), 0);
    EXPECT_EQ(events.WaitFor(2).back(), "3:0") << "the end of the attempt is reported";
}

struct ProxySeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> requests;
};

// Joins the fields into one text for comparison, with mNeedDomain as 1 or 0 at the end. The lock
// is there because the request can arrive on another thread than the test's.
void ProxyHandlerOne(zelto::FlatInterfaceFacade*, const zelto::ProxyLoginSettings& s, void* context) {
    ProxySeen* seen = static_cast<ProxySeen*>(context);
    std::lock_guard<std::mutex> guard(seen->mutex);
    seen->requests.push_back(s.mProxyName + "|" + s.mProxyLogin + "|" + s.mProxyPassword + "|" + s.mProxyDomain + "|" +
                             (s.mNeedDomain ? "1" : "0"));
    seen->changed.notify_all();
}

// Does the same as the first handler but has an address of its own, which is what makes the facade
// refuse it as a second handler.
void ProxyHandlerTwo(zelto::FlatInterfaceFacade* f, const zelto::ProxyLoginSettings& s, void* context) {
    ProxyHandlerOne(f, s, context);
}

TEST(SessionRouteTest, ProxyLoginRequestsReachTheHandlerAndWaitForTheAnswer) {
    RouteEvents events;
    // Two contexts for one handler: other is registered first and then replaced, so it has to stay
    // empty while seen gets the request.
    ProxySeen seen, other;
    FixedRouteFacade facade;
    zelto::FlatInterfaceFacade& f = facade;
    events.Attach(f);
    EXPECT_EQ(f.SessionManagement_RegisterProxyLoginRequestEventHandler(&ProxyHandlerOne, &other), 0);
    EXPECT_EQ(f.SessionManagement_RegisterProxyLoginRequestEventHandler(&ProxyHandlerOne, &seen), 0)
        << "the same handler again replaces its context";
    EXPECT_EQ(f.SessionManagement_RegisterProxyLoginRequestEventHandler(&ProxyHandlerTwo, &seen),
              hx::zelto_EventHandlerCannotBeSetTwice);

    auto answer = std::async(std::launch::async, [&facade] {
        // The three strings go in as what is known so far, reach the handler, and come back
        // holding the reply.
        std::string login = "given", password = "pass", domain = "dom";
        const bool accepted =
            RouteFacadeBase::ProxyLogonCallbackFunction("proxy.test", login, password, domain, true, &facade);
        return std::vector<std::string>{accepted ? "accepted" : "refused", login, password, domain};
    });
    EXPECT_EQ(events.WaitFor(1), std::vector<std::string>{"5:0"});
    {
        std::unique_lock<std::mutex> guard(seen.mutex);
        // The handler and event 5 are separate deliveries, so having seen one does not mean that
        // the other has run.
        seen.changed.wait_for(guard, std::chrono::seconds(20), [&] { return !seen.requests.empty(); });
        EXPECT_EQ(seen.requests, std::vector<std::string>{"proxy.test|given|pass|dom|1"});
    }
    EXPECT_TRUE(other.requests.empty());
    // The domain is not set in the reply, so dom comes back empty: the answer replaces all three
    // values, not just those filled in.
    zelto::ProxyLoginSettings reply;
    reply.mProxyLogin = "u";
    reply.mProxyPassword = "p";
    EXPECT_EQ(f.SessionManagement_SetProxyLoginData(reply, true), 0);
    EXPECT_EQ(answer.get(), (std::vector<std::string>{"accepted", "u", "p", ""}));
}

// This handler and the next are empty and differ in address, so that the facade sees two handlers
// competing for one place.
void RouteRoomHandler(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::Handle, zelto::EventId, hx::ErrorID, void*) {}
void RouteOtherRoomHandler(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::Handle, zelto::EventId, hx::ErrorID,
                           void*) {}

TEST(SessionRouteTest, AClosedConnectionReportsTheCloseEventAndDropsPerHandleHandlers) {
    RouteEvents events;
    FixedRouteFacade facade;
    zelto::FlatInterfaceFacade& f = facade;
    events.Attach(f);
    const zelto::Handle room(0x03000001, 5);
    EXPECT_EQ(f.RoomManagement_RegisterRoomEventHandler(room, 12, &RouteRoomHandler, nullptr), 0);
    // Shows that the place for this room and event is taken; the same call succeeds after the
    // close.
    EXPECT_EQ(f.RoomManagement_RegisterRoomEventHandler(room, 12, &RouteOtherRoomHandler, nullptr),
              hx::zelto_EventHandlerCannotBeSetTwice);

    // A transfer a peer asked for is in the table until the close.
    zelto::Handle none, point(0x04000002, 0x01000001), transfer(0x05000002, 7);
    zelto::EventId requested = 20;
    hx::ErrorID ok = hx::NoError;
    facade.OnDoubleHandleEvent(none, point, transfer, requested, ok);
    zelto::TransferConnectionDescriptor record;
    // Without this the check after the close would also pass for a table that was never filled.
    EXPECT_TRUE(facade.FindTransfer(transfer, record));

    // Called directly, as no connection is made in this test. The mapped error of
    // sl_ConnectionClosed is 21, which gives 3:21.
    facade.OnClose(hx::sl_ConnectionClosed, nullptr);
    EXPECT_FALSE(facade.FindTransfer(transfer, record)) << "the transfer table is empty";
    EXPECT_EQ(events.WaitFor(1), std::vector<std::string>{"3:21"});
    EXPECT_FALSE(facade.IsInSession());
    EXPECT_EQ(f.RoomManagement_RegisterRoomEventHandler(room, 12, &RouteOtherRoomHandler, nullptr), 0)
        << "the room's handler went with the connection";

    // Leaving before any connection: the stack refuses to close and the
    // facade reports the end itself.
    EXPECT_EQ(f.SessionManagement_ExitSession(), 0);
    EXPECT_EQ(events.WaitFor(2).back(), "3:0");
}

}  // namespace
