#pragma once
// Pieces of the window model that are not templates: the node's property
// record with its wire form and readable dump, the show-state names, and
// the layers' timer names.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "TopLevelWindowInfo.h"
#include "WindowContentInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace sl {
class SerialScatterGather;
}

namespace service_layer {

// The state of one window node.
struct WindowPropertiesData {
    // Region in node coordinates, default text, the rest at its start value
    // (position (0, 0), HIDDEN, identity filter, fill 0, no content, z 0,
    // node id 0).
    WindowPropertiesData(const std::string& text, const hx::Region& region);

    hx::Region mRegion;
    hx::Point mPosition;
    // A show state; a value received from a peer is kept as it came.
    std::int32_t mShowState;
    hx::ColorFilter mColorFilter;
    hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType mSystemWindowState;
    std::string mSystemWindowText;
    std::uint32_t mFillColor;
    WindowContentPtr mContent;
    std::int32_t mZValue;
    std::uint32_t mNodeId;

    // The low 8 bits of the filter's alpha offset.
    std::uint32_t GetTransparency() const;
};

// Appends the node record: region, x and y (16 bits each), show state,
// colour filter, fill colour, text, z value, node id, system-window state,
// creation id.
void WriteNodeRecord(sl::SerialScatterGather& packet, const WindowPropertiesData& properties,
                     std::int32_t creationId);
// Reads a node record into properties (content untouched) and the writer's
// creation id; on a short record the packet is marked malformed and
// properties stay as they were.
void ReadNodeRecord(sl::SerialScatterGather& packet, WindowPropertiesData& properties,
                    std::int32_t& remoteCreationId);
// The first seven lines of a node's dump (through "n child windows: ").
void WriteNodeDumpHead(std::ostream& os, const void* node, const WindowPropertiesData& properties,
                       std::int32_t creationId, std::int32_t remoteCreationId, std::size_t children);

// "SHOW_CONTENT", "SHOW_SHAPE", "HIDDEN", "NUMBER_SHOW_STATES" for 0 to 3,
// "INVALID_SHOW_STATE" for any other value.
const std::string& ShowStateName(std::int32_t state);

// Class ids of the window model's registered classes.
constexpr std::uint16_t kWindowNodeClassId = 0xC151;
constexpr std::uint16_t kWindowManagerClassId = 0x4395;
constexpr std::uint16_t kWindowBmpContentClassId = 0x9C27;
constexpr std::uint16_t kWindowEmfContentClassId = 0xACE8;

// A window manager's selected desktop name while no desktop is selected.
extern const char* const kInvalidDesktopName;

}  // namespace service_layer

namespace service_layer {
// True once the start-up registration of the window classes has run.
bool WindowModelRegistered();
}  // namespace service_layer
