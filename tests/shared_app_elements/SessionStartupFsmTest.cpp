// The session start-up machine and its facade handlers, in the stacked
// machine object, against the scripted facade and a core that answers the
// session's display requests at once as the mediator does: the create and
// enter roads, errors, leaving, the ways out while a session is made, the
// initialising time-out, registration, init strings and proxy login.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FsmFixtures.h"
#include "GlobalProperties.h"
#include "LogCapture.h"
#include "StandardStateMachines.h"
#include "threading/ThreadObj.h"

namespace {

using hx_test::LogCapture;
using zelto::Handle;
typedef std::vector<std::string> Lines;
typedef StandardStateMachines Machines;
// Names the session layer of the stacked object. Its Event_Start starts the session machine, while
// Machines::Event_Start is the one given to the application start-up machine.
typedef SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard> SessionLayer;
typedef InSessionFsmForMeeting Fsm;
namespace GP = al::GlobalProperties;

// Handles with 7 in the top byte stand for users here. In logs the two halves are joined as hex
// digits, so Anna's reads 0x0700000200000002.
const Handle kStartupOwn(0x07000010, 0x10);
const Handle kStartupAnna(0x07000002, 2);
const Handle kStartupBen(0x07000003, 3);

// Owns the machine object and turns numbered facade events into short helper calls. The tests read
// the state straight after raising an event, without running the loop, so they rely on the event
// being handled before the helper returns.
class SessionStartupFsmTest : public fsm_test::FsmTest {
protected:
    void SetUp() override {
        // The base part comes first because the lines below use its facade, access and core
        // objects.
        FsmTest::SetUp();
        Label(kStartupOwn, "own");
        Label(kStartupAnna, "anna");
        Label(kStartupBen, "ben");
        // As the mediator sets it before a session.
        mAccess->mConfigurationData.SetPropertyAsString(GP::misc_settings::PauseScreenNamePn, "StandardPauseScreen",
                                                        true);
        // The machines keep working on the fixture's facade, access and core, so those must
        // outlive them. "EntranceScreen" is the name under which the entrance room's service point
        // is later created and recognised.
        mMachines.reset(new Machines(mFacade, *mAccess, *mCore, "EntranceScreen", 4, 86400, true, true, true));
        // These values have no effect on the road taken. The create test finds them again in the
        // arguments of the recorded CreateSession call.
        mMachines->mSessionSettings.mSessionId = "S-1";
        mMachines->mOwnUser.mUserName = "Lea";
        mMachines->mConnectionSettings.mProxyAddress = "proxy";
        // The mediator's answers to the session's display requests.
        mCore->mOnCall = [this](const std::string& call) {
            // The event is fed back while the machine is still inside the call that asked for the
            // display. One CreateSession event therefore runs on through the display request and
            // has reached State_Creating when it returns.
            if (call == "DoSessionStartGuiAction") mMachines->SessionStartupStateMachine(Machines::Event_GuiReadyForStart);
            if (call == "DoSessionEndGuiAction") mMachines->SessionStartupStateMachine(Machines::Event_GuiFinished);
            if (call == "DoDisplayStartSplash") mMachines->ApplicationStartupStateMachine(Machines::Event_DisplayServed);
        };
    }
    void TearDown() override {
        // The hook dereferences mMachines, so it has to go before the object is reset. Otherwise a
        // display request made during destruction would reach a null pointer.
        mCore->mOnCall = nullptr;
        // Reset before the base tear-down, since the machines use objects that belong to the base
        // fixture.
        mMachines.reset();
        FsmTest::TearDown();
    }

    // InitFsm and the start event: idle.
    void Started(bool entranceRoom = true) {
        // Has to be set before the session is made, because it decides whether one room or two are
        // created once the server has accepted the session.
        mMachines->mCreateEntranceRoom = entranceRoom;
        // InitFsm registers the facade handlers but leaves the session machine in State_Invalid,
        // and only the start event brings it to idle. A failed ASSERT in this helper ends the
        // helper, not the test that called it.
        ASSERT_TRUE(mMachines->InitFsm());
        ASSERT_EQ(mMachines->SessionStartupStateMachine(SessionLayer::Event_Start), hx::NoError);
        ASSERT_EQ(mMachines->GetStartupState(), Machines::State_Idle);
    }
    int State() const { return mMachines->GetStartupState(); }
    // Without arguments this reads the connection state shown to the rest of the program. The
    // overload below, with an event id, raises a connection event instead.
    int Connection() { return session().GetConnectionState(); }

