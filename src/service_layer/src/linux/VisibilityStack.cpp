/*
 * Works out which part of each window can be seen on a screen region when windows overlap, and
 * converts regions between window and screen coordinates. Changes only store values and set flags;
 * the queries call Check first, which sorts and relinks the windows if needed and then hands the
 * screen down from front to back, each window taking its share away from those behind. The
 * elements belong to mElements, while mOrder and the neighbour links are plain pointers into it.
 * Queries call Check with the lock already held, so the lock must be reentrant.
 */
#include "linux/VisibilityStack.h"

#include <algorithm>

namespace service_layer {

using hx::threading::Lock;

hx::Region VisibilityStack::Element::ScreenRegion() const {
    hx::Region r(mRegion);
    r.OffsetRgn(mPos);
    return r;
}

VisibilityStack::VisibilityStack() = default;
VisibilityStack::VisibilityStack(const hx::Region& screen) : mScreen(screen) {}
VisibilityStack::~VisibilityStack() { Clear(); }

VisibilityStack::Element* VisibilityStack::Find(unsigned id) const {
    const auto it = mElements.find(id);
    return it == mElements.end() ? nullptr : it->second.get();
}

void VisibilityStack::Add(unsigned id, int z, const hx::Point& pos, const hx::Region& region) {
    Lock guard(this);
    Element* e = Find(id);
    if (!e) {
        std::unique_ptr<Element> created(new Element);
        created->mId = id;
        // The sequence number is given once; adding a held id again replaces its data but keeps
        // this number.
        created->mSeq = mNextSeq++;
        e = created.get();
        mOrder.push_back(e);
        mElements[id] = std::move(created);
    }
    // A window already held keeps its one place in the order.
    e->mZ = z;
    e->mPos = pos;
    e->mRegion = region;
    e->mAvailable.Clear();
    e->mValid = false;
    mOrderChanged = true;
}

bool VisibilityStack::Del(unsigned id) {
    Lock guard(this);
    const auto it = mElements.find(id);
    if (it == mElements.end()) return false;
    // The pointer has to leave mOrder before the erase below destroys the element. Neighbours
    // still link to it until the next Check, which mOrderChanged forces to relink.
    mOrder.erase(std::remove(mOrder.begin(), mOrder.end(), it->second.get()), mOrder.end());
    mElements.erase(it);
    mOrderChanged = true;
    return true;
}

bool VisibilityStack::ChangeZ(unsigned id, int z) {
    Lock guard(this);
    Element* e = Find(id);
    if (!e) return false;
    e->mZ = z;
    mOrderChanged = mAllChanged = true;
    return true;
}

bool VisibilityStack::ChangePos(unsigned id, const hx::Point& pos) {
    Lock guard(this);
    Element* e = Find(id);
    if (!e) return false;
    e->mPos = pos;
    // The depth order is untouched, so no sort is needed. Marking this element invalid makes Check
    // recompute from it backwards and reuse the results in front of it.
    e->mValid = false;
    mElementChanged = true;
    return true;
}

bool VisibilityStack::ChangeRegion(unsigned id, const hx::Region& region) {
    Lock guard(this);
    Element* e = Find(id);
    if (!e) return false;
    e->mRegion = region;
    e->mValid = false;
    mElementChanged = true;
    return true;
}

void VisibilityStack::SetScreen(const hx::Region& screen) {
    Lock guard(this);
    mScreen = screen;
    mAllChanged = true;
}

void VisibilityStack::Check() {
    Lock guard(this);
    if ((!mOrderChanged && !mAllChanged && !mElementChanged) || mOrder.empty()) return;
    if (mOrderChanged) {
        // The front-most window comes first, so each element's predecessor is the one in front of
        // it.
        std::stable_sort(mOrder.begin(), mOrder.end(), OrderPred);
        Element* previous = nullptr;
        for (Element* e : mOrder) {
            e->mInFront = previous;
            if (previous) previous->mBehind = e;
            previous = e;
        }
        // The early return for an empty order guarantees that previous is set here. The last
        // element may carry an old link from its former place, which would lead Behind astray.
        previous->mBehind = nullptr;
        mAllChanged = true;
    }
    if (mElementChanged || mAllChanged) {
        hx::Region remaining(mScreen);
        bool keep = !mAllChanged;
        for (Element* e : mOrder) {
            // Valid elements at the front keep their areas, and the remainder is rebuilt from the
            // cached one. The first invalid element ends this for good, since all areas behind
            // depend on it: with A, B, C from front to back and B moved, A is kept while B and C
            // are recomputed.
            if (keep && e->mValid) {
                remaining = e->mAvailable.Subtract(e->ScreenRegion());
                continue;
            }
            // Taken before the window's own region is subtracted, so mAvailable is what the
            // windows in front leave of the screen, not yet cut to this window.
            e->mAvailable = remaining;
            remaining.AssignSubtract(e->ScreenRegion());
            e->mValid = true;
            keep = false;
        }
        mElementChanged = false;
    }
    mOrderChanged = mAllChanged = false;
}

void VisibilityStack::Clear() {
    Lock guard(this);
    mOrder.clear();
    mElements.clear();
}

// Splits the window's area among the windows behind it; each point goes to the nearest one
// covering it, in that window's own coordinates. If the window spans x 0 to 100 and the next one
// 50 to 200 with its position at 50, that one gets 0 to 50 and only 0 to 50 of the area is passed
// on. Windows in front and the screen edge are not considered.
std::list<std::pair<unsigned, hx::Region>> VisibilityStack::Behind(unsigned id) {
    Lock guard(this);
    std::list<std::pair<unsigned, hx::Region>> result;
    Check();
    const Element* e = Find(id);
    if (!e) return result;
    hx::Region area = e->ScreenRegion();
    for (const Element* b = e->mBehind; b; b = b->mBehind) {
        const hx::Region screen = b->ScreenRegion();
        hx::Region part = area.Intersect(screen);
        part.OffsetRgn(hx::Point(-b->mPos.x, -b->mPos.y));
        area.AssignSubtract(screen);
        if (!part.IsEmpty()) result.emplace_back(b->mId, std::move(part));
    }
    return result;
}

void VisibilityStack::PutVisibility(hx::Region& out, unsigned id, bool local) {
    Lock guard(this);
    Check();
    const Element* e = Find(id);
    if (!e) {
        out.Clear();
        return;
    }
    out = e->mAvailable.Intersect(e->ScreenRegion());
    if (local) out.OffsetRgn(hx::Point(-e->mPos.x, -e->mPos.y));
}

// With the window at (100,50), the global point (130,70) becomes (30,20). An unknown id leaves out
// as it was, unlike PutVisibility, which clears it.
void VisibilityStack::ProjectGlobalToLocal(hx::Region& out, const hx::Region& in, unsigned id, bool visibleOnly) {
    Lock guard(this);
    Check();
    const Element* e = Find(id);
    if (!e) return;
    const hx::Point back(-e->mPos.x, -e->mPos.y);
    if (visibleOnly) {
        // No separate clip to mScreen is needed, as mAvailable is always cut from it.
        out = in.Intersect(e->mAvailable);
        out.OffsetRgn(back);
        out.AssignIntersect(e->mRegion);
    } else {
        out = in.Intersect(mScreen);
        out.AssignIntersect(e->ScreenRegion());
        out.OffsetRgn(back);
    }
}

void VisibilityStack::ProjectLocalToGlobal(hx::Region& out, const hx::Region& in, unsigned id, bool visibleOnly) {
    Lock guard(this);
    Check();
    const Element* e = Find(id);
    if (!e) return;
    if (visibleOnly) {
        hx::Region available(e->mAvailable);
        available.OffsetRgn(hx::Point(-e->mPos.x, -e->mPos.y));
        out = available.Intersect(e->mRegion);
        // Here out is written before in is read, so the two must be different regions.
        out.AssignIntersect(in);
    } else {
        out = e->mRegion.Intersect(in);
    }
    out.OffsetRgn(e->mPos);
    out.AssignIntersect(mScreen);
}

}  // namespace service_layer
