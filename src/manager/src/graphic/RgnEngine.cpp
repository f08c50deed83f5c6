#include "graphic/RgnEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// The classic y-x banded region algorithm, written from its description:
// both operands are walked band by band from top to bottom. Where only one
// operand has boxes in a y-span, a per-operation copier decides whether they
// go to the result (union: both sides; subtraction: the minuend only;
// intersection: neither). Where both have boxes, a per-operation overlap
// routine merges the two x-lists of the band pair into output boxes for that
// y-span. After every band the new band is coalesced with the one above it
// when they touch in y and have identical x-spans.

namespace hx {

namespace {

constexpr std::int32_t kCoordMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kCoordMin = -kCoordMax;

const RgnBox kZeroBox = {0, 0, 0, 0};

inline bool extentsOverlap(const RgnBox& a, const RgnBox& b) {
    return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

inline bool boxContains(const RgnBox& outer, const RgnBox& inner) {
    return outer.x1 <= inner.x1 && outer.x2 >= inner.x2 && outer.y1 <= inner.y1 && outer.y2 >= inner.y2;
}

inline bool sameSpan(const RgnBox& a, const RgnBox& b) { return a.x1 == b.x1 && a.x2 == b.x2; }

// The end of the band that starts at r.
inline const RgnBox* bandEnd(const RgnBox* r, const RgnBox* end) {
    const std::int32_t y = r->y1;
    ++r;
    while (r != end && r->y1 == y) ++r;
    return r;
}

// The band [cur, n) is merged into the band [prev, cur) when both have the
// same count, touch in y and have identical x-spans; n then drops to cur.
// Returns the start of the last band after the call.
inline std::int32_t coalesceBands(RgnBox* rects, std::int32_t prev, std::int32_t cur, std::int32_t* n) {
    const std::int32_t count = *n - cur;
    if (count == 0) return prev;  // nothing was emitted: the previous band stays the last
    if (cur - prev != count) return cur;
    RgnBox* p = rects + prev;
    RgnBox* c = rects + cur;
    if (p->y2 != c->y1) return cur;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!sameSpan(p[i], c[i])) return cur;
    }
    const std::int32_t y2 = c->y2;
    for (std::int32_t i = 0; i < count; ++i) p[i].y2 = y2;
    *n = cur;
    return prev;
}

// The result array of a set operation.
struct Out {
    RgnBox* rects = nullptr;
    std::int32_t n = 0;
    std::int32_t size = 0;
    std::int32_t prevBand = 0;

    bool init(std::int64_t capacity) {
        if (capacity < 1) capacity = 1;
        if (capacity > kCoordMax / static_cast<std::int64_t>(sizeof(RgnBox))) return false;
        size = static_cast<std::int32_t>(capacity);
        rects = static_cast<RgnBox*>(std::malloc(static_cast<std::size_t>(size) * sizeof(RgnBox)));
        return rects != nullptr;
    }

    // Room for `extra` more boxes; the array doubles until they fit.
    bool reserve(std::int64_t extra) {
        const std::int64_t need = n + extra;
        if (need <= size) return true;
        std::int64_t grown = size;
        while (grown < need) grown *= 2;
        if (grown > kCoordMax / static_cast<std::int64_t>(sizeof(RgnBox))) return false;
        RgnBox* p = static_cast<RgnBox*>(std::realloc(rects, static_cast<std::size_t>(grown) * sizeof(RgnBox)));
        if (!p) return false;
        rects = p;
        size = static_cast<std::int32_t>(grown);
        return true;
    }

    void coalesce(std::int32_t curBand) { prevBand = coalesceBands(rects, prevBand, curBand, &n); }

    // Hands the array to d (freeing d's old one): shrunk to exactly the count
    // when the count is below half the size, to one box when empty.
    void finish(RgnData* d) {
        if (n == 0 || n < size / 2) {
            const std::int32_t keep = n == 0 ? 1 : n;
            RgnBox* p = static_cast<RgnBox*>(std::realloc(rects, static_cast<std::size_t>(keep) * sizeof(RgnBox)));
            if (p) {
                rects = p;
                size = keep;
            }
        }
        std::free(d->rects);
        d->rects = rects;
        d->size = size;
        d->numRects = n;
        rects = nullptr;
    }

