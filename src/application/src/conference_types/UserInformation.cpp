/*
 * Registers the record's reflected members and defines how a record is copied and compared. The
 * copy constructor and the assignment both go through CopyValues, which transfers the twelve data
 * members and leaves the reflected-object part alone. operator== tests the same twelve, so a fresh
 * copy compares equal to its source. A new data member therefore has to be added to both
 * functions, and to the reflection block only if it is to be visible through reflection.
 */
#include "conference_types/UserInformation.h"

namespace zelto {

SL_REFLECTION_BEGIN(zelto::UserInformation, sl::IExternizable, "User-Daten")
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnUserUpdate);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnCustomXmlDataUpdate);
SL_REFLECT_PROPERTY(mUserName);
SL_REFLECT_PROPERTY(mUserNumber);
SL_REFLECT_PROPERTY(mUserSessionIndex);
SL_REFLECT_PROPERTY(mPrimaryUserColor);
SL_REFLECT_PROPERTY(mSecondaryUserColor);
SL_REFLECT_PROPERTY(mCustomXmlData);
SL_REFLECTION_END()

// The virtual bases start fresh too: a copy is a new object.
UserInformation::UserInformation(const UserInformation& source) : hx::smart_ptr::Obj(), sl::IExternizable() {
    CopyValues(source);
}

UserInformation& UserInformation::operator=(const UserInformation& source) {
    // Self-assignment changes nothing. No event is raised here, so subscribers do not learn of an
    // assignment from it.
    if (this != &source) CopyValues(source);
    return *this;
}

void UserInformation::CopyValues(const UserInformation& source) {
    mUserHandle = source.mUserHandle;
    mUserName = source.mUserName;
    mUserExtraText1 = source.mUserExtraText1;
    mUserNumber = source.mUserNumber;
    mUserSessionIndex = source.mUserSessionIndex;
    mPrimaryUserColor = source.mPrimaryUserColor;
    mSecondaryUserColor = source.mSecondaryUserColor;
    mUserExtraValue1 = source.mUserExtraValue1;
    mUserExtraValue2 = source.mUserExtraValue2;
    mUserExtraHandle = source.mUserExtraHandle;
    mUserExtraText2 = source.mUserExtraText2;
    mCustomXmlData = source.mCustomXmlData;
}

bool UserInformation::operator==(const UserInformation& o) const {
    // The chain stops at the first difference, so the long texts at its end are compared only when
    // the members before them match.
    return mUserHandle == o.mUserHandle && mUserName == o.mUserName && mUserExtraText1 == o.mUserExtraText1 &&
           mUserNumber == o.mUserNumber && mUserSessionIndex == o.mUserSessionIndex &&
           mPrimaryUserColor == o.mPrimaryUserColor && mSecondaryUserColor == o.mSecondaryUserColor &&
           mUserExtraValue1 == o.mUserExtraValue1 && mUserExtraValue2 == o.mUserExtraValue2 &&
           mUserExtraHandle == o.mUserExtraHandle && mUserExtraText2 == o.mUserExtraText2 &&
           mCustomXmlData == o.mCustomXmlData;
}

void UserInformation::OnUserUpdate(std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::string) {}

void UserInformation::OnCustomXmlDataUpdate(std::string) {}

}  // namespace zelto
