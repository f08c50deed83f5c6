#pragma once
// zelto::ShareableWindows: the facade's table of the local top-level windows
// the user can share, one WindowInformation per window keyed by its handle,
// and the window operations that switch how the capturing window manager
// presents each window to the partners. The table follows the manager's
// capturing window event; the node operations change the manager's nodes
// under its domain lock and tell the remote-control client which windows
// are shown. Events (34 added, 35 removed, 36 changed) go to the report
// function, always after the table's lock has been released.
//
// Lock order: the manager's domain lock, then the table's lock.

#include <cstdint>
#include <functional>
#include <map>

#include "ErrorID.h"
#include "applicationsharing/TopLevelWindowInfo.h"
#include "threading/Lockable.h"
#include "conference_types/ConferenceTypes.h"
#include "zelto/WindowInformation.h"

namespace service_layer {
class RemoteControlPeerClient;
class WindowManagerInterface;
class WindowNodeInterface;
}  // namespace service_layer

namespace zelto {

class ShareableWindows {
public:
    typedef std::function<void(Handle window, EventId event)> Report;
    enum : EventId { kWindowAdded = 34, kWindowRemoved = 35, kWindowChanged = 36 };

    explicit ShareableWindows(Report report) : mReport(std::move(report)) {}

    // A record of window, not yet in the table (owner none, not shared).
    static WindowInformation CreateZeltoWindowInformation(const hx::windows::TopLevelWindowInfo& window);
    // The X window id a handle names: the second word for a window handle
    // (top byte 8), else the second word's top byte, signed.
    static int WindowIdOf(Handle window);

    // Fills the table from the manager's nodes, reporting nothing.
    void InitializeWindowLists(service_layer::WindowManagerInterface& manager);
    // Enters the windows of the manager's capture in the table and reports
    // each as added (34), those already known too: a capture that starts
    // makes every window's node hidden, for the application to show the
    // ones it chooses.
    void AnnounceCaptureWindows(service_layer::WindowManagerInterface& manager);
    // Empties the table and reports each window it held as removed (35): a
    // capture that stopped has no windows, and the manager reports none of
    // them gone.
    void WithdrawCaptureWindows();
    // Follows one window change of the manager.
    void OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                       hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window);
    void UpdateDesktopSharingInWindowInformation(Handle window, bool sharing);

    int GetWindowList(HandleList& windows) const;
    int GetWindowInformation(Handle window, WindowInformation& information) const;
    // The node operations: 1 when manager has no node for the window. A
    // null client is not told.
    int SetWindowAccessMode(service_layer::WindowManagerInterface* manager,
                            service_layer::RemoteControlPeerClient* client, Handle window, ViewMode mode,
                            bool remoteControl);
    int SetWindowColoration(service_layer::WindowManagerInterface* manager, Handle window, int redOffset,
                            float redScale, int greenOffset, float greenScale, int blueOffset, float blueScale,
                            int alphaOffset, float alphaScale);
    int ShowWindow(service_layer::WindowManagerInterface* manager, service_layer::RemoteControlPeerClient* client,
                   Handle window);
    int HideWindow(service_layer::WindowManagerInterface* manager, service_layer::RemoteControlPeerClient* client,
                   Handle window);

private:
    // Calls visit, under the manager's domain lock and the table's lock, with
    // every top-level window the manager has a node for and its record as
    // made afresh from it.
    void VisitManagerWindows(service_layer::WindowManagerInterface& manager,
                             const std::function<void(hx::windows::TopLevelWindowInfo&, WindowInformation&)>& visit);
    // Shows (true) or hides a node and tells the client; the caller holds
    // the domain lock. 1 for a node without a capture description.
    static int PresentNode(service_layer::WindowNodeInterface& node, service_layer::RemoteControlPeerClient* client,
                           int id, bool show);
    int ShowOrHide(service_layer::WindowManagerInterface* manager, service_layer::RemoteControlPeerClient* client,
                   Handle window, bool show);

    Report mReport;
    mutable hx::threading::Lockable mLock;
    std::map<Handle, WindowInformation> mTable;
};

}  // namespace zelto
