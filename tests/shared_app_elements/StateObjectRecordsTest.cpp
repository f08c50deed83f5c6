// The class records of the six state classes: names, versions and class
// ids (checked against python3-crcmod), bases, documentation, members in
// order with their flags and types; records built once under sixteen
// threads; and each object's written form, checked by xmllint.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationStateAccessor.h"
#include "ClassVersion.h"
#include "Command.h"
#include "DesktopSharingAccessor.h"
#include "SessionStateAccessor.h"
#include "ZeltoAccessInterface.h"
#include "StateObjectFixtures.h"
#include "TempDir.h"
#include "Threads.h"
#include "UserStateAccessor.h"

namespace {

using hx::smart_ptr::Ptr;
using state_test::StateObjectTest;

// Checks nine class records against a table, and their ids and written form with outside tools.
// StateRecordRows gives one row per class with the getters of its own record and its base's. The
// first test compares names, bases, members and flags with these rows, the second the class ids,
// while the threading test keeps its own list of getter pairs. Getters are stored as pointers, so
// making the table builds no record; that is left to the call of row.record(). The last test looks
// at live objects instead of records and so runs on the StateObjectTest fixture.
typedef sl::TypeInfo* (*RecordGetter)();

// What one record must hold. Methods and properties list just what the class itself declares: the
// UserStateAccessor row has both empty although its base's row names two methods and a property. A
// null doc demands that the annotation is absent, not that it is empty.
struct StateRecordRow {
    std::string name;
    RecordGetter record;
    RecordGetter base;
    const char* doc;                                   // none for an implementation class
    std::vector<std::pair<std::string, int>> methods;  // name and attribute flags, in order
    std::vector<std::string> properties;               // "name type xml flags", in order
};

// Builds a new table on each call, in the same fixed order; the class id test walks it twice and
// relies on that. Whoever adds, removes or moves a reflected member must change its row at the
// same position.
std::vector<StateRecordRow> StateRecordRows() {
    const std::string errorEvent = "ErrorEvent";
    // Spells out the line shared by the session state constants: "Error" becomes
    // "SessionState_Error static const signed int xs:int 385".
    auto sessionState = [](const std::string& name) {
        return "SessionState_" + name + " static const signed int xs:int 385";
    };
    // Entries follow the record's order, not a grouping by kind, which is why mProxyLoginSettings
    // stands between two session state constants. In the texts the escape \xFC ends by itself
    // before "r", since r is no hex digit.
    return {
        {"UserStateAccessorInterface", &UserStateAccessorInterface::GetStaticTypeInfo,
         &sl::IExternizable::GetStaticTypeInfo, "Zustandsdaten der User / Sitzungsteilnehmer",
         {{"OnNewUserInSession", 1}, {"OnUserLeftSession", 1}},
         {"mUsersInSession std::set<hx::smart_ptr::Ptr<zelto::UserInformation>> sl:array[UserInformation] 32"}},
        {"UserStateAccessor", &UserStateAccessor::GetStaticTypeInfo, &UserStateAccessorInterface::GetStaticTypeInfo,
         nullptr, {}, {}},
        {"DesktopSharingAccessorInterface", &DesktopSharingAccessorInterface::GetStaticTypeInfo,
         &sl::IExternizable::GetStaticTypeInfo,
         "Zustandsdaten des Desktopsharing. Dies umfasst Aktionen zum Zeigen (anfragen und selbst starten) sowie "
         "Fernsteuern (anfragen, selbst f\xFCr jemanden freigeben.\n",
         {{"StartShowMyScreenWoRequest", 2},
          {"StartShowMyScreenOnRequest", 2},
          {"RefuseShowMyScreenOnRequest", 2},
          {"StopShowMyScreen", 2},
          {"RequestShowSomeonesScreen", 2},
          {"AllowRemoteControlMe", 2},
          {"StopRemoteControlMe", 2},
          {"OnMeStartedSeeing", 1},
          {"OnMeStoppedSeeing", 1},
          {"OnSomeoneStartedShowing", 1},
          {"OnStoppedShowing", 1},
          {"OnSomeoneStartedRemoteControlling", 1},
          {"OnSomeoneStartedBeingRemoteControlled", 1},
          {"OnStoppedRemoteControl", 1},
          {"OnShowScreenRequest", 1},
          {errorEvent, 1}},
         {"mShowingUserInfo hx::smart_ptr::Ptr<zelto::UserInformation> UserInformation 16",
          "mControlledUserInfo hx::smart_ptr::Ptr<zelto::UserInformation> UserInformation 16",
          "mControllingUserInfo hx::smart_ptr::Ptr<zelto::UserInformation> UserInformation 16"}},
        {"DesktopSharingAccessor", &DesktopSharingAccessor::GetStaticTypeInfo,
         &DesktopSharingAccessorInterface::GetStaticTypeInfo, nullptr, {}, {}},
        {"ApplicationStateAccessorInterface", &ApplicationStateAccessorInterface::GetStaticTypeInfo,
         &sl::IExternizable::GetStaticTypeInfo, "Zustandsdaten der velmora Applikation",
         {{"StartSplashClosed", 2},
          {"EndSplashClosed", 2},
          {"UpdateNow", 2},
          {"UpdateLater", 2},
          {"UpdateNot", 2},
          {"CloseApplication", 2},
          {"OnApplicationState", 1},
          {errorEvent, 1}},
         {"mApplicationState enum xs:int 1025", "ApplicationState_Undefined static const signed int xs:int 385",
          "ApplicationState_Error static const signed int xs:int 385", "ApplicationState_Running static const signed int xs:int 385",
          "ApplicationState_Exit static const signed int xs:int 385",
          "ApplicationState_ExitAndUpdate static const signed int xs:int 385"}},
        {"ApplicationStateAccessor", &ApplicationStateAccessor::GetStaticTypeInfo,
         &ApplicationStateAccessorInterface::GetStaticTypeInfo, nullptr, {}, {}},
        {"SessionStateAccessorInterface", &SessionStateAccessorInterface::GetStaticTypeInfo,
         &sl::IExternizable::GetStaticTypeInfo, "Zustandsdaten der Sitzung",
         {{"CreateSession", 2},
          {"ConnectSession", 2},
          {"UseSessionPassword", 2},
          {"CloseSession", 2},
          {"LeaveSession", 2},
          {"OnSessionId", 1},
          {"OnSessionLink", 1},
          {"OnSessionPassword", 1},
          {"OnSessionState", 1},
          {"GeneratePassword", 2},
          {"OnGeneratedPassword", 4},
          {"OnProxyLoginSettings", 1},
          {"UseProxyLoginSettings", 2},
          {"OnDetailLogLocation", 1},
          {"OnDetailLogAsXML", 1},
          {"LogXmlString", 2},
          {"LogCommentString", 2},
          {"StartRecording", 2},
          {"PauseReccording", 2},
          {errorEvent, 1}},
         {"mUserStateAccessor hx::smart_ptr::Ptr<UserStateAccessorInterface> UserStateAccessorInterface 16",
          "mDesktopSharingAccessor hx::smart_ptr::Ptr<DesktopSharingAccessorInterface> DesktopSharingAccessorInterface 16",
          "mSessionId std::string xs:string 1",
          "mSessionLink std::string xs:string 1",
          "mSessionPassword std::string xs:string 1",
          "mSessionState enum xs:int 1025",
          sessionState("Undefined"),
          sessionState("Error"),
          sessionState("NotConnected"),
          sessionState("DetectingConnection"),
          sessionState("CreatingSession"),
          sessionState("ConnectingToSession"),
          sessionState("WaitingForPassword"),
          sessionState("WaitingForAuthentication"),
          sessionState("InitializingSession"),
          sessionState("LeavingSession"),
          sessionState("ClosingSession"),
          sessionState("ConnectedInteractiveSession"),
          sessionState("ConnectedRemoteSession"),
          "mProxyLoginSettings hx::smart_ptr::Ptr<zelto::ProxyLoginSettings> ProxyLoginSettings 16",
          sessionState("WaitingForProxyLogin"),
          "mDetailLogLocation std::string xs:string 1",
          "mDetailLogAsXML std::string xs:string 1"}},
        {"SessionStateAccessor", &SessionStateAccessor::GetStaticTypeInfo,
         &SessionStateAccessorInterface::GetStaticTypeInfo, nullptr, {}, {}},
        {"ZeltoAccessInterface", &ZeltoAccessInterface::GetStaticTypeInfo, &sl::IExternizable::GetStaticTypeInfo,
         "Basis-Container f\xFCr alle Zustandsdaten der velmora Applikation & Sitzungen",
         {{"SaveOptions", 2},
          {"LoadOptions", 2},
          {"DefineDefaultOptionsInt", 2},
          {"DefineDefaultOptionsString", 2},
          {errorEvent, 1}},
         {"mApplicationStateAccessor ApplicationStateAccessorInterface* ApplicationStateAccessorInterface 8",
          "mSessionStateAccessor SessionStateAccessorInterface* SessionStateAccessorInterface 8",
          "mConfigurationData sl::ExternizableMapPropertyStore ExternizableMapPropertyStore 2",
          "sZeltoAccessInterfaceInstanceName static const std::string xs:string 385"}},
    };
}

// Joins name, C++ type, XML type and flags with blanks, as in "mSessionId std::string xs:string
// 1". The result is compared as a whole and never split, so blanks inside a type name do no harm.
// The mLocal mark is not part of it.
std::string StateRecordProperty(const sl::PropertyInfo* p) {
    std::ostringstream os;
    os << p->mName << ' ' << p->mType->GetCppName() << ' ' << p->mType->mXmlName << ' ' << p->mType->mTypeTraits;
    return os.str();
}

// A failed EXPECT lets the remaining checks and rows go on, while a failed ASSERT ends the whole
// test, so rows after it stay unchecked. The ASSERTs stand where the next lines dereference what
// was tested.
TEST(StateObjectRecords, EveryClassDeclaresItselfAsItsTableSays) {
    for (const StateRecordRow& row : StateRecordRows()) {
        SCOPED_TRACE(row.name);
        const sl::TypeInfo* record = row.record();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->mCppName, row.name);
        EXPECT_EQ(record->mXmlName, row.name);
        EXPECT_EQ(record->mScope, "");
        EXPECT_EQ(record->mTypeTraits, sl::TypeInfo::IS_CLASS);
        // Compares addresses, not contents: the base link must point to the very record that the
        // base's own getter returns.
        EXPECT_EQ(record->mBaseClass, row.base());
        ASSERT_NE(record->mClassVersion, nullptr);
        EXPECT_EQ(record->mClassVersion->mType, sl::ClassVersion::TYPE_REFLECTED_CLASS);
        EXPECT_EQ(record->mClassVersion->GetVersion(), "1.29");
        EXPECT_EQ(record->mClassVersion->GetCompatibleVersion(), "1.29");
        EXPECT_NE(record->mCreateFunc, nullptr);
        const auto doc = record->mAnnotations.find(sl::TypeInfo::ClassDocAnnotation);
        // The two cases exclude each other: a documented class must have the annotation with
        // exactly this text, an implementation class must not have inherited or gained one.
        if (row.doc) {
            ASSERT_NE(doc, record->mAnnotations.end());
            EXPECT_EQ(doc->second, row.doc);
        } else {
            EXPECT_EQ(doc, record->mAnnotations.end());
        }
        // Collected first and compared in one go, so that a missing, extra or misplaced method
        // fails, and the message shows both lists.
        std::vector<std::pair<std::string, int>> methods;
        for (const sl::MethodInfo* m : record->mMethodList) {
            methods.emplace_back(m->mFuncName, m->mAttributes);
            EXPECT_EQ(m->mSharedSection, sl::TypeInfo::cDefaultSharedSectionName) << m->mFuncName;
        }
        EXPECT_EQ(methods, row.methods);
        std::vector<std::string> properties;
        for (const sl::PropertyInfo* p : record->mPropertyList) {
            properties.push_back(StateRecordProperty(p));
            EXPECT_EQ(p->mSharedSection, sl::TypeInfo::cDefaultSharedSectionName) << p->mName;
        }
        EXPECT_EQ(properties, row.properties);
    }
    // Setters and getters stay local.
    for (const char* local : {"SetApplicationState", "GetShowingUser", "AddNewUser", "ShowingStarted"}) {
        // Each name is tried on all nine classes, not just on the one that has the function.
        for (const StateRecordRow& row : StateRecordRows()) EXPECT_FALSE(row.record()->HasMethod(local)) << local;
    }
    // The session's secrets are local members; the other members are not.
    std::vector<std::string> local;
    // The table cannot show this difference: mSessionId and mSessionPassword both read
    // "std::string xs:string 1" there. The names are gathered in record order, so the expected
    // list is ordered too.
    for (const sl::PropertyInfo* p : SessionStateAccessorInterface::GetStaticTypeInfo()->mPropertyList)
        if (p->mLocal) local.push_back(p->mName);
    EXPECT_EQ(local, (std::vector<std::string>{"mSessionPassword", "mProxyLoginSettings"}));
    // The ISO 8859-1 description holds the single byte of "ü".
    const std::string desktopDoc =
        DesktopSharingAccessorInterface::GetStaticTypeInfo()->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation);
    // A UTF-8 text would hold two bytes between "f" and "r", and the search would fail.
    EXPECT_NE(desktopDoc.find(std::string("f") + '\xFC' + "r jemanden"), std::string::npos);
    EXPECT_EQ(desktopDoc.back(), '\n');
}