    // Raise returns false when no handler of this kind is registered for the id, so the check also
    // catches a lost registration. The id is printed with the failure.
    void Connection(zelto::EventId id, Handle h = Handle(), hx::ErrorID error = hx::NoError) {
        EXPECT_TRUE(mFacade.Raise<zelto::SingleHandleEventHandler>(id, error, h)) << id;
    }
    // Does the same as the Connection helper, but the handle is required: element events such as 9
    // for a room and 14 for a service point must name what they confirm.
    void Element(zelto::EventId id, Handle h, hx::ErrorID error = hx::NoError) {
        EXPECT_TRUE(mFacade.Raise<zelto::SingleHandleEventHandler>(id, error, h)) << id;
    }
    // The handles the facade made for created rooms and service points, by name.
    Handle Created(const std::string& name) {
        // Searches the whole record from its beginning and takes the first match. If a test
        // creates the same name twice, it gets the handle of the first creation.
        for (const hx_test::ScriptedFacade::Call& call : mFacade.Calls()) {
            if (call.name == "RoomManagement_CreateRoom" && std::any_cast<std::string>(call.args[0]) == name)
                return std::any_cast<Handle>(call.args[1]);
            // A service point's arguments are room, name, type and handle, so the name is at 1 and
            // the handle at 3. For a room they are at 0 and 1.
            if (call.name == "ServicePointManagement_CreateServicePoint" &&
                std::any_cast<std::string>(call.args[1]) == name)
                return std::any_cast<Handle>(call.args[3]);
        }
        // Records a failure without ending the test, which goes on with an empty handle.
        ADD_FAILURE() << "nothing created as " << name;
        return Handle();
    }
    // From idle to 110 on the create road.
    void CreateUpToInitialising() {
        ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_CreateSession), hx::NoError);
        // Event 4 takes the machine from Creating to ServerCreates. Event 0 then brings the local
        // user's handle and starts the initialising state.
        Connection(4);
        Connection(0, kStartupOwn);
        ASSERT_EQ(State(), Machines::State_InitCreated);
    }
    // From idle to 111 on the enter road.
    void EnterUpToInitialising() {
        ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_ConnectSession), hx::NoError);
        // The same event 4 as on the create road leads to ServerAdmits here. It is then event 2,
        // not 0, that admits the user.
        Connection(4);
        Connection(2, kStartupOwn);
        ASSERT_EQ(State(), Machines::State_InitEntered);
    }
    // Leaves the four handle lists empty, which means that nobody is using the point. A test that
    // needs a shower or a controller fills them in afterwards.
    zelto::ServicePointInformation Point(const std::string& name, zelto::ServiceTypeId type) {
        zelto::ServicePointInformation info;
        info.mServicePointName = name;
        info.mServiceType = type;
        return info;
    }
    // Event 16 answers a service point query. With an error the information is not used, only the
    // handle is named in the log.
    void PointInfo(Handle sp, const zelto::ServicePointInformation& info, hx::ErrorID error = hx::NoError) {
        EXPECT_TRUE(mFacade.Raise<zelto::ServicePointInformationEventHandler>(16, error, sp, info));
    }
    // Event 11 answers a room query. The points listed here are what the machine queries next, one
    // call for each.
    void RoomInfo(Handle room, const std::string& name, const zelto::HandleList& points,
                  hx::ErrorID error = hx::NoError) {
        zelto::RoomInformation info;
        info.mRoomName = name;
        info.mServicePoints = points;
        EXPECT_TRUE(mFacade.Raise<zelto::RoomInformationEventHandler>(11, error, room, info));
    }
    // A length of -1 keeps the length that Adopt set. Any other value replaces it, so "abcdef"
    // with 3 offers six bytes of which three count, and 0 offers none.
    void InitString(Handle sender, const std::string& bytes, std::int32_t length = -1) {
        zelto::MemoryBlock block;
        block.Adopt(std::vector<unsigned char>(bytes.begin(), bytes.end()));
        if (length >= 0) block.mLength = length;
        EXPECT_TRUE(mFacade.Raise<zelto::MemoryBlockEventHandler>(40, hx::NoError, sender, kStartupOwn, block));
    }

    std::unique_ptr<Machines> mMachines;
};

// ---- the create road ----

TEST_F(SessionStartupFsmTest, CreatingASessionMakesItsRoomsAndServicePointsAndConnects) {
    Started();
    mCore->Clear();
    // Mark is the number of facade calls recorded so far, so calls[mark] is the first call made
    // after this point.
    std::size_t mark = Mark();
    ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_CreateSession), hx::NoError);
    EXPECT_EQ(State(), Machines::State_Creating) << "105 was not reached within the call";
    EXPECT_EQ(Connection(), SessionStateAccessorInterface::SessionState_DetectingConnection);
    EXPECT_EQ(mCore->Calls(), (Lines{"DoSessionStartGuiAction", "OnEnteringSession", "DoUpdateGui",
                                     "ClearSecuritySettings"}));
    const std::vector<hx_test::ScriptedFacade::Call> calls = mFacade.Calls();
    ASSERT_EQ(calls.size(), mark + 1);
    ASSERT_EQ(calls[mark].name, "SessionManagement_CreateSession");
    EXPECT_EQ(std::any_cast<zelto::SessionSettings>(calls[mark].args[0]).mSessionId, "S-1");
    EXPECT_EQ(std::any_cast<zelto::UserInformation>(calls[mark].args[1]).mUserName, "Lea");
    // The record holds the pointer that was passed, not a copy of the settings, so what it points
    // to must still exist when it is read here.
    const zelto::ConnectionSettings* route = std::any_cast<const zelto::ConnectionSettings*>(calls[mark].args[2]);
    EXPECT_EQ(route->mProxyAddress, "proxy");
    EXPECT_FALSE(route->mAutoDetect) << "an absent detection option means no detection";

    Connection(4);
    EXPECT_EQ(State(), Machines::State_ServerCreates);
    EXPECT_EQ(Connection(), SessionStateAccessorInterface::SessionState_CreatingSession);

    mark = Mark();
    Connection(0, kStartupOwn);
    EXPECT_EQ(State(), Machines::State_InitCreated);
    EXPECT_EQ(Connection(), SessionStateAccessorInterface::SessionState_InitializingSession);
    // The handle that came with event 0 is stored as the local user's own, both here and in the
    // user list checked below.
    EXPECT_EQ(mMachines->mOwnUser.mUserHandle, kStartupOwn);
    // Whoever creates the session gets user number and index 0. On the enter road both are
    // 0xFFFFFFFF at this stage.
    EXPECT_EQ(mMachines->mOwnUser.mUserNumber, 0u);
    EXPECT_EQ(mMachines->mOwnUser.mUserSessionIndex, 0u);
    EXPECT_EQ(users().GetLocalUserHandle(), kStartupOwn);
    // The local user has a machine of his own already, which waits for the answer to the user
    // information query listed below.
    EXPECT_EQ(mMachines->GetUserFsmState(kStartupOwn), SinglePeerUserFsmForStandard::State_WaitForInfo);
    const Handle entrance = Created("EntranceRoom");
    const Handle room = Created("SessionRoom");
    // FacadeCalls writes a handle by its label, so the labels must be set before the text is asked
    // for. The calls themselves may be older.
    Label(entrance, "entrance");
    Label(room, "room");
    EXPECT_EQ(FacadeCalls(mark), (Lines{"UserManagement_QueryUserInformation(own)", "UserManagement_QueryAllUsers()",
                                        "SessionManagement_QuerySessionInformation()",
                                        "RoomManagement_CreateRoom(\"EntranceRoom\", entrance, false)",
                                        "RoomManagement_CreateRoom(\"SessionRoom\", room, false)"}));

    mark = Mark();
    // Event 9 confirms a room, and only then are its service points created. The entrance room
    // gets a single one.
    Element(9, entrance);
    const Handle screen = Created("EntranceScreen");
    Label(screen, "screen");
    EXPECT_EQ(FacadeCalls(mark),
              Lines{"ServicePointManagement_CreateServicePoint(entrance, \"EntranceScreen\", 1, screen)"});
    mark = Mark();
    Element(9, room);
    Lines points;
    // Cuts the text from the first quote to the last ", ", dropping the room in front and the new,
    // unlabelled handle behind. What is left is name and type, such as "Session_RTSP", 3.
    for (const std::string& call : FacadeCalls(mark, "ServicePointManagement_CreateServicePoint(room, "))
        points.push_back(call.substr(call.find('"'), call.rfind(", ") - call.find('"')));
    EXPECT_EQ(points, (Lines{"\"StandardPauseScreen\", 1", "\"Session_RTSP\", 3", "\"Session_PTSP\", 4",
                             "\"Session_FTSP\", 7", "\"Session_CTSP\", 5", "\"Session_VTSP\", 8",
                             "\"Session_XTSP\", 10"}));
    // The name comes from the property that SetUp wrote, and it is also the first service point
    // created in the session room.
    EXPECT_EQ(mMachines->mPauseScreenName, "StandardPauseScreen");

    // Every service point but the last confirmed: still initialising.
    const Lines names = {"EntranceScreen", "StandardPauseScreen", "Session_RTSP", "Session_PTSP",
                         "Session_FTSP",   "Session_CTSP",        "Session_VTSP"};
    for (const std::string& name : names) Element(14, Created(name));
    EXPECT_EQ(State(), Machines::State_InitCreated);
    mCore->Clear();
    // This is the eighth confirmation: one point of the entrance room and seven of the session
    // room. The session counts as connected only when none is missing.
    Element(14, Created("Session_XTSP"));
    EXPECT_EQ(State(), Machines::State_InSession);
    EXPECT_EQ(Connection(), SessionStateAccessorInterface::SessionState_ConnectedInteractiveSession);
    EXPECT_EQ(mCore->Count("OnEnteredSession"), 1);
    EXPECT_EQ(mMachines->GetState(), Fsm::State_Idle) << "the in-session machine did not start";
    EXPECT_TRUE(mSession->Errors().empty());
}

