#pragma once
// zelto::UserInformation: the record of one participant of a session. It is
// a plain value (copied member by member) and at the same time a reflected,
// addressable object, so that state objects can hold it by counted pointer
// and publish it in their events. Six members are reflected and go into an
// XML message; the handle and the "extra" members are carried only by
// copies (and by the conference wire form).

#include <cstdint>
#include <string>

#include "IExternizable.h"
#include "Reflection.h"
#include "zelto/Handle.h"

namespace zelto {

class UserInformation : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    // A new record: the none handle, empty texts, zero numbers; a generated
    // object name, no parent, no server.
    UserInformation();
    // A fresh reflected object holding every data member of source.
    UserInformation(const UserInformation& source);
    // Copies every data member; the object part (name, parent, subscribers)
    // of this record stays.
    UserInformation& operator=(const UserInformation& source);
    ~UserInformation() override;

    // Events of a record; invoked locally they do nothing.
    void OnUserUpdate(std::string name, std::uint32_t number, std::uint32_t sessionIndex, std::uint32_t primaryColor,
                      std::uint32_t secondaryColor, std::string customXmlData);
    void OnCustomXmlDataUpdate(std::string customXmlData);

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
    void copyValues(const UserInformation& source);
};

}  // namespace zelto
