// The reflected user and proxy-login records: their class records (built
// once under the type-creation lock, in the documented order), their XML
// form checked with xmllint, the setters and events, copies, and the
// password that never leaves the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Command.h"
#include "LogCapture.h"
#include "remote_objects/SerializationContext.h"
#include "TempDir.h"
#include "reflection/XmlMessage.h"
#include "zelto/ProxyLoginSettings.h"
#include "conference_types/UserInformation.h"

namespace {

using zelto::ProxyLoginSettings;
using zelto::UserInformation;

// Init runs before each test body and Exit after it, so the records and messages a body creates as
// locals are gone before the context is shut down. Keep such objects out of the fixture's members,
// which would outlive TearDown.
class ConferenceRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { sl::SerializationContext::Init(); }
    void TearDown() override { sl::SerializationContext::Exit(); }
};

// The method names invoked on an object, through its invoked signal.
class RecordsInvoked : public hx::delegate::comfort::CallBack {
public:
    // Listening starts here, so calls made on the object earlier are not in the list. Declare the
    // recorder after the object it watches: it is then destroyed first, while the object's signal
    // still exists.
    explicit RecordsInvoked(sl::IExternizable& object) { object.GetInvokedSignal().connect(this, &RecordsInvoked::On); }
    // Disconnecting in the destructor's body comes before the members are destroyed, so no late
    // signal can reach On with mNames already gone.
    ~RecordsInvoked() { disconnect_all(); }
    void On(sl::IExternizable*, std::string method) {
        std::lock_guard<std::mutex> g(mMutex);
        mNames.push_back(std::move(method));
    }
    // Returns a copy taken under the lock. The list is never cleared, so a later expectation must
    // repeat the names seen earlier in the same test.
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> g(mMutex);
        return mNames;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mNames;
};

// (name, flags, section) of each method, in registration order.
std::vector<std::string> RecordsMethods(const sl::TypeInfo& record) {
    std::vector<std::string> out;
    // One method gives one text, for example "OnUserUpdate 1 Default": the name, the attribute
    // number in decimal, the section. Comparing whole vectors then checks content, count and order
    // in one step.
    for (const sl::MethodInfo* m : record.mMethodList)
        out.push_back(m->mFuncName + " " + std::to_string(m->mAttributes) + " " + m->mSharedSection);
    return out;
}

// (name, XML type, section) of each member, in registration order.
std::vector<std::string> RecordsMembers(const sl::TypeInfo& record) {
    std::vector<std::string> out;
    for (const sl::PropertyInfo* p : record.mPropertyList)
        out.push_back(p->mName + " " + p->mType->mXmlName + " " + p->mSharedSection);
    return out;
}

// The record as eight threads see it when they ask at once.
template <class Record>
const sl::TypeInfo* RecordsBuiltAtOnce() {
    // The vector has its full size before the threads start and is never resized, so each thread
    // can write its own slot without a lock.
    std::vector<const sl::TypeInfo*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Record::GetStaticTypeInfo(); });
    // All threads are joined before any slot is read. The race covers the first build only if
    // nothing in the process asked for this record earlier; otherwise the check is just that all
    // eight pointers agree.
    for (std::thread& t : threads) t.join();
    for (const sl::TypeInfo* record : seen) EXPECT_EQ(record, seen[0]);
    // May be null when all eight calls gave null, since equal nulls pass the loop above. Callers
    // therefore assert on the result before they use it.
    return seen[0];
}

std::string RecordsXml(const sl::IExternizable& object) {
    sl::XmlMessage message;
    object.Serialize(message);
    // The smart pointer keeps the package alive while part refers into it.
    const sl::SerialScatterGatherPtr package = message.GetBinaryPackage();
    const hx::mem::MemoryAtomList& part = package->mMessagePart;
    // The message part is a list of memory pieces, so it is copied into one string of the total
    // size. An empty part skips the copy and gives an empty string.
    std::string text(part.size(), '\0');
    if (!text.empty()) part.copy(&text[0]);
    return text;
}

