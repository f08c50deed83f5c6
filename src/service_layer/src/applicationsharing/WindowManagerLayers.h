#pragma once
// The role layers of a window manager, each over the layer below (t_Parent):
//  - painting: its handlers apply through the layer below, join new root
//    nodes to its change collector and count and add the areas of the root
//    nodes concerned; no output bitmap yet;
//  - capturing: the sharing side, its model and its capture passes (see
//    the class);
//  - recording: records the desktops and their trees into a movie.
// The painting and capturing subsystems complete their layers in place.
//
// A layer that owns a change collector releases the model first in its
// destructor, so no node or content outlives the collector it reports to.

#include <atomic>
#include <cstdint>
#include <limits>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ContentPainting.h"
#include "ExportInterface.h"
#include "CaptureWindowInfo.h"
#include "SystemCapturing.h"
#include "TopLevelWindowInfoList.h"
#include "WindowCapture.h"
#include "WindowManagerRMI.h"
#include "WindowNodeInterface.h"
#include "WindowRecordingCommands.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "remote_control/InputEvents.h"
#include "smart_ptr.h"
#include "swf/SWF_Movie.h"
#include "threading/ThreadObj.h"
#include "time/LayerTimer.h"
#include "unix/MouseCursorBitmap_unix.h"
#include "unix/UserDesktop.h"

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
    typedef hx::smart_ptr::Ptr<hx::Bitmap> BitmapPtr;

    // Name of the integer setting that shows the partner's pointer.
    static constexpr const char* g_ShowRemoteMouseName = "ShowRemoteMouse";
    // The desktop on which the partner's pointer is never drawn.
    static constexpr const char* kPauseDesktopName = "VelmoraPauseDesktop";
    // Pointer coordinates arrive normalised to 0..kMouseScale.
    static constexpr int kMouseScale = 32767;
    // Repaints are widened to this grid.
    static constexpr int kRepaintGrid = 16;
    // The composition interval in microseconds.
    static constexpr unsigned int kCompositionIntervalQs = 50000;

    WindowManagerPainting(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : t_Parent(settings, bandwidth),
          mTimerId(hx::LayerTimer::INVALID_HANDLE),
          mPaintPausing(false),
          mRootExport(&mCollector, &mPassCounter, 0),
          mShowRemoteMouse(false),
          mMousePos(0, 0),
          mMouseShape(InputEvents::PV_NONE) {
        settings.mIntPropertyChanged.connect(this, &WindowManagerPainting::OnIntPropertyChanged);
        std::int32_t show = 0;
        if (settings.GetPropertyAsInt(g_ShowRemoteMouseName, show, true)) mShowRemoteMouse = show != 0;
        mRootExport.mVisible = true;
        hx::threading::Lock lock(this->GetDomainLock());
        mOutputBitmap = BitmapPtr(new hx::Bitmap(800, 600, false));
    }
    ~WindowManagerPainting() override {
        KillCompositionTimer();
        this->disconnect_all();
        this->ReleaseModel();
    }

    hx::ErrorID HasPaintingAbilities() const override { return hx::NoError; }
    typename t_Parent::ReplaceBitmapEvent& GetReplaceBitmapEvent() override {
        hx::threading::Lock lock(this->GetDomainLock());
        return mReplaceBitmapEvent;
    }
    typename t_Parent::InvalidRegionEvent& GetInvalidRegionEvent() override {
        hx::threading::Lock lock(this->GetDomainLock());
        return mInvalidRegionEvent;
    }
    // The output bitmap itself (shared, not copied).
    BitmapPtr GetBitmap() override {
        hx::threading::Lock lock(this->GetDomainLock());
        return mOutputBitmap;
    }
    void PausePaint(bool pause) override { mPaintPausing = pause; }
    bool IsPaintPausing() const override { return mPaintPausing; }
    void StopCompositionTimer() override { KillCompositionTimer(); }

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
        ConfigureActiveDesktop(true);
    }
    void HandleRpcRemoveDesktop(std::string& name) {
        const std::string before = this->mSelectedDesktop;
        t_Parent::HandleRpcRemoveDesktop(name);
        if (before == this->mSelectedDesktop) return;
        Invalidate(RootOf(this->mSelectedDesktop));
        ConfigureActiveDesktop(true);
    }

    // Sizes the output bitmap to the selected desktop's root and keeps the
    // composition timer running; with no desktop selected, fills the bitmap
    // with its background colour, announces it and stops the timer. A new
    // bitmap (or force) is reported whole to the collector. Under the
    // domain lock.
    void ConfigureActiveDesktop(bool force) {
        hx::threading::Lock lock(this->GetDomainLock());
        const NodePtr root = RootOf(this->mSelectedDesktop);
        if (!root) {
            SetBitmapToDefault(mOutputBitmap);
            if (mOutputBitmap) {
                hx::smart_ptr::Ptr<hx::Region> whole(new hx::Region(WholeRect(*mOutputBitmap)));
                mInvalidRegionEvent(whole);
            }
            KillCompositionTimer();
            return;
        }
        const hx::Rect box = desktop_area::Of(root);
        const int width = box.right - box.left;
        const int height = box.bottom - box.top;
        bool replaced = false;
        const bool fits = mOutputBitmap && box.left == 0 && box.top == 0 && width == mOutputBitmap->GetWidth() &&
                          height == mOutputBitmap->GetHeight();
        const bool emptyKept = mOutputBitmap && (width <= 0 || height <= 0) && mOutputBitmap->GetWidth() == 0;
        if (!fits && !emptyKept) {
            const bool empty = width <= 0 || height <= 0;
            mOutputBitmap = BitmapPtr(new hx::Bitmap(empty ? 800 : width, empty ? 600 : height, false));
            replaced = true;
        }
        if (replaced || force) {
            const auto found = this->mDesktops.find(this->mSelectedDesktop);
            hx::threading::Lock bitmapLock(mOutputBitmap.get());
            mOutputBitmap->SetClipping(hx::Region(WholeRect(*mOutputBitmap)));
            UpdateLayout(root);
            root->Paint(*mOutputBitmap);
            mOutputBitmap->m_defaultColor =
                found->second.mAutoBackground ? mOutputBitmap->GetMainColor(hx::Region(WholeRect(*mOutputBitmap))).second
                                              : found->second.mBackgroundColor;
        }
        if (mTimerId == hx::LayerTimer::INVALID_HANDLE) {
            hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
            const unsigned int tickQs = timer->GetTickQs();
            const int interval = static_cast<int>(kCompositionIntervalQs / (tickQs ? tickQs : 1));
            mTimerId = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 1, &LayerTimerCallback, this, interval,
                                       this->GetDomainLock(), hx::StackTimerName(__PRETTY_FUNCTION__, 372));
        }
        if (replaced) mReplaceBitmapEvent(mOutputBitmap);
        if (replaced || force) mCollector.AddInvalidRect(WholeRect(*mOutputBitmap));
    }

    // Follows the setting that shows the partner's pointer; other names are
    // ignored. Nothing is repainted: a pointer already drawn goes when its
    // area is next repainted.
    void OnIntPropertyChanged(hx::configuration::PropertyStoreInterface* store, const std::string& name) {
        if (!store || name != g_ShowRemoteMouseName) return;
        std::int32_t show = 0;
        if (store->GetPropertyAsInt(g_ShowRemoteMouseName, show, true)) mShowRemoteMouse = show != 0;
    }

    // Fills the whole bitmap (when there is one) with its background colour.
    static void SetBitmapToDefault(const BitmapPtr& bitmap) {
        if (!bitmap) return;
        hx::threading::Lock lock(bitmap.get());
        bitmap->SetClipping(hx::Region(WholeRect(*bitmap)));
        bitmap->FillRect(WholeRect(*bitmap), bitmap->m_defaultColor);
    }

    // One composition step, on the timer thread under the domain lock:
    // recomputes the layout when it changed, repaints the counted changes
    // (widened to the 16-pixel grid) with the pointer on top, announces the
    // repainted area and resets the collector. Nothing at all while paused.
    static void LayerTimerCallback(void* argument, const unsigned long long&) {
        static_cast<WindowManagerPainting*>(argument)->Compose();
    }

    // Composes the selected desktop into target at once, through target's
    // own clip region; no pointer, no event, no pass counted.
    void Paint(hx::Bitmap& target) override {
        hx::threading::Lock lock(this->GetDomainLock());
        hx::threading::Lock bitmapLock(&target);
        const NodePtr root = RootOf(this->mSelectedDesktop);
        if (mCollector.mLayoutChangeCount != 0) {
            if (root) UpdateLayout(root);
            mCollector.mChangeCount.increment();
        }
        if (root) {
            root->Paint(target);
        } else {
            target.SetClipping(hx::Region(WholeRect(target)));
            target.FillRect(WholeRect(target), target.m_defaultColor);
        }
        ResetCollector();
    }

    // Records the partner's pointer (normalised 0..32767 over the output
    // bitmap) and reports its old and new rectangles when it moved or
    // changed shape. Takes the domain lock only to read the bitmap's size;
    // the pointer state is shared with the composition under the
    // collector's lock.
    void OnPaintMouse(zelto::Handle, InputEvents::MODIFIERS, hx::Point position, unsigned char shape,
                      bool) override {
        const MouseCursorBitmap* cursors = MouseCursorBitmap::GetDynamicSingletonPtr();
        const InputEvents::MOUSE_SHAPE_NAME newShape = static_cast<InputEvents::MOUSE_SHAPE_NAME>(shape);
        int width = 0;
        int height = 0;
        {
            hx::threading::Lock lock(this->GetDomainLock());
            if (!mOutputBitmap) {
                hx::threading::Lock collectorLock(&mCollector.mLock);
                mMouseShape = newShape;
                return;
            }
            width = mOutputBitmap->GetWidth();
            height = mOutputBitmap->GetHeight();
        }
        // The partner's place may be any 32-bit value: scaled to a desktop
        // wider or higher than kMouseScale it can pass the int range, so it
        // is held at the range's ends.
        auto scaled = [](int extent, int normalised) {
            const long long at = static_cast<long long>(extent) * normalised / kMouseScale;
            return static_cast<int>(std::clamp<long long>(at, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()));
        };
        const hx::Point at(scaled(width, position.x), scaled(height, position.y));
        hx::threading::Lock collectorLock(&mCollector.mLock);
        if (at == mMousePos && newShape == mMouseShape) return;
        ReportPointer(cursors->CalcMouseRect(mMousePos, mMouseShape));
        mMousePos = at;
        mMouseShape = newShape;
        ReportPointer(cursors->CalcMouseRect(mMousePos, mMouseShape));
    }

    BitmapPtr mOutputBitmap;
    unsigned int mTimerId;
    std::atomic<bool> mPaintPausing;
    ExportInterface::ChangeCollector mCollector;
    hx::threading::SaveCounterBase<long> mPassCounter;
    ExportInterface mRootExport;
    // Whether the partner's pointer is drawn; set from any thread.
    std::atomic<bool> mShowRemoteMouse;
    // The partner's pointer, in output-bitmap pixels; under mCollector.mLock.
    hx::Point mMousePos;
    InputEvents::MOUSE_SHAPE_NAME mMouseShape;
    typename t_Parent::ReplaceBitmapEvent mReplaceBitmapEvent;
    typename t_Parent::InvalidRegionEvent mInvalidRegionEvent;

