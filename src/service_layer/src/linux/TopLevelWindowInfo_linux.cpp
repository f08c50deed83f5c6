/*
 * Holds what the program knows about one X window and answers questions about it from stored
 * fields, asking the X server only in Update and HasInputFocus. Building a description for a real
 * handle stores the desktop name and runs Update, which turns map state and geometry into a
 * display area, a window region and pending change bits. Those bits pile up until TakeChanges
 * clears them. Where both locks are needed, the display lock comes first and mMutex second, as
 * when Update calls SetDisplayArea.
 */
#include "linux/TopLevelWindowInfo_linux.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

#include "LogIndent.h"
#include "linux/XlibTools.h"
#include "unix/UserDesktop.h"

namespace hx {
namespace windows {

using threading::Lock;

namespace {

constexpr unsigned int kSyntheticColorBase = 0x64323200u;
// The seed is one byte and wraps: the low bytes run 0, 20, ... 240, then 260 - 256 = 4. So the
// first colour is 0x64323200, the second 0x64323214 and the fourteenth 0x64323204. As 20 and 256
// share the factor 4, colours repeat after 64 descriptions.
constexpr unsigned char kSyntheticColorStep = 20;
constexpr unsigned int kTransparentStyle = 0x20;

// Low byte of the next description's synthetic colour.
std::atomic<unsigned char> gSyntheticColorSeed{0};

}  // namespace

// The constructor has already read the window when the type is set, so nothing in that first read
// can depend on the type.
smart_ptr::Ptr<TopLevelWindowInfo> TopLevelWindowInfo::Create(unsigned int window, TopLevelWindowInfoType type) {
    TopLevelWindowInfo_linux* info = new TopLevelWindowInfo_linux(window);
    info->SetType(type);
    return smart_ptr::Ptr<TopLevelWindowInfo>(info);
}

// A description starts as mapped with WindowAdded pending. If the first Update finds the window
// unmapped, the flag flips and PositionChanged joins WindowAdded.
TopLevelWindowInfo_linux::TopLevelWindowInfo_linux(unsigned int window)
    : mOwningProcess(-1),
      mWindow(window),
      mBackgroundColor(0),
      mSyntheticColor(kSyntheticColorBase | gSyntheticColorSeed.fetch_add(kSyntheticColorStep)),
      mStyle(0),
      mTransparency(0),
      mZValue(-1),
      mChanges(WindowAdded),
      mMapped(true) {
    if (window == 0) return;
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    // Held across the whole first read. Update takes the same lock again, so it has to be
    // reentrant.
    Lock display(tools);
    std::string desktop;
    UserDesktop::GetCurrentDesktopName(desktop);
    SetDesktopName(desktop);
    Update(AllChanges);
}

// Used by Clone. The base is default-constructed, so mType must be copied by hand, and a new field
// has to be added here too or clones lose it. The atomics are read before the other object's mutex
// is taken, so they may be slightly older than the fields copied under it. Pending changes are
// copied as well; taking them from one object leaves the other's in place.
TopLevelWindowInfo_linux::TopLevelWindowInfo_linux(const TopLevelWindowInfo_linux& other)
    : TopLevelWindowInfo(),
      mOwningProcess(other.mOwningProcess),
      mWindow(other.mWindow),
      mZValue(other.GetZValue()),
      mChanges(other.GetChanges()),
      mMapped(other.IsMapped()) {
    mType = other.mType;
    std::lock_guard<std::mutex> guard(other.mMutex);
    mFileName = other.mFileName;
    mPosition = other.mPosition;
    mWindowRegion = other.mWindowRegion;
    mDisplayArea = other.mDisplayArea;
    mClientRegion = other.mClientRegion;
    mWindowName = other.mWindowName;
    mBackgroundColor = other.mBackgroundColor;
    mSyntheticColor = other.mSyntheticColor;
    mStyle = other.mStyle;
    mClassName = other.mClassName;
    mDesktopName = other.mDesktopName;
    mTransparency = other.mTransparency;
}

TopLevelWindowInfo_linux::~TopLevelWindowInfo_linux() {}

smart_ptr::Ptr<TopLevelWindowInfo> TopLevelWindowInfo_linux::Clone() const {
    return smart_ptr::Ptr<TopLevelWindowInfo>(new TopLevelWindowInfo_linux(*this));
}

// Refreshes geometry only when the mask asks for position or size; with other masks it just
// reports. The result is every change kind still pending, including those from earlier calls, and
// nothing is cleared.
int TopLevelWindowInfo_linux::Update(int mask) {
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    Lock display(tools);
    if ((mask & (PositionChanged | SizeChanged)) != 0) {
        XWindowAttributes attributes;
        std::memset(&attributes, 0, sizeof(attributes));
        // A window that cannot be read (gone, or no window at all) counts as
        // unmapped and empty rather than using undefined values.
        const bool read = tools->IsConnected() && mWindow != 0 &&
                          XGetWindowAttributes(tools->mDisplay, mWindow, &attributes) != 0;
        // Anything but IsUnmapped counts as mapped, so a window whose ancestor is unmapped
        // (IsUnviewable) still passes. Depth 0 marks InputOnly windows, which have no pixels to
        // show.
        const bool visible = read && attributes.map_state != IsUnmapped && attributes.depth != 0;
        // Must run before SetMapped overwrites the old flag. A flip is reported as PositionChanged
        // even if the rectangle stays the same.
        if (visible != IsMapped()) {
            AddChanges(PositionChanged);
            SetMapped(visible);
        }
        // Right and bottom are exclusive: a 300x200 window at (10,20) gives Rect(10,20,310,220).
        // When it is unmapped, the area falls to zero and both size and position count as changed.
        SetDisplayArea(visible ? Rect(attributes.x, attributes.y, attributes.x + attributes.width,
                                      attributes.y + attributes.height)
                               : Rect(0, 0, 0, 0));
    }
    return static_cast<int>(GetChanges());
}

void TopLevelWindowInfo_linux::SetDisplayArea(const Rect& r) {
    std::lock_guard<std::mutex> guard(mMutex);
    SetDisplayAreaLocked(r);
}

// Compares with the old area before storing the new one: going from (10,20,310,220) to
// (10,20,410,220) adds SizeChanged only. The bits are raised under mMutex, so a reader who sees
// one and then calls a getter waits for the new values.
void TopLevelWindowInfo_linux::SetDisplayAreaLocked(const Rect& r) {
    if (mDisplayArea.Width() != r.Width() || mDisplayArea.Height() != r.Height()) AddChanges(SizeChanged);
    if (mDisplayArea.left != r.left || mDisplayArea.top != r.top) AddChanges(PositionChanged);
    mDisplayArea = r;
    // The region is relative to the window's own corner, not the screen. Each call replaces
    // whatever SetWindowRegion stored before, so a special shape has to be set again afterwards.
    if (r.IsEmpty())
        mWindowRegion.Clear();
    else
        mWindowRegion.Reset(Rect(0, 0, r.Width(), r.Height()));
    mPosition = Point(r.left, r.top);
}

void TopLevelWindowInfo_linux::SetSyntheticColor(unsigned int color) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (color == mSyntheticColor) return;
        mSyntheticColor = color;
    }
    // Raised after the colour is stored, so whoever sees the bit also reads the new colour.
    // Setting the same colour again raises nothing.
    AddChanges(SyntheticColorChanged);
}