    void abandon() {
        std::free(rects);
        rects = nullptr;
    }
};

// Copies a band with new y-limits.
inline RgnBox* copyBand(RgnBox* o, const RgnBox* r, const RgnBox* end, std::int32_t y1, std::int32_t y2) {
    for (; r != end; ++r) *o++ = makeBox(r->x1, r->x2, y1, y2);
    return o;
}

struct UnionOp {
    static constexpr bool kKeep1 = true;
    static constexpr bool kKeep2 = true;

    // Merges both x-lists; a box that starts at or before the end of the
    // box being built extends it.
    static RgnBox* overlap(RgnBox* o, const RgnBox* a, const RgnBox* ae, const RgnBox* b, const RgnBox* be,
                           std::int32_t y1, std::int32_t y2) {
        std::int32_t x1;
        std::int32_t x2;
        if (a->x1 < b->x1) {
            x1 = a->x1;
            x2 = a->x2;
            ++a;
        } else {
            x1 = b->x1;
            x2 = b->x2;
            ++b;
        }
        while (a != ae && b != be) {
            const RgnBox* next;
            if (a->x1 < b->x1) {
                next = a++;
            } else {
                next = b++;
            }
            if (next->x1 <= x2) {
                if (next->x2 > x2) x2 = next->x2;
            } else {
                *o++ = makeBox(x1, x2, y1, y2);
                x1 = next->x1;
                x2 = next->x2;
            }
        }
        // One side is done: at most its first box can still join the open box.
        if (b != be) {
            a = b;
            ae = be;
        }
        for (; a != ae; ++a) {
            if (a->x1 <= x2) {
                if (a->x2 > x2) x2 = a->x2;
            } else {
                *o++ = makeBox(x1, x2, y1, y2);
                x1 = a->x1;
                x2 = a->x2;
                ++a;
                break;
            }
        }
        *o++ = makeBox(x1, x2, y1, y2);
        for (; a != ae; ++a) *o++ = makeBox(a->x1, a->x2, y1, y2);
        return o;
    }
};

struct IntersectOp {
    static constexpr bool kKeep1 = false;
    static constexpr bool kKeep2 = false;

    static RgnBox* overlap(RgnBox* o, const RgnBox* a, const RgnBox* ae, const RgnBox* b, const RgnBox* be,
                           std::int32_t y1, std::int32_t y2) {
        while (a != ae && b != be) {
            const std::int32_t x1 = std::max(a->x1, b->x1);
            const std::int32_t x2 = std::min(a->x2, b->x2);
            if (x1 < x2) *o++ = makeBox(x1, x2, y1, y2);
            if (a->x2 == x2) ++a;
            if (b->x2 == x2) ++b;
        }
        return o;
    }
};

struct SubtractOp {
    static constexpr bool kKeep1 = true;
    static constexpr bool kKeep2 = false;