// Recomputes the ids outside the program: the class names go to a file one per line, Python prints
// one number per name, and the numbers are read back in table order.
TEST(StateObjectRecords, ClassIdsAreTheCrcOfTheClassName) {
    hx_test::TempDir dir;
    std::string names;
    // The newline ends every name, the last one too. Splitting "A\nB\n" gives A, B and an empty
    // piece, which [:-1] in the script drops; the newline itself does not enter the checksum.
    for (const StateRecordRow& row : StateRecordRows()) names += row.name + "\n";
    hx_test::CommandOutput("printf %s " + hx_test::ShellQuote(names) + " > " + dir.file("names"));
    // The script uses double quotes inside because the shell argument is in single quotes, and
    // real line breaks because a for statement cannot follow a semicolon. The file is read as
    // bytes, which the checksum function takes.
    std::istringstream out(hx_test::CommandOutput(
        "/usr/bin/python3 -c 'import crcmod.predefined, sys\n"
        "f = crcmod.predefined.mkCrcFun(\"crc-16-usb\")\n"
        "for line in open(sys.argv[1], \"rb\").read().split(b\"\\n\")[:-1]: print(f(line))' " +
        dir.file("names")));
    for (const StateRecordRow& row : StateRecordRows()) {
        unsigned expected = 0;
        // Also fails when Python printed too little, for instance because crcmod is not installed;
        // without the stop, the following rows would be compared with meaningless numbers.
        ASSERT_TRUE(out >> expected) << row.name;
        EXPECT_EQ(row.record()->mClassVersion->mClassId, expected) << row.name;
    }
}