private:
    static hx::Rect WholeRect(const hx::Bitmap& bitmap) {
        return hx::Rect(0, 0, bitmap.GetWidth(), bitmap.GetHeight());
    }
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
    // Adds a pointer rectangle while the root export is visible; the caller
    // holds the collector's lock (it is recursive).
    void ReportPointer(const hx::Rect& rect) {
        if (!mRootExport.mVisible || !mRootExport.mCollector) return;
        mCollector.AddInvalidRect(rect);
    }
    // Recomputes the visible regions of the whole tree.
    void UpdateLayout(const NodePtr& root) {
        hx::Region covered;
        const hx::Region& region = root->mProperties.mRegion;
        root->UpdatePaintingRegion(root->mProperties.mPosition, region, covered, region, 0, hx::ColorFilter(), true);
    }
    void ResetCollector() {
        std::int32_t changes = 0;
        std::int32_t layoutChanges = 0;
        mCollector.Reset(changes, layoutChanges);
    }
    // Blends picture onto bitmap at at, only where this tick repainted: the
    // blend has no clip of its own, and blending again where the tree was
    // not repainted would darken the pointer there, unannounced.
    static void BlendPointer(hx::Bitmap& bitmap, const hx::Region& repainted, const hx::Bitmap& picture,
                             const hx::Point& at) {
        // The place comes from a peer's report: cut to the bitmap in 64 bits.
        const auto cut = [](long long v, int size) {
            return static_cast<int>(std::max<long long>(0, std::min<long long>(size, v)));
        };
        const int width = bitmap.GetWidth();
        const int height = bitmap.GetHeight();
        hx::Region area(hx::Rect(cut(at.x, width), cut(at.y, height),
                                 cut(static_cast<long long>(at.x) + picture.GetWidth(), width),
                                 cut(static_cast<long long>(at.y) + picture.GetHeight(), height)));
        area.AssignIntersect(repainted);
        hx::Rectlist rects;
        area.GetRegionData(rects);
        for (const hx::Rect& r : rects)
            bitmap.BitBltAlpha(hx::Point(r.left, r.top), picture,
                               hx::Rect(r.left - at.x, r.top - at.y, r.right - at.x, r.bottom - at.y));
    }
    void KillCompositionTimer() { KillPaintingTimer(mTimerId, this->GetDomainLock()); }
    void Compose() {
        if (IsPaintPausing()) return;
        NodePtr root = RootOf(this->mSelectedDesktop);
        if (mCollector.mLayoutChangeCount != 0) {
            if (root) UpdateLayout(root);
            mCollector.mChangeCount.increment();
            ConfigureActiveDesktop(false);
            root = RootOf(this->mSelectedDesktop);
        }
        if (root && mCollector.mChangeCount != 0 && mOutputBitmap) {
            const BitmapPtr bitmap = mOutputBitmap;
            hx::smart_ptr::Ptr<hx::Region> repaint(new hx::Region());
            hx::Point mouse;
            InputEvents::MOUSE_SHAPE_NAME shape;
            {
                hx::threading::Lock bitmapLock(bitmap.get());
                {
                    hx::threading::Lock collectorLock(&mCollector.mLock);
                    *repaint = mCollector.mInvalidRegion;
                    mouse = mMousePos;
                    shape = mMouseShape;
                }
                repaint->AssignScale(hx::Point(1, 1), hx::Point(kRepaintGrid, kRepaintGrid), false, hx::Point(1, 1));
                repaint->AssignIntersect(hx::Region(WholeRect(*bitmap)));
                bitmap->SetClipping(*repaint);
                root->Paint(*bitmap);
                if (mShowRemoteMouse && this->mSelectedDesktop != kPauseDesktopName &&
                    shape != InputEvents::PV_NONE) {
                    const MouseCursorBitmap* cursors = MouseCursorBitmap::GetDynamicSingletonPtr();
                    const BitmapPtr picture = cursors->GetCursor(shape);
                    const hx::Point offset = cursors->GetOffset(shape);
                    if (picture)
                        BlendPointer(*bitmap, *repaint, *picture, hx::Point(mouse.x - offset.x, mouse.y - offset.y));
                }
            }
            mInvalidRegionEvent(repaint);
        }
        ResetCollector();
        mPassCounter.increment();
    }
};