TEST_F(SessionStartupFsmTest, WithoutTheEntranceRoomTheSessionRoomAndItsPointsAreEnough) {
    Started(false);
    CreateUpToInitialising();
    EXPECT_EQ(FacadeCalls(0, "RoomManagement_CreateRoom").size(), 1u);
    Element(9, Created("SessionRoom"));
    // Seven points instead of eight, because the entrance screen belongs to the entrance room,
    // which is not created here.
    EXPECT_EQ(FacadeCalls(0, "ServicePointManagement_CreateServicePoint").size(), 7u);
    for (const char* name : {"StandardPauseScreen", "Session_RTSP", "Session_PTSP", "Session_FTSP", "Session_CTSP",
                             "Session_VTSP", "Session_XTSP"})
        Element(14, Created(name));
    EXPECT_EQ(State(), Machines::State_InSession);
}

// ---- the enter road ----

TEST_F(SessionStartupFsmTest, EnteringASessionLooksUpItsRoomsAndServicePoints) {
    // Set before the session is entered, since the value is copied into the password tag when the
    // session information arrives.
    mAccess->mConfigurationData.SetPropertyAsString(GP::private_settings::EncryptionKeyPn, "k3y", true);
    Started();
    // Ben's record has arrived, Anna's not yet: she is still taken as the shower.
    AddUser(kStartupBen, "Ben", "ben");
    mCore->Clear();
    ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_ConnectSession), hx::NoError);
    EXPECT_EQ(State(), Machines::State_Entering);
    EXPECT_EQ(Connection(), SessionStateAccessorInterface::SessionState_DetectingConnection);
    // The create road asks for the start display first and waits for its answer. The enter road
    // goes straight to the facade.
    EXPECT_EQ(mCore->Count("DoSessionStartGuiAction"), 0);
    // Mark() - 1 is the position of the latest call, so this checks that EnterSession was the last
    // thing asked of the facade.
    EXPECT_EQ(FacadeCalls(Mark() - 1, "SessionManagement_EnterSession").size(), 1u);
    Connection(4);
    EXPECT_EQ(State(), Machines::State_ServerAdmits);
    EXPECT_EQ(Connection(), SessionStateAccessorInterface::SessionState_ConnectingToSession);
    Connection(0, kStartupOwn);  // only 2 admits here
    EXPECT_EQ(State(), Machines::State_ServerAdmits);
    Connection(2, kStartupOwn);
    EXPECT_EQ(State(), Machines::State_InitEntered);
    // The number and index are not known yet when a user enters, so both hold the largest 32-bit
    // value in place of the creator's 0.
    EXPECT_EQ(mMachines->mOwnUser.mUserNumber, 0xFFFFFFFFu);
    EXPECT_EQ(mMachines->mOwnUser.mUserSessionIndex, 0xFFFFFFFFu);
    EXPECT_EQ(FacadeCalls(0, "RoomManagement_CreateRoom").size(), 0u);

    // The session's answer: its id, the password tag, one query per room.
    const Handle entrance(0x03000001, 1), room(0x03000002, 2);
    Label(entrance, "entrance");
    Label(room, "room");
    zelto::SessionInformation info;
    info.mSessionId = "S-42";
    info.mRooms = {entrance, room};
    std::size_t mark = Mark();
    // The id reported by the server, "S-42", becomes the access id, not the "S-1" from the
    // settings. The two tags are written before the rooms are queried, in the order of the list.
    EXPECT_TRUE(mFacade.Raise<zelto::SessionInformationEventHandler>(8, hx::NoError, info));
    EXPECT_EQ(session().GetAccessId(), "S-42");
    EXPECT_EQ(FacadeCalls(mark), (Lines{"SetPropertyAsString(\"special:template_data_tags:$(session_id)\", \"S-42\")",
                                        "SetPropertyAsString(\"special:template_data_tags:$(session_password)\", \"k3y\")",
                                        "RoomManagement_QueryRoomInformation(entrance)",
                                        "RoomManagement_QueryRoomInformation(room)"}));

    // Service points: element by name and type, first match wins.
    struct PointCase {
        // One row gives a point's reported name and type and the element it must be stored as. The
        // first row has the remote control's type 3 but the entrance name, so it shows that the
        // name is compared before the type.
        const char* name;
        zelto::ServiceTypeId type;
        Fsm::SessionElementType element;
    };
    const PointCase cases[] = {
        {"EntranceScreen", 3, Fsm::SessionElement_EntranceScreen},  // the entrance name whatever the type
        {"Anything", 1, Fsm::SessionElement_Desktop},               // any other type 1
        {"Session_RTSP", 3, Fsm::SessionElement_RemoteControl},
        {"Session_PTSP", 4, Fsm::SessionElement_Pointer},
        {"Session_FTSP", 7, Fsm::SessionElement_File},
        {"Session_CTSP", 5, Fsm::SessionElement_Clipboard},
        {"Session_VTSP", 8, Fsm::SessionElement_Voice},
        {"Session_XTSP", 10, Fsm::SessionElement_Xml},
    };
    zelto::HandleList points;
    // Gives the rows distinct handles, 0x04000100 to 0x04000107, so a point stored under the wrong
    // element is noticed.
    for (std::uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) points.push_back(Handle(0x04000100 + i, i));
    // An entrance room without points causes no further query and is raised before the mark. The
    // session room then has to cause exactly one query per point, eight in all.
    RoomInfo(entrance, "EntranceRoom", {});
    mark = Mark();
    RoomInfo(room, "SessionRoom", points);
    EXPECT_EQ(FacadeCalls(mark).size(), points.size());
    EXPECT_EQ(mMachines->GetSessionElement(Fsm::SessionElement_EntranceRoom), entrance);
    EXPECT_EQ(mMachines->GetSessionElement(Fsm::SessionElement_SessionRoom), room);

    const Handle annaShows(0x05000001, 1), benSteers(0x05000002, 2), annaSteered(0x05000003, 3);
    for (std::size_t i = 0; i < points.size(); ++i) {
        zelto::ServicePointInformation info = Point(cases[i].name, cases[i].type);
        // For the desktop point list C names the showing user and list D the transfer that carries
        // the picture.
        if (cases[i].element == Fsm::SessionElement_Desktop) {
            info.mHandleListC = {kStartupAnna};
            info.mHandleListD = {annaShows};
        } else if (cases[i].element == Fsm::SessionElement_RemoteControl) {
            // For remote control, lists C and D give the controlling user and his transfer, and
            // lists A and B the controlled user and hers.
            info.mHandleListC = {kStartupBen};
            info.mHandleListD = {benSteers};
            info.mHandleListA = {kStartupAnna};
            info.mHandleListB = {annaSteered};
        }
        // Runs just before the last point, when only Session_XTSP is missing. Had the unmatched
        // point been counted as found, the machine would connect here, one step too early.
        if (i + 1 == points.size()) {
            // A point that matches nothing still runs the completion check.
            PointInfo(Handle(0x04000200, 0x200), Point("Other", 9));
            EXPECT_EQ(State(), Machines::State_InitEntered);
        }
        PointInfo(points[i], info);
        EXPECT_EQ(mMachines->GetSessionElement(cases[i].element), points[i]) << cases[i].name;
        if (cases[i].element == Fsm::SessionElement_RemoteControl) {
            EXPECT_EQ(mDesktop->GetControllingUser(), kStartupBen);
            EXPECT_EQ(mDesktop->GetControllingTransfer(), benSteers);
            EXPECT_EQ(mDesktop->GetControlledUser(), kStartupAnna);
            EXPECT_EQ(mDesktop->GetControlledTransfer(), annaSteered);
        }
    }
    EXPECT_EQ(mDesktop->GetShowingUser(), kStartupAnna);
    EXPECT_EQ(mDesktop->GetShowingTransfer(), annaShows);
    const Lines core = mCore->Calls();
    // The second search starts where the first one ended, so the controlled user must be reported
    // after the controlling one.
    const auto steering = std::find(core.begin(), core.end(), "OnUserStartedRemoteControlling ben");
    ASSERT_NE(steering, core.end());
    EXPECT_NE(std::find(steering, core.end(), "OnUserStartedRemoteControlled anna"), core.end());
    EXPECT_EQ(State(), Machines::State_InSession);
    // Anna's showing was read from the desktop point while the session was still initialising. The
    // in-session machine has to pick it up when it starts, and goes to Seeing instead of idle.
    EXPECT_EQ(mMachines->GetState(), Fsm::State_Seeing) << "Anna's showing was not taken up";
}

