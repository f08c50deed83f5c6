#pragma once
// The role layers of a window node: painting applies a call, counts it in
// its collector and adds the affected screen area; capturing is the sending
// side (its setters apply through the final class's handlers, then send
// when the member is numbered); recording counts every call and writes the
// node's commands into a recording movie frame by frame.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CaptureWindowInfo.h"
#include "EmfTile.h"
#include "ExportInterface.h"
#include "WindowNodeRMI.h"
#include "WindowRecordingCommands.h"
#include "graphic/Bitmap.h"

namespace service_layer {

template <class t_Parent>
class WindowNodePainting : public t_Parent {
public:
    typedef typename t_Parent::NodePtr NodePtr;
    typedef typename t_Parent::NodeList NodeList;

    explicit WindowNodePainting(sl::SerialDomain* domain) : t_Parent(domain) {}
    ~WindowNodePainting() override { this->disconnect_all(); }

    // Joins this node, its children and its content to the parent's collector.
    void ConnectPaintingEvents(ExportInterface& parent) {
        mPaintingExport.ConnectEvents(parent);
        for (const NodePtr& child : this->mChildren) child->ConnectPaintingEvents(parent);
        if (this->mProperties.mContent) this->mProperties.mContent->ConnectPaintingEvents(parent);
    }
    // The layout walk. Stores what the walk hands this node (position: the
    // origin of the node's parent on the desktop), lays out the children
    // from the top of the stack down, then keeps as this node's visible part
    // its region on the desktop less covered (what the windows above it and
    // its own children hide). An opaque visible node adds its region to
    // covered for the windows below it. All regions are in desktop pixels.
    void UpdatePaintingRegion(const hx::Point& position, const hx::Region& window, hx::Region& covered,
                              const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                              bool visible) {
        const bool shown = visible && !mPaintingExport.mVisible;
        mPaintingExport.UpdateVisibleWindowRegion(position, window, covered, clip, fill, filter, visible);
        // A node that has just become visible was not drawn before.
        if (shown) Invalidate(ScreenBox(), false);
        const hx::Point at = Origin();
        for (auto child = this->mChildren.rbegin(); child != this->mChildren.rend(); ++child)
            if (*child)
                (*child)->UpdatePaintingRegion(at, (*child)->mProperties.mRegion, covered, clip,
                                               (*child)->mProperties.mFillColor,
                                               (*child)->mProperties.mColorFilter, visible);
        hx::Region area(this->mProperties.mRegion);
        area.OffsetRgn(at);
        mPaintingExport.mClipRegion = area;
        mPaintingExport.mClipRegion.AssignSubtract(covered);
        if (this->mProperties.mContent) {
            hx::Region below(covered);
            this->mProperties.mContent->UpdatePaintingRegion(at, this->mProperties.mRegion, below, clip,
                                                             this->mProperties.mFillColor,
                                                             this->mProperties.mColorFilter, visible);
        }
        if (visible && Opaque(this->mProperties.mColorFilter)) covered.AssignUnion(area);
    }

    // Paints the node into target through target's clip region: its content
    // (or, without one, its fill colour) within its visible part, then its
    // children in list order (the last on top). Each pixel of an opaque
    // stack is painted once.
    void Paint(hx::Bitmap& target) {
        const hx::Region saved(target.GetClipping());
        hx::Region clip(saved);
        clip.AssignIntersect(mPaintingExport.mClipRegion);
        if (!clip.IsEmpty()) {
            target.SetClipping(clip);
            // A painting content covers the whole window, over the fill
            // colour where it has no picture; other contents draw nothing.
            const WindowContentPtr& content = this->mProperties.mContent;
            if (!content || content->Paint(target) != hx::NoError) {
                const hx::RGBQUAD fill(this->mProperties.mFillColor);
                hx::Rectlist rects;
                clip.GetRegionData(rects);
                for (const hx::Rect& rect : rects) target.FillRect(rect, fill);
            }
            target.SetClipping(saved);
        }
        for (const NodePtr& child : this->mChildren)
            if (child) child->Paint(target);
    }