    // a is the minuend, b the subtrahend; x1 is the left end of the part of
    // the current minuend box not yet handled.
    static RgnBox* overlap(RgnBox* o, const RgnBox* a, const RgnBox* ae, const RgnBox* b, const RgnBox* be,
                           std::int32_t y1, std::int32_t y2) {
        std::int32_t x1 = a->x1;
        while (a != ae && b != be) {
            if (b->x2 <= x1) {
                ++b;  // subtrahend entirely to the left
            } else if (b->x1 <= x1) {
                // subtrahend covers the left end of the minuend
                x1 = b->x2;
                if (x1 >= a->x2) {
                    if (++a != ae) x1 = a->x1;
                } else {
                    ++b;
                }
            } else if (b->x1 < a->x2) {
                // subtrahend starts inside the minuend
                *o++ = makeBox(x1, b->x1, y1, y2);
                x1 = b->x2;
                if (x1 >= a->x2) {
                    if (++a != ae) x1 = a->x1;
                } else {
                    ++b;
                }
            } else {
                // subtrahend starts after the minuend ends
                *o++ = makeBox(x1, a->x2, y1, y2);
                if (++a != ae) x1 = a->x1;
            }
        }
        while (a != ae) {
            *o++ = makeBox(x1, a->x2, y1, y2);
            if (++a != ae) x1 = a->x1;
        }
        return o;
    }
};

// Appends what is left of one operand after the other one ended: its first
// band from top (it may have been partly handled), the rest unchanged.
inline bool appendRest(Out& out, const RgnBox* r, const RgnBox* end, std::int32_t top) {
    if (!out.reserve(end - r)) return false;
    const RgnBox* band = bandEnd(r, end);
    const std::int32_t cur = out.n;
    out.n = static_cast<std::int32_t>(copyBand(out.rects + out.n, r, band, std::max(r->y1, top), r->y2) - out.rects);
    out.coalesce(cur);
    const std::size_t rest = static_cast<std::size_t>(end - band);
    if (rest) {
        std::memcpy(out.rects + out.n, band, rest * sizeof(RgnBox));
        out.n += static_cast<std::int32_t>(rest);
    }
    return true;
}

// The band walk over two non-empty operands. Writes the boxes of d (which may
// be either operand); the caller sets the extents.
template <class Op>
bool bandOp(RgnData* d, const RgnData* ra, const RgnData* rb) {
    const RgnBox* r1 = ra->rects;
    const RgnBox* e1 = r1 + ra->numRects;
    const RgnBox* r2 = rb->rects;
    const RgnBox* e2 = r2 + rb->numRects;

    Out out;
    if (!out.init(2 * static_cast<std::int64_t>(std::max(ra->numRects, rb->numRects)))) return false;

    // Everything above ybot has been handled.
    std::int32_t ybot = std::min(r1->y1, r2->y1);
    while (r1 != e1 && r2 != e2) {
        const RgnBox* b1 = bandEnd(r1, e1);
        const RgnBox* b2 = bandEnd(r2, e2);
        std::int32_t ytop;
        if (r1->y1 < r2->y1) {
            if (Op::kKeep1) {
                const std::int32_t top = std::max(r1->y1, ybot);
                const std::int32_t bot = std::min(r1->y2, r2->y1);
                if (top < bot) {
                    if (!out.reserve(b1 - r1)) goto fail;
                    const std::int32_t cur = out.n;
                    out.n = static_cast<std::int32_t>(copyBand(out.rects + out.n, r1, b1, top, bot) - out.rects);
                    out.coalesce(cur);
                }
            }
            ytop = r2->y1;
        } else if (r2->y1 < r1->y1) {
            if (Op::kKeep2) {
                const std::int32_t top = std::max(r2->y1, ybot);
                const std::int32_t bot = std::min(r2->y2, r1->y1);
                if (top < bot) {
                    if (!out.reserve(b2 - r2)) goto fail;
                    const std::int32_t cur = out.n;
                    out.n = static_cast<std::int32_t>(copyBand(out.rects + out.n, r2, b2, top, bot) - out.rects);
                    out.coalesce(cur);
                }
            }
            ytop = r1->y1;
        } else {
            ytop = r1->y1;
        }

        ybot = std::min(r1->y2, r2->y2);
        if (ybot > ytop) {
            if (!out.reserve((b1 - r1) + (b2 - r2))) goto fail;
            const std::int32_t cur = out.n;
            out.n = static_cast<std::int32_t>(Op::overlap(out.rects + out.n, r1, b1, r2, b2, ytop, ybot) - out.rects);
            out.coalesce(cur);
        }
        if (r1->y2 == ybot) r1 = b1;
        if (r2->y2 == ybot) r2 = b2;
    }

    if (Op::kKeep1 && r1 != e1) {
        if (!appendRest(out, r1, e1, ybot)) goto fail;
    } else if (Op::kKeep2 && r2 != e2) {
        if (!appendRest(out, r2, e2, ybot)) goto fail;
    }
    out.finish(d);
    return true;

fail:
    out.abandon();
    return false;
}

// Extents from the boxes: first box's y1, last box's y2, the smallest x1 and
// the largest x2; all zero when empty.
void setExtentsFromBoxes(RgnData* d) {
    if (d->numRects == 0) {
        d->extents = kZeroBox;
        return;
    }
    const RgnBox* r = d->rects;
    const RgnBox* end = r + d->numRects;
    std::int32_t x1 = r->x1;
    std::int32_t x2 = r->x2;
    for (const RgnBox* p = r + 1; p != end; ++p) {
        if (p->x1 < x1) x1 = p->x1;
        if (p->x2 > x2) x2 = p->x2;
    }
    d->extents = makeBox(x1, x2, r->y1, (end - 1)->y2);
}

bool ensureSize(RgnData* d, std::int32_t n) {
    if (d->size >= n) return true;
    RgnBox* p = static_cast<RgnBox*>(std::realloc(d->rects, static_cast<std::size_t>(n) * sizeof(RgnBox)));
    if (!p) return false;
    d->rects = p;
    d->size = n;
    return true;
}

inline std::int32_t clampCoord(std::int64_t v) {
    if (v > kCoordMax) return kCoordMax;
    if (v < kCoordMin) return kCoordMin;
    return static_cast<std::int32_t>(v);
}

void offsetRegion(RgnData* r, std::int64_t dx, std::int64_t dy) {
    if (r->numRects == 0 || (dx == 0 && dy == 0)) return;
    const RgnBox& e = r->extents;
    RgnBox* p = r->rects;
    RgnBox* end = p + r->numRects;
    if (e.x1 + dx >= kCoordMin && e.x2 + dx <= kCoordMax && e.y1 + dy >= kCoordMin && e.y2 + dy <= kCoordMax) {
        const std::int32_t ix = static_cast<std::int32_t>(dx);
        const std::int32_t iy = static_cast<std::int32_t>(dy);
        for (; p != end; ++p) {
            p->x1 += ix;
            p->x2 += ix;
            p->y1 += iy;
            p->y2 += iy;
        }
        r->extents = makeBox(e.x1 + ix, e.x2 + ix, e.y1 + iy, e.y2 + iy);
        return;
    }
    // Clamping is monotonic, so order, band structure and coalescing survive;
    // only boxes squeezed to nothing at a limit are dropped.
    RgnBox* w = r->rects;
    for (; p != end; ++p) {
        RgnBox b = makeBox(clampCoord(p->x1 + dx), clampCoord(p->x2 + dx), clampCoord(p->y1 + dy),
                           clampCoord(p->y2 + dy));
        if (b.x1 < b.x2 && b.y1 < b.y2) *w++ = b;
    }
    r->numRects = static_cast<std::int32_t>(w - r->rects);
    setExtentsFromBoxes(r);
}

// The classic shrinking step along one axis: r becomes the intersection (or,
// to grow, the union) of copies of itself shifted by 0 ... -n, built from
// copies shifted by powers of two.
bool compress(RgnData* r, RgnData* s, RgnData* t, std::uint64_t n, bool xdir, bool grow) {
    std::int64_t shift = 1;
    if (!RgnCopy(s, r)) return false;
    while (n) {
        if (n & static_cast<std::uint64_t>(shift)) {
            if (xdir) {
                offsetRegion(r, -shift, 0);
            } else {
                offsetRegion(r, 0, -shift);
            }
            if (!(grow ? RgnUnion(r, s, r) : RgnIntersect(r, s, r))) return false;
            n -= static_cast<std::uint64_t>(shift);
            if (!n) break;
        }
        if (!RgnCopy(t, s)) return false;
        if (xdir) {
            offsetRegion(s, -shift, 0);
        } else {
            offsetRegion(s, 0, -shift);
        }
        if (!(grow ? RgnUnion(s, t, s) : RgnIntersect(s, t, s))) return false;
        shift <<= 1;
    }
    return true;
}

// Grows r by n on both sides along one axis, box by box, clamped to the
// coordinate range.
bool growByBoxes(RgnData* r, std::int64_t n, bool xdir) {
    std::vector<RgnBox> boxes(r->rects, r->rects + r->numRects);
    for (RgnBox& b : boxes) {
        if (xdir) {
            b.x1 = clampCoord(b.x1 - n);
            b.x2 = clampCoord(b.x2 + n);
        } else {
            b.y1 = clampCoord(b.y1 - n);
            b.y2 = clampCoord(b.y2 + n);
        }
    }
    return RgnSetBoxes(r, boxes.data(), static_cast<std::int32_t>(boxes.size()));
}

// The box holding the point, or nullptr.
const RgnBox* findBox(const RgnData* r, std::int32_t x, std::int32_t y) {
    if (r->numRects == 0) return nullptr;
    const RgnBox& e = r->extents;
    if (x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) return nullptr;
    const RgnBox* begin = r->rects;
    const RgnBox* end = begin + r->numRects;
    // The last box with y1 <= y belongs to the only band that can hold y.
    const RgnBox* after = std::upper_bound(begin, end, y, [](std::int32_t v, const RgnBox& b) { return v < b.y1; });
    if (after == begin) return nullptr;
    const std::int32_t bandY1 = (after - 1)->y1;
    if (y >= (after - 1)->y2) return nullptr;
    const RgnBox* band =
        std::lower_bound(begin, after, bandY1, [](const RgnBox& b, std::int32_t v) { return b.y1 < v; });
    const RgnBox* right = std::upper_bound(band, after, x, [](std::int32_t v, const RgnBox& b) { return v < b.x1; });
    if (right == band) return nullptr;
    --right;
    return x < right->x2 ? right : nullptr;
}

// Whether the rectangle lies outside (0), inside (2 when partly, 1 when
// wholly) the region: one walk over the bands from the rectangle's top that
// stops as soon as the answer is known. The limits are 64-bit so that the
// caller's right and bottom may exceed the 32-bit range.
int rectIn(const RgnData* r, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
    if (r->numRects == 0) return 0;
    const RgnBox& e = r->extents;
    if (!(e.x2 > left && e.x1 < right && e.y2 > top && e.y1 < bottom)) return 0;
    bool partIn = false;
    bool partOut = false;
    std::int64_t ry = top;
    const RgnBox* end = r->rects + r->numRects;
    for (const RgnBox* b = r->rects; b != end; ++b) {
        if (b->y2 <= ry) continue;  // above the part still to check, or the rest of a done band
        if (b->y1 > ry) {
            partOut = true;  // a strip of the rectangle above this band is missed
            if (partIn || b->y1 >= bottom) break;
            ry = b->y1;
        }
        if (b->x2 <= left) continue;  // not far enough to the right yet
        if (b->x1 > left) {
            partOut = true;  // a part to the left is missed
            if (partIn) break;
        }
        if (b->x1 < right) {
            partIn = true;
            if (partOut) break;
        }
        if (b->x2 >= right) {
            ry = b->y2;  // this band covers the rectangle's width
            if (ry >= bottom) break;
        } else {
            break;  // boxes are maximal: the rest of the band's row is missed
        }
    }
    if (!partIn) return 0;
    return ry < bottom ? 2 : 1;
}

// A region that owns nothing yet, for temporaries.
inline RgnData emptyTemp() {
    RgnData t;
    t.size = 0;
    t.numRects = 0;
    t.rects = nullptr;
    t.extents = kZeroBox;
    return t;
}

// Collects the boxes of a list into runs that each obey the band invariants
// (overlapping or touching boxes of a band joined, touching bands coalesced).
struct RunBuilder {
    struct Run {
        std::int32_t start;
        std::int32_t count;
        RgnBox extents;
    };