// ---- errors ----

TEST_F(SessionStartupFsmTest, AConnectionErrorReturnsToIdleAndIsReportedOnceAfterTheIdleEntry) {
    Started();
    ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_ConnectSession), hx::NoError);
    mCore->Clear();
    Connection(2, Handle(), hx::zelto_SessionTimeOut);
    EXPECT_EQ(State(), Machines::State_Idle);
    // 72 is the numeric value of the zelto_SessionTimeOut raised above.
    EXPECT_EQ(mSession->Errors(), Lines{"ErrorEvent 72 true false Session startup state machine error"});
    const Lines core = mCore->Calls();
    ASSERT_FALSE(core.empty());
    // Being the last core call shows that the report follows the clean-up of the idle entry. A
    // core that reacts to the error thus finds the machine ready for a new attempt.
    EXPECT_EQ(core.back(), "HandleError 72 0x20000 0x8065 0");
    EXPECT_EQ(mCore->Count("HandleError 72 0x20000 0x8065 0"), 1);
    EXPECT_EQ(mCore->Count("OnLeftSession"), 1) << "the idle entry did not run before the report";
}

TEST_F(SessionStartupFsmTest, AnErrorWhileInitialisingACreatedSessionEndsItWithoutClosing) {
    Started();
    CreateUpToInitialising();
    // Event 9 with an error means that the room could not be made. On the create road the session
    // cannot go on without it.
    Element(9, Created("SessionRoom"), hx::zelto_InvalidHandle);
    EXPECT_EQ(State(), Machines::State_Idle);
    // No CloseSession is sent here, unlike when the user closes a session in the same state.
    EXPECT_TRUE(FacadeCalls(0, "SessionManagement_CloseSession").empty());
    EXPECT_EQ(mSession->Errors(), Lines{"ErrorEvent 1 true false Session startup state machine error"});
    EXPECT_EQ(mCore->Count("DoSessionEndGuiAction"), 1);
}