    void HandleRpcMove(hx::Point& position) {
        const hx::Rect before = ScreenBox();
        t_Parent::HandleRpcMove(position);
        Invalidate(before, true);
        Invalidate(ScreenBox(), false);
    }
    void HandleRpcSetRegion(hx::Region& region) {
        const hx::Rect before = ScreenBox();
        t_Parent::HandleRpcSetRegion(region);
        Invalidate(before, true);
        Invalidate(ScreenBox(), false);
    }
    void HandleRpcSetFillColor(std::uint32_t& color) {
        t_Parent::HandleRpcSetFillColor(color);
        Invalidate(ScreenBox(), false);
    }
    void HandleRpcSetShowState(std::uint8_t& state) {
        t_Parent::HandleRpcSetShowState(state);
        Invalidate(ScreenBox(), true);
    }
    void HandleRpcSetColorFilter(hx::ColorFilter& filter) {
        const bool changed = filter != this->mProperties.mColorFilter;
        t_Parent::HandleRpcSetColorFilter(filter);
        if (changed) Invalidate(ScreenBox(), false);
    }
    // Reorders through the layer beneath; the node's box is reported even
    // when no child has the id, so a stale order is repainted either way.
    void HandleRpcSetZOrder(std::uint32_t& nodeId, std::int32_t& z) {
        t_Parent::HandleRpcSetZOrder(nodeId, z);
        Invalidate(ScreenBox(), true);
    }
    // Appends and binds the child and reports the child's own area.
    void HandleRpcAddChild(NodePtr& child) {
        t_Parent::HandleRpcAddChild(child);
        if (!child) return;
        child->ConnectPaintingEvents(mPaintingExport);
        Invalidate(ChildBox(*child), true);
    }
    // An empty list changes nothing and reports nothing.
    void HandleRpcAddChilds(NodeList& children) {
        t_Parent::HandleRpcAddChilds(children);
        if (children.empty()) return;
        for (const NodePtr& child : children)
            if (child) child->ConnectPaintingEvents(mPaintingExport);
        Invalidate(ScreenBox(), true);
    }
    void HandleRpcRemoveChild(std::uint32_t& nodeId) {
        t_Parent::HandleRpcRemoveChild(nodeId);
        Invalidate(ScreenBox(), true);
    }
    // Reports the node's whole box (and a layout change, so the next pass
    // recomputes the visible regions), then drops the children.
    void HandleRpcClearChilds() {
        Invalidate(ScreenBox(), true);
        t_Parent::HandleRpcClearChilds();
    }
    void HandleRpcSetContent(WindowContentPtr& content) {
        t_Parent::HandleRpcSetContent(content);
        if (content) content->ConnectPaintingEvents(mPaintingExport);
        Invalidate(ScreenBox(), false);
    }
    void HandleRpcClearContent() {
        t_Parent::HandleRpcClearContent();
        Invalidate(ScreenBox(), false);
    }