    RgnBox* buf;
    std::int32_t w = 0;
    std::int32_t runStart = 0;
    std::int32_t prevBand = 0;
    std::int32_t bandStart = 0;
    RgnBox ext = kZeroBox;
    std::vector<Run> runs;

    explicit RunBuilder(RgnBox* b) : buf(b) {}

    void closeBand() {
        std::int32_t n = w;
        prevBand = coalesceBands(buf, prevBand, bandStart, &n);
        w = n;
    }

    void closeRun() {
        if (w == runStart) return;
        closeBand();
        ext.y1 = buf[runStart].y1;
        ext.y2 = buf[w - 1].y2;
        runs.push_back(Run{runStart, w - runStart, ext});
        runStart = w;
    }

    void add(const RgnBox& b) {
        if (w > runStart) {
            RgnBox& last = buf[w - 1];
            if (b.y1 == last.y1 && b.y2 == last.y2 && b.x1 >= last.x1) {
                // Same band, in x order: a box that overlaps or touches the
                // last one extends it.
                if (b.x1 <= last.x2) {
                    if (b.x2 > last.x2) last.x2 = b.x2;
                } else {
                    buf[w++] = b;
                }
                if (b.x2 > ext.x2) ext.x2 = b.x2;
                return;
            }
            if (b.y1 >= last.y2) {
                closeBand();
                bandStart = w;
                buf[w++] = b;
                if (b.x1 < ext.x1) ext.x1 = b.x1;
                if (b.x2 > ext.x2) ext.x2 = b.x2;
                return;
            }
            closeRun();
        }
        runStart = prevBand = bandStart = w;
        buf[w++] = b;
        ext = b;
    }
};

}  // namespace