TEST_F(SessionStartupFsmTest, ErrorsTheStateDoesNotListOnlyStay) {
    Started();
    EnterUpToInitialising();
    // The same failing event 9 ends a session in InitCreated. In InitEntered it leaves the state
    // alone, as this user creates no rooms himself.
    Element(9, Handle(0x03000009, 9), hx::zelto_InvalidHandle);  // 121 in 111
    EXPECT_EQ(State(), Machines::State_InitEntered);
    EXPECT_TRUE(mSession->Errors().empty());
    // Queries that failed are only logged.
    LogCapture log(hx::LogError);
    zelto::SessionInformation none;
    EXPECT_TRUE(mFacade.Raise<zelto::SessionInformationEventHandler>(8, hx::zelto_SessionTimeOut, none));
    RoomInfo(Handle(0x03000001, 2), "", {}, hx::zelto_SessionTimeOut);
    // The handle has zeros inside both halves so that the padding is checked: 0x04000abc and
    // 0x0100000f must be logged as 0x04000abc0100000f, with eight digits each.
    PointInfo(Handle(0x04000abc, 0x0100000f), Point("", 0), hx::zelto_SessionTimeOut);
    EXPECT_TRUE(log.WaitFor("got error zelto_SessionTimeOut while querying session info."));
    EXPECT_TRUE(log.WaitFor("got error zelto_SessionTimeOut while querying room info for room 0x0300000100000002"));
    EXPECT_TRUE(log.WaitFor(
        "got error zelto_SessionTimeOut while querying servicepoint info for servicepoint 0x04000abc0100000f"));
    EXPECT_EQ(State(), Machines::State_InitEntered);
    EXPECT_TRUE(mSession->Errors().empty());
}

TEST_F(SessionStartupFsmTest, PasswordRequestsOfTheConnectionAskTheUser) {
    Started();
    ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_ConnectSession), hx::NoError);
    mCore->Clear();
    EXPECT_EQ(mMachines->GetPasswordRequest(), 0u);
    // The id of the asking event is kept as the open password request, 6 here and 7 below, and the
    // connection attempt goes on in the same state.
    Connection(6, Handle(), static_cast<hx::ErrorID>(45));
    EXPECT_EQ(mCore->Calls(), Lines{"DoAskSessionPassword 0"});
    EXPECT_EQ(mMachines->GetPasswordRequest(), 6u);
    Connection(7, Handle(), static_cast<hx::ErrorID>(46));
    EXPECT_EQ(mCore->Count("DoAskSessionPassword 0"), 2);
    EXPECT_EQ(mMachines->GetPasswordRequest(), 7u);
    // Without an error they change nothing.
    mCore->Clear();
    Connection(6);
    Connection(7);
    EXPECT_TRUE(mCore->Calls().empty());
    EXPECT_EQ(State(), Machines::State_Entering);
    // The server refuses the password: the attempt ends and the user is asked again.
    Connection(4);
    // Error 45 now comes with event 2 and not 6. The machine returns to idle first and then asks
    // for the password, which is why the question is the last core call.
    Connection(2, Handle(), static_cast<hx::ErrorID>(45));
    EXPECT_EQ(State(), Machines::State_Idle);
    const Lines core = mCore->Calls();
    ASSERT_FALSE(core.empty());
    EXPECT_EQ(core.back(), "DoAskSessionPassword 0");
    EXPECT_EQ(mCore->Count("DoAskSessionPassword 0"), 1);
}

TEST_F(SessionStartupFsmTest, BeforeTheStartEveryEventIsLoggedAndIgnored) {
    // The capture has to exist before the event is sent, or the message would already be gone.
    LogCapture log(hx::LogError);
    ASSERT_TRUE(mMachines->InitFsm());
    // An ignored event still returns NoError, so the caller learns of it only through the log and
    // the unchanged state.
    EXPECT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_ConnectSession), hx::NoError);
    EXPECT_TRUE(log.WaitFor(" got the message 103 in state State_Invalid!!"));
    EXPECT_TRUE(log.Text().find("SessionStartupFsmForStandard") != std::string::npos);
    EXPECT_EQ(mMachines->SessionStartupStateMachine(SessionLayer::Event_Stop), hx::NoError);
    EXPECT_EQ(State(), Machines::State_Invalid);
    // The event must not reach the facade either: with no start there is no idle state from which
    // a session could be entered.
    EXPECT_TRUE(FacadeCalls(0, "SessionManagement_EnterSession").empty());
}

// ---- leaving ----

TEST_F(SessionStartupFsmTest, LeavingRunsTheIdleEntryThatClearsTheSession) {
    Started();
    CreateUpToInitialising();
    Element(9, Created("EntranceRoom"));
    Element(9, Created("SessionRoom"));
    for (const char* name : {"EntranceScreen", "StandardPauseScreen", "Session_RTSP", "Session_PTSP", "Session_FTSP",
                             "Session_CTSP", "Session_VTSP", "Session_XTSP"})
        Element(14, Created(name));
    ASSERT_EQ(State(), Machines::State_InSession);
    // Brings the in-session machine out of idle, so leaving has something to end there as well.
    mMachines->GuiEventStartShowMyScreen();
    // Sets an id on purpose, as otherwise the empty id expected after leaving would prove nothing.
    session().SetAccessId("S-1");
    // The full list of core calls compared further down starts here, so it covers the leaving
    // state and the idle entry together.
    mCore->Clear();
    std::size_t mark = Mark();
    // From a connected session the machine waits in Leaving for the server's event 3. The session
    // was created by this user, yet leaving it calls ExitSession and not CloseSession.
    ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_CloseConnection), hx::NoError);
    EXPECT_EQ(State(), Machines::State_Leaving);
    EXPECT_EQ(Connection(), SessionStateAccessorInterface::SessionState_LeavingSession);
    EXPECT_EQ(FacadeCalls(mark), Lines{"SessionManagement_ExitSession()"});
    // The server lets him go; the mediator answers the end at once.
    mDesktop->ShowingStarted(users().GetLocalUserInfo(), Handle(0x05000001, 1));
    // A running show and a running remote control are entered after leaving has begun, so that the
    // idle entry has desktop state to clear and transfers to cancel.
    mDesktop->RemoteControllerStarted(users().GetLocalUserInfo(), Handle(0x05000002, 2));
    mark = Mark();
    // Event 3 makes the machine ask for the end display. The hook answers within that call, so
    // idle is reached before the helper returns.
    Connection(3);
    EXPECT_EQ(State(), Machines::State_Idle);
    EXPECT_EQ(Connection(), SessionStateAccessorInterface::SessionState_NotConnected);
    EXPECT_EQ(session().GetAccessId(), "");
    EXPECT_FALSE(mDesktop->IsSomeOneShowing());
    EXPECT_FALSE(mDesktop->IsRemoteControlActive());
    EXPECT_TRUE(users().GetUsersInSession().empty());
    // The local user's machine is released (one refresh) before the departure is told.
    EXPECT_EQ(mCore->Calls(), (Lines{"OnLeavingSession", "DoUpdateGui", "DoSessionEndGuiAction", "DoUpdateGui",
                                     "OnLeftSession", "DoUpdateGui"}));
    // Every registration was renewed, and the transfers cancelled.
    EXPECT_FALSE(FacadeCalls(mark, "StreamServices_CancelTransfer").empty());
    // The same five properties are written by InitFsm, so finding them after the mark shows that
    // the registration work was done again.
    EXPECT_EQ(FacadeCalls(mark, "SetPropertyAsString").size(), 5u);
    EXPECT_TRUE(mFacade.Raise<zelto::SingleHandleEventHandler>(24, hx::NoError, Handle(5, 5)))
        << "the in-session machine was not armed again";

    // A closing core gets no refresh.
    ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_ConnectSession), hx::NoError);
    // Set after the connect request but before event 4. The entry of 107 still refreshes, so the
    // single refresh counted below shows that it is the idle entry that holds back for a closing
    // core.
    mCore->mClosing = true;
    mCore->Clear();
    Connection(4);
    Connection(1, Handle(), hx::zelto_SessionTimeOut);  // 121 in 107
    EXPECT_EQ(State(), Machines::State_Idle);
    const Lines core = mCore->Calls();
    EXPECT_EQ(std::count(core.begin(), core.end(), "DoUpdateGui"), 1) << "only the entry of 107 refreshed";
}

