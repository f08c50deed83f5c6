#pragma once
// service::applicationsharing::ApplicationWindow: one top-level window of
// the sharing side in the host's application tree. It keeps what peers see
// of the window (title, transparency, type bits) and how peers want it
// shown (mShowState), and refers to the window list's description it was
// built from. Peers set the show state with the SetWindowBehaviour request;
// the host applies it to the window manager's node of the window.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "applicationsharing/TopLevelWindowInfo.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "mem/CachingAllocator.h"
#include "smart_ptr.h"

namespace service {
namespace applicationsharing {

class ApplicationSharingHost;

// Windows come and go in bursts (a desktop's windows listed at once, all
// dropped at the end): they come from a pool of 64 KB chunks that keeps up
// to 16 chunks' worth (about 1,100 windows) free before it gives memory
// back, so that the next burst finds its memory mapped.
class ApplicationWindow : public sl::IExternizable, public hx::mem::CachingAllocator<ApplicationWindow, 16, 65536> {
    SL_REFLECTED_CLASS()

    typedef service_layer::WindowNodeInterface::SHOW_STATE SHOW_STATE;
    typedef hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType TopLevelWindowInfoType;
    typedef hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> InfoPtr;

    // The show states, published as constants.
    static constexpr int SHOW_CONTENT = 0;
    static constexpr int SHOW_SHAPE = 1;
    static constexpr int HIDDEN = 2;
    // The named bits of a window's type (the bits 1 and 2 have no name).
    static constexpr unsigned int DEFAULT = 0;
    static constexpr unsigned int IS_DESKTOP = 4;
    static constexpr unsigned int IS_TASKBAR = 8;
    static constexpr unsigned int IS_DIALOG = 16;
    static constexpr unsigned int IS_TRANSPARENT = 32;
    static constexpr unsigned int IS_APPLICATION_WINDOW = 64;
    static constexpr unsigned int IS_OWN_PROCESS_WINDOW = 128;
    static constexpr unsigned int IS_TOP_MOST = 256;
    static constexpr unsigned int IS_MINIMZED = 512;
    static constexpr unsigned int IS_MAXIMIZED = 1024;
    static constexpr unsigned int IS_ENTER_MOVING = 2048;
    static constexpr unsigned int IS_LEAVE_MOVING = 4096;
    static constexpr unsigned int IS_ENTER_SIZING = 8192;
    static constexpr unsigned int IS_LEAVE_SIZING = 16384;
    static constexpr unsigned int IS_SHADOWED = 32768;

    // A described window's place in the tree: its system window handle.
    struct Handle {
        unsigned int value;
    };

    // Orders windows by the system window handle of their descriptions
    // (unsigned); windows without a description (read from a message) come
    // after them, by object name; a null pointer (a reference a reader
    // could not resolve) comes first. A Handle sorts as a described window
    // of that handle, so a lookup needs no window object.
    struct SortWindowForHandle {
        typedef void is_transparent;
        bool operator()(const hx::smart_ptr::Ptr<ApplicationWindow>& a,
                        const hx::smart_ptr::Ptr<ApplicationWindow>& b) const {
            // Two described windows (every window the host adds) inline.
            if (a && b && a->mWindowInfo && b->mWindowInfo) return a->mSortHandle < b->mSortHandle;
            return Less(a, b);
        }
        // The whole order, for any two pointers.
        static bool Less(const hx::smart_ptr::Ptr<ApplicationWindow>& a, const hx::smart_ptr::Ptr<ApplicationWindow>& b);
        bool operator()(const hx::smart_ptr::Ptr<ApplicationWindow>& a, Handle b) const {
            return !a || (a->mWindowInfo && a->mSortHandle < b.value);
        }
        bool operator()(Handle a, const hx::smart_ptr::Ptr<ApplicationWindow>& b) const {
            return b && (!b->mWindowInfo || a.value < b->mSortHandle);
        }
    };

    // Without owner.
    ApplicationWindow();
    // Owned by host (a back pointer).
    explicit ApplicationWindow(ApplicationSharingHost* host);
    // Owned by host, made from info as InitFromWindow does (no other thread
    // knows the window yet, so no lock is taken); host follows every
    // method invoked on it (OnMethodInvoked) until host disconnects.
    ApplicationWindow(ApplicationSharingHost* host, const InfoPtr& info);
    ~ApplicationWindow() override;

    // Takes title, transparency, type bits and the description from info.
    void InitFromWindow(const InfoPtr& info);
    // Sets mWindowInfo and the handle the tree sorts by.
    void Describe(const InfoPtr& info);
    // Stores a changed title or transparency of info, then announces the
    // window's properties to peers (also when nothing changed). The type
    // bits are kept.
    void UpdateFromWindow(const InfoPtr& info);

    // Request: announces OnWindowBehaviourChanged(state, flags) everywhere.
    void SetWindowBehaviour(SHOW_STATE state, unsigned int flags);
    // Event: stores state as mShowState; flags are not kept.
    void OnWindowBehaviourChanged(SHOW_STATE state, unsigned int flags);
    // Event to peers; nothing runs locally.
    void OnWindowPropertiesChanged(unsigned int physicalTransparency, const std::string& title,
                                   TopLevelWindowInfoType type);

    // The system window handle of the description; 0 without one.
    unsigned int GetSystemWindowHandle() const;
    // The show state, read under the window's lock.
    SHOW_STATE GetShowState() const;

    unsigned int mPhysicalTransparency;
    unsigned int mVirtualTransparency;
    std::string mWindowTitle;
    TopLevelWindowInfoType mType;
    SHOW_STATE mShowState;
    // Not reflected.
    InfoPtr mWindowInfo;
    // mWindowInfo's handle, kept beside it for the tree's comparisons
    // (set with it by Describe).
    unsigned int mSortHandle = 0;
    ApplicationSharingHost* mHost;
    // Set once the host follows this window's invoked calls.
    std::atomic<bool> mObservedByHost;

    // Hands each invoked method to the following host, unless the host has
    // disconnected (its delivery gate closed) since it began to follow.
    void OnMethodInvoked(const std::string& method) override;

protected:
    // Peers may not steer how a window is captured: SetWindowBehaviour is
    // refused from a channel (with an error line).
    bool AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const override;

private:
    // The following host's delivery gate and its epoch when the host began
    // to follow: the host's disconnect_all closes the gate and waits for
    // the calls already inside, as it would for a slot on the invoked
    // signal. One gate per host replaces one connection per window.
    hx::smart_ptr::Ptr<hx::delegate::comfort::DeliveryGate> mHostGate;
    unsigned long mHostEpoch = 0;
};

// `ApplicationWindow: "<title>" (0x<handle>)`; the stream stays decimal.
std::ostream& operator<<(std::ostream& os, const ApplicationWindow& window);

}  // namespace applicationsharing
}  // namespace service
