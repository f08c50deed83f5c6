#pragma once
// zelto::UserInformation: one participant of a session. A plain value (the
// facade sends the own record, receives the others' and hands copies to the
// application's handlers) that is also a reflected object: the user's name,
// number, session index, colours and custom XML text are its reflected
// members, and two events announce changes to subscribers. The handle and
// the extra fields take no part in reflection. The record's wire form inside
// the conference commands is drawn in al/ConferenceValueCoding.h.

#include <cstdint>
#include <string>

#include "reflection/Reflection.h"
#include "handles/Handle.h"

namespace zelto {

class UserInformation : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    // A fresh object with a generated name: handles none, strings empty,
    // values 0.
    UserInformation() {}
    // A fresh object with a generated name holding source's values.
    UserInformation(const UserInformation& source);
    // Copies every value; the target keeps its name, parent and subscribers.
    UserInformation& operator=(const UserInformation& source);
    ~UserInformation() override { disconnect_all(); }

    // Events for subscribers: the user's name, number, session index,
    // colours and custom text changed, or the custom text alone. Invoked
    // locally they change nothing.
    void OnUserUpdate(std::string name, std::uint32_t number, std::uint32_t sessionIndex, std::uint32_t primaryColor,
                      std::uint32_t secondaryColor, std::string customXmlData);
    void OnCustomXmlDataUpdate(std::string customXmlData);

    // Every data member equal (the reflected-object part is not compared).
    bool operator==(const UserInformation& other) const;
    bool operator!=(const UserInformation& other) const { return !(*this == other); }

    Handle mUserHandle;
    std::string mUserName;
    std::string mUserExtraText1;
    std::uint32_t mUserNumber = 0;
    std::uint32_t mUserSessionIndex = 0;
    std::uint32_t mPrimaryUserColor = 0;
    std::uint32_t mSecondaryUserColor = 0;
    std::uint32_t mUserExtraValue1 = 0;
    std::uint32_t mUserExtraValue2 = 0;
    Handle mUserExtraHandle;
    std::string mUserExtraText2;
    std::string mCustomXmlData;

private:
    void CopyValues(const UserInformation& source);
};

}  // namespace zelto