    ExportInterface mPaintingExport;

private:
    // The node's bounding box on the desktop: its region moved by the
    // origin the walk handed down and its own position.
    hx::Rect ScreenBox() const {
        hx::Rect box = this->mProperties.mRegion.GetRgnBox();
        const hx::Point origin = Origin();
        return hx::Rect(box.left + origin.x, box.top + origin.y, box.right + origin.x, box.bottom + origin.y);
    }
    // A child's bounding box on the desktop: its region at its position
    // within this node.
    hx::Rect ChildBox(const WindowNodePainting& child) const {
        hx::Rect box = child.mProperties.mRegion.GetRgnBox();
        const hx::Point origin = Origin();
        const hx::Point at(origin.x + child.mProperties.mPosition.x, origin.y + child.mProperties.mPosition.y);
        return hx::Rect(box.left + at.x, box.top + at.y, box.right + at.x, box.bottom + at.y);
    }
    // Whether a window with filter hides what lies below it: no alpha offset.
    static bool Opaque(const hx::ColorFilter& filter) {
        return !filter.OffsetsEnabled() || (filter.Offset(hx::ColorFilter::Alpha) & 0xFF) == 0;
    }
    // The node's place on the desktop.
    hx::Point Origin() const {
        return hx::Point(mPaintingExport.mPosition.x + this->mProperties.mPosition.x,
                         mPaintingExport.mPosition.y + this->mProperties.mPosition.y);
    }
    // Adds the area (counting one change) and, for a change of the layout,
    // one layout change. A node that is not bound to a collector, or that
    // the last layout pass left invisible, reports nothing: it is not on
    // the screen, and the pass that shows it repaints its area.
    void Invalidate(const hx::Rect& area, bool layout) {
        ExportInterface::ChangeCollector* collector = mPaintingExport.mCollector;
        if (!collector || !mPaintingExport.mVisible) return;
        collector->AddInvalidRect(area);
        if (layout) collector->mLayoutChangeCount.increment();
    }
};

// The capturing layer of a node: the sharing side. Its setters apply a
// change through the final class's handler, so every layer above sees it as
// it sees a received call, and then send it, when the member is numbered;
// before the node's record has travelled the change stays local and
// travels with the record. The show operations (Cap...) decide what the
// peers see of the local window behind the node: its captured content, its
// shape alone, nothing, or a metafile picture; the manager's capture passes
// read the pixels of content nodes only. Everything runs under the domain
// lock.
template <class t_Parent>
class WindowNodeCapturing : public t_Parent {
public:
    typedef typename t_Parent::NodePtr NodePtr;
    typedef typename t_Parent::Final Final;
    typedef typename t_Parent::TypeStore TypeStore;
    typedef typename TypeStore::BmpContent BmpContent;
    typedef typename TypeStore::EmfContent EmfContent;
    typedef hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> WindowInfoPtr;

    explicit WindowNodeCapturing(sl::SerialDomain* domain) : t_Parent(domain) {}
    ~WindowNodeCapturing() override { this->disconnect_all(); }

    // A node of the final class for the local window that info describes:
    // its region, position, stacking value and name, hidden.
    static NodePtr CreateWindowNode(const WindowInfoPtr& info, sl::SerialDomain* domain) {
        NodePtr node(new Final(domain));
        if (!info) return node;
        auto& p = node->mProperties;
        p.mRegion = info->GetWindowRegion();
        p.mPosition = info->GetWindowPos();
        p.mZValue = info->GetZValue();
        p.mShowState = WindowNodeInterface::HIDDEN;
        p.mSystemWindowState = info->GetType();
        p.mSystemWindowText = info->GetWindowName();
        node->mCaptureInfo.mWindow = info->GetSystemWindowHandle();
        node->mCaptureInfo.mWindowInfo = info;
        return node;
    }

    CaptureWindowInfo* CapGetWindowInfoPtr() const override { return const_cast<CaptureWindowInfo*>(&mCaptureInfo); }
    WindowInfoPtr GetTopLevelWindowInfo() const override { return mCaptureInfo.mWindowInfo; }

    // Shows the window with its captured content (a metafile picture set
    // before stays); follow false freezes the content at its last picture.
    void CapShowContent(bool follow) override {
        hx::threading::Lock lock(this->GetDomainLock());
        mCaptureInfo.mFollow = follow;
        if (!this->mProperties.mContent) SetContent(WindowContentPtr(new BmpContent(this->mDomain)));
        ShowAs(WindowNodeInterface::SHOW_CONTENT);
    }
    // Shows the window's region filled with its fill colour, no pixels.
    void CapShowShape() override {
        hx::threading::Lock lock(this->GetDomainLock());
        DropCapturedContent();
        ShowAs(WindowNodeInterface::SHOW_SHAPE);
    }
    // Shows nothing of the window.
    void CapHide() override {
        hx::threading::Lock lock(this->GetDomainLock());
        DropCapturedContent();
        ShowAs(WindowNodeInterface::HIDDEN);
    }
    // The filter over the node's picture; the flags are not used here.
    void CapSetColorFilter(const hx::ColorFilter& filter, unsigned int) override { SetColorFilter(filter); }
    // Shows picture over the whole window instead of the captured content,
    // with fill as the fill colour behind it; a null picture removes it (a
    // node shown with content captures again).
    void CapSetEmfContent(hx::smart_ptr::Ptr<hx::Emf>& picture, unsigned int fill) override {
        hx::threading::Lock lock(this->GetDomainLock());
        if (!picture) {
            if (!dynamic_cast<EmfContent*>(this->mProperties.mContent.get())) return;
            const bool shown = this->mProperties.mShowState == WindowNodeInterface::SHOW_CONTENT;
            SetContent(shown ? WindowContentPtr(new BmpContent(this->mDomain)) : WindowContentPtr());
            return;
        }
        hx::smart_ptr::Ptr<EmfContent> content(new EmfContent(this->mDomain));
        EmfTile tile;
        tile.mPlacement.leftTop = hx::RelativeCorner(hx::RelativeCorner::Left, 0, 0, hx::RelativeCorner::Top, 0, 0);
        tile.mPlacement.rightBottom =
            hx::RelativeCorner(hx::RelativeCorner::Right, 0, 0, hx::RelativeCorner::Bottom, 0, 0);
        tile.mPicture = picture;
        content->mTiles[0] = tile;
        content->mFillBackground = 1;
        SetFillColor(fill);
        SetContent(content);
        ShowAs(WindowNodeInterface::SHOW_CONTENT);
    }
    // Applies the node's own show state again through the final class's
    // handler and sends it.
    void SynchronizeShowState() {
        hx::threading::Lock lock(this->GetDomainLock());
        std::uint8_t state = static_cast<std::uint8_t>(this->mProperties.mShowState);
        Apply(this->mSetShowState, &Final::HandleRpcSetShowState, state);
    }

