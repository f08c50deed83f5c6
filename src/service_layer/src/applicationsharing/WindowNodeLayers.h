#pragma once
// The role layers of a window node in their thin form: painting applies a
// call, counts it in its collector and adds the affected screen area;
// capturing is the sending side (its setters apply through the layer
// beneath, then send when the member is numbered); recording passes the
// calls down and connects new children. The painting, capturing and
// recording subsystems complete them in place.

#include <cstdint>

#include "ExportInterface.h"
#include "WindowNodeRMI.h"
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

template <class t_Parent>
class WindowNodeCapturing : public t_Parent {
public:
    typedef typename t_Parent::NodePtr NodePtr;

    explicit WindowNodeCapturing(sl::SerialDomain* domain) : t_Parent(domain) {}
    ~WindowNodeCapturing() override { this->disconnect_all(); }

    // The sharing side's changes: each is applied through the layer beneath
    // and then sent, when the member is numbered; before the node's record
    // has travelled the change stays local and travels with the record.
    void Move(hx::Point position) { Apply(this->mMove, &t_Parent::HandleRpcMove, position); }
    void SetRegion(hx::Region region) { Apply(this->mSetRegion, &t_Parent::HandleRpcSetRegion, region); }
    void SetFillColor(std::uint32_t color) { Apply(this->mSetFillColor, &t_Parent::HandleRpcSetFillColor, color); }
    void SetShowState(std::uint8_t state) { Apply(this->mSetShowState, &t_Parent::HandleRpcSetShowState, state); }
    void SetColorFilter(hx::ColorFilter filter) {
        Apply(this->mSetColorFilter, &t_Parent::HandleRpcSetColorFilter, filter);
    }
    void AddChild(NodePtr child) { Apply(this->mAddChild, &t_Parent::HandleRpcAddChild, child); }
    void RemoveChild(std::uint32_t nodeId) { Apply(this->mRemoveChild, &t_Parent::HandleRpcRemoveChild, nodeId); }
    void SetZOrder(std::uint32_t nodeId, std::int32_t z) {
        hx::threading::Lock lock(this->GetDomainLock());
        t_Parent::HandleRpcSetZOrder(nodeId, z);
        this->mSetZOrder.Call(-1, nodeId, z);
    }
    // Sends ClearContent when a content is replaced or removed, then
    // SetContent with the new one (none for an empty reference).
    void SetContent(WindowContentPtr content) {
        hx::threading::Lock lock(this->GetDomainLock());
        if (this->mProperties.mContent) this->mClearContent.Call(-1);
        if (content) {
            t_Parent::HandleRpcSetContent(content);
            this->mSetContent.Call(-1, content);
        } else {
            t_Parent::HandleRpcClearContent();
        }
    }

private:
    template <class Member, class Handler, class Value>
    void Apply(Member& member, Handler handler, Value& value) {
        hx::threading::Lock lock(this->GetDomainLock());
        (this->*handler)(value);
        member.Call(-1, value);
    }
};

template <class t_Parent>
class WindowNodeRecording : public t_Parent {
public:
    typedef typename t_Parent::NodePtr NodePtr;
    typedef typename t_Parent::NodeList NodeList;

    explicit WindowNodeRecording(sl::SerialDomain* domain) : t_Parent(domain), mMovie(nullptr) {}
    ~WindowNodeRecording() override { this->disconnect_all(); }

    void ConnectRecordingEvents(ExportInterface& parent, SWF_Movie* movie) {
        mRecordingExport.ConnectEvents(parent);
        mMovie = movie;
        for (const NodePtr& child : this->mChildren) child->ConnectRecordingEvents(parent, movie);
        if (this->mProperties.mContent) this->mProperties.mContent->ConnectRecordingEvents(parent, movie);
    }
    void UpdateRecordingRegion(const hx::Point& position, const hx::Region& window, const hx::Region& covered,
                               const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                               bool visible) {
        mRecordingExport.UpdateVisibleWindowRegion(position, window, covered, clip, fill, filter, visible);
    }

    void HandleRpcAddChild(NodePtr& child) {
        t_Parent::HandleRpcAddChild(child);
        if (child) child->ConnectRecordingEvents(mRecordingExport, mMovie);
    }
    void HandleRpcAddChilds(NodeList& children) {
        t_Parent::HandleRpcAddChilds(children);
        for (const NodePtr& child : children)
            if (child) child->ConnectRecordingEvents(mRecordingExport, mMovie);
    }

    ExportInterface mRecordingExport;
    SWF_Movie* mMovie;
};

}  // namespace service_layer
