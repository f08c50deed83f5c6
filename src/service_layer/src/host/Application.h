#pragma once
// service::applicationsharing::Application: one sharing unit of the host's
// application tree: the windows of one process, or all desktop windows, or
// all taskbar windows of the sharing side. It is made from the first window
// that brings it (process id, desktop, kind and the program's file object
// are taken from that window) and owns its windows in a set ordered by
// system window handle.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>

#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"
#include "host/ApplicationWindow.h"
#include "host/FileRMI.h"
#include "smart_ptr.h"

namespace hx {
namespace windows {
class TopLevelWindowInfoList;
}
}  // namespace hx

namespace service {
namespace applicationsharing {

class ApplicationSharingHost;

class Application : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    typedef hx::smart_ptr::Ptr<ApplicationWindow> WindowPtr;
    typedef std::set<WindowPtr, ApplicationWindow::SortWindowForHandle, hx::mem::PooledNodeAllocator<WindowPtr>>
        WindowSet;
    typedef ApplicationWindow::InfoPtr InfoPtr;

    // Values of mKind.
    static constexpr std::uint32_t kProcessKind = 0;
    static constexpr std::uint32_t kDesktopKind = 4;
    static constexpr std::uint32_t kTaskbarKind = 8;

    // An application's place in the tree: its kind and process id.
    struct Key {
        std::uint32_t kind;
        long long process;

        // The part of the key that tells applications apart: the kind bits
        // 4 and 8, and the process only for a process application (there is
        // one desktop and one taskbar application, whatever the process).
        Key Distinct() const {
            const std::uint32_t bits = kind & 12u;
            return Key{bits, bits == 0 ? process : 0};
        }
        bool operator==(const Key& other) const { return kind == other.kind && process == other.process; }
    };
    // Hashes a Distinct() key.
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<long long>()(key.process) ^ (static_cast<std::size_t>(key.kind) << 56);
        }
    };

    // Process applications first, by ascending process id, then the
    // desktop application, then the taskbar application; a null pointer
    // (a reference a reader could not resolve) first of all. A Key sorts as
    // an application of its kind and process. Inline: every window event
    // of the host looks its application up.
    struct SortWindowForApplication {
        typedef void is_transparent;
        bool operator()(const hx::smart_ptr::Ptr<Application>& a, const hx::smart_ptr::Ptr<Application>& b) const {
            if (!a || !b) return !a && b;
            return Less(a->key(), b->key());
        }
        bool operator()(const hx::smart_ptr::Ptr<Application>& a, const Key& b) const {
            return !a || Less(a->key(), b);
        }
        bool operator()(const Key& a, const hx::smart_ptr::Ptr<Application>& b) const {
            return b && Less(a, b->key());
        }
        // The order of two applications' keys.
        static bool Less(const Key& a, const Key& b) {
            const Key da = a.Distinct(), db = b.Distinct();
            return da.kind != db.kind ? da.kind < db.kind : da.process < db.process;
        }
    };

    // The kind of a window of type bits: desktop, else taskbar, else process.
    static std::uint32_t KindOf(hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType type);
    // The key of the application that info's window belongs to.
    static Key KeyOf(const hx::windows::TopLevelWindowInfo& info);

    // Without owner.
    Application();
    // Owned by host (a back pointer).
    explicit Application(ApplicationSharingHost* host);
    ~Application() override;

    // Reads the application; a window reference that names nothing is
    // dropped. The kind, no property, is taken from the windows' types.
    void Deserialize(sl::Message& message) override;

    // Takes process id, desktop and kind from info; a process application
    // with an owner also gets (and refreshes) its program's file object.
    void InitFromWindow(const InfoPtr& info);
    // The window of info's handle, or null.
    WindowPtr FindWindow(const InfoPtr& info);
    // Adds a window made from info, unless it is known; announced to peers.
    // Returns the window added, or null when info's window was known.
    WindowPtr AddWindow(const InfoPtr& info);
    // Finds the window of info's handle; when there is none and list lists
    // the window, adds a window made from info as AddWindow does. True when
    // the application then has the window; with held, a reference to it
    // goes there (a caller that only adds takes none). One pass under the
    // application's lock, which comes before the list's (taken by the list
    // for its lookup).
    bool FindOrAddListedWindow(const InfoPtr& info, hx::windows::TopLevelWindowInfoList& list, WindowPtr* held);
    // Removes the window of info's handle, if known; announced to peers
    // with the window's object name. Returns the number of windows left.
    // With removed, the removed window is handed there, so that the caller
    // can let it go after its own locks.
    std::size_t RemoveWindow(const InfoPtr& info, WindowPtr* removed = nullptr);
    // The number of windows, under the application's lock.
    std::size_t GetWindowCount() const;

    // Events to peers; nothing runs locally.
    void OnWindowAdded(hx::smart_ptr::Ptr<ApplicationWindow> window);
    void OnWindowRemoved(const std::string& name);

    WindowSet mWindows;
    hx::smart_ptr::Ptr<filesystem::FileRMI> mProcess;
    std::string mOwningDesktop;
    long long mProcessID;
    // Not reflected: a read application takes it from its windows.
    std::uint32_t mKind;
    ApplicationSharingHost* mHost;

    // The application's key (its kind and process id, read unlocked: they
    // are set before the application joins a tree).
    Key key() const { return Key{mKind, mProcessID}; }

private:

    // Makes a window from info, inserts it before place and announces it;
    // the caller holds the application's lock. Returns the set's entry.
    WindowSet::const_iterator insertWindow(WindowSet::const_iterator place, const InfoPtr& info);
};

// The application's line ("Application: " and its program, "Desktop" or
// "Taskbar") at the thread's log indentation, then one line per window one
// level deeper.
std::ostream& operator<<(std::ostream& os, const Application& application);

}  // namespace applicationsharing
}  // namespace service