RgnData* RgnCreate() {
    RgnData* r = static_cast<RgnData*>(std::malloc(sizeof(RgnData)));
    if (!r) return nullptr;
    r->rects = static_cast<RgnBox*>(std::malloc(sizeof(RgnBox)));
    if (!r->rects) {
        std::free(r);
        return nullptr;
    }
    r->size = 1;
    r->numRects = 0;
    r->extents = kZeroBox;
    return r;
}

void RgnDestroy(RgnData* r) {
    if (!r) return;
    std::free(r->rects);
    std::free(r);
}

bool RgnCopy(RgnData* d, const RgnData* s) {
    if (d == s) return true;
    if (!ensureSize(d, s->numRects)) return false;
    if (s->numRects) std::memcpy(d->rects, s->rects, static_cast<std::size_t>(s->numRects) * sizeof(RgnBox));
    d->numRects = s->numRects;
    d->extents = s->extents;
    return true;
}

bool RgnUnion(const RgnData* r, const RgnData* s, RgnData* d) {
    if (r == s) return RgnCopy(d, r);
    if (r->numRects == 0) return RgnCopy(d, s);
    if (s->numRects == 0) return RgnCopy(d, r);
    if (r->numRects == 1 && boxContains(r->extents, s->extents)) return RgnCopy(d, r);
    if (s->numRects == 1 && boxContains(s->extents, r->extents)) return RgnCopy(d, s);
    const RgnBox ext = makeBox(std::min(r->extents.x1, s->extents.x1), std::max(r->extents.x2, s->extents.x2),
                               std::min(r->extents.y1, s->extents.y1), std::max(r->extents.y2, s->extents.y2));
    if (!bandOp<UnionOp>(d, r, s)) return false;
    d->extents = ext;
    return true;
}

