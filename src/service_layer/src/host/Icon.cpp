/*
 * Copies a platform icon's pictures into a reflected map keyed by size.
 */
#include "host/Icon.h"

namespace service {
namespace filesystem {

SL_REFLECTION_BEGIN(service::filesystem::Icon, sl::IExternizable, nullptr)
    SL_REFLECT_PROPERTY(mIconDescr);
SL_REFLECTION_END()

Icon::Icon() {}

Icon::Icon(const hx::smart_ptr::Ptr<hx::io::Icon>& icon) : mIcon(icon) {
    if (!icon) return;
    // A 0 by 0 size ends the list; a repeated size keeps the later picture.
    for (int i = 0;; ++i) {
        const hx::Point size = icon->GetIconSize(i);
        if (size.x == 0 && size.y == 0) break;
        mIconDescr[size] = icon->GetIconBmp(i);
    }
}

Icon::~Icon() { disconnect_all(); }

}  // namespace filesystem
}  // namespace service