    void Move(hx::Point position) { Apply(this->mMove, &Final::HandleRpcMove, position); }
    void SetRegion(hx::Region region) { Apply(this->mSetRegion, &Final::HandleRpcSetRegion, region); }
    void SetFillColor(std::uint32_t color) { Apply(this->mSetFillColor, &Final::HandleRpcSetFillColor, color); }
    void SetShowState(std::uint8_t state) { Apply(this->mSetShowState, &Final::HandleRpcSetShowState, state); }
    void SetColorFilter(hx::ColorFilter filter) {
        Apply(this->mSetColorFilter, &Final::HandleRpcSetColorFilter, filter);
    }
    void AddChild(NodePtr child) { Apply(this->mAddChild, &Final::HandleRpcAddChild, child); }
    void RemoveChild(std::uint32_t nodeId) { Apply(this->mRemoveChild, &Final::HandleRpcRemoveChild, nodeId); }
    // The window's kind bits and name, as the peers show them.
    void SetSystemWindowState(typename t_Parent::WindowType type, std::string text) {
        hx::threading::Lock lock(this->GetDomainLock());
        this->HandleRpcSetSystemWindowState(type, text);
        this->mSetSystemWindowState.Call(-1, type, text);
    }
    void SetZOrder(std::uint32_t nodeId, std::int32_t z) {
        hx::threading::Lock lock(this->GetDomainLock());
        Self().HandleRpcSetZOrder(nodeId, z);
        this->mSetZOrder.Call(-1, nodeId, z);
    }
    // Sends ClearContent when a content is replaced or removed, then
    // SetContent with the new one (none for an empty reference).
    void SetContent(WindowContentPtr content) {
        hx::threading::Lock lock(this->GetDomainLock());
        if (this->mProperties.mContent) this->mClearContent.Call(-1);
        if (content) {
            Self().HandleRpcSetContent(content);
            this->mSetContent.Call(-1, content);
        } else {
            Self().HandleRpcClearContent();
        }
    }

    CaptureWindowInfo mCaptureInfo;

private:
    Final& Self() { return static_cast<Final&>(*this); }
    template <class Member, class Handler, class Value>
    void Apply(Member& member, Handler handler, Value& value) {
        hx::threading::Lock lock(this->GetDomainLock());
        (Self().*handler)(value);
        member.Call(-1, value);
    }
    void ShowAs(WindowNodeInterface::SHOW_STATE state) {
        if (this->mProperties.mShowState != state) SetShowState(static_cast<std::uint8_t>(state));
    }
    // Removes a captured content: nobody may see pixels the node no longer shows.
    void DropCapturedContent() {
        if (dynamic_cast<BmpContent*>(this->mProperties.mContent.get())) SetContent(WindowContentPtr());
    }
};

// The recording layer of a node: its handlers pass every change down and
// count it in the collector of the manager's recording layer (only while
// the node is exported: the manager's last placement pass left it
// visible), and RecordFrame writes the node's commands into the connected
// movie, depth first: what changed since the last recorded frame, or the
// whole node in a key frame. The values last written are kept so that a
// frame never needs to read the movie; they advance also without a movie.
// Everything runs under the manager's domain lock.
template <class t_Parent>
class WindowNodeRecording : public t_Parent {
public:
    typedef typename t_Parent::NodePtr NodePtr;
    typedef typename t_Parent::NodeList NodeList;

