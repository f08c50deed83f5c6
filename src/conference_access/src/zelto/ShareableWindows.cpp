/*
 * Keeps mTable, a map from window handle to information record, in step with a window manager, and
 * carries out requests to show, hide, outline or colour single windows. Records enter through the
 * two passes over the manager's windows or through an added-window event, and leave through a
 * removal event or the withdrawal of the whole table. Requests turn the handle into a node id and
 * work on the node under the manager's domain lock. Where both locks are needed the domain lock is
 * taken first and mLock second, and mReport is called after the locks taken here are released.
 */
#include "zelto/ShareableWindows.h"

#include <mutex>
#include <vector>

#include "FullLog.h"
#include "applicationsharing/CaptureWindowInfo.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/Emf.h"
#include "remote_control/RemoteControlPeerClient.h"
#include "zelto/ZeltoFactory.h"

namespace zelto {

namespace {

typedef hx::windows::TopLevelWindowInfo WindowInfo;

// The picture a hidden desktop shows: "Desktop.emf" of the program's
// folder, read on first use and kept for the process's life. A missing
// file leaves it empty (Emf logs the failure once, here).
hx::smart_ptr::Ptr<hx::Emf>& HiddenDesktopPicture() {
    static hx::smart_ptr::Ptr<hx::Emf> picture;
    static std::once_flag loaded;
    std::call_once(loaded, [] { picture = hx::smart_ptr::Ptr<hx::Emf>(new hx::Emf(ProgramFolder() + "Desktop.emf")); });
    return picture;
}

// Shifts the wanted bit to the lowest place and masks the rest: for a type of 0x24, bits 2 and 5
// give true and bit 3 gives false.
bool TypeBit(WindowInfo::TopLevelWindowInfoType type, int bit) { return (type >> bit) & 1u; }

}  // namespace

// Takes a snapshot of the window without touching the table. It leaves mOwnerHandle unset and
// mDesktopSharing false, because both depend on whether the window is already known; the callers
// fill them in.
WindowInformation ShareableWindows::CreateZeltoWindowInformation(const WindowInfo& window) {
    WindowInformation record;
    record.mWindowHandle = Handle(kWindowHandleWord, window.GetSystemWindowHandle());
    // The process id is wrapped with the same first word as a window handle, so the two kinds
    // cannot be told apart by that word.
    record.mProcessHandle = Handle(kWindowHandleWord, static_cast<std::uint32_t>(window.GetOwningProcess()));
    record.mWindowName = window.GetWindowName();
    record.mFileName = window.GetFileName();
    record.mClassName = window.GetClassName();
    record.mSystemWindowHandle = window.GetSystemWindowHandle();
    record.mReservedValue = 0;
    record.mZValue = window.GetZValue();
    const WindowInfo::TopLevelWindowInfoType type = window.GetType();
    record.mTypeBit6 = TypeBit(type, 6);
    record.mTypeBit2 = TypeBit(type, 2);
    record.mTypeBits2Or3 = TypeBit(type, 2) || TypeBit(type, 3);
    record.mTypeBit8 = TypeBit(type, 8);
    record.mTypeBit5 = TypeBit(type, 5);
    const hx::Point position = window.GetWindowPos();
    record.mX = position.x;
    record.mY = position.y;
    record.mWindowRegion = window.GetWindowRegion();
    // The size comes from the box around the region, not from the window position: a box from left
    // 10 to right 110 gives a width of 100. An empty region gives 0 for both.
    const hx::Rect box = record.mWindowRegion.GetRgnBox();
    record.mWidth = box.IsEmpty() ? 0 : box.right - box.left;
    record.mHeight = box.IsEmpty() ? 0 : box.bottom - box.top;
    record.mDesktopSharing = false;
    return record;
}

// A handle whose first word has 8 in its top byte carries the id in its whole second word. For
// others the id is the top byte of the second word, read as signed: 0x05000000 gives 5 and
// 0xFF000000 gives -1, which becomes the largest unsigned value when it is cast for GetWindowNode.
int ShareableWindows::WindowIdOf(Handle window) {
    if ((window.first >> 24) == 8u) return static_cast<int>(window.second);
    return static_cast<int>(static_cast<std::int8_t>(window.second >> 24));
}

// Calls visit for each window of the manager that has a node and window information. Both locks
// are held during the call, so a visitor may use mTable directly but must leave reporting until
// this method has returned.
void ShareableWindows::VisitManagerWindows(service_layer::WindowManagerInterface& manager,
                                           const std::function<void(WindowInfo&, WindowInformation&)>& visit) {
    std::list<unsigned int> ids;
    manager.GetWindowList(ids);
    hx::threading::Lock domain(manager.GetDomainLock());
    hx::threading::Lock table(mLock);
    for (unsigned int id : ids) {
        // The ids were fetched before the domain lock was taken, so a window may be gone by now; a
        // missing node is skipped.
        service_layer::WindowNodeInterface* node = manager.GetWindowNode(id);
        if (!node) continue;
        const hx::smart_ptr::Ptr<WindowInfo> window = node->GetTopLevelWindowInfo();
        if (!window) continue;
        WindowInformation record = CreateZeltoWindowInformation(*window);
        visit(*window, record);
    }
}

// Fills the table without reporting anything. A record already there is replaced, which also
// resets its mDesktopSharing to false.
void ShareableWindows::InitializeWindowLists(service_layer::WindowManagerInterface& manager) {
    VisitManagerWindows(manager, [this](WindowInfo& window, WindowInformation& record) {
        record.mOwnerHandle = Handle(kWindowHandleWord, window.GetOwnerWindow());
        mTable[record.mWindowHandle] = record;
    });
}

// Unlike InitializeWindowLists, this keeps the record of a known window apart from its sharing
// flag, and reports each visited window as added, known or new. The handles are collected first
// because the visitor runs under both locks.
void ShareableWindows::AnnounceCaptureWindows(service_layer::WindowManagerInterface& manager) {
    std::vector<Handle> announced;
    VisitManagerWindows(manager, [&](WindowInfo& window, WindowInformation& record) {
        const auto found = mTable.find(record.mWindowHandle);
        if (found == mTable.end()) {
            record.mOwnerHandle = Handle(kWindowHandleWord, window.GetOwnerWindow());
            mTable[record.mWindowHandle] = record;
        } else {
            // The new node is hidden, whatever the record said.
            found->second.mDesktopSharing = false;
        }
        announced.push_back(record.mWindowHandle);
    });
    for (const Handle& window : announced) mReport(window, kWindowAdded);
}

// The swap empties the table in one step under the lock, and the reports follow from the private
// copy. A listener that asks for a withdrawn window during its report therefore gets
// zelto_InvalidHandle, unless the window has been entered again.
void ShareableWindows::WithdrawCaptureWindows() {
    std::map<Handle, WindowInformation> withdrawn;
    {
        hx::threading::Lock lock(mLock);
        withdrawn.swap(mTable);
    }
    for (const auto& entry : withdrawn) mReport(entry.first, kWindowRemoved);
}

void ShareableWindows::OnWindowEvent(WindowInfo::WindowChange change, hx::smart_ptr::Ptr<WindowInfo> window) {
    if (!window) return;
    WindowInformation record = CreateZeltoWindowInformation(*window);
    const Handle handle = record.mWindowHandle;
    {
        hx::threading::Lock lock(mLock);
        const auto found = mTable.find(handle);
        if (found != mTable.end()) {
            // The snapshot knows neither the owner handle recorded earlier nor the sharing state.
            // Without this carry-over, a mere move of a shared window would mark it as not shared.
            record.mOwnerHandle = found->second.mOwnerHandle;
            record.mDesktopSharing = found->second.mDesktopSharing;
        } else {
            record.mOwnerHandle = Handle(kWindowHandleWord, window->GetOwnerWindow());
        }
    }
    EventId event = 0;
    {
        hx::threading::Lock lock(mLock);
        // The window is looked up again because the lock was released in between, and the earlier
        // iterator may no longer be valid.
        const auto found = mTable.find(handle);
        // Removal is tested first, so a change with both bits set counts as a removal. An event
        // that does not fit the table (removing or changing an unknown window, adding a known one)
        // returns without a report, so listeners hear of each addition or removal here just once.
        if (change & WindowInfo::WindowRemoved) {
            if (found == mTable.end()) return;
            mTable.erase(found);
            event = kWindowRemoved;
        } else if (change & WindowInfo::WindowAdded) {
            if (found != mTable.end()) return;
            mTable.emplace(handle, record);
            event = kWindowAdded;
        } else {
            if (found == mTable.end()) return;
            found->second = record;
            event = kWindowChanged;
        }
    }
    mReport(handle, event);
}

void ShareableWindows::UpdateDesktopSharingInWindowInformation(Handle window, bool sharing) {
    hx::threading::Lock lock(mLock);
    const auto found = mTable.find(window);
    // An unknown handle is ignored; no record is created for it.
    if (found != mTable.end()) found->second.mDesktopSharing = sharing;
}

int ShareableWindows::GetWindowList(HandleList& windows) const {
    hx::threading::Lock lock(mLock);
    // Earlier contents of the caller's list are dropped; the handles then follow in the key order
    // of the map.
    windows.clear();
    for (const auto& entry : mTable) windows.push_back(entry.first);
    return 0;
}

int ShareableWindows::GetWindowInformation(Handle window, WindowInformation& information) const {
    hx::threading::Lock lock(mLock);
    const auto found = mTable.find(window);
    if (found == mTable.end()) return hx::zelto_InvalidHandle;
    // The record is copied out under the lock, so the caller's copy does not follow later changes.
    // For an unknown handle the caller's record stays as it was.
    information = found->second;
    return 0;
}

// Must be called with the manager's domain lock held, as ShowOrHide does, since it works on a bare
// node reference. The client may be null; then only the local presentation changes.
int ShareableWindows::PresentNode(service_layer::WindowNodeInterface& node,
                                  service_layer::RemoteControlPeerClient* client, int id, bool show) {
    const service_layer::CaptureWindowInfo* capture = node.CapGetWindowInfoPtr();
    if (!capture) {
        // Logged and refused rather than thrown: the caller is the application.
        HX_LOG(hx::LogError) << "CapGetWindowInfo no implemented" << std::endl;
        return hx::zelto_InvalidHandle;
    }
    if (show) {
        // Hiding a desktop puts a picture in place of its content, so the null picture has to
        // clear that before the real content is shown.
        if (capture->IsDesktop()) {
            hx::smart_ptr::Ptr<hx::Emf> none;
            node.CapSetEmfContent(none, 0xFFFFFF);
        }
        node.CapShowContent(true);
        if (client) client->ShowApplication(static_cast<std::uint32_t>(id));
    } else {
        if (capture->IsDesktop()) {
            node.CapSetEmfContent(HiddenDesktopPicture(), 0x474749);
            node.CapShowContent(false);
        } else {
            // Other windows stay visible as a shape: the colour channels keep offset 0 and scale
            // 1, while alpha is scaled by 0.25, so an alpha of 200 would become 50.
            node.CapSetColorFilter(hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 0, 0.25f), 0);
            node.CapShowShape();
        }
        if (client) client->HideApplication(static_cast<std::uint32_t>(id));
    }
    return 0;
}