// The capturing layer: the sharing side of a window manager.
//
// The model: its own AddDesktop, SelectDesktop and RemoveDesktop change the
// model through the final class's handlers and send; it hangs two
// placeholder nodes under every desktop's root (the access-denied node and
// the desktop-window node), holds the desktops back while it does not share
// them and refuses peer packets while it does (ActivateModelSharing).
//
// The capture (ActivateVisualGrabbing): on the manager's own thread, paced
// by the layer timer every window_capture::kPassTicks ticks, a pass
// triggers the capture engine and sends, for every node shown with a
// followed bitmap content, the changed pixels as one delta. The nodes are
// the desktop-window node of the selected desktop (the whole screen, named
// by the root window's id; a desktop of the screen is made when none is
// selected) and one node per top-level window of the process's window
// list, all hidden at first: the application shows what the user chooses,
// and a hidden node's pixels are never read. The list's window changes
// reach the work thread, update the nodes and are then re-emitted on
// GetCapturingWindowEvent. Each pass also publishes the local pointer to
// the input-control server. PauseVisualGrabbing(true) leaves passes empty.
//
// Lock order: the domain lock, then the engine's and the display's. The
// timer callback only posts a pass, so stopping (under the domain lock)
// waits for no pass: a pass runs under the domain lock and finds the
// capture stopped.
template <class t_Parent>
class WindowManagerCapturing : public t_Parent, public hx::threading::ThreadObj {
public:
    typedef typename t_Parent::NodePtr NodePtr;
    typedef typename t_Parent::Node Node;
    typedef typename t_Parent::Desktop Desktop;
    typedef typename t_Parent::CapturingWindowEvent CapturingWindowEvent;
    typedef typename t_Parent::Final Final;
    typedef typename Node::BmpContent BmpContent;
    typedef hx::windows::TopLevelWindowInfo WindowInfo;
    typedef hx::smart_ptr::Ptr<WindowInfo> WindowInfoPtr;

