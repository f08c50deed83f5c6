#include "zelto/UserInformation.h"

#include <atomic>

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

UserInformation::UserInformation() {}

// The object part is new: only the values are copied.
UserInformation::UserInformation(const UserInformation& source)
    : hx::smart_ptr::Obj(), hx::threading::ReaderWriterLockable(), sl::IExternizable() {
    copyValues(source);
}

UserInformation& UserInformation::operator=(const UserInformation& source) {
    if (this != &source) copyValues(source);
    return *this;
}

UserInformation::~UserInformation() { disconnect_all(); }

void UserInformation::copyValues(const UserInformation& source) {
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

namespace {
// Each empty event counts its calls, so that the two bodies differ and a
// linker that folds identical functions cannot give them one address (the
// record finds a method by its address).
std::atomic<unsigned long> gUserUpdateCalls{0};
std::atomic<unsigned long> gCustomXmlDataUpdateCalls{0};
}  // namespace

void UserInformation::OnUserUpdate(std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::string) {
    gUserUpdateCalls.fetch_add(1, std::memory_order_relaxed);
}

void UserInformation::OnCustomXmlDataUpdate(std::string) {
    gCustomXmlDataUpdateCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zelto