int ShareableWindows::ShowOrHide(service_layer::WindowManagerInterface* manager,
                                 service_layer::RemoteControlPeerClient* client, Handle window, bool show) {
    const int id = WindowIdOf(window);
    // Remains the result when there is no manager or no node for the id; otherwise PresentNode
    // decides.
    int result = hx::zelto_InvalidHandle;
    if (manager) {
        // The node pointer is used only inside this block, while the domain lock is held; the
        // record and the report follow after its release.
        hx::threading::Lock domain(manager->GetDomainLock());
        service_layer::WindowNodeInterface* node = manager->GetWindowNode(static_cast<unsigned int>(id));
        if (node) result = PresentNode(*node, client, id, show);
    }
    UpdateDesktopSharingInWindowInformation(window, show);
    mReport(window, kWindowChanged);
    return result;
}

int ShareableWindows::ShowWindow(service_layer::WindowManagerInterface* manager,
                                 service_layer::RemoteControlPeerClient* client, Handle window) {
    return ShowOrHide(manager, client, window, true);
}

int ShareableWindows::HideWindow(service_layer::WindowManagerInterface* manager,
                                 service_layer::RemoteControlPeerClient* client, Handle window) {
    return ShowOrHide(manager, client, window, false);
}

// The view mode and remote control are set independently: a window can be shown without being open
// to the client's application control, and the reverse. Without a manager or node it returns
// early, with no record changed and nothing reported.
int ShareableWindows::SetWindowAccessMode(service_layer::WindowManagerInterface* manager,
                                          service_layer::RemoteControlPeerClient* client, Handle window,
                                          ViewMode mode, bool remoteControl) {
    if (!manager) return hx::zelto_InvalidHandle;
    const int id = WindowIdOf(window);
    {
        hx::threading::Lock domain(manager->GetDomainLock());
        service_layer::WindowNodeInterface* node = manager->GetWindowNode(static_cast<unsigned int>(id));
        if (!node) return hx::zelto_InvalidHandle;
        switch (mode) {
        case ViewOutline: node->CapShowShape(); break;
        case ViewShown: node->CapShowContent(true); break;
        case ViewHidden: node->CapHide(); break;
        default: break;
        }
        if (client) {
            if (remoteControl) client->ShowApplication(static_cast<std::uint32_t>(id));
            else client->HideApplication(static_cast<std::uint32_t>(id));
        }
    }
    // Only ViewShown counts as sharing; an outlined window is recorded as not shared, like a
    // hidden one.
    UpdateDesktopSharingInWindowInformation(window, mode == ViewShown);
    mReport(window, kWindowChanged);
    return 0;
}

// Changes only the node's colour filter; the table is not updated and nothing is reported. The
// offsets are narrowed to short, so callers have to keep them between -32768 and 32767.
int ShareableWindows::SetWindowColoration(service_layer::WindowManagerInterface* manager, Handle window,
                                          int redOffset, float redScale, int greenOffset, float greenScale,
                                          int blueOffset, float blueScale, int alphaOffset, float alphaScale) {
    if (!manager) return hx::zelto_InvalidHandle;
    hx::threading::Lock domain(manager->GetDomainLock());
    service_layer::WindowNodeInterface* node = manager->GetWindowNode(static_cast<unsigned int>(WindowIdOf(window)));
    if (!node) return hx::zelto_InvalidHandle;
    node->CapSetColorFilter(hx::ColorFilter(static_cast<short>(redOffset), redScale, static_cast<short>(greenOffset),
                                            greenScale, static_cast<short>(blueOffset), blueScale,
                                            static_cast<short>(alphaOffset), alphaScale),
                            0);
    return 0;
}

}  // namespace zelto