TEST(StateObjectRecords, SixteenThreadsGetOneRecordBuiltOnce) {
    // Each implementation's record is asked for by sixteen threads at once
    // after its interface (and with it every member's record) exists.
    const std::vector<std::pair<RecordGetter, RecordGetter>> pairs = {
        {&UserStateAccessorInterface::GetStaticTypeInfo, &UserStateAccessor::GetStaticTypeInfo},
        {&DesktopSharingAccessorInterface::GetStaticTypeInfo, &DesktopSharingAccessor::GetStaticTypeInfo},
        {&ApplicationStateAccessorInterface::GetStaticTypeInfo, &ApplicationStateAccessor::GetStaticTypeInfo}};
    for (const auto& pair : pairs) {
        // Called for its side effect only: the interface's build must be over before the counter
        // is read, or it would be counted along with the implementation's.
        pair.first();
        const unsigned long before = sl::GetRecordBuildCount();
        // Sized up front so that each thread writes its own slot, without a lock and without the
        // vector moving.
        std::vector<const sl::TypeInfo*> got(16, nullptr);
        hx_test::RunConcurrently(16, [&](int i) { got[static_cast<std::size_t>(i)] = pair.second(); });
        // Exactly one build: the suite's cases each run in a process of
        // their own (tests/CMakeLists.txt), so no earlier case built it.
        EXPECT_EQ(sl::GetRecordBuildCount(), before + 1);
        for (const sl::TypeInfo* record : got) EXPECT_EQ(record, got[0]);
        // Sixteen null pointers would pass the comparison with got[0], so null is ruled out
        // separately before the base is read.
        ASSERT_NE(got[0], nullptr);
        EXPECT_EQ(got[0]->mBaseClass, pair.first());
    }
    // The interfaces too: sixteen at once on a fresh record of another class
    // would need a fresh process; a second round builds nothing.
    const unsigned long settled = sl::GetRecordBuildCount();
    // Every thread asks for all three interfaces, 48 calls in total, and the counter must not
    // move.
    hx_test::RunConcurrently(16, [&](int) {
        for (const auto& pair : pairs) pair.first();
    });
    EXPECT_EQ(sl::GetRecordBuildCount(), settled);
}