unsigned int TopLevelWindowInfo_linux::GetSyntheticColor() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mSyntheticColor;
}

std::string TopLevelWindowInfo_linux::GetFileName() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFileName;
}

std::string TopLevelWindowInfo_linux::GetDesktopName() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mDesktopName;
}

std::string TopLevelWindowInfo_linux::GetWindowName() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mWindowName;
}

std::string TopLevelWindowInfo_linux::GetClassName() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mClassName;
}

// This setter and those below it, down to SetWindowPosition, only store their value. They add no
// change kind, so a caller that wants the change noticed must call AddChanges itself.
void TopLevelWindowInfo_linux::SetWindowName(const std::string& name) {
    std::lock_guard<std::mutex> guard(mMutex);
    mWindowName = name;
}

void TopLevelWindowInfo_linux::SetClassName(const std::string& name) {
    std::lock_guard<std::mutex> guard(mMutex);
    mClassName = name;
}

void TopLevelWindowInfo_linux::SetDesktopName(const std::string& name) {
    std::lock_guard<std::mutex> guard(mMutex);
    mDesktopName = name;
}

void TopLevelWindowInfo_linux::SetTransparency(unsigned char transparency) {
    std::lock_guard<std::mutex> guard(mMutex);
    mTransparency = transparency;
}