bool RgnIntersect(const RgnData* r, const RgnData* s, RgnData* d) {
    if (r->numRects == 0 || s->numRects == 0 || !extentsOverlap(r->extents, s->extents)) {
        RgnClear(d);
        return true;
    }
    if (r->numRects == 1 && s->numRects == 1) {
        const RgnBox& a = r->extents;
        const RgnBox& b = s->extents;
        RgnSetBox(d, makeBox(std::max(a.x1, b.x1), std::min(a.x2, b.x2), std::max(a.y1, b.y1), std::min(a.y2, b.y2)));
        return true;
    }
    if (!bandOp<IntersectOp>(d, r, s)) return false;
    setExtentsFromBoxes(d);
    return true;
}

bool RgnSubtract(const RgnData* r, const RgnData* s, RgnData* d) {
    if (r->numRects == 0 || s->numRects == 0 || !extentsOverlap(r->extents, s->extents)) return RgnCopy(d, r);
    if (!bandOp<SubtractOp>(d, r, s)) return false;
    setExtentsFromBoxes(d);
    return true;
}

bool RgnXor(const RgnData* r, const RgnData* s, RgnData* d) {
    RgnData t1 = emptyTemp();
    RgnData t2 = emptyTemp();
    bool ok = RgnSubtract(r, s, &t1) && RgnSubtract(s, r, &t2) && RgnUnion(&t1, &t2, d);
    std::free(t1.rects);
    std::free(t2.rects);
    return ok;
}

bool RgnUnionRect(const RgnRect16& rect, const RgnData* s, RgnData* d) {
    if (rect.width == 0 || rect.height == 0) return RgnCopy(d, s);
    RgnData one;
    one.size = 1;
    one.numRects = 1;
    one.extents = makeBox(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height);
    one.rects = &one.extents;
    return RgnUnion(&one, s, d);
}

void RgnOffset(RgnData* r, std::int32_t dx, std::int32_t dy) { offsetRegion(r, dx, dy); }