TEST_F(SessionStartupFsmTest, TheFirstIdleEntryTellsNoDepartureAndRestartsClearTheSession) {
    ASSERT_TRUE(mMachines->InitFsm());
    ASSERT_EQ(mMachines->SessionStartupStateMachine(SessionLayer::Event_Start), hx::NoError);
    // No session came before this first idle entry, so no departure may be reported.
    EXPECT_EQ(mCore->Count("OnLeftSession"), 0);
    EnterUpToInitialising();
    // A start event is accepted in the middle of initialising too. It passes through the idle
    // entry, which now has a session to end and reports the departure.
    ASSERT_EQ(mMachines->SessionStartupStateMachine(SessionLayer::Event_Start), hx::NoError);
    EXPECT_EQ(State(), Machines::State_Idle);
    EXPECT_EQ(mCore->Count("OnLeftSession"), 1);
    // Create and connect outside idle are ignored.
    EnterUpToInitialising();
    const std::size_t mark = Mark();
    EXPECT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_CreateSession), hx::NoError);
    EXPECT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_ConnectSession), hx::NoError);
    // An unchanged mark means that neither event made a facade call.
    EXPECT_EQ(Mark(), mark);
    EXPECT_EQ(State(), Machines::State_InitEntered);
}

TEST_F(SessionStartupFsmTest, TheUsersCloseEndsASessionThatIsStillBeingMade) {
    // One row describes how far the session gets before the user closes it, and which facade call
    // must end it. Rows of the create road expect CloseSession, rows of the enter road
    // ExitSession.
    struct Case {
        const char* what;
        bool create;
        int steps;  // connection events after the request
        int state;
        const char* call;
    };
    const Case cases[] = {
        {"entering", false, 0, Machines::State_Entering, "SessionManagement_ExitSession()"},
        {"creating", true, 0, Machines::State_Creating, "SessionManagement_CloseSession()"},
        {"server creates", true, 1, Machines::State_ServerCreates, "SessionManagement_CloseSession()"},
        {"server admits", false, 1, Machines::State_ServerAdmits, "SessionManagement_ExitSession()"},
        {"initialising created", true, 2, Machines::State_InitCreated, "SessionManagement_CloseSession()"},
        {"initialising entered", false, 2, Machines::State_InitEntered, "SessionManagement_ExitSession()"},
    };
    // Started once for all rows: each of them ends in idle, where the next one begins.
    Started();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mMachines->SessionStartupStateMachine(c.create ? Machines::Event_CreateSession : Machines::Event_ConnectSession);
        if (c.steps >= 1) Connection(4);
        // With two steps, event 4 is followed by 0 on the create road or 2 on the enter road,
        // which leads to InitCreated or InitEntered.
        if (c.steps >= 2) Connection(c.create ? 0 : 2, kStartupOwn);
        ASSERT_EQ(State(), c.state);
        mCore->Clear();
        const std::size_t mark = Mark();
        EXPECT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_CloseConnection), hx::NoError);
        EXPECT_EQ(FacadeCalls(mark, "SessionManagement"), Lines{c.call});
        // Idle is reached within the closing call. There is no wait for event 3, as there is when
        // a connected session is left.
        EXPECT_EQ(State(), Machines::State_Idle);
        EXPECT_EQ(mCore->Count("DoSessionEndGuiAction"), 1);
    }
}

TEST_F(SessionStartupFsmTest, ASessionNotConnectedInTimeIsLeftAndTheTimeOutReportedOnce) {
    Started();
    // Has to be set before the initialising state is entered, as the machine is to start its timer
    // there with this value in milliseconds.
    mMachines->SetInitialisingTimeout(50);
    EnterUpToInitialising();
    // The 30 seconds only keep a broken timer from hanging the test. The short sleeps in the loop
    // below let the timer's call run on this thread.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (State() != Machines::State_Idle && std::chrono::steady_clock::now() < end) hx::threading::SleepEx(5);
    ASSERT_EQ(State(), Machines::State_Idle) << "the time-out never fired";
    // The time-out leaves the session in the way the user's close would on this road, with one
    // ExitSession.
    EXPECT_EQ(FacadeCalls(0, "SessionManagement_ExitSession").size(), 1u);
    // 131073 is 0x20001. It comes from the machine itself, as no facade event in this test carried
    // an error.
    EXPECT_EQ(mSession->Errors(), Lines{"ErrorEvent 131073 true false Session startup state machine error"});
    EXPECT_EQ(mCore->Count("HandleError 131073 0x20000 0x8065 0"), 1);

    // A session connected in time is not touched by its time-out.
    mMachines->SetInitialisingTimeout(500);
    CreateUpToInitialising();
    Element(9, Created("EntranceRoom"));
    Element(9, Created("SessionRoom"));
    for (const char* name : {"EntranceScreen", "StandardPauseScreen", "Session_RTSP", "Session_PTSP", "Session_FTSP",
                             "Session_CTSP", "Session_VTSP", "Session_XTSP"})
        Element(14, Created(name));
    ASSERT_EQ(State(), Machines::State_InSession);
    // 120 waits of 5 ms make about 600 ms, longer than the 500 ms time-out, so a timer still
    // running would fire in this loop.
    for (int i = 0; i < 120; ++i) hx::threading::SleepEx(5);
    EXPECT_EQ(State(), Machines::State_InSession);
    // The one error is that of the first half of the test.
    EXPECT_EQ(mSession->Errors().size(), 1u);
}