    explicit WindowNodeRecording(sl::SerialDomain* domain) : t_Parent(domain), mMovie(nullptr) {}
    ~WindowNodeRecording() override { this->disconnect_all(); }

    // The ref of the node's commands: a drawn unique name, or the desktop's
    // name for a desktop's root.
    const std::string& GetRecordingName() const { return mRecordingExport.mName; }

    // Joins the subtree and its contents to parent's collector and to movie
    // (none detaches: commands are dropped, counting goes on).
    void ConnectRecordingEvents(ExportInterface& parent, SWF_Movie* movie) {
        for (auto child = this->mChildren.rbegin(); child != this->mChildren.rend(); ++child)
            if (*child) (*child)->ConnectRecordingEvents(parent, movie);
        if (this->mProperties.mContent) this->mProperties.mContent->ConnectRecordingEvents(parent, movie);
        mRecordingExport.ConnectEvents(parent);
        mMovie = movie;
    }

    // The placement pass: stores what the parent hands down (origin: the
    // parent's place on the desktop), passes the node's place, region and
    // visibility to its children from the top of the stack down and to its
    // content, and, without a content, adds the part of an opaque shown
    // node that lies within its parent to covered.
    void UpdateRecordingRegion(const hx::Point& origin, const hx::Region& parentRegion, hx::Region& covered,
                               const hx::Region& visibleArea, std::uint32_t parentFill, const hx::ColorFilter& filter,
                               bool visible) {
        mRecordingExport.UpdateVisibleWindowRegion(origin, parentRegion, covered, visibleArea, parentFill, filter,
                                                   visible);
        const auto& p = this->mProperties;
        const hx::Point at(origin.x + p.mPosition.x, origin.y + p.mPosition.y);
        const bool shown = visible && !Hidden();
        for (auto child = this->mChildren.rbegin(); child != this->mChildren.rend(); ++child)
            if (*child) (*child)->UpdateRecordingRegion(at, p.mRegion, covered, visibleArea, p.mFillColor, filter, shown);
        if (p.mContent) {
            p.mContent->UpdateRecordingRegion(at, p.mRegion, covered, visibleArea, p.mFillColor, filter, shown);
            return;
        }
        if (!visible || Translucent() || Hidden()) return;
        hx::Region own(p.mRegion);
        own.OffsetRgn(at);
        hx::Region within(parentRegion);
        within.OffsetRgn(origin);
        own.AssignIntersect(within);
        covered.AssignUnion(own);
    }