void TopLevelWindowInfo_linux::SetClientRegion(const Region& region) {
    std::lock_guard<std::mutex> guard(mMutex);
    mClientRegion = region;
}

void TopLevelWindowInfo_linux::SetWindowRegion(const Region& region) {
    std::lock_guard<std::mutex> guard(mMutex);
    mWindowRegion = region;
}

// Moves only the reported position; mDisplayArea keeps its old corner, and the next SetDisplayArea
// overwrites this value.
void TopLevelWindowInfo_linux::SetWindowPosition(const Point& position) {
    std::lock_guard<std::mutex> guard(mMutex);
    mPosition = position;
}

Point TopLevelWindowInfo_linux::GetWindowPos() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mPosition;
}

Rect TopLevelWindowInfo_linux::GetDisplayArea() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mDisplayArea;
}

// Needs both the mapped flag and a region with at least one rectangle, so a mapped window of zero
// size is not visible.
bool TopLevelWindowInfo_linux::IsVisible() const {
    if (!IsMapped()) return false;
    std::lock_guard<std::mutex> guard(mMutex);
    return mWindowRegion.NumRects() > 0;
}

bool TopLevelWindowInfo_linux::IsOwnApplicationWindow() const {
    return mOwningProcess == static_cast<std::int64_t>(getpid());
}

bool TopLevelWindowInfo_linux::HasInputFocus() const {
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    Lock display(tools);
    if (!tools->IsConnected()) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(tools->mDisplay, &focus, &revert);
    // No focus (None) or PointerRoot names no window of ours.
    if (focus == None || focus == PointerRoot) return false;
    // The focus can sit in a nested child window, so it is translated before it is compared with
    // the top-level handle.
    return tools->SubRootHandle(focus) == mWindow;
}

unsigned char TopLevelWindowInfo_linux::GetTransparency() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return (mStyle & kTransparentStyle) != 0 ? mTransparency : 0;
}

Region TopLevelWindowInfo_linux::GetWindowRegion() const {
    if (!IsMapped()) return Region();
    std::lock_guard<std::mutex> guard(mMutex);
    return mWindowRegion;
}

// IsVisible and GetWindowName each lock mMutex for themselves, so this method must not hold it:
// std::mutex is not recursive.
bool TopLevelWindowInfo_linux::IsSpecialBrowserWindow() const {
    return IsVisible() && GetWindowName().find(kSpecialBrowserMarker) != std::string::npos;
}

std::ostream& TopLevelWindowInfo_linux::Print(std::ostream& os) const {
    // Copies first: the stream may take locks of its own.
    Point position;
    Region windowRegion;
    Rect displayArea;
    Region clientRegion;
    {
        // The guard has to end with this block, because the name getters used below lock the same
        // mutex. The names may therefore be newer than the geometry printed beside them.
        std::lock_guard<std::mutex> guard(mMutex);
        position = mPosition;
        windowRegion = mWindowRegion;
        displayArea = mDisplayArea;
        clientRegion = mClientRegion;
    }
    os << "window: " << mWindow << ", process: " << mOwningProcess << std::endl;
    os << "Name: " << GetWindowName() << std::endl;
    os << ", mPosition: " << position << ", window region: " << windowRegion.GetRgnBox() << std::endl;
    os << "mDisplayArea: " << displayArea << std::endl;
    os << ", child region: " << clientRegion.GetRgnBox() << std::endl;
    os << ", Z-Value: " << GetZValue() << std::endl << tab;
    os << ", class: " << GetClassName() << ", DesktopName " << GetDesktopName();
    return os;
}

}  // namespace windows
}  // namespace hx
