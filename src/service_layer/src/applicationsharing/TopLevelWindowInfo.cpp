/*
 * Supplies the defaults a platform's window description inherits: a text dump read through the
 * virtual getters, so it shows the derived object's values, plus overridable visibility and
 * browser tests.
 */
#include "applicationsharing/TopLevelWindowInfo.h"

#include <ios>
#include <ostream>

#include "graphic/Region.h"

namespace hx {
namespace windows {

const char* const TopLevelWindowInfo::kSpecialBrowserMarker = "Firefox";

std::ostream& TopLevelWindowInfo::Print(std::ostream& os) const {
    os << "Window " << GetWindowName() << std::endl;
    os << "\tId:           " << GetSystemWindowHandle() << std::endl;
    os << "\tFilename:     " << GetFileName() << std::endl;
    os << "\tClassname:    " << GetClassName() << std::endl;
    os << "\tAllow Single Capturing: " << (AllowsSingleWindowCapturing() ? 1 : 0) << std::endl;
    os << "\tZValue:       " << GetZValue() << std::endl;
    os << "\tDisplay Area: " << GetDisplayArea() << std::endl;
    os << "\tPosition:     " << GetWindowPos() << std::endl;
    os << "\tTransparency: " << static_cast<char>(GetTransparency()) << std::endl;
    // std::hex stays set on the stream, so std::dec follows to keep later numbers decimal; 0x4 |
    // 0x20 prints as 0x24.
    os << "\tType:         0x" << std::hex << mType << std::dec << std::endl;
    return os;
}

// An unshown window has an empty region, so it counts as invisible without a separate flag.
bool TopLevelWindowInfo::IsVisible() const { return GetWindowRegion().NumRects() > 0; }

bool TopLevelWindowInfo::IsSpecialBrowserWindow() const { return false; }

}  // namespace windows
}  // namespace hx
