#pragma once
// service::filesystem::Icon: the reflected picture of a file, published as
// "Icon": its pictures by size (width, then height) with their pixel bytes,
// copied from the platform's icon it keeps a counted reference to.

#include <map>

#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "graphic/Rect.h"
#include "io/Icon.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"

namespace service {
namespace filesystem {

class Icon : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    // Sizes by width, then height, as the platform's icons keep them.
    struct SizeOrder {
        bool operator()(const hx::Point& a, const hx::Point& b) const {
            return a.x != b.x ? a.x < b.x : a.y < b.y;
        }
    };
    typedef std::map<hx::Point, hx::mem::MemoryAtomList, SizeOrder> IconDescription;

    // Without pictures.
    Icon();
    // The pictures of icon, which it keeps.
    explicit Icon(const hx::smart_ptr::Ptr<hx::io::Icon>& icon);
    ~Icon() override;

    IconDescription mIconDescr;
    // Not reflected.
    hx::smart_ptr::Ptr<hx::io::Icon> mIcon;
};

}  // namespace filesystem
}  // namespace service
