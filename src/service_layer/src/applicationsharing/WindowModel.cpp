// The node record, the node dump, show-state and timer names, and the start-up
// registration of the window model's classes.

#include "WindowModel.h"

#include <ostream>

#include "LogIndent.h"
#include "stack/SerialScatterGather.h"
#include "WindowModelArguments.h"
#include "WindowTypeStores.h"

namespace service_layer {

// Holds one window node's state, carries it through a serial packet, prints it, and registers the
// window classes at start-up. The constructor splits a desktop region into a position and a
// node-relative shape, and the other functions work on that pair. The writer and the reader share
// no field tags, so their calls have to stay in the same order. A received show state is stored
// unchecked and only gets its range test when the dump asks for its name. Registration runs during
// static initialisation, and its result is kept in one flag.
WindowPropertiesData::WindowPropertiesData(const std::string& text, const hx::Region& region)
    : mRegion(region),
      mPosition(0, 0),
      mShowState(WindowNodeInterface::HIDDEN),
      mColorFilter(),
      mSystemWindowState(0),
      mSystemWindowText(text),
      mFillColor(0),
      mZValue(0),
      mNodeId(0) {
    // The region comes in desktop coordinates: the position becomes its
    // top-left corner and the region moves into node coordinates.
    if (!mRegion.IsEmpty()) {
        // The box is a copy taken before the shift, so both steps use the old corner. A region
        // spanning (100, 50) to (300, 200) gives position (100, 50) and a shape from (0, 0) to
        // (200, 150).
        const hx::Rect box = mRegion.GetRgnBox();
        mPosition = hx::Point(box.left, box.top);
        mRegion.OffsetRgn(hx::Point(-box.left, -box.top));
    }
}

std::uint32_t WindowPropertiesData::GetTransparency() const {
    // The cast wraps instead of clamping: an offset of -1 reads as 255, and 256 reads as 0.
    return static_cast<std::uint8_t>(mColorFilter.Offset(hx::ColorFilter::Alpha));
}

// The node's content is not part of the record. A field added here needs its read at the same
// place in ReadNodeRecord, or every later field is decoded from the wrong bytes.
void WriteNodeRecord(sl::SerialScatterGather& packet, const WindowPropertiesData& p, std::int32_t creationId) {
    const std::uint32_t showState = static_cast<std::uint32_t>(p.mShowState);
    sl::SerialArgument<hx::Region>::Write(packet, p.mRegion);
    // Only 16 bits of each coordinate travel, so an x of 40000 comes back as -25536.
    sl::SerialArgument<hx::Point>::Write(packet, p.mPosition);
    sl::SerialArgument<std::uint32_t>::Write(packet, showState);
    sl::SerialArgument<hx::ColorFilter>::Write(packet, p.mColorFilter);
    sl::SerialArgument<std::uint32_t>::Write(packet, p.mFillColor);
    sl::SerialArgument<std::string>::Write(packet, p.mSystemWindowText);
    sl::SerialArgument<std::int32_t>::Write(packet, p.mZValue);
    sl::SerialArgument<std::uint32_t>::Write(packet, p.mNodeId);
    sl::SerialArgument<std::uint32_t>::Write(packet, p.mSystemWindowState);
    sl::SerialArgument<std::int32_t>::Write(packet, creationId);
}

void ReadNodeRecord(sl::SerialScatterGather& packet, WindowPropertiesData& p, std::int32_t& remoteCreationId) {
    // Everything is read into locals first, so that a record that breaks off halfway cannot leave
    // the node with a mix of old and new fields.
    hx::Region region;
    hx::Point position;
    std::uint32_t showState = 0;
    hx::ColorFilter filter;
    std::uint32_t fill = 0;
    std::string text;
    std::int32_t z = 0;
    std::uint32_t nodeId = 0;
    std::uint32_t systemState = 0;
    std::int32_t creationId = 0;
    sl::SerialArgument<hx::Region>::Read(packet, region);
    sl::SerialArgument<hx::Point>::Read(packet, position);
    sl::SerialArgument<std::uint32_t>::Read(packet, showState);
    sl::SerialArgument<hx::ColorFilter>::Read(packet, filter);
    sl::SerialArgument<std::uint32_t>::Read(packet, fill);
    sl::SerialArgument<std::string>::Read(packet, text);
    sl::SerialArgument<std::int32_t>::Read(packet, z);
    sl::SerialArgument<std::uint32_t>::Read(packet, nodeId);
    sl::SerialArgument<std::uint32_t>::Read(packet, systemState);
    sl::SerialArgument<std::int32_t>::Read(packet, creationId);
    // One test after the last read is enough, because nothing has been stored in the node yet.
    if (packet.Failed()) return;
    p.mRegion = std::move(region);
    p.mPosition = position;
    p.mShowState = static_cast<std::int32_t>(showState);
    p.mColorFilter = filter;
    p.mFillColor = fill;
    p.mSystemWindowText = std::move(text);
    p.mZValue = z;
    p.mNodeId = nodeId;
    p.mSystemWindowState = systemState;
    // The creation id the writer sent as its own is the remote one on this side.
    remoteCreationId = creationId;
}

void WriteNodeDumpHead(std::ostream& os, const void* node, const WindowPropertiesData& p, std::int32_t creationId,
                       std::int32_t remoteCreationId, std::size_t children) {
    // std::hex stays set on the stream, so std::dec has to follow the address; otherwise a
    // creation id of 26 would print as 1a.
    os << "Window: 0x" << std::hex << reinterpret_cast<std::uintptr_t>(node) << std::dec
       << " (creationId: " << creationId << ", remoteCreationId: " << remoteCreationId << ")" << std::endl;
    os << hx::tab << "transparency: " << p.GetTransparency() << std::endl;
    os << hx::tab << "current show state: " << ShowStateName(p.mShowState) << std::endl;
    os << hx::tab << "fill color: 0x" << std::hex << p.mFillColor << std::dec << std::endl;
    os << hx::tab << "has content: " << (p.mContent ? "yes" : "no") << std::endl;
    // Prints just the bounding box, so gaps in a region of several rectangles don't show.
    os << hx::tab << "window region: " << p.mRegion.GetRgnBox() << std::endl;
    os << hx::tab << children << " child windows: " << std::endl;
}

const std::string& ShowStateName(std::int32_t state) {
    // Function-local statics are built on the first call and live until exit, so callers may keep
    // the returned reference.
    static const std::string names[] = {"SHOW_CONTENT", "SHOW_SHAPE", "HIDDEN", "NUMBER_SHOW_STATES"};
    // A peer may send any byte; values without a name share one text.
    static const std::string invalid("INVALID_SHOW_STATE");
    // The value is signed, so 0xFFFFFFFF from a peer arrives as -1, and the lower bound keeps it
    // from indexing before the array.
    return state >= 0 && state <= 3 ? names[state] : invalid;
}

// A const at namespace scope is normally local to its source file; the extern declaration in the
// header gives this one external linkage.
const char* const kInvalidDesktopName = "VelmoraInvalidDesktop";

namespace {

// These pointers are constant-initialised, so they are already set when the registration below
// runs.
const char* const kNodeRevision = "$Revision: 1.7 $";
const char* const kEmfContentRevision = "$Revision: 1.7 $";
const char* const kBmpContentRevision = "$Revision: 1.7 $";

// The && chain stops at the first Register that returns false, and the stores and managers after
// it are then not registered either.
template <class TS>
bool RegisterStore() {
    return TS::Node::Register("WindowNodeRMI", kNodeRevision, false) &&
           TS::EmfContent::Register("WindowEmfContentRMI", kEmfContentRevision, false) &&
           TS::BmpContent::Register("WindowBmpContentRMI", kBmpContentRevision, false);
}

// Start-up registration, in the order of the stores. Node names go to the
// process-wide class list without a creator in the id map: every manager
// enters its own store's creators in its domain. Contents likewise.
const bool g_registered = RegisterStore<WindowTypeStore4Client_w_Paint>() &&
                          RegisterStore<WindowTypeStore4Client_w_Capturing>() &&
                          RegisterStore<WindowTypeStore4Client_w_Recording>() &&
                          RegisterStore<WindowTypeStore4Client_w_Paint_Capturing>() &&
                          RegisterStore<WindowTypeStore4Client_w_Paint_Recording>() &&
                          RegisterStore<WindowTypeStore4Client_w_Paint_Capturing_Recording>() &&
                          // Managers in the reverse order: the name's entry in the
                          // class list and the id map keeps the first creator,
                          // which builds nothing, like every other.
                          WindowManagerRMI<WindowTypeStore4Client_w_Paint_Capturing_Recording>::Register() &&
                          WindowManagerRMI<WindowTypeStore4Client_w_Paint_Recording>::Register() &&
                          WindowManagerRMI<WindowTypeStore4Client_w_Paint_Capturing>::Register() &&
                          WindowManagerRMI<WindowTypeStore4Client_w_Recording>::Register() &&
                          WindowManagerRMI<WindowTypeStore4Client_w_Capturing>::Register() &&
                          WindowManagerRMI<WindowTypeStore4Client_w_Paint>::Register();

}  // namespace

// Reads false until this file's static initialisers have run, so an initialiser in another source
// file may call it too early.
bool WindowModelRegistered() { return g_registered; }

}  // namespace service_layer
