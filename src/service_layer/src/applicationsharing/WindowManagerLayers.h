#pragma once
// The role layers of a window manager in their thin form, each over the
// layer below (t_Parent):
//  - painting: its handlers apply through the layer below, join new root
//    nodes to its change collector and count and add the areas of the root
//    nodes concerned; no output bitmap yet;
//  - capturing: the sharing side. Its own AddDesktop, SelectDesktop and
//    RemoveDesktop change the model through the layer below and send; it
//    hangs two placeholder nodes under every desktop's root, holds the
//    desktops back while it does not grab, and refuses peer packets while
//    it does; no X, timer or capture loop yet;
//  - recording: its sets of added and removed desktop names, passed down.
// The painting, capturing and recording subsystems complete them in place.
//
// A layer that owns a change collector releases the model first in its
// destructor, so no node or content outlives the collector it reports to.

#include <atomic>
#include <cstdint>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ExportInterface.h"
#include "WindowManagerRMI.h"
#include "threading/ThreadObj.h"

namespace service_layer {

namespace desktop_area {
// A root node's area on the desktop: its region's box at its position.
template <class NodePtr>
hx::Rect Of(const NodePtr& root) {
    if (!root) return hx::Rect(0, 0, 0, 0);
    const hx::Rect box = root->mProperties.mRegion.GetRgnBox();
    const hx::Point at = root->mProperties.mPosition;
    return hx::Rect(box.left + at.x, box.top + at.y, box.right + at.x, box.bottom + at.y);
}
}  // namespace desktop_area

template <class t_Parent>
class WindowManagerPainting : public t_Parent {
public:
    typedef typename t_Parent::NodePtr NodePtr;

    // Name of the integer setting that shows the partner's pointer.
    static constexpr const char* g_ShowRemoteMouseName = "ShowRemoteMouse";

    WindowManagerPainting(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : t_Parent(settings, bandwidth), mRootExport(&mCollector, &mPassCounter, 0), mShowRemoteMouse(0) {
        settings.GetPropertyAsInt(g_ShowRemoteMouseName, mShowRemoteMouse, true);
    }
    ~WindowManagerPainting() override {
        this->disconnect_all();
        this->ReleaseModel();
    }

    hx::ErrorID HasPaintingAbilities() const override { return hx::NoError; }
    typename t_Parent::ReplaceBitmapEvent& GetReplaceBitmapEvent() override { return mReplaceBitmapEvent; }
    typename t_Parent::InvalidRegionEvent& GetInvalidRegionEvent() override { return mInvalidRegionEvent; }

    void HandleRpcAddDesktop(std::string& name, NodePtr& root, std::uint8_t& flag, hx::RGBQUAD& colour) {
        t_Parent::HandleRpcAddDesktop(name, root, flag, colour);
        if (!root) return;
        root->ConnectPaintingEvents(mRootExport);
        if (name == this->mSelectedDesktop) Invalidate(root);
    }
    void HandleRpcSelectDesktop(std::string& name) {
        const std::string before = this->mSelectedDesktop;
        t_Parent::HandleRpcSelectDesktop(name);
        if (before == this->mSelectedDesktop) return;
        Invalidate(RootOf(before));
        Invalidate(RootOf(this->mSelectedDesktop));
    }
    void HandleRpcRemoveDesktop(std::string& name) {
        const std::string before = this->mSelectedDesktop;
        t_Parent::HandleRpcRemoveDesktop(name);
        if (before != this->mSelectedDesktop) Invalidate(RootOf(this->mSelectedDesktop));
    }

    ExportInterface::ChangeCollector mCollector;
    hx::threading::SaveCounterBase<long> mPassCounter;
    ExportInterface mRootExport;
    std::int32_t mShowRemoteMouse;
    typename t_Parent::ReplaceBitmapEvent mReplaceBitmapEvent;
    typename t_Parent::InvalidRegionEvent mInvalidRegionEvent;

private:
    NodePtr RootOf(const std::string& name) const {
        const auto found = this->mDesktops.find(name);
        return found == this->mDesktops.end() ? NodePtr() : found->second.mRootNode;
    }
    // Adds the root's area (one change) and counts a layout change.
    void Invalidate(const NodePtr& root) {
        if (!root) return;
        mCollector.AddInvalidRect(desktop_area::Of(root));
        mCollector.mLayoutChangeCount.increment();
    }
};

template <class t_Parent>
class WindowManagerCapturing : public t_Parent, public hx::threading::ThreadObj {
public:
    typedef typename t_Parent::NodePtr NodePtr;
    typedef typename t_Parent::Node Node;
    typedef typename t_Parent::Desktop Desktop;
    typedef typename t_Parent::CapturingWindowEvent CapturingWindowEvent;

