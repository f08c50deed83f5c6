#pragma once
// The recording commands of the window family, written into a movie's
// current frame (nothing is written without a movie). ref is the recorded
// object's recording name: a node's, a content's, a desktop root's (its
// desktop name) or the window manager recording's own.
//
//   node:     RemoveChild(name) SetRegionFS("l,t,r,b,...") SetPosFS("x,y")
//             ShowContent | ShowShape | Hide  SetColorFilterFS("ro,go,bo,ao,rf,gf,bf,af")
//             SetFillColor(int 0xrrggbb) CreateBmpContent(name) ClearBmpContent
//             AddChildFS(int z, name) SetZOrder(uint z, name)
//   manager:  AddDesktopFS(name) SelectDesktop(name) RemoveDesktop(name) RemoveDesktops
//   content:  AddContent(int x, int y, "x,y,shape,...", "x,y,shape,...")

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Rect.h"

namespace hx {
class BitArray;
class ColorFilter;
class Region;
}  // namespace hx

namespace service_layer {

class SWF_Movie;

namespace recording {

// Placed bitmaps of one content frame: tile rectangle and shape name.
typedef std::vector<std::pair<hx::Rect, std::string>> Placements;

void EncodeRemoveChild(SWF_Movie* movie, const std::string& ref, const std::string& child);
// Every rectangle of region, bands top-down and left to right.
void EncodeSetRegion(SWF_Movie* movie, const std::string& ref, const hx::Region& region);
void EncodeMove(SWF_Movie* movie, const std::string& ref, const hx::Point& position);
// A state outside SHOW_CONTENT..HIDDEN is written as Hide.
void EncodeSetShowState(SWF_Movie* movie, const std::string& ref, std::int32_t state);
void EncodeSetColorFilter(SWF_Movie* movie, const std::string& ref, const hx::ColorFilter& filter);
// The colour's low 24 bits.
void EncodeSetFillColor(SWF_Movie* movie, const std::string& ref, std::uint32_t color);
void EncodeSetContent(SWF_Movie* movie, const std::string& ref, const std::string& content);
void EncodeClearContent(SWF_Movie* movie, const std::string& ref);
void EncodeAddChild(SWF_Movie* movie, const std::string& ref, std::int32_t z, const std::string& child);
void EncodeSetZOrder(SWF_Movie* movie, const std::string& ref, std::uint32_t z, const std::string& child);

// AddDesktopFS, SelectDesktop or RemoveDesktop with the desktop's name.
void EncodeDesktop(SWF_Movie* movie, const std::string& ref, const char* command, const std::string& desktop);
void EncodeRemoveDesktops(SWF_Movie* movie, const std::string& ref);

// Adds a content's largest opaque rectangle (window at origin) to covered
// when it is shown and not translucent: what lies below it is not recorded.
void AddOpaqueCover(const hx::Point& origin, const hx::Region& window, const hx::ColorFilter& filter, bool shown,
                    hx::Region& covered);

// Places one bitmap of layer per rectangle of tiles (tile units) into the
// movie's frame and appends its placement, skipping a rectangle in which
// no tile of that layer is selected: such a bitmap would carry no pixel.
void AddLayerBitmaps(SWF_Movie* movie, const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& tiles,
                     bmp_processing::LAYER layer, const hx::BitArray& selection, Placements& placements);

// Nothing when both lists are empty. offset: tile units.
void EncodeAddContent(SWF_Movie* movie, const std::string& ref, const hx::Point& offset, const Placements& palette,
                      const Placements& dct);

}  // namespace recording
}  // namespace service_layer