    WindowManagerCapturing(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : t_Parent(settings, bandwidth),
          mRootExport(&mCollector, &mPassCounter, 0),
          mGrabbing(false),
          mGrabbingPaused(false),
          mHeldSelection(kInvalidDesktopName),
          mCapturing(false),
          mPassQueued(false),
          mTimerId(hx::LayerTimer::INVALID_HANDLE),
          mEngine(nullptr),
          mWindowList(nullptr),
          mOwnDesktop(false),
          mPointerEventId(0) {}
    ~WindowManagerCapturing() override {
        this->StopCompositionTimer();
        StopGrabbingPasses();
        this->disconnect_all();
        this->ReleaseModel();
        mHeldDesktops.clear();
    }

    bool HasCapturingAbilities() const override { return true; }
    CapturingWindowEvent* GetCapturingWindowEvent() override { return &mCapturingWindowEvent; }
    bool IsGrabbing() const override { return mCapturing; }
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
    // While it shares its model the manager takes none.
    bool AcceptsPeerPackets() const override { return !mGrabbing; }

    // After the manager's reset, grabbing stops.
    void ResetReceive() override {
        hx::threading::Lock lock(this->GetDomainLock());
        t_Parent::ResetReceive();
        ActivateVisualGrabbing(false, nullptr);
        ActivateModelSharing(false);
    }

    // On: shares the model (below), builds the capture's nodes and starts
    // the passes. Off: ends the passes, takes the capture's nodes (and its
    // own desktop) away and holds the model back. sl_WrongState when the
    // capture is already in the requested state; hx_CouldNotInitializeLib,
    // nothing changed, without a usable X display.
    hx::ErrorID ActivateVisualGrabbing(bool activate, service::applicationsharing::IDesktopSwitching*) override {
        hx::threading::Lock lock(this->GetDomainLock());
        if (activate == mCapturing.load()) return hx::sl_WrongState;
        if (!activate) {
            StopCapture();
            ActivateModelSharing(false);
            return hx::NoError;
        }
        unsigned int root = 0;
        hx::Rect screen;
        if (!window_capture::LocalScreen(root, screen)) return hx::hx_CouldNotInitializeLib;
        if (hx::threading::ThreadObj::GetState() == STATE_CONSTRUCTED) hx::threading::ThreadObj::Start();
        ActivateModelSharing(true);
        mEngine = SystemCapturing::Create();
        mWindowList = hx::windows::TopLevelWindowInfoList::GetDynamicSingleton();
        hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread = hx::threading::ThreadObj::GetDescription();
        mEngine->Init(mWindowList, thread);
        BuildNodes(root, screen);
        mWindowList->GetWindowEvent().connect(this, &WindowManagerCapturing::OnWindowEvent, thread);
        mCapturing = true;
        hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
        mTimerId = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 1, &PassTimerCallback, this,
                                   window_capture::kPassTicks, &mTimerLock,
                                   hx::StackTimerName(__PRETTY_FUNCTION__, __LINE__));
        return hx::NoError;
    }

    // Ends the timer, then the work thread; a pass under way ends first.
    void StopGrabbingPasses() override {
        {
            hx::threading::Lock lock(this->GetDomainLock());
            StopCapture();
        }
        const STATE_T state = hx::threading::ThreadObj::GetState();
        if ((state == STATE_STARTED || state == STATE_RUNNING) && !hx::threading::ThreadObj::IsCurrentThread())
            hx::threading::ThreadObj::FinishThread(0);
    }