    WindowManagerCapturing(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : t_Parent(settings, bandwidth),
          mRootExport(&mCollector, &mPassCounter, 0),
          mGrabbing(false),
          mGrabbingPaused(false),
          mHeldSelection(kInvalidDesktopName) {}
    ~WindowManagerCapturing() override {
        this->disconnect_all();
        this->ReleaseModel();
        mHeldDesktops.clear();
    }

    bool HasCapturingAbilities() const override { return true; }
    CapturingWindowEvent* GetCapturingWindowEvent() override { return &mCapturingWindowEvent; }
    bool IsGrabbing() const override { return mGrabbing; }
    bool IsGrabbingPausing() const override { return mGrabbingPaused; }
    hx::ErrorID PauseVisualGrabbing(bool pause) override {
        mGrabbingPaused = pause;
        return hx::NoError;
    }
    void SetVisibleMonitorRegion(const hx::Region& region) override {
        hx::threading::Lock lock(this->GetDomainLock());
        mVisibleMonitorRegion = region;
    }
    const hx::Region& GetVisibleMonitorRegion() const override { return mVisibleMonitorRegion; }
    // While it grabs the manager shares its own model and takes none.
    bool AcceptsPeerPackets() const override { return !mGrabbing; }

    // After the manager's reset, grabbing stops.
    void ResetReceive() override {
        hx::threading::Lock lock(this->GetDomainLock());
        t_Parent::ResetReceive();
        ActivateVisualGrabbing(false, nullptr);
    }

    // On: forgets every sent id, re-adds the desktops held back (with their
    // flag, colour and placeholders) and selects the one selected before.
    // Off: removes every desktop (sending RemoveDesktop) and holds it back.
    hx::ErrorID ActivateVisualGrabbing(bool activate, service::applicationsharing::IDesktopSwitching*) override {
        hx::threading::Lock lock(this->GetDomainLock());
        if (activate == mGrabbing.load()) return hx::NoError;
        mGrabbing.store(activate);
        if (activate) {
            this->StopSend();
            std::map<std::string, Desktop> held;
            held.swap(mHeldDesktops);
            for (auto& entry : held) {
                Desktop& desktop = this->mDesktops[entry.first];
                desktop.mAccessDeniedNode = entry.second.mAccessDeniedNode;
                desktop.mDesktopWindowNode = entry.second.mDesktopWindowNode;
                AddDesktop(entry.first, entry.second.mRootNode, entry.second.mAutoBackground ? 1 : 0,
                           entry.second.mBackgroundColor);
            }
            SelectDesktop(mHeldSelection);
        } else {
            mHeldSelection = this->mSelectedDesktop;
            while (!this->mDesktops.empty()) {
                const std::string name = this->mDesktops.begin()->first;
                mHeldDesktops[name] = this->mDesktops.begin()->second;
                RemoveDesktop(name);
                this->mDesktops.erase(name);
            }
        }
        return hx::NoError;
    }

    // ---- the sharing side's own changes: applied below, then sent ----

    // Enters the desktop, sends AddDesktop and hangs its two placeholder
    // nodes (made when missing) under the root. A null root is refused.
    void AddDesktop(const std::string& name, NodePtr root, std::uint8_t flag, hx::RGBQUAD colour) {
        hx::threading::Lock lock(this->GetDomainLock());
        std::string sent = name;
        t_Parent::HandleRpcAddDesktop(sent, root, flag, colour);
        if (!root) return;
        this->mAddDesktop.Call(-1, sent, root, flag, colour);
        Desktop& desktop = this->mDesktops[name];
        for (NodePtr* placeholder : {&desktop.mAccessDeniedNode, &desktop.mDesktopWindowNode}) {
            if (!*placeholder) *placeholder = NodePtr(new Node(this));
            const auto& children = root->mChildren;
            if (std::find(children.begin(), children.end(), *placeholder) == children.end())
                root->AddChild(*placeholder);
        }
    }
    // Selects a desktop the map holds and sends SelectDesktop.
    void SelectDesktop(const std::string& name) {
        hx::threading::Lock lock(this->GetDomainLock());
        if (this->mDesktops.count(name) == 0) return;
        std::string sent = name;
        t_Parent::HandleRpcSelectDesktop(sent);
        this->mSelectDesktop.Call(-1, sent);
    }
    // Removes a desktop the map holds and sends RemoveDesktop.
    void RemoveDesktop(const std::string& name) {
        hx::threading::Lock lock(this->GetDomainLock());
        if (this->mDesktops.count(name) == 0) return;
        std::string sent = name;
        t_Parent::HandleRpcRemoveDesktop(sent);
        this->mRemoveDesktop.Call(-1, sent);
    }

    ExportInterface::ChangeCollector mCollector;
    hx::threading::SaveCounterBase<long> mPassCounter;
    ExportInterface mRootExport;
    CapturingWindowEvent mCapturingWindowEvent;
    // Written under the domain lock; read from any thread.
    std::atomic<bool> mGrabbing;
    std::atomic<bool> mGrabbingPaused;
    hx::Region mVisibleMonitorRegion;
    // What deactivation took away, to be re-added on activation.
    std::map<std::string, Desktop> mHeldDesktops;
    std::string mHeldSelection;
};

template <class t_Parent>
class WindowManagerRecording : public t_Parent {
public:
    typedef typename t_Parent::NodePtr NodePtr;

