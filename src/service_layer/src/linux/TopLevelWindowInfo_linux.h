#pragma once
// The description of one top-level X window. It reads the window's
// attributes when it is built (and when Update asks for geometry); after
// that the window list keeps it current from X events and refreshes. The
// pending change kinds, the mapped flag and the stacking value are atomic;
// names, geometry, colours and style sit under the description's own lock
// (a leaf lock: nothing else is taken while it is held), and the getters
// hand out copies, so the X-event thread may change a description while the
// window tree or a capture pass reads it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "applicationsharing/TopLevelWindowInfo.h"
#include "graphic/Region.h"

namespace hx {
namespace windows {

class TopLevelWindowInfo_linux : public TopLevelWindowInfo {
public:
    // Describes window; reads its attributes unless window is 0.
    explicit TopLevelWindowInfo_linux(unsigned int window);
    ~TopLevelWindowInfo_linux() override;

    int Update(int mask) override;
    std::ostream& Print(std::ostream& os) const override;
    void SetSyntheticColor(unsigned int color) override;
    std::string GetFileName() const override;
    std::string GetDesktopName() const override;
    std::string GetWindowName() const override;
    std::string GetClassName() const override;
    bool AllowsSingleWindowCapturing() const override { return true; }
    bool IsVisible() const override;
    bool IsOwnApplicationWindow() const override;
    bool HasInputFocus() const override;
    unsigned char GetTransparency() const override;
    unsigned int GetSystemWindowHandle() const override { return mWindow; }
    unsigned int GetOwnerWindow() const override { return 0xFFFFFFFFu; }
    std::int64_t GetOwningProcess() const override { return mOwningProcess; }
    unsigned int GetOwningThread() const override { return 0xFFFFFFFFu; }
    Region GetWindowRegion() const override;
    Point GetWindowRegionOffset() const override { return Point(0, 0); }
    Point GetWindowPos() const override;
    unsigned int GetBackgroundColor() const override { return mBackgroundColor; }
    unsigned int GetSyntheticColor() const override;
    int GetZValue() const override { return mZValue.load(std::memory_order_acquire); }
    Rect GetDisplayArea() const override;
    bool IsSpecialBrowserWindow() const override;
    void SetTransparency(unsigned char transparency) override;
    void SetClassName(const std::string& name) override;
    void SetDesktopName(const std::string& name) override;
    void SetClientRegion(const Region& region) override;
    void SetWindowRegion(const Region& region) override;
    void SetWindowPosition(const Point& position) override;
    void SetWindowRegionOffset(const Point&) override {}
    smart_ptr::Ptr<TopLevelWindowInfo> Clone() const override;

    // The display-area update: stores r (and the region and position it
    // gives) and adds 0x10 for a moved corner, 0x20 for a changed size.
    void SetDisplayArea(const Rect& r);

    // ---- used by the window list ----

    void SetType(TopLevelWindowInfoType type) { mType = type; }
    void SetZValue(int z) { mZValue.store(z, std::memory_order_release); }
    void SetWindowName(const std::string& name);
    void SetMapped(bool mapped) { mMapped.store(mapped, std::memory_order_release); }
    bool IsMapped() const { return mMapped.load(std::memory_order_acquire); }
    // Adds kinds to the pending change kinds.
    void AddChanges(std::uint32_t kinds) { mChanges.fetch_or(kinds, std::memory_order_acq_rel); }
    std::uint32_t GetChanges() const { return mChanges.load(std::memory_order_acquire); }
    // Returns the pending change kinds and clears them.
    std::uint32_t TakeChanges() { return mChanges.exchange(0, std::memory_order_acq_rel); }

private:
    TopLevelWindowInfo_linux(const TopLevelWindowInfo_linux& other);

    // The display-area update with mMutex held.
    void SetDisplayAreaLocked(const Rect& r);

    mutable std::mutex mMutex;

    std::int64_t mOwningProcess;
    unsigned int mWindow;
    std::string mFileName;
    Point mPosition;
    Region mWindowRegion;
    Rect mDisplayArea;
    Region mClientRegion;
    std::string mWindowName;
    unsigned int mBackgroundColor;
    unsigned int mSyntheticColor;
    unsigned int mStyle;
    std::string mClassName;
    std::string mDesktopName;
    unsigned char mTransparency;
    std::atomic<int> mZValue;
    std::atomic<std::uint32_t> mChanges;
    std::atomic<bool> mMapped;
};

}  // namespace windows
}  // namespace hx
