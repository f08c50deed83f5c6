/*
 * Turns window changes into player commands: an Encode function starts a RecordingCommand on ref,
 * appends the arguments and passes it to the movie with AddTo, the step that connects command and
 * movie. Content takes a longer path. AddLayerBitmaps runs once per layer and collects Placements
 * while the movie takes the bitmaps, then EncodeAddContent writes both lists as one command, so it
 * has to come last. AddOpaqueCover writes nothing; it grows a region that the caller keeps. Lists
 * travel as one string argument with commas between the values.
 */
#include "WindowRecordingCommands.h"

#include "WindowNodeInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "swf/SWF_Movie.h"
#include "swf/RecordingCommand.h"

namespace service_layer {
namespace recording {

using swf::RecordingCommand;

namespace {

// The player's names of the three show states.
const char* const kShowStateCommands[WindowNodeInterface::NUMBER_SHOW_STATES] = {"ShowContent", "ShowShape", "Hide"};

// Whether rect holds a tile of layer whose bit is set in selection.
bool HoldsSelectedTile(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Rect& rect,
                       bmp_processing::LAYER layer, const hx::BitArray& selection) {
    // The bit is tested before the tile is fetched, so GetTile runs just for selected positions.
    // An empty rect gives false.
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            if (selection.Get(x, y) && bitmap.GetTile(hx::Point(x, y), layer)) return true;
    return false;
}

// Writes one list as a single string argument. An empty list still opens and closes the string, so
// the arguments that follow keep their position.
void AppendPlacements(RecordingCommand& command, const Placements& placements) {
    command.OpenString();
    bool first = true;
    for (const auto& placed : placements) {
        if (!first) command.Comma();
        first = false;
        // Tile units become pixels, 16 to a tile, widened to 64 bits before the multiplication so
        // that it cannot overflow. A tile at left 3, top 2 with shape s gives 48,32,s.
        command.Number(static_cast<std::int64_t>(placed.first.left) * 16).Comma();
        command.Number(static_cast<std::int64_t>(placed.first.top) * 16).Comma();
        command.Raw(placed.second);
    }
    command.CloseArg();
}

}  // namespace

void EncodeRemoveChild(SWF_Movie* movie, const std::string& ref, const std::string& child) {
    if (movie) RecordingCommand(ref, "RemoveChild").String(child).AddTo(movie);
}

void EncodeSetRegion(SWF_Movie* movie, const std::string& ref, const hx::Region& region) {
    if (!movie) return;
    RecordingCommand command(ref, "SetRegionFS");
    // An empty region passes both branches below and is still written, with an empty string as its
    // argument.
    command.OpenString();
    auto put = [&command](const hx::Rect& r) {
        command.Number(r.left).Comma().Number(r.top).Comma().Number(r.right).Comma().Number(r.bottom);
    };
    if (region.NumRects() == 1) {
        // The common single rectangle is its box: no list to fill.
        put(region.GetRgnBox());
    } else if (!region.IsEmpty()) {
        hx::Rectlist rects;
        region.GetRegionData(rects, true, true, 0);
        bool first = true;
        for (const hx::Rect& r : rects) {
            if (!first) command.Comma();
            first = false;
            put(r);
        }
    }
    command.CloseArg().AddTo(movie);
}

void EncodeMove(SWF_Movie* movie, const std::string& ref, const hx::Point& position) {
    if (movie)
        RecordingCommand(ref, "SetPosFS").OpenString().Number(position.x).Comma().Number(position.y).CloseArg().AddTo(
            movie);
}

void EncodeSetShowState(SWF_Movie* movie, const std::string& ref, std::int32_t state) {
    if (!movie) return;
    // A state from a peer is stored as it came: anything beyond the table is hidden.
    const bool known = state >= 0 && state < WindowNodeInterface::NUMBER_SHOW_STATES;
    // The sign is tested along with the upper bound because state is signed and indexes the table
    // directly.
    RecordingCommand(ref, kShowStateCommands[known ? state : WindowNodeInterface::HIDDEN]).AddTo(movie);
}

void EncodeSetColorFilter(SWF_Movie* movie, const std::string& ref, const hx::ColorFilter& filter) {
    if (!movie) return;
    typedef hx::ColorFilter F;
    RecordingCommand command(ref, "SetColorFilterFS");
    command.OpenString();
    // Every offset is followed by a comma, the alpha offset too. That last comma separates the two
    // groups, so the loop over the scales must start without one.
    for (F::Channel c : {F::Red, F::Green, F::Blue, F::Alpha}) command.Number(filter.Offset(c)).Comma();
    bool first = true;
    for (F::Channel c : {F::Red, F::Green, F::Blue, F::Alpha}) {
        if (!first) command.Comma();
        first = false;
        // The cast writes the factor as an unsigned 16-bit value: -1 would appear as 65535.
        command.Number(static_cast<std::uint16_t>(filter.Scale(c)));
    }
    command.CloseArg().AddTo(movie);
}

void EncodeSetFillColor(SWF_Movie* movie, const std::string& ref, std::uint32_t color) {
    // The mask drops the top byte: 0xFF112233 is written as 0x112233.
    if (movie) RecordingCommand(ref, "SetFillColor").HexInt(color & 0xFFFFFF).AddTo(movie);
}

void EncodeSetContent(SWF_Movie* movie, const std::string& ref, const std::string& content) {
    if (movie) RecordingCommand(ref, "CreateBmpContent").String(content).AddTo(movie);
}

void EncodeClearContent(SWF_Movie* movie, const std::string& ref) {
    if (movie) RecordingCommand(ref, "ClearBmpContent").AddTo(movie);
}

void EncodeAddChild(SWF_Movie* movie, const std::string& ref, std::int32_t z, const std::string& child) {
    if (movie) RecordingCommand(ref, "AddChildFS").Int(z).String(child).AddTo(movie);
}

void EncodeSetZOrder(SWF_Movie* movie, const std::string& ref, std::uint32_t z, const std::string& child) {
    if (movie) RecordingCommand(ref, "SetZOrder").Uint(z).String(child).AddTo(movie);
}

void EncodeDesktop(SWF_Movie* movie, const std::string& ref, const char* command, const std::string& desktop) {
    if (movie) RecordingCommand(ref, command).String(desktop).AddTo(movie);
}

void EncodeRemoveDesktops(SWF_Movie* movie, const std::string& ref) {
    if (movie) RecordingCommand(ref, "RemoveDesktops").AddTo(movie);
}

// Moves the rectangle from window coordinates into those of covered by adding origin: (0, 0, 100,
// 50) at origin (10, 20) covers (10, 20, 110, 70). One inner rectangle stands for the whole
// window, so covered may claim less than the window hides, but not more.
void AddOpaqueCover(const hx::Point& origin, const hx::Region& window, const hx::ColorFilter& filter, bool shown,
                    hx::Region& covered) {
    if (!shown || static_cast<std::uint8_t>(filter.Offset(hx::ColorFilter::Alpha)) != 0) return;
    const hx::Rect opaque = window.GetLargestIncludedRect();
    if (opaque.IsEmpty()) return;
    covered.AddRect(
        hx::Rect(opaque.left + origin.x, opaque.top + origin.y, opaque.right + origin.x, opaque.bottom + origin.y));
}

void AddLayerBitmaps(SWF_Movie* movie, const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& tiles,
                     bmp_processing::LAYER layer, const hx::BitArray& selection, Placements& placements) {
    if (!movie || !bitmap.HasGrid(layer)) return;
    hx::Rectlist rects;
    // Stops when the region yields no rectangles, before the movie is touched.
    if (!tiles.GetRegionData(rects, true, true, 0)) return;
    for (const hx::Rect& rect : rects)
        if (HoldsSelectedTile(bitmap, rect, layer, selection))
            movie->AddBitmapToFrame(bitmap, rect, layer, selection, placements);
}

void EncodeAddContent(SWF_Movie* movie, const std::string& ref, const hx::Point& offset, const Placements& palette,
                      const Placements& dct) {
    if (!movie || (palette.empty() && dct.empty())) return;
    RecordingCommand command(ref, "AddContent");
    // The offset is scaled from tiles to pixels like the placements: -2 becomes -32.
    command.Int(static_cast<std::int64_t>(offset.x) * 16).Int(static_cast<std::int64_t>(offset.y) * 16);
    // The two lists look alike in the output, so their order alone tells them apart: palette
    // first, then dct.
    AppendPlacements(command, palette);
    AppendPlacements(command, dct);
    command.AddTo(movie);
}

}  // namespace recording
}  // namespace service_layer