// Fails unless xmllint reads text as well-formed XML.
void RecordsCheckXml(const std::string& text) {
    hx_test::TempDir dir;
    const std::string file = dir.file("record.xml");
    FILE* out = std::fopen(file.c_str(), "wb");
    // ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    // Closing flushes the buffered bytes, so it must come before xmllint opens the file.
    std::fclose(out);
    // The check relies on CommandOutput throwing when the command fails. The text is added to the
    // failure message because the directory is temporary.
    EXPECT_NO_THROW(hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(file))) << text;
}

}  // namespace

TEST_F(ConferenceRecordsTest, TheUserRecordIsBuiltOnceInTheDocumentedOrder) {
    const sl::TypeInfo* record = RecordsBuiltAtOnce<UserInformation>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mScope, "zelto");
    EXPECT_EQ(record->mCppName, "UserInformation");
    EXPECT_EQ(record->mXmlName, "UserInformation");
    EXPECT_EQ(record->mTypeTraits, 2u);
    EXPECT_EQ(record->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    ASSERT_NE(record->mClassVersion, nullptr);
    EXPECT_EQ(record->mClassVersion->mType, sl::ClassVersion::TYPE_REFLECTED_CLASS);
    EXPECT_EQ(record->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(record->mClassVersion->GetCompatibleVersion(), "1.29");
    EXPECT_EQ(record->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation), "User-Daten");
    EXPECT_EQ(RecordsMethods(*record),
              (std::vector<std::string>{"OnUserUpdate 1 Default", "OnCustomXmlDataUpdate 1 Default"}));
    // Six members are reflected. The handles and the mUserExtra fields exist in the class but are
    // not listed, which is why the XML test expects them to be lost.
    EXPECT_EQ(RecordsMembers(*record),
              (std::vector<std::string>{"mUserName xs:string Default", "mUserNumber xs:int Default",
                                        "mUserSessionIndex xs:int Default", "mPrimaryUserColor xs:int Default",
                                        "mSecondaryUserColor xs:int Default", "mCustomXmlData xs:string Default"}));
    const sl::MethodInfo* update = record->GetMethod("OnUserUpdate");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->mSignature->mArguments.size(), 6u);
    EXPECT_EQ(update->mSignature->mResult->mXmlName, "xs:void");

    // The factory makes a new record whatever it is given.
    hx::smart_ptr::Ptr<sl::IExternizable> made(record->mCreateFunc("anything", true));
    // The factory hands back the base type, so the cast proves which class was made. The raw
    // pointer is only borrowed; made owns the object.
    const UserInformation* user = dynamic_cast<const UserInformation*>(made.get());
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(*user == UserInformation());
    EXPECT_TRUE(user->mUserHandle.IsNone());
    EXPECT_TRUE(user->mUserExtraHandle.IsNone());
}

TEST_F(ConferenceRecordsTest, TheProxyLoginRecordListsSettersBeforeEventsAndTheDomainFlagLast) {
    const sl::TypeInfo* record = RecordsBuiltAtOnce<ProxyLoginSettings>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mScope, "zelto");
    EXPECT_EQ(record->mXmlName, "ProxyLoginSettings");
    EXPECT_EQ(record->mTypeTraits, 2u);
    EXPECT_EQ(record->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(record->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(record->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation),
              "Proxy-Login-Daten ... sowohl Password und Login als auch Domaene und Namen des Servers");
    // In this list the setters carry 2 and the On events 1. Each setter's event stands at the same
    // place in the second half as the setter in the first.
    EXPECT_EQ(
        RecordsMethods(*record),
        (std::vector<std::string>{"SetProxyName 2 Default", "SetProxyLogin 2 Default", "SetProxyPassword 2 Default",
                                  "SetProxyDomain 2 Default", "SetNeedDomain 2 Default", "OnSetProxyName 1 Default",
                                  "OnSetProxyLogin 1 Default", "OnSetProxyPassword 1 Default",
                                  "OnSetProxyDomain 1 Default", "OnSetNeedDomain 1 Default"}));
    EXPECT_EQ(RecordsMembers(*record),
              (std::vector<std::string>{"mProxyName xs:string Default", "mProxyLogin xs:string Default",
                                        "mProxyPassword xs:string Default", "mProxyDomain xs:string Default",
                                        "mNeedDomain xs:boolean Default"}));
    // The password is still a listed member, but marked local. The XML test below expects it to be
    // missing from the output.
    EXPECT_TRUE(record->mProperties.at("mProxyPassword")->mLocal);

    hx::smart_ptr::Ptr<sl::IExternizable> made(record->mCreateFunc("", false));
    const ProxyLoginSettings* settings = dynamic_cast<const ProxyLoginSettings*>(made.get());
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->mNeedDomain);
    EXPECT_EQ(settings->mProxyName, "");
}