// ---- registration ----

TEST_F(SessionStartupFsmTest, InitRegistersInOrderAndARefusalLeavesTheOthers) {
    zelto::MemoryBlockEventHandler other = [](zelto::FlatInterfaceFacade*, Handle, Handle, const zelto::MemoryBlock&,
                                              zelto::EventId, hx::ErrorID, void*) {};
    // Occupies event 40 before InitFsm runs. The facade keeps the first handler of an event, so
    // the machine's own registration for it is refused.
    mFacade.RegisterMemoryBlockEventHandler(40, other, nullptr);
    const std::size_t mark = Mark();
    // The refusal shows in the result only. InitFsm does not stop at it, as the registrations
    // listed after 40 below prove.
    EXPECT_FALSE(mMachines->InitFsm());
    Lines registrations;
    for (const std::string& call : FacadeCalls(mark)) {
        if (call.find("Register") == std::string::npos) continue;
        // Cuts the text before the function argument, which is written as ", fn" or ", ?", and
        // keeps the user argument and the event id, as in "RegisterEventHandler(none, 0".
        registrations.push_back(call.substr(0, call.find(", fn") == std::string::npos ? call.find(", ?")
                                                                                       : call.find(", fn")));
    }
    // Compares the first 14 registrations, which belong to the start-up machine, and leaves later
    // ones open. The proxy login handler has no event number of its own and shows 4294967295, the
    // largest 32-bit value.
    EXPECT_EQ(std::vector<std::string>(registrations.begin(), registrations.begin() + 14),
              (Lines{"SessionManagement_RegisterProxyLoginRequestEventHandler(none, 4294967295",
                     "RegisterEventHandler(none, 0", "RegisterEventHandler(none, 1", "RegisterEventHandler(none, 2",
                     "RegisterEventHandler(none, 3", "RegisterEventHandler(none, 4", "RegisterEventHandler(none, 6",
                     "RegisterEventHandler(none, 7", "RegisterMemoryBlockEventHandler(none, 40",
                     "RegisterEventHandler(none, 10", "RegisterEventHandler(none, 9", "RegisterEventHandler(none, 14",
                     "RegisterEventHandler(none, 15", "SessionManagement_RegisterSessionInformationEventHandler(none, 8"}));
    EXPECT_EQ(FacadeCalls(mark, "SetPropertyAsString").size(), 5u);
    // The others stay: connection events reach the machine.
    ASSERT_EQ(mMachines->SessionStartupStateMachine(SessionLayer::Event_Start), hx::NoError);
    ASSERT_EQ(mMachines->SessionStartupStateMachine(Machines::Event_ConnectSession), hx::NoError);
    Connection(4);
    EXPECT_EQ(State(), Machines::State_ServerAdmits);
    // Uninit removes every registration of both layers and both machines.
    mFacade.RegisterMemoryBlockEventHandler(40, nullptr, nullptr);
    EXPECT_TRUE(mMachines->UninitFsm());
    // Event 4 belongs to the start-up machine, 24 and 32 to the in-session side. Raise returning
    // false means that no handler is left for them.
    EXPECT_FALSE(mFacade.Raise<zelto::SingleHandleEventHandler>(4, hx::NoError, Handle()));
    EXPECT_FALSE(mFacade.Raise<zelto::SingleHandleEventHandler>(24, hx::NoError, Handle()));
    EXPECT_FALSE(mFacade.Raise<zelto::SingleHandleEventHandler>(32, hx::NoError, Handle()));
    // Succeeds now because event 40 was freed above, and it shows that the object can be
    // initialised again after UninitFsm.
    EXPECT_TRUE(mMachines->InitFsm());
}

// ---- init strings ----

