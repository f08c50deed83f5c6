#pragma once
// zelto::WindowInformation: the description of one local top-level window
// that the user can share, as the facade's window table keeps it and hands
// it to the application (a value type).

#include <cstdint>
#include <string>

#include "graphic/Region.h"
#include "handles/Handle.h"

namespace zelto {

// The first word of every local window's handle: kind 8 in the top byte.
constexpr std::uint32_t kWindowHandleWord = 0x08B19F01u;

struct WindowInformation {
    std::string mWindowName;
    std::string mFileName;
    std::string mClassName;
    // (kWindowHandleWord, X window id): the table's key.
    Handle mWindowHandle;
    // (kWindowHandleWord, owner window); none until the record is in the table.
    Handle mOwnerHandle;
    Handle mProcessHandle;
    std::uint32_t mSystemWindowHandle = 0;
    std::uint32_t mReservedValue = 0;
    // Five bits of the window's type word (all false for X11 windows).
    bool mTypeBit6 = false;
    bool mTypeBit2 = false;
    bool mTypeBits2Or3 = false;
    bool mTypeBit8 = false;
    bool mTypeBit5 = false;
    int mX = 0;
    int mY = 0;
    int mZValue = 0;
    // The bounding box of the region; 0 x 0 when it is empty.
    int mWidth = 0;
    int mHeight = 0;
    // Whether the facade last showed the window with its content.
    bool mDesktopSharing = false;
    hx::Region mWindowRegion;
};

}  // namespace zelto