bool RgnShrink(RgnData* r, std::int32_t dx, std::int32_t dy) {
    if (r->numRects == 0 || (dx == 0 && dy == 0)) return true;
    RgnData s = emptyTemp();
    RgnData t = emptyTemp();
    const std::int64_t ax = dx < 0 ? -static_cast<std::int64_t>(dx) : dx;
    const std::int64_t ay = dy < 0 ? -static_cast<std::int64_t>(dy) : dy;
    // The classic method shifts copies towards smaller coordinates by up to
    // twice the amount and moves the result back at the end. Growing a region
    // whose copies would cross the lower coordinate limit would lose the part
    // clamped there; such an axis is grown box by box instead (growing
    // distributes over the boxes), with the same result wherever nothing is
    // clamped. Shrinking loses nothing at the limits.
    bool ok = true;
    std::int64_t mx = 0;
    std::int64_t my = 0;
    if (ax) {
        if (dx < 0 && r->extents.x1 - 2 * ax < kCoordMin) {
            ok = growByBoxes(r, ax, true);
        } else {
            ok = compress(r, &s, &t, static_cast<std::uint64_t>(2 * ax), true, dx < 0);
            mx = ax;
        }
    }
    if (ok && mx) offsetRegion(r, mx, 0);
    if (ok && ay && r->numRects) {
        if (dy < 0 && r->extents.y1 - 2 * ay < kCoordMin) {
            ok = growByBoxes(r, ay, false);
        } else {
            ok = compress(r, &s, &t, static_cast<std::uint64_t>(2 * ay), false, dy < 0);
            my = ay;
        }
    }
    if (ok && my) offsetRegion(r, 0, my);
    std::free(s.rects);
    std::free(t.rects);
    return ok;
}

bool RgnEqual(const RgnData* r, const RgnData* s) {
    if (r->numRects != s->numRects) return false;
    if (r->numRects == 0) return true;
    if (std::memcmp(&r->extents, &s->extents, sizeof(RgnBox)) != 0) return false;
    return std::memcmp(r->rects, s->rects, static_cast<std::size_t>(r->numRects) * sizeof(RgnBox)) == 0;
}

bool RgnEqualWOffset(const RgnData* r, const RgnData* s, std::int32_t dx, std::int32_t dy) {
    if (r->numRects != s->numRects) return false;
    if (r->numRects == 0) return true;
    const std::int64_t ox = dx;
    const std::int64_t oy = dy;
    auto moved = [ox, oy](const RgnBox& a, const RgnBox& b) {
        return a.x1 == b.x1 + ox && a.x2 == b.x2 + ox && a.y1 == b.y1 + oy && a.y2 == b.y2 + oy;
    };
    if (!moved(r->extents, s->extents)) return false;
    for (std::int32_t i = 0; i < r->numRects; ++i) {
        if (!moved(r->rects[i], s->rects[i])) return false;
    }
    return true;
}

const RgnBox* RgnFindBox(const RgnData* r, std::int32_t x, std::int32_t y) { return findBox(r, x, y); }

bool RgnPointIn(const RgnData* r, std::int32_t x, std::int32_t y) { return findBox(r, x, y) != nullptr; }

int RgnRectIn(const RgnData* r, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return rectIn(r, x, y, static_cast<std::int64_t>(x) + width, static_cast<std::int64_t>(y) + height);
}

int RgnBoxIn(const RgnData* r, const RgnBox& box) { return rectIn(r, box.x1, box.y1, box.x2, box.y2); }

void RgnClipBox(const RgnData* r, RgnRect16* out) {
    const RgnBox& e = r->extents;
    out->x = static_cast<std::int16_t>(e.x1);
    out->y = static_cast<std::int16_t>(e.y1);
    out->width = static_cast<std::uint16_t>(static_cast<std::uint32_t>(e.x2) - static_cast<std::uint32_t>(e.x1));
    out->height = static_cast<std::uint16_t>(static_cast<std::uint32_t>(e.y2) - static_cast<std::uint32_t>(e.y1));
}

bool RgnEmpty(const RgnData* r) { return r->numRects == 0; }

void RgnClear(RgnData* d) {
    d->numRects = 0;
    d->extents = kZeroBox;
}

void RgnSetBox(RgnData* d, const RgnBox& box) {
    if (box.x1 >= box.x2 || box.y1 >= box.y2 || !ensureSize(d, 1)) {
        RgnClear(d);
        return;
    }
    d->rects[0] = box;
    d->numRects = 1;
    d->extents = box;
}