TEST_F(SessionStartupFsmTest, InitStringsFromParticipantsAndTheServer) {
    Started();
    // Makes Anna a known participant. The server's handle below is never added as a user, and the
    // rows differ in what the two senders are allowed to cause.
    AddUser(kStartupAnna, "Anna", "anna");
    const Handle server(0x06000001, 1);
    // The explicit length is 1 + 16 + 2 = 19: a control byte, the word and two more control bytes.
    const std::string remote = std::string("\x01RemoteComRequest\x11\x01", 19);
    struct Case {
        const char* what;
        Handle sender;
        std::string bytes;
        std::int32_t length;
        Lines calls;
        const char* command;
        const char* arguments;  // joined by '|'
    };
    // Literals with a zero inside are given with their length, or std::string would stop at the
    // zero: "UrlPush:", the zero and "junk" make 8 + 1 + 4 = 13. The literals are split after \x01
    // because a following "a", "b" or "c" would be read as another hex digit.
    const Case cases[] = {
        {"url push", kStartupAnna, "UrlPush:x", -1,
         {"SetPropertyAsString(\"InternalViewerSimpleUrlPush\", \"x\")"}, "", ""},
        {"empty url push", kStartupAnna, std::string("UrlPush:\0junk", 13), -1,
         {"SetPropertyAsString(\"InternalViewerSimpleUrlPush\", \"\")"}, "", ""},
        {"remote answer, three arguments", kStartupAnna, remote + "remoteanswer\x01" "a\x01" "b\x01" "c", -1, {},
         "remoteanswer", "a|b|c"},
        {"remote answer from the server", server, remote + "remoteanswer\x01" "a\x01" "b\x01" "c", -1, {},
         "remoteanswer", "a|b|c"},
        {"remote answer, two arguments", kStartupAnna, remote + "remoteanswer\x01" "a\x01" "b", -1, {},
         "remoteanswer", "a|b"},
        {"short, from the server", server, std::string("\x01RemoteCom", 10), -1,
         {"InjectConnectionString(\"\x01RemoteCom\")"}, "", ""},
        {"short, from a participant", kStartupAnna, std::string("\x01RemoteCom", 10), -1, {}, "", ""},
        {"connect string, from the server", server, "SessionId=7", -1, {"InjectConnectionString(\"SessionId=7\")"},
         "", ""},
        {"connect string, from a participant", kStartupAnna, "SessionId=7", -1, {}, "", ""},
        {"after a zero byte", server, std::string("ab\0cd", 5), -1, {"InjectConnectionString(\"ab\")"}, "", ""},
        {"past the length", server, "abcdef", 3, {"InjectConnectionString(\"abc\")"}, "", ""},
        {"no length", server, "abcdef", 0, {"InjectConnectionString(\"\")"}, "", ""},
    };
    LogCapture log(hx::LogError);
    int dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A leftover command is planted so that a string without a command must be seen to clear
        // it, and not just to leave it empty.
        mMachines->mInitCommand = "old";
        const std::size_t mark = Mark();
        InitString(c.sender, c.bytes, c.length);
        EXPECT_EQ(FacadeCalls(mark), c.calls);
        if (std::string(c.what).find("from a participant") != std::string::npos) {
            ++dropped;
            // The log is shared by all rows, so the count to wait for grows with each dropped
            // string.
            EXPECT_TRUE(log.WaitForCount("dropping a connect string sent by participant 0x0700000200000002", dropped));
        }
        // "UrlPush:" has eight characters. For these rows the command is not compared, so the test
        // leaves open whether a url push clears it.
        if (c.bytes.compare(0, 8, "UrlPush:") != 0) {
            EXPECT_EQ(mMachines->mInitCommand, c.command);
            std::string joined;
            // Puts '|' between the arguments but not in front of the first, so a, b and c become
            // "a|b|c".
            for (const std::string& a : mMachines->mInitArguments) joined += (joined.empty() ? "" : "|") + a;
            EXPECT_EQ(joined, c.arguments);
        }
    }
    // Exactly the two participant rows were dropped. The same strings sent by the server were
    // injected without this message.
    EXPECT_EQ(log.Count("dropping a connect string"), 2);
}

TEST_F(SessionStartupFsmTest, AProxyLoginRequestIsPostedToTheLoopWithACopyOfItsRecord) {
    ASSERT_TRUE(mMachines->InitFsm());
    // Made on the heap so that it can be deleted before the loop runs. A handler that kept only a
    // reference would then read freed memory.
    zelto::ProxyLoginSettings* request = new zelto::ProxyLoginSettings;
    request->mProxyName = "proxy";
    request->mProxyLogin = "dora";
    // Runs the handler on a foreign thread, as the facade would. The context is converted to the
    // session layer first, because an untyped pointer cannot be adjusted later if that base lies
    // at another address.
    std::thread facadeThread(
        [&] { Machines::OnZeltoProxyLoginEvent(&mFacade, *request, static_cast<SessionLayer*>(mMachines.get())); });
    facadeThread.join();
    delete request;  // the record was copied
    // The other thread has finished, yet nothing was asked: the call is waiting for this thread's
    // loop. The short SleepEx below lets it run.
    EXPECT_EQ(mCore->Count("DoAskProxyLoginData dora"), 0) << "ran off the loop";
    hx::threading::SleepEx(1);
    EXPECT_EQ(mCore->Count("DoAskProxyLoginData dora"), 1);
}

// ---- the application start-up machine ----

TEST_F(SessionStartupFsmTest, ApplicationStartRecordsItsStepsAndStartsTheSessionMachine) {
    ASSERT_TRUE(mMachines->InitFsm());
    // The second run starts from the running state and has to go through the same steps again.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Clears the steps of the run before, which would otherwise satisfy the search below.
        hx::ResetTiming(hx::START_UP);
        // One event is enough for the whole sequence, since the hook answers the splash request
        // with Event_DisplayServed at once.
        EXPECT_EQ(mMachines->ApplicationStartupStateMachine(Machines::Event_Start), hx::NoError);
        EXPECT_EQ(mMachines->GetAppStartupState(), Machines::State_Running);
        EXPECT_EQ(mAccess->mApplicationStateAccessor->mApplicationState,
                  ApplicationStateAccessorInterface::ApplicationState_Running);
        EXPECT_EQ(State(), Machines::State_Idle);
        // The core's record is not cleared between the runs, so the count equals the number of the
        // run.
        EXPECT_EQ(mCore->Count("OnApplicationStartupFinished"), run);
        std::ostringstream dump;
        hx::DumpTiming(dump, hx::START_UP);
        const std::string text = dump.str();
        const std::string head = " ApplicationStartupFsmForStandard<sessionStartupType>::ApplicationStartupStateMachine (Line ";
        std::size_t at = 0;
        // The end of the splash step comes last because its display request is answered from
        // inside: the remaining steps run before that request returns.
        for (const char* step : {"open start splash - start", "checking update - start", "finished startup sequence",
                                 "update application state", "init session startup fsm - start",
                                 "init session startup fsm - end", "open start splash - end"}) {
            // Each search begins after the previous match, so a step that is present but too early
            // is reported as well.
            const std::size_t found = text.find(std::string(") - ") + step, at);
            ASSERT_NE(found, std::string::npos) << step << " missing or out of order in\n" << text;
            const std::size_t line = text.rfind(head, found);
            ASSERT_NE(line, std::string::npos) << step;
            const std::string number = text.substr(line + head.size(), found - line - head.size());
            EXPECT_FALSE(number.empty());
            EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
            at = found + 1;
        }
    }
    // Served displays and stops in the running state change nothing.
    const std::size_t mark = Mark();
    EXPECT_EQ(mMachines->ApplicationStartupStateMachine(Machines::Event_DisplayServed), hx::NoError);
    EXPECT_EQ(mMachines->ApplicationStartupStateMachine(Machines::Event_Stop), hx::NoError);
    EXPECT_EQ(mMachines->GetAppStartupState(), Machines::State_Running);
    EXPECT_EQ(Mark(), mark);
    EXPECT_EQ(mCore->Count("OnApplicationStartupFinished"), 2);
}

}  // namespace
