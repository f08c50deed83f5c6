#pragma once
// zelto::UserInformation: the record of one user of a session, as far as the
// layers below the conference component use it; the conference component
// completes it.

#include <cstdint>
#include <string>

#include "zelto/Handle.h"

namespace zelto {

struct UserInformation {
    Handle mUserHandle;
    std::string mUserName;
    std::int32_t mUserNumber = 0;
};

}  // namespace zelto