    // On: forgets every sent id, sends the desktops the model holds again
    // (a peer connected before got them under the forgotten ids, and would
    // miss every later change of them), re-adds the desktops held back
    // (with their flag, colour and placeholders) and selects the one
    // selected before.
    // Off: removes every desktop (sending RemoveDesktop) and holds it back.
    // The capture is not touched.
    void ActivateModelSharing(bool activate) {
        hx::threading::Lock lock(this->GetDomainLock());
        if (activate == mGrabbing.load()) return;
        mGrabbing.store(activate);
        if (activate) {
            this->StopSend();
            this->SendDesktops();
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
    }

    // The ids of the capture's nodes: the desktop's and every window's.
    void GetWindowList(std::list<unsigned int>& windows) const override {
        hx::threading::Lock lock(this->GetDomainLock());
        for (const auto& entry : mWindowNodes) windows.push_back(entry.first);
    }
    // The capture's node of window, or null; the caller holds the domain
    // lock while it uses the node.
    WindowNodeInterface* GetWindowNode(unsigned int window) override {
        hx::threading::Lock lock(this->GetDomainLock());
        if (window == CaptureWindowInfo::kNoWindow) return nullptr;
        const auto found = mWindowNodes.find(window);
        return found == mWindowNodes.end() ? nullptr : found->second.get();
    }

    // ---- the sharing side's own changes: applied through the final class's
    // handlers (so every layer sees them as received calls), then sent ----

    // Enters the desktop, sends AddDesktop and hangs its two placeholder
    // nodes (made when missing) under the root. A null root is refused.
    void AddDesktop(const std::string& name, NodePtr root, std::uint8_t flag, hx::RGBQUAD colour) {
        hx::threading::Lock lock(this->GetDomainLock());
        std::string sent = name;
        static_cast<Final&>(*this).HandleRpcAddDesktop(sent, root, flag, colour);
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
        static_cast<Final&>(*this).HandleRpcSelectDesktop(sent);
        this->mSelectDesktop.Call(-1, sent);
    }
    // Removes a desktop the map holds and sends RemoveDesktop.
    void RemoveDesktop(const std::string& name) {
        hx::threading::Lock lock(this->GetDomainLock());
        if (this->mDesktops.count(name) == 0) return;
        std::string sent = name;
        static_cast<Final&>(*this).HandleRpcRemoveDesktop(sent);
        this->mRemoveDesktop.Call(-1, sent);
    }

    // ---- the capture ----

    // The timer callback: posts one pass unless one waits already.
    static void PassTimerCallback(void* argument, const unsigned long long&) {
        WindowManagerCapturing* self = static_cast<WindowManagerCapturing*>(argument);
        if (self->mPassQueued.exchange(true)) return;
        self->hx::threading::ThreadObj::Execute(&RunPass, self);
    }
    static void RunPass(WindowManagerCapturing* self) {
        self->mPassQueued = false;
        self->CapturePass();
    }

    // One pass, on the work thread: the pointer, then under the domain lock
    // the engine's registrations, its trigger and one delta per node shown
    // with a followed bitmap content. Nothing while stopped or paused.
    void CapturePass() {
        if (!mCapturing || mGrabbingPaused) return;
        window_capture::PublishPointer(++mPointerEventId);
        hx::threading::Lock lock(this->GetDomainLock());
        if (!mCapturing || mGrabbingPaused || !mEngine) return;
        // The nodes whose pixels the pass reads, found while registering:
        // nothing in the pass changes which nodes those are (the domain lock
        // is held, the engine calls nothing back and sending only writes to
        // the sinks), so the node map is walked and each node's show state
        // and content read once per pass.
        mPassNodes.clear();
        for (const auto& entry : mWindowNodes) {
            Node& node = *entry.second;
            if (BmpContent* content = Register(node)) mPassNodes.push_back(PassNode{&node, content});
        }
        mEngine->TriggerCapturing();
        hx::Region change;  // one region for the pass, emptied for each node
        for (const PassNode& read : mPassNodes) SendChange(*read.mNode, *read.mContent, change);
        mPassNodes.clear();  // keeps its room: an idle pass allocates nothing
        mCapturePasses.increment();
    }

    // A window change of the list, on the work thread: the node follows,
    // then the change is re-emitted (outside the domain lock).
    void OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change, WindowInfoPtr info) {
        {
            hx::threading::Lock lock(this->GetDomainLock());
            if (!mCapturing) return;
            if (info) ApplyWindowChange(change, info);
        }
        mCapturingWindowEvent(change, info);
    }

    ExportInterface::ChangeCollector mCollector;
    hx::threading::SaveCounterBase<long> mPassCounter;
    ExportInterface mRootExport;
    CapturingWindowEvent mCapturingWindowEvent;
    // Whether the model is shared; written under the domain lock.
    std::atomic<bool> mGrabbing;
    std::atomic<bool> mGrabbingPaused;
    hx::Region mVisibleMonitorRegion;
    // What deactivation took away, to be re-added on activation.
    std::map<std::string, Desktop> mHeldDesktops;
    std::string mHeldSelection;
    // Whether the capture runs; written under the domain lock.
    std::atomic<bool> mCapturing;
    std::atomic<bool> mPassQueued;
    unsigned int mTimerId;
    hx::threading::Lockable mTimerLock;
    SystemCapturing* mEngine;
    hx::windows::TopLevelWindowInfoList* mWindowList;
    // The capture's nodes by window id (the desktop's under the root window's).
    std::map<unsigned int, NodePtr> mWindowNodes;
    // The desktop the window nodes hang under, and whether the capture made it.
    std::string mCaptureDesktop;
    bool mOwnDesktop;
    std::uint64_t mPointerEventId;
    // One per pass that ran the engine.
    hx::threading::SaveCounterBase<long> mCapturePasses;
    // A node whose pixels the pass reads, and its content.
    struct PassNode {
        Node* mNode;
        BmpContent* mContent;
    };
    // The pass's nodes, filled and emptied by each pass (domain lock held).
    std::vector<PassNode> mPassNodes;
    bmp_processing::ClassifyTile mClassifier;

private:
    NodePtr CaptureRoot() const {
        const auto found = this->mDesktops.find(mCaptureDesktop);
        return found == this->mDesktops.end() ? NodePtr() : found->second.mRootNode;
    }