    // Writes the node's commands of this frame, then its content's and its
    // children's (each child between its AddChildFS and SetZOrder).
    hx::ErrorID RecordFrame(bool key) {
        const std::string& name = GetRecordingName();
        const auto& p = this->mProperties;
        for (const std::string& removed : mRemovedChildren) {
            EncodeRemoveChild(name, removed);
            mRecordedChildren.erase(removed);
        }
        mRemovedChildren.clear();
        const bool regionChanged = !p.mRegion.Equals(mRecordedRegion);
        if (key || regionChanged) {
            if (regionChanged) mRecordedRegion = p.mRegion;
            EncodeSetRegion(name, mRecordedRegion);
        }
        if ((key || !mRecordedRegion.IsEmpty()) && (key || p.mPosition != mRecordedPosition)) {
            mRecordedPosition = p.mPosition;
            EncodeMove(name, mRecordedPosition);
        }
        if (key || !mRecordedShowState || *mRecordedShowState != p.mShowState) {
            mRecordedShowState = p.mShowState;
            EncodeSetShowState(name, p.mShowState);
        }
        if (!p.mColorFilter.Equals(mRecordedColorFilter) ||
            (key && (p.mColorFilter.OffsetsEnabled() || p.mColorFilter.ScalesEnabled()))) {
            mRecordedColorFilter = p.mColorFilter;
            EncodeSetColorFilter(name, mRecordedColorFilter);
        }
        if (key || !mRecordedFillColor || *mRecordedFillColor != p.mFillColor) {
            mRecordedFillColor = p.mFillColor;
            EncodeSetFillColor(name, p.mFillColor);
        }
        WindowContentInterface* content = p.mContent.get();
        if (key || !mRecordedContent || *mRecordedContent != content) {
            if (content)
                EncodeSetContent(name, content->GetRecordingName());
            else if (!key)
                EncodeClearContent(name);
            mRecordedContent = content;
        }
        if (content) content->RecordFrame(key);
        // A key frame writes every child anew. The names the movie holds
        // are then those of the children: the set keeps the names it has
        // (an insert only looks them up) and is built anew only when it
        // holds a name no child has.
        std::size_t children = 0;
        if (key) mAddedChildren.clear();
        for (const NodePtr& child : this->mChildren) {
            if (!child) continue;
            ++children;
            const std::string& childName = child->GetRecordingName();
            const std::int32_t z = child->mProperties.mZValue;
            if (key || mAddedChildren.count(childName) != 0) {
                EncodeAddChild(name, *child);
                mRecordedChildren.insert(childName);
            }
            child->RecordFrame(key);
            if (key || !child->mRecordedZOrder || *child->mRecordedZOrder != z) {
                child->mRecordedZOrder = z;
                EncodeSetZOrder(name, static_cast<std::uint32_t>(z), childName);
            }
        }
        if (key && mRecordedChildren.size() != children) {
            mRecordedChildren.clear();
            for (const NodePtr& child : this->mChildren)
                if (child) mRecordedChildren.insert(child->GetRecordingName());
        }
        mAddedChildren.clear();
        mRemovedChildren.clear();
        return hx::NoError;
    }

    // ---- the commands; nothing is written without a movie ----
    void EncodeSetRegion(const std::string& name, const hx::Region& region) {
        recording::EncodeSetRegion(mMovie, name, region);
    }
    void EncodeMove(const std::string& name, const hx::Point& position) {
        recording::EncodeMove(mMovie, name, position);
    }
    void EncodeSetShowState(const std::string& name, std::int32_t state) {
        recording::EncodeSetShowState(mMovie, name, state);
    }
    void EncodeSetColorFilter(const std::string& name, const hx::ColorFilter& filter) {
        recording::EncodeSetColorFilter(mMovie, name, filter);
    }
    void EncodeSetFillColor(const std::string& name, std::uint32_t color) {
        recording::EncodeSetFillColor(mMovie, name, color);
    }
    void EncodeSetContent(const std::string& name, const std::string& content) {
        recording::EncodeSetContent(mMovie, name, content);
    }
    void EncodeClearContent(const std::string& name) { recording::EncodeClearContent(mMovie, name); }
    void EncodeAddChild(const std::string& name, const WindowNodeRecording& child) {
        recording::EncodeAddChild(mMovie, name, child.mProperties.mZValue, child.GetRecordingName());
    }
    void EncodeRemoveChild(const std::string& name, const std::string& child) {
        recording::EncodeRemoveChild(mMovie, name, child);
    }
    void EncodeSetZOrder(const std::string& name, std::uint32_t z, const std::string& child) {
        recording::EncodeSetZOrder(mMovie, name, z, child);
    }

