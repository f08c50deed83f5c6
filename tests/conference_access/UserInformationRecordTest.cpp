// The user record as a reflected object: its class record, its copies
// (every member, a fresh object) and its written form (the reflected
// members only).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerializationContext.h"
#include "XmlMessage.h"
#include "zelto/UserInformation.h"

namespace {

// Three tests share one record type. The first reads the static class record and a default-built
// object, while the other two start from a record whose compared members each hold their own
// non-default value, so a lost or swapped member shows up as a difference. Filling and comparing
// both name the members by hand: a new member has to be added to both helpers, or the copy test
// will not notice that it is missing.
zelto::UserInformation FilledUserRecord() {
    zelto::UserInformation user;
    user.mUserHandle = zelto::Handle(3, 4);
    user.mUserName = "Ann";
    user.mUserExtraText1 = "t1";
    user.mUserNumber = 5;
    user.mUserSessionIndex = 6;
    user.mPrimaryUserColor = 0xFF0000;
    user.mSecondaryUserColor = 0x00FF00;
    user.mUserExtraValue1 = 7;
    user.mUserExtraValue2 = 8;
    user.mUserExtraHandle = zelto::Handle(9, 10);
    user.mUserExtraText2 = "t2";
    user.mCustomXmlData = "<x/>";
    return user;
}

// EXPECT instead of ASSERT lets one run report each member that differs. The object path is left
// out on purpose, as it belongs to the object and not to its values.
void ExpectSameUserValues(const zelto::UserInformation& a, const zelto::UserInformation& b) {
    EXPECT_EQ(a.mUserHandle, b.mUserHandle);
    EXPECT_EQ(a.mUserName, b.mUserName);
    EXPECT_EQ(a.mUserExtraText1, b.mUserExtraText1);
    EXPECT_EQ(a.mUserNumber, b.mUserNumber);
    EXPECT_EQ(a.mUserSessionIndex, b.mUserSessionIndex);
    EXPECT_EQ(a.mPrimaryUserColor, b.mPrimaryUserColor);
    EXPECT_EQ(a.mSecondaryUserColor, b.mSecondaryUserColor);
    EXPECT_EQ(a.mUserExtraValue1, b.mUserExtraValue1);
    EXPECT_EQ(a.mUserExtraValue2, b.mUserExtraValue2);
    EXPECT_EQ(a.mUserExtraHandle, b.mUserExtraHandle);
    EXPECT_EQ(a.mUserExtraText2, b.mUserExtraText2);
    EXPECT_EQ(a.mCustomXmlData, b.mCustomXmlData);
}

TEST(UserInformationRecord, DeclaresTheReflectedMembersInOrder) {
    const sl::TypeInfo* record = zelto::UserInformation::GetStaticTypeInfo();
    EXPECT_EQ(record->mScope, "zelto");
    EXPECT_EQ(record->mXmlName, "UserInformation");
    EXPECT_EQ(record->mTypeTraits, sl::TypeInfo::IS_CLASS);
    EXPECT_EQ(record->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(record->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation), "User-Daten");
    EXPECT_EQ(record->mClassVersion->GetVersion(), "1.29");
    std::vector<std::string> methods, properties;
    // Name and attribute number are joined, so "OnUserUpdate 1" checks both at once, and comparing
    // whole vectors also fixes the order and the count.
    for (const sl::MethodInfo* m : record->mMethodList)
        methods.push_back(m->mFuncName + " " + std::to_string(m->mAttributes));
    for (const sl::PropertyInfo* p : record->mPropertyList) properties.push_back(p->mName);
    EXPECT_EQ(methods, (std::vector<std::string>{"OnUserUpdate 1", "OnCustomXmlDataUpdate 1"}));
    // Six of the twelve members filled above are listed. The two handles and the four extra values
    // and texts are absent, which is what the writing test below relies on.
    EXPECT_EQ(properties, (std::vector<std::string>{"mUserName", "mUserNumber", "mUserSessionIndex",
                                                    "mPrimaryUserColor", "mSecondaryUserColor", "mCustomXmlData"}));
    // A new record: none handles, empty texts, zero numbers.
    const zelto::UserInformation fresh;
    EXPECT_TRUE(fresh.mUserHandle.IsNone());
    EXPECT_TRUE(fresh.mUserExtraHandle.IsNone());
    EXPECT_EQ(fresh.mUserNumber, 0u);
    EXPECT_TRUE(fresh.mUserName.empty());
}

TEST(UserInformationRecord, CopiesCarryEveryMemberUnderAnotherName) {
    const zelto::UserInformation source = FilledUserRecord();
    const zelto::UserInformation copy(source);
    ExpectSameUserValues(copy, source);
    EXPECT_NE(copy.GetPath(), source.GetPath());
    zelto::UserInformation assigned;
    // Taken before the assignment, because the target must keep this path while it takes over the
    // values.
    const std::string path = assigned.GetPath();
    assigned = source;
    ExpectSameUserValues(assigned, source);
    EXPECT_EQ(assigned.GetPath(), path);
}

TEST(UserInformationRecord, WritesOnlyItsReflectedMembers) {
    // The inner block ends the life of the records, messages and packet before Exit is called.
    sl::SerializationContext::Init();
    {
        const zelto::UserInformation user = FilledUserRecord();
        sl::XmlMessage message;
        user.Serialize(message);
        const sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
        std::string text(packet->mMessagePart.size(), '\0');
        packet->mMessagePart.copy_front(&text[0], static_cast<std::uint32_t>(text.size()));
        // Finding "Ann" shows that the packet can be searched as plain text. Without this check
        // the two absence checks below would also pass on an empty or encoded packet.
        EXPECT_NE(text.find("val=\"Ann\""), std::string::npos) << text;
        EXPECT_EQ(text.find("t1"), std::string::npos) << text;
        EXPECT_EQ(text.find("t2"), std::string::npos) << text;

        // The second message is built from the packet alone and fills a fresh record, so the
        // values checked below can only come from the written bytes. The source handle was (3, 4),
        // so a none handle here shows that it was not carried.
        sl::XmlMessage reader(*packet);
        zelto::UserInformation read;
        read.Deserialize(reader);
        EXPECT_EQ(read.mUserName, "Ann");
        EXPECT_EQ(read.mUserNumber, 5u);
        EXPECT_EQ(read.mSecondaryUserColor, 0x00FF00u);
        EXPECT_EQ(read.mCustomXmlData, "<x/>");
        EXPECT_TRUE(read.mUserHandle.IsNone());
    }
    sl::SerializationContext::Exit();
}

}  // namespace