    // The desktop node and one node per listed window under the selected
    // desktop, made with the screen when none is selected. Domain lock held.
    void BuildNodes(unsigned int rootWindow, const hx::Rect& screen) {
        mOwnDesktop = this->mSelectedDesktop == kInvalidDesktopName || this->mDesktops.empty();
        if (mOwnDesktop) {
            hx::UserDesktop::GetCurrentDesktopName(mCaptureDesktop);
            NodePtr root(new Node(this));
            root->mProperties.mRegion = hx::Region(screen);
            root->mProperties.mShowState = WindowNodeInterface::SHOW_SHAPE;
            AddDesktop(mCaptureDesktop, root, 0, hx::RGBQUAD(0u));
            SelectDesktop(mCaptureDesktop);
        } else {
            mCaptureDesktop = this->mSelectedDesktop;
        }
        Desktop& desktop = this->mDesktops[mCaptureDesktop];
        NodePtr desktopNode = desktop.mDesktopWindowNode;
        if (desktopNode) {
            desktopNode->mCaptureInfo.mWindow = rootWindow;
            desktopNode->mCaptureInfo.mDesktop = true;
            desktopNode->SetRegion(hx::Region(screen));
            mWindowNodes[rootWindow] = desktopNode;
        }
        NodePtr root = CaptureRoot();
        std::list<std::uint32_t> windows;
        {
            hx::threading::Lock listLock(mWindowList);
            mWindowList->GetWindowList(windows);
            for (std::uint32_t window : windows) {
                const WindowInfoPtr info = mWindowList->GetWindow(window);
                if (!info || mWindowNodes.count(window) != 0) continue;
                NodePtr node = Node::CreateWindowNode(info, this);
                mWindowNodes[window] = node;
                if (root) root->AddChild(node);
            }
        }
    }

    // Ends the timer and the engine, and takes the capture's nodes away
    // from the model (its own desktop goes whole). Domain lock held.
    void StopCapture() {
        if (mTimerId != hx::LayerTimer::INVALID_HANDLE) KillPaintingTimer(mTimerId, &mTimerLock);
        if (!mCapturing) return;
        mCapturing = false;
        if (mWindowList) mWindowList->GetWindowEvent().disconnect(this, &WindowManagerCapturing::OnWindowEvent);
        const NodePtr root = CaptureRoot();
        for (auto& entry : mWindowNodes) {
            if (entry.second->mCaptureInfo.IsDesktop()) {
                entry.second->mCaptureInfo = CaptureWindowInfo();
                continue;
            }
            std::uint32_t id = entry.second->mProperties.mNodeId;
            // Local only: the desktop leaves the peers next, held back or removed.
            if (root) root->HandleRpcRemoveChild(id);
        }
        mWindowNodes.clear();
        if (mOwnDesktop) RemoveDesktop(mCaptureDesktop);
        mOwnDesktop = false;
        mCaptureDesktop.clear();
        delete mEngine;
        mEngine = nullptr;
    }

    // The node follows the window's change; window 1 adds, 2 removes.
    void ApplyWindowChange(hx::windows::TopLevelWindowInfo::WindowChange change, const WindowInfoPtr& info) {
        const unsigned int window = info->GetSystemWindowHandle();
        const NodePtr root = CaptureRoot();
        const auto found = mWindowNodes.find(window);
        if (change & WindowInfo::WindowRemoved) {
            if (found == mWindowNodes.end() || found->second->mCaptureInfo.IsDesktop()) return;
            if (mEngine && found->second->mCaptureInfo.mRegistered) mEngine->ResetCapturingRegion(window);
            if (root) root->RemoveChild(found->second->mProperties.mNodeId);
            mWindowNodes.erase(found);
            return;
        }
        if (found == mWindowNodes.end()) {
            NodePtr node = Node::CreateWindowNode(info, this);
            mWindowNodes[window] = node;
            if (root) root->AddChild(node);
            return;
        }
        Node& node = *found->second;
        node.mCaptureInfo.mWindowInfo = info;
        const hx::Point position = info->GetWindowPos();
        if (position != node.mProperties.mPosition) node.Move(position);
        const hx::Region region = info->GetWindowRegion();
        if (!region.Equals(node.mProperties.mRegion)) node.SetRegion(region);
        const std::int32_t z = info->GetZValue();
        if (root && z != node.mProperties.mZValue) root->SetZOrder(node.mProperties.mNodeId, z);
        const std::string name = info->GetWindowName();
        if (name != node.mProperties.mSystemWindowText) node.SetSystemWindowState(info->GetType(), name);
    }

    // Whether the pass reads node's pixels: shown with a followed bitmap
    // content (the store's bitmap contents share one type id).
    static BmpContent* CapturedContent(Node& node) {
        if (node.mProperties.mShowState != WindowNodeInterface::SHOW_CONTENT || !node.mCaptureInfo.IsFollowing())
            return nullptr;
        WindowContentInterface* content = node.mProperties.mContent.get();
        if (!content || content->GetTypeId() != BmpContent::kBmpContentTypeId) return nullptr;
        return static_cast<BmpContent*>(content);
    }

    // Registers the window of a node whose pixels are read (again when its
    // region changed) and drops the registration of one whose are not.
    // Returns the content read, or null.
    BmpContent* Register(Node& node) {
        CaptureWindowInfo& info = node.mCaptureInfo;
        BmpContent* content = CapturedContent(node);
        if (!content) {
            if (info.mRegistered) mEngine->ResetCapturingRegion(info.mWindow);
            info.mRegistered = false;
            return nullptr;
        }
        if (info.mRegistered && info.mCapturedRegion.Equals(node.mProperties.mRegion)) return content;
        info.mCapturedRegion = node.mProperties.mRegion;
        info.mRegistered = true;
        mEngine->RegisterCapturingRegion(info.mWindow, node.mProperties.mRegion);
        return content;
    }