TEST_F(ConferenceRecordsTest, SettersStoreThroughTheirEventsAndLocalEventsChangeNothing) {
    ProxyLoginSettings settings;
    // Filled directly first, so that the empty string set below is a visible change and not just
    // the default value.
    settings.mProxyLogin = "before";
    RecordsInvoked invoked(settings);
    settings.SetProxyLogin("");
    EXPECT_EQ(settings.mProxyLogin, "");
    // One setter call raises one event, and an empty value is passed on like any other.
    EXPECT_EQ(invoked.Names(), std::vector<std::string>{"OnSetProxyLogin"});

    settings.SetProxyName("proxy.invalid");
    settings.SetProxyPassword("s3cret-pw");
    settings.SetProxyDomain("WORK");
    settings.SetNeedDomain(true);
    EXPECT_EQ(settings.mProxyName, "proxy.invalid");
    EXPECT_EQ(settings.mProxyPassword, "s3cret-pw");
    EXPECT_EQ(settings.mProxyDomain, "WORK");
    EXPECT_TRUE(settings.mNeedDomain);
    // The first name comes from the call above; the four new calls follow in the order they were
    // made.
    EXPECT_EQ(invoked.Names(), (std::vector<std::string>{"OnSetProxyLogin", "OnSetProxyName", "OnSetProxyPassword",
                                                         "OnSetProxyDomain", "OnSetNeedDomain"}));

    UserInformation user;
    user.mUserName = "Anna";
    user.mCustomXmlData = "<u/>";
    // A copy taken before the invocations serves as the reference for the comparison below.
    const UserInformation before(user);
    RecordsInvoked userInvoked(user);
    // The name and the XML text differ from the stored "Anna" and "<u/>", so an event that stored
    // its arguments would break the equality. The six arguments match the signature size checked
    // in the record test.
    user.AllInvoke(&UserInformation::OnUserUpdate, std::string("Bert"), 1u, 2u, 3u, 4u, std::string("<v/>"));
    user.AllInvoke(&UserInformation::OnCustomXmlDataUpdate, std::string("<w/>"));
    EXPECT_TRUE(user == before);
    EXPECT_EQ(userInvoked.Names(), (std::vector<std::string>{"OnUserUpdate", "OnCustomXmlDataUpdate"}));
}

TEST_F(ConferenceRecordsTest, CopiesHoldEveryValueUnderAnotherName) {
    // The fields get different values, so a copy that swaps or skips one would not go unnoticed.
    UserInformation user;
    user.mUserHandle = zelto::Handle(0x01000002, 7);
    user.mUserName = "Anna";
    user.mUserExtraText1 = "x1";
    user.mUserNumber = 3;
    user.mUserSessionIndex = 4;
    user.mPrimaryUserColor = 5;
    user.mSecondaryUserColor = 6;
    user.mUserExtraValue1 = 11;
    user.mUserExtraValue2 = 12;
    user.mUserExtraHandle = zelto::Handle(8, 9);
    user.mUserExtraText2 = "x2";
    user.mCustomXmlData = "<u/>";
    const UserInformation copy(user);
    EXPECT_TRUE(copy == user);
    // These two are also compared directly, so the result does not rest on the equality operator
    // alone.
    EXPECT_EQ(copy.mUserExtraValue1, 11u);
    EXPECT_EQ(copy.mUserExtraValue2, 12u);
    EXPECT_NE(copy.GetObjectName(), user.GetObjectName());

    // Assignment copies the values and keeps the target's name.
    UserInformation target;
    // Read before the assignment, since afterwards there would be nothing to compare the kept name
    // with.
    const std::string name = target.GetObjectName();
    target = user;
    EXPECT_TRUE(target == user);
    EXPECT_EQ(target.GetObjectName(), name);

    ProxyLoginSettings settings;
    settings.SetProxyName("p");
    settings.SetProxyPassword("pw");
    settings.SetNeedDomain(true);
    const ProxyLoginSettings settingsCopy(settings);
    EXPECT_EQ(settingsCopy.mProxyName, "p");
    EXPECT_EQ(settingsCopy.mProxyPassword, "pw");
    EXPECT_TRUE(settingsCopy.mNeedDomain);
    EXPECT_NE(settingsCopy.GetObjectName(), settings.GetObjectName());
}

