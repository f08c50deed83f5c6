#pragma once
// The description of one top-level window of the local desktop: its X window
// id, names, desktop, position, display area and regions, stacking value,
// colours and transparency. Descriptions are counted objects shared through
// hx::smart_ptr::Ptr; the window list creates, updates and reports them.
// Descriptions are read on other threads while X events change them, so the
// getters of names and geometry hand out copies.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "smart_ptr.h"

namespace hx {
namespace windows {

class TopLevelWindowInfo : public smart_ptr::Obj {
public:
    // The kinds of change a window event carries (several at once); the same
    // bits select what a refresh or Update reads again, 0x7FFF everything.
    typedef std::uint32_t WindowChange;
    enum : WindowChange {
        WindowAdded = 0x1,
        WindowRemoved = 0x2,
        PositionChanged = 0x10,      // corner of the display area, or visibility
        SizeChanged = 0x20,          // size of the display area, or mapped/unmapped
        ZOrderChanged = 0x40,        // stacking value
        NameChanged = 0x80,
        TransparencyChanged = 0x100,
        SyntheticColorChanged = 0x200,
        DesktopChanged = 0x2000,
        AllChanges = 0x7FFF,
        BatchStart = 0x8000,         // no window
        BatchEnd = 0x10000           // no window
    };

    // Window-kind bits.
    typedef std::uint32_t TopLevelWindowInfoType;
    enum : TopLevelWindowInfoType {
        DesktopWindow = 0x4,
        TransparentWindow = 0x20,
        ReplayedAsChanged = 0x40
    };

    // The text a browser window's name contains.
    static const char* const kSpecialBrowserMarker;

    TopLevelWindowInfo() : mType(0) {}
    ~TopLevelWindowInfo() override {}

    // A description of window on this platform, holding type.
    static smart_ptr::Ptr<TopLevelWindowInfo> Create(unsigned int window, TopLevelWindowInfoType type);

    // Reads again from the window system what mask selects; returns the
    // pending change kinds.
    virtual int Update(int mask) = 0;
    // The text form: one labelled item per line.
    virtual std::ostream& Print(std::ostream& os) const;
    virtual void SetSyntheticColor(unsigned int color) = 0;
    virtual std::string GetFileName() const = 0;
    virtual std::string GetDesktopName() const = 0;
    virtual std::string GetWindowName() const = 0;
    virtual std::string GetClassName() const = 0;
    virtual bool AllowsSingleWindowCapturing() const = 0;
    // True when the window region holds a rectangle.
    virtual bool IsVisible() const;
    virtual bool IsOwnApplicationWindow() const = 0;
    virtual bool HasInputFocus() const = 0;
    virtual unsigned char GetTransparency() const = 0;
    virtual unsigned int GetSystemWindowHandle() const = 0;
    virtual unsigned int GetOwnerWindow() const = 0;
    virtual std::int64_t GetOwningProcess() const = 0;
    virtual unsigned int GetOwningThread() const = 0;
    // In window-local coordinates; empty while the window is not shown.
    virtual Region GetWindowRegion() const = 0;
    virtual Point GetWindowRegionOffset() const = 0;
    // Screen position of the window-local origin.
    virtual Point GetWindowPos() const = 0;
    virtual unsigned int GetBackgroundColor() const = 0;
    virtual unsigned int GetSyntheticColor() const = 0;
    // Larger lies nearer the viewer.
    virtual int GetZValue() const = 0;
    virtual Rect GetDisplayArea() const = 0;
    // Whether the window is a browser window (by its name); false here.
    virtual bool IsSpecialBrowserWindow() const;
    virtual void SetTransparency(unsigned char transparency) = 0;
    virtual void SetClassName(const std::string& name) = 0;
    virtual void SetDesktopName(const std::string& name) = 0;
    virtual void SetClientRegion(const Region& region) = 0;
    virtual void SetWindowRegion(const Region& region) = 0;
    virtual void SetWindowPosition(const Point& position) = 0;
    virtual void SetWindowRegionOffset(const Point& offset) = 0;
    virtual smart_ptr::Ptr<TopLevelWindowInfo> Clone() const = 0;

    TopLevelWindowInfoType GetType() const { return mType; }

protected:
    TopLevelWindowInfoType mType;
};

}  // namespace windows
}  // namespace hx