    // Reads the changed pixels of the window of node, whose content is read,
    // into change, classifies them against what was sent and sends them as
    // one delta.
    void SendChange(Node& node, BmpContent& content, hx::Region& change) {
        const unsigned int window = node.mCaptureInfo.mWindow;
        change.Clear();  // keeps its room: an idle pass allocates nothing per node
        if (!mEngine->GetChangedWindowRegion(change, window) || change.IsEmpty()) return;
        const hx::smart_ptr::Ptr<hx::Bitmap> image = mEngine->GetWindowRegionContent(change, window, 0, true);
        if (!image) return;
        change.AssignIntersect(hx::Region(hx::Rect(0, 0, image->GetWidth(), image->GetHeight())));
        if (change.IsEmpty()) return;
        mClassifier.AnalyzeRects(content.mDeltaBitmap, content.mLayerBounds, nullptr, hx::Point(), hx::Point(),
                                 change, *image, content.mStateBitmap, 0, nullptr);
        content.SendDeltaBitmap(content.mLayerBounds, false);
    }
};

// The recording layer of a window manager. Its handlers keep the desktops
// added and removed since the last recorded frame and count in the
// recording collector that every node and content of the manager reports
// into; at each frame of the movie it records into (OnEndFrame, on the
// thread that closes the frame, under the movie's lock) it writes the
// desktop commands, recomputes the placement of the selected tree when the
// layout changed, and lets each desktop's root write its tree. A frame in
// which nothing counted a change, and that is no key frame, walks no tree.
//
// Lock order: the movie's lock, the domain lock, the collector's lock. The
// frame slot is connected and disconnected outside the domain lock, since
// both wait for a frame being emitted, which may wait for that lock; the
// recording control lock keeps a start, stop or pause whole meanwhile.
template <class t_Parent>
class WindowManagerRecording : public t_Parent {
public:
    typedef typename t_Parent::NodePtr NodePtr;
    typedef hx::smart_ptr::Ptr<SWF_Movie> MoviePtr;

    enum State : std::int32_t { STOPPED = 0, RECORDING = 1, PAUSING = 2 };

    WindowManagerRecording(hx::configuration::PropertyStoreInterface& settings, unsigned int bandwidth)
        : t_Parent(settings, bandwidth),
          mState(STOPPED),
          mLastSelectedDesktop(kInvalidDesktopName),
          mRecordingExport(&mRecordingCollector, &mSaveCounter, 0) {
        mRecordingExport.mVisible = true;
    }
    ~WindowManagerRecording() override {
        this->StopCompositionTimer();
        this->StopGrabbingPasses();
        this->disconnect_all();
        this->ReleaseModel();
    }

    bool HasRecordingAbilities() const override { return true; }

    // Joins every desktop's tree to movie and writes into it from its next
    // frame on; sl_WrongState unless stopped.
    hx::ErrorID StartRecording(const MoviePtr& movie, const std::string& name) override {
        if (!movie) return hx::hx_WrongParameter;
        hx::threading::Lock control(&mRecordingControl);
        {
            hx::threading::Lock lock(this->GetDomainLock());
            if (mState != STOPPED) return hx::sl_WrongState;
            mMovie = movie;
            ConnectRoots(movie.get());
            mState = RECORDING;
            mRecordingName = name;
        }
        movie->mEndFrameSignal.connect(this, &WindowManagerRecording::OnEndFrame);
        return hx::NoError;
    }
    // Ends writing into the movie (a frame being recorded finishes first)
    // and detaches every tree from it; sl_WrongState when stopped.
    hx::ErrorID StopRecording() override {
        hx::threading::Lock control(&mRecordingControl);
        MoviePtr movie;
        {
            hx::threading::Lock lock(this->GetDomainLock());
            if (mState == STOPPED) return hx::sl_WrongState;
            movie = mMovie;
        }
        movie->mEndFrameSignal.disconnect(this, &WindowManagerRecording::OnEndFrame);
        hx::threading::Lock lock(this->GetDomainLock());
        mState = STOPPED;
        mMovie.reset();
        ConnectRoots(nullptr);
        return hx::NoError;
    }
    // While pausing no frame is written; the handlers go on collecting.
    hx::ErrorID PauseRecording(bool pause) override {
        hx::threading::Lock control(&mRecordingControl);
        MoviePtr movie;
        {
            hx::threading::Lock lock(this->GetDomainLock());
            if (mState == STOPPED) return hx::sl_WrongState;
            if ((mState == PAUSING) == pause) return hx::NoError;
            mState = pause ? PAUSING : RECORDING;
            movie = mMovie;
        }
        if (pause)
            movie->mEndFrameSignal.disconnect(this, &WindowManagerRecording::OnEndFrame);
        else
            movie->mEndFrameSignal.connect(this, &WindowManagerRecording::OnEndFrame);
        return hx::NoError;
    }
    bool IsRecordingStopped() const override { return mState == STOPPED; }
    bool IsRecording() const override { return mState == RECORDING; }
    bool IsRecordingPausing() const override { return mState == PAUSING; }

    // The movie's end-frame slot.
    void OnEndFrame(SWF_Movie*, SWF_Movie::MovieEventType type) { RecordFrame(type == SWF_Movie::END_KEY_FRAME); }