    WindowManagerRecording(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : t_Parent(settings, bandwidth), mRootExport(&mCollector, &mPassCounter, 0), mRemovedCount(0) {}
    ~WindowManagerRecording() override {
        this->disconnect_all();
        this->ReleaseModel();
    }

    bool HasRecordingAbilities() const override { return true; }

    void HandleRpcAddDesktop(std::string& name, NodePtr& root, std::uint8_t& flag, hx::RGBQUAD& colour) {
        if (root) {
            mAddedDesktops.insert(name);
            mRemovedDesktops.erase(std::remove(mRemovedDesktops.begin(), mRemovedDesktops.end(), name),
                                   mRemovedDesktops.end());
        }
        t_Parent::HandleRpcAddDesktop(name, root, flag, colour);
        if (root) root->ConnectRecordingEvents(mRootExport, nullptr);
    }
    void HandleRpcSelectDesktop(std::string& name) {
        const std::string before = this->mSelectedDesktop;
        t_Parent::HandleRpcSelectDesktop(name);
        if (before != this->mSelectedDesktop) mCollector.mLayoutChangeCount.increment();
    }
    void HandleRpcRemoveDesktop(std::string& name) {
        if (this->mDesktops.count(name) != 0) {
            mAddedDesktops.erase(name);
            mRemovedDesktops.push_back(name);
            ++mRemovedCount;
            mCollector.mLayoutChangeCount.increment();
        }
        t_Parent::HandleRpcRemoveDesktop(name);
    }

    ExportInterface::ChangeCollector mCollector;
    hx::threading::SaveCounterBase<long> mPassCounter;
    ExportInterface mRootExport;
    // Names added for the recording, and those removed since, in the order
    // of their removal (a name leaves it when it is added again).
    std::set<std::string> mAddedDesktops;
    std::vector<std::string> mRemovedDesktops;
    // Every removal the recording saw.
    int mRemovedCount;
};

}  // namespace service_layer