TEST_F(StateObjectTest, EveryObjectWritesWellFormedXml) {
    Ptr<UserStateAccessor> users(new UserStateAccessor);
    // The handles are added out of order, 3, 1, 2, so the set of users is not filled in sorted
    // sequence. Each user is added before being moved, as the move names it by the same handle.
    for (std::uint32_t second : {3u, 1u, 2u}) {
        users->AddNewUser(zelto::Handle(1, second));
        users->MoveUserToSession(zelto::Handle(1, second));
    }
    Ptr<DesktopSharingAccessor> desktop(new DesktopSharingAccessor);
    // Handle 1,2 is one of the users added above, so the lookup asks for a known user.
    desktop->ShowingStarted(users->GetUserInfo(zelto::Handle(1, 2)), zelto::Handle(5, 1));
    Ptr<ApplicationStateAccessor> application(new ApplicationStateAccessor);
    // Mixed ownership: the first three pointers are borrowed from the Ptr variables, the last
    // three belong to this vector and are freed by the loop at the end.
    const std::vector<const sl::IExternizable*> objects = {
        users.get(), desktop.get(), application.get(), new UserStateAccessorInterface,
        new DesktopSharingAccessorInterface, new ApplicationStateAccessorInterface};
    // Uses EXPECT so that one malformed text neither hides the others nor skips the deletes below.
    for (const sl::IExternizable* object : objects) {
        const std::string text = state_test::WrittenText(*object);
        EXPECT_TRUE(state_test::WellFormed(text)) << text;
    }
    // Starts at 3 because the Ptrs free entries 0 to 2, and deleting those here would free them
    // twice. Another borrowed object at the front means raising this index.
    for (std::size_t i = 3; i < objects.size(); ++i) delete objects[i];
}

}  // namespace