    // Records one frame; a key frame writes every desktop and tree whole.
    hx::ErrorID RecordFrame(bool key) {
        hx::threading::Lock lock(this->GetDomainLock());
        if (key) {
            EncodeRemoveDesktops();
            for (const auto& entry : this->mDesktops) EncodeAddDesktop(entry.first);
            EncodeSelectDesktop(this->mSelectedDesktop);
            mLastSelectedDesktop = this->mSelectedDesktop;
            mAddedDesktops.clear();
            mRemovedDesktops.clear();
        } else {
            for (const std::string& name : mRemovedDesktops) EncodeRemoveDesktop(name);
            mRemovedDesktops.clear();
        }
        if (mRecordingCollector.mLayoutChangeCount.get() != 0) {
            if (this->mSelectedDesktop != kInvalidDesktopName) UpdateRecordingLayout(RootOf(this->mSelectedDesktop), true);
            mRecordingCollector.mChangeCount.increment();
        }
        std::int32_t changes = 0;
        std::int32_t layoutChanges = 0;
        mRecordingCollector.Reset(changes, layoutChanges);
        if (changes != 0 || key) {
            for (const auto& entry : this->mDesktops) {
                if (mAddedDesktops.count(entry.first) != 0) EncodeAddDesktop(entry.first);
                if (entry.second.mRootNode) entry.second.mRootNode->RecordFrame(key);
            }
        }
        mAddedDesktops.clear();
        if (this->mSelectedDesktop != mLastSelectedDesktop) {
            EncodeSelectDesktop(this->mSelectedDesktop);
            mLastSelectedDesktop = this->mSelectedDesktop;
            if (mMovie && mMovie->mDesktopSelectionFrame == -1) mMovie->mDesktopSelectionFrame = mMovie->mFrameCount;
        }
        // Only this writes the counter, under the domain lock: a load and a
        // store give the same count as a locked read-modify-write.
        mSaveCounter.set(mSaveCounter.get() + 1);
        return hx::NoError;
    }

    void EncodeAddDesktop(const std::string& name) {
        recording::EncodeDesktop(mMovie.get(), mRecordingName, "AddDesktopFS", name);
    }
    void EncodeSelectDesktop(const std::string& name) {
        recording::EncodeDesktop(mMovie.get(), mRecordingName, "SelectDesktop", name);
    }
    void EncodeRemoveDesktop(const std::string& name) {
        recording::EncodeDesktop(mMovie.get(), mRecordingName, "RemoveDesktop", name);
    }
    void EncodeRemoveDesktops() { recording::EncodeRemoveDesktops(mMovie.get(), mRecordingName); }

    // ---- handlers: pass down, collect, count ----

    // A new name is collected as added; the root joins the recording and
    // takes the desktop's name as its recording name.
    void HandleRpcAddDesktop(std::string& name, NodePtr& root, std::uint8_t& flag, hx::RGBQUAD& colour) {
        if (!root) {
            t_Parent::HandleRpcAddDesktop(name, root, flag, colour);
            return;
        }
        if (name != kInvalidDesktopName && this->mDesktops.count(name) == 0) {
            mAddedDesktops.insert(name);
            mRecordingCollector.mChangeCount.increment();
        }
        t_Parent::HandleRpcAddDesktop(name, root, flag, colour);
        root->ConnectRecordingEvents(mRecordingExport, mMovie.get());
        root->mRecordingExport.mName = name;
        if (name == this->mSelectedDesktop) mRecordingCollector.mLayoutChangeCount.increment();
    }
    // A changed selection hides the old tree from the recording; the next
    // frame places the new one.
    void HandleRpcSelectDesktop(std::string& name) {
        const std::string old = this->mSelectedDesktop;
        t_Parent::HandleRpcSelectDesktop(name);
        if (this->mSelectedDesktop == old) return;
        if (old != kInvalidDesktopName) UpdateRecordingLayout(RootOf(old), false);
        mRecordingCollector.mLayoutChangeCount.increment();
    }
    // A name that was not added since the last frame is collected as
    // removed (also one the model does not hold); the removed tree leaves
    // the movie.
    void HandleRpcRemoveDesktop(std::string& name) {
        const bool added = mAddedDesktops.erase(name) != 0;
        const NodePtr root = RootOf(name);
        t_Parent::HandleRpcRemoveDesktop(name);
        if (root && !RootOf(name)) root->ConnectRecordingEvents(mRecordingExport, nullptr);
        if (!added) {
            mRemovedDesktops.insert(name);
            mRecordingCollector.mChangeCount.increment();
        }
        if (this->mSelectedDesktop != kInvalidDesktopName) mRecordingCollector.mLayoutChangeCount.increment();
    }

    // Held for the whole of a start, stop or pause, before the domain lock.
    hx::threading::Lockable mRecordingControl;
    MoviePtr mMovie;
    // STOPPED, RECORDING or PAUSING; changed under the domain lock, read anywhere.
    std::atomic<std::int32_t> mState;
    // The ref of the desktop commands; kept after a stop.
    std::string mRecordingName;
    // The selection last written; never reset by start or stop.
    std::string mLastSelectedDesktop;
    std::set<std::string> mAddedDesktops;
    std::set<std::string> mRemovedDesktops;
    ExportInterface mRecordingExport;
    ExportInterface::ChangeCollector mRecordingCollector;
    // One per recorded frame; written only by RecordFrame.
    hx::threading::SaveCounterBase<long> mSaveCounter;

private:
    NodePtr RootOf(const std::string& name) const {
        const auto found = this->mDesktops.find(name);
        return found == this->mDesktops.end() ? NodePtr() : found->second.mRootNode;
    }
    void ConnectRoots(SWF_Movie* movie) {
        for (const auto& entry : this->mDesktops)
            if (entry.second.mRootNode) entry.second.mRootNode->ConnectRecordingEvents(mRecordingExport, movie);
    }
    // The placement pass over a desktop's tree, which is visible or not.
    static void UpdateRecordingLayout(const NodePtr& root, bool visible) {
        if (!root) return;
        hx::Region covered;
        const hx::Region& region = root->mProperties.mRegion;
        root->UpdateRecordingRegion(root->mProperties.mPosition, region, covered, region, 0, hx::ColorFilter(),
                                    visible);
    }
};

}  // namespace service_layer
