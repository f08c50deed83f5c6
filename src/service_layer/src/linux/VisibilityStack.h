#pragma once
// The windows of one desktop in stacking order and, for each, the part of the
// screen that no window in front of it covers. Windows are given by X id,
// stacking value (larger nearer the viewer; of equal values the one added
// first lies in front), position and region (local coordinates). The
// visible parts are brought up to date lazily, at the next query, and only
// from the first changed window backwards.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "threading/Lockable.h"

namespace service_layer {

class VisibilityStack : public hx::threading::Lockable {
public:
    struct Element {
        unsigned mId = 0;
        std::uint64_t mSeq = 0;  // when the stack first learnt of the window
        int mZ = 0;
        hx::Point mPos;
        hx::Region mRegion;     // local coordinates
        hx::Region mAvailable;  // screen not covered by the windows in front
        bool mValid = false;
        Element* mInFront = nullptr;
        Element* mBehind = nullptr;

        // mRegion in screen coordinates.
        hx::Region ScreenRegion() const;
    };

    VisibilityStack();
    explicit VisibilityStack(const hx::Region& screen);
    ~VisibilityStack();
    VisibilityStack(const VisibilityStack&) = delete;
    VisibilityStack& operator=(const VisibilityStack&) = delete;

    // Adds the window; a window already held is updated in place.
    void Add(unsigned id, int z, const hx::Point& pos, const hx::Region& region);
    bool Del(unsigned id);
    bool ChangeZ(unsigned id, int z);
    bool ChangePos(unsigned id, const hx::Point& pos);
    bool ChangeRegion(unsigned id, const hx::Region& region);
    void SetScreen(const hx::Region& screen);
    // Brings the order and the available regions up to date.
    void Check();
    void Clear();
    // For each window behind id (nearest first), the part of id's area that
    // lies on it and on no nearer window, in that window's coordinates.
    std::list<std::pair<unsigned, hx::Region>> Behind(unsigned id);
    // The visible region of id, local or in screen coordinates; empty for an
    // id the stack does not hold.
    void PutVisibility(hx::Region& out, unsigned id, bool local);
    // in (screen) onto id's coordinates; out untouched for an unknown id.
    void ProjectGlobalToLocal(hx::Region& out, const hx::Region& in, unsigned id, bool visibleOnly);
    // in (id's coordinates) onto the screen; out untouched for an unknown id.
    void ProjectLocalToGlobal(hx::Region& out, const hx::Region& in, unsigned id, bool visibleOnly);

    // Larger stacking value first; of equal values the one added first.
    static bool OrderPred(const Element* a, const Element* b) {
        return a->mZ != b->mZ ? a->mZ > b->mZ : a->mSeq < b->mSeq;
    }

private:
    Element* Find(unsigned id) const;

    std::vector<Element*> mOrder;
    std::map<unsigned, std::unique_ptr<Element>> mElements;
    hx::Region mScreen;
    bool mOrderChanged = false;
    bool mAllChanged = false;
    bool mElementChanged = false;
    std::uint64_t mNextSeq = 0;
};

}  // namespace service_layer