    // ---- handlers: pass down, then count ----
    void HandleRpcMove(hx::Point& position) {
        t_Parent::HandleRpcMove(position);
        CountLayoutChange();
    }
    void HandleRpcSetRegion(hx::Region& region) {
        t_Parent::HandleRpcSetRegion(region);
        CountLayoutChange();
    }
    void HandleRpcSetFillColor(std::uint32_t& color) {
        t_Parent::HandleRpcSetFillColor(color);
        CountChange();
    }
    void HandleRpcSetShowState(std::uint8_t& state) {
        const bool hidden = Hidden();
        t_Parent::HandleRpcSetShowState(state);
        if (hidden != Hidden()) CountLayoutChange();
        CountChange();
    }
    void HandleRpcSetColorFilter(hx::ColorFilter& filter) {
        const bool translucent = Translucent();
        const bool differs = !filter.Equals(this->mProperties.mColorFilter);
        t_Parent::HandleRpcSetColorFilter(filter);
        if (differs) CountChange();
        if (translucent != Translucent()) CountLayoutChange();
    }
    void HandleRpcSetZOrder(std::uint32_t& nodeId, std::int32_t& z) {
        t_Parent::HandleRpcSetZOrder(nodeId, z);
        CountLayoutChange();
    }
    void HandleRpcAddChild(NodePtr& child) {
        t_Parent::HandleRpcAddChild(child);
        if (!child) return;
        Adopt(*child);
        CountLayoutChange();
    }
    void HandleRpcAddChilds(NodeList& children) {
        t_Parent::HandleRpcAddChilds(children);
        for (const NodePtr& child : children)
            if (child) Adopt(*child);
        CountLayoutChange();
    }
    // A child that never reached the recording leaves no trace; an id that
    // names no child is ignored.
    void HandleRpcRemoveChild(std::uint32_t& nodeId) {
        const auto found = this->FindChild(nodeId);
        if (found == this->mChildren.end()) {
            t_Parent::HandleRpcRemoveChild(nodeId);
            return;
        }
        const std::string childName = (*found)->GetRecordingName();
        if (mAddedChildren.erase(childName) == 0) QueueRemoval(childName);
        t_Parent::HandleRpcRemoveChild(nodeId);
        CountLayoutChange();
    }
    void HandleRpcClearChilds() {
        t_Parent::HandleRpcClearChilds();
        for (const std::string& childName : mRecordedChildren) QueueRemoval(childName);
        mAddedChildren.clear();
        CountLayoutChange();
    }
    void HandleRpcSetContent(WindowContentPtr& content) {
        t_Parent::HandleRpcSetContent(content);
        if (content) content->ConnectRecordingEvents(mRecordingExport, mMovie);
        CountChange();
    }
    void HandleRpcClearContent() {
        t_Parent::HandleRpcClearContent();
        CountChange();
    }

    ExportInterface mRecordingExport;
    SWF_Movie* mMovie;
    hx::Region mRecordedRegion;
    hx::Point mRecordedPosition;
    // Unset until first written: a node first recorded in a delta frame
    // writes its show state, fill colour, content and z-order.
    std::optional<std::int32_t> mRecordedShowState;
    hx::ColorFilter mRecordedColorFilter;
    std::optional<std::uint32_t> mRecordedFillColor;
    std::optional<std::int32_t> mRecordedZOrder;
    // Names of children added since the last recorded frame.
    std::set<std::string> mAddedChildren;
    // Names whose RemoveChild is still to be written, in removal order.
    std::vector<std::string> mRemovedChildren;
    // Names of the children the movie holds: AddChildFS written, RemoveChild not yet.
    std::set<std::string> mRecordedChildren;
    // The content last written (compared, never read through).
    std::optional<const WindowContentInterface*> mRecordedContent;

private:
    // A show state beyond the table is shown as hidden.
    bool Hidden() const {
        return this->mProperties.mShowState != WindowNodeInterface::SHOW_CONTENT &&
               this->mProperties.mShowState != WindowNodeInterface::SHOW_SHAPE;
    }
    bool Translucent() const { return this->mProperties.GetTransparency() != 0; }
    bool Exported() const { return mRecordingExport.mVisible && mRecordingExport.mCollector; }
    void CountChange() {
        if (Exported()) mRecordingExport.mCollector->mChangeCount.increment();
    }
    void CountLayoutChange() {
        if (Exported()) mRecordingExport.mCollector->mLayoutChangeCount.increment();
    }
    void Adopt(WindowNodeRecording& child) {
        child.ConnectRecordingEvents(mRecordingExport, mMovie);
        mAddedChildren.insert(child.GetRecordingName());
    }
    void QueueRemoval(const std::string& childName) {
        if (std::find(mRemovedChildren.begin(), mRemovedChildren.end(), childName) == mRemovedChildren.end())
            mRemovedChildren.push_back(childName);
    }
};

}  // namespace service_layer