bool RgnSetBoxes(RgnData* d, const RgnBox* boxes, std::int32_t n) {
    if (n <= 0) {
        RgnClear(d);
        return true;
    }
    RgnBox* buf = static_cast<RgnBox*>(std::malloc(static_cast<std::size_t>(n) * sizeof(RgnBox)));
    if (!buf) return false;
    RunBuilder rb(buf);
    for (std::int32_t i = 0; i < n; ++i) {
        const RgnBox& b = boxes[i];
        if (b.x1 < b.x2 && b.y1 < b.y2) rb.add(b);
    }
    rb.closeRun();

    if (rb.runs.size() <= 1) {
        // Already a banded list: adopt it.
        const std::int32_t count = rb.w;
        if (count == 0) {
            std::free(buf);
            RgnClear(d);
            return true;
        }
        RgnBox* p = static_cast<RgnBox*>(std::realloc(buf, static_cast<std::size_t>(count) * sizeof(RgnBox)));
        if (p) buf = p;
        std::free(d->rects);
        d->rects = buf;
        d->size = count;
        d->numRects = count;
        d->extents = rb.runs[0].extents;
        return true;
    }

    // Pairwise unions of neighbouring runs until one is left.
    struct Operand {
        RgnData rgn;
        bool owned;
    };
    std::vector<Operand> level;
    level.reserve(rb.runs.size());
    for (const RunBuilder::Run& run : rb.runs) {
        RgnData r;
        r.size = run.count;
        r.numRects = run.count;
        r.rects = buf + run.start;
        r.extents = run.extents;
        level.push_back(Operand{r, false});
    }
    bool ok = true;
    while (ok && level.size() > 1) {
        std::vector<Operand> next;
        next.reserve((level.size() + 1) / 2);
        std::size_t i = 0;
        for (; i + 1 < level.size(); i += 2) {
            Operand merged{emptyTemp(), true};
            ok = RgnUnion(&level[i].rgn, &level[i + 1].rgn, &merged.rgn);
            if (level[i].owned) std::free(level[i].rgn.rects);
            if (level[i + 1].owned) std::free(level[i + 1].rgn.rects);
            next.push_back(merged);
            if (!ok) break;
        }
        if (!ok) {
            for (std::size_t j = i + 2; j < level.size(); ++j) {
                if (level[j].owned) std::free(level[j].rgn.rects);
            }
            for (Operand& p : next) std::free(p.rgn.rects);
            level.clear();
            break;
        }
        if (i < level.size()) next.push_back(level[i]);
        level.swap(next);
    }
    if (ok) {
        Operand& last = level[0];
        if (last.owned) {
            std::free(d->rects);
            d->rects = last.rgn.rects;
            d->size = last.rgn.size;
            d->numRects = last.rgn.numRects;
            d->extents = last.rgn.extents;
        } else {
            ok = RgnCopy(d, &last.rgn);
        }
    }
    std::free(buf);
    return ok;
}

bool RgnCheckInvariants(const RgnData* r) {
    if (r->numRects < 0 || r->numRects > r->size) return false;
    if (r->numRects == 0) return std::memcmp(&r->extents, &kZeroBox, sizeof(RgnBox)) == 0;
    const RgnBox* b = r->rects;
    const RgnBox* end = b + r->numRects;
    std::int32_t x1 = b->x1;
    std::int32_t x2 = b->x2;
    const RgnBox* prevBand = nullptr;
    const RgnBox* band = b;
    while (band != end) {
        const RgnBox* bend = bandEnd(band, end);
        for (const RgnBox* p = band; p != bend; ++p) {
            if (p->x1 >= p->x2 || p->y1 >= p->y2) return false;          // 5: no empty box
            if (p->y1 != band->y1 || p->y2 != band->y2) return false;    // 2: one y-span per band
            if (p != band && (p - 1)->x2 >= p->x1) return false;          // 3 (and 1): sorted, apart
            x1 = std::min(x1, p->x1);
            x2 = std::max(x2, p->x2);
        }
        if (prevBand) {
            if (prevBand->y2 > band->y1) return false;  // 1, 2: sorted, no overlap in y
            if (prevBand->y2 == band->y1 && (band - prevBand) == (bend - band)) {
                bool same = true;
                for (std::ptrdiff_t i = 0; i < bend - band && same; ++i) same = sameSpan(prevBand[i], band[i]);
                if (same) return false;  // 4: would have been coalesced
            }
        }
        prevBand = band;
        band = bend;
    }
    const RgnBox ext = makeBox(x1, x2, r->rects->y1, (end - 1)->y2);
    return std::memcmp(&ext, &r->extents, sizeof(RgnBox)) == 0;
}

}  // namespace hx