TEST_F(ConferenceRecordsTest, XmlFormsAreWellFormedTypedAndHoldNoPassword) {
    UserInformation user;
    user.mUserHandle = zelto::Handle(3, 4);
    user.mUserName = "Anna";
    user.mUserNumber = 42;
    user.mSecondaryUserColor = 0x00FF00;
    user.mCustomXmlData = "<x/>";
    // Set on purpose although the field is not in the record, to show that its text reaches
    // neither the XML nor the object read back.
    user.mUserExtraText1 = "not reflected";
    const std::string userXml = RecordsXml(user);
    RecordsCheckXml(userXml);
    // Looks for the class name, a text value, the number in its val attribute and a type name,
    // without fixing the whole layout.
    for (const char* part : {"UserInformation", "Anna", "val=\"42\"", "xs:string"})
        EXPECT_NE(userXml.find(part), std::string::npos) << part << " in " << userXml;
    EXPECT_EQ(userXml.find("not reflected"), std::string::npos) << userXml;
    // Read back, the reflected members return and the handle stays none.
    {
        sl::XmlMessage written;
        user.Serialize(written);
        sl::XmlMessage reader(*written.GetBinaryPackage());
        UserInformation read;
        read.Deserialize(reader);
        EXPECT_EQ(read.mUserName, "Anna");
        EXPECT_EQ(read.mUserNumber, 42u);
        EXPECT_EQ(read.mSecondaryUserColor, 0x00FF00u);
        EXPECT_EQ(read.mCustomXmlData, "<x/>");
        EXPECT_TRUE(read.mUserExtraText1.empty());
        // The handle was set to (3, 4) before writing, so none here shows that it did not travel.
        EXPECT_TRUE(read.mUserHandle.IsNone());
    }

    // The capture starts before the settings exist, so the setters, the copy and the serialization
    // all run while verbose logging is watched.
    hx_test::LogCapture log(hx::LogVerbose);
    ProxyLoginSettings settings;
    settings.SetProxyName("proxy.invalid");
    settings.SetProxyLogin("me");
    settings.SetProxyPassword("s3cret-pw");
    settings.SetNeedDomain(true);
    // The copy is serialized, not the original. It holds the password too, as the copy test shows,
    // so its absence below is not due to an empty field.
    const ProxyLoginSettings copy(settings);
    const std::string xml = RecordsXml(copy);
    RecordsCheckXml(xml);
    for (const char* part : {"ProxyLoginSettings", "proxy.invalid", "val=\"me\""})
        EXPECT_NE(xml.find(part), std::string::npos) << part << " in " << xml;
    EXPECT_EQ(xml.find("s3cret-pw"), std::string::npos) << xml;
    // The member's name must be missing as well: an element without its value would still fail
    // here.
    EXPECT_EQ(xml.find("mProxyPassword"), std::string::npos) << xml;

    // This line is an end marker. Once it has arrived, the lines logged before it can be searched;
    // without that wait, a missing password could simply mean the log was not yet written.
    HX_LOG(hx::LogError) << "records-end" << std::endl;
    ASSERT_TRUE(log.WaitFor("records-end"));
    EXPECT_EQ(log.Text().find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(log.Text().find("proxy.invalid"), std::string::npos);
}
