// The visibility stack without X: hand-computed cases and a brute force
// (visible = screen ∩ window − windows in front) over random operations.

#include "linux/VisibilityStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

namespace {

using service_layer::VisibilityStack;

// The arguments are edges, not a width and height; right and bottom are exclusive.
hx::Region Rgn(int l, int t, int r, int b) { return hx::Region(hx::Rect(l, t, r, b)); }

// With local set, the result is in the window's own coordinates instead of the screen's.
hx::Region Visible(VisibilityStack& stack, unsigned id, bool local = false) {
    hx::Region out = Rgn(1, 1, 2, 2);  // must be replaced
    stack.PutVisibility(out, id, local);
    return out;
}

const hx::Region kScreen = Rgn(0, 0, 200, 150);

TEST(VisibilityStackTest, EqualValuesPutTheFirstAddedInFront) {
    VisibilityStack stack(kScreen);
    stack.Add(1, 0x10000, hx::Point(0, 0), Rgn(0, 0, 100, 100));
    stack.Add(2, 0x10000, hx::Point(50, 50), Rgn(0, 0, 100, 100));
    EXPECT_EQ(Rgn(0, 0, 100, 100), Visible(stack, 1));
    // Window 2 loses the shared square (50, 50, 100, 100) and keeps an L shape. It ends exactly at
    // the screen's bottom edge, 150, so nothing is clipped.
    EXPECT_EQ(Rgn(50, 50, 150, 150).Subtract(Rgn(0, 0, 100, 100)), Visible(stack, 2));
    // Raising 2 above and back to the same value keeps the rule.
    stack.ChangeZ(2, 0x20000);
    EXPECT_EQ(Rgn(0, 0, 100, 100).Subtract(Rgn(50, 50, 150, 150)), Visible(stack, 1));
    stack.ChangeZ(2, 0x10000);
    // Window 2 was the last to change, yet window 1 is in front again: ties go by first add, not
    // by latest change.
    EXPECT_EQ(Rgn(0, 0, 100, 100), Visible(stack, 1));
}

TEST(VisibilityStackTest, MovesRegionsAndUnmappedWindows) {
    VisibilityStack stack(kScreen);
    stack.Add(1, 30, hx::Point(0, 0), Rgn(0, 0, 40, 40));     // front
    stack.Add(2, 20, hx::Point(20, 20), Rgn(0, 0, 60, 60));   // middle
    stack.Add(3, 10, hx::Point(0, 0), Rgn(0, 0, 200, 150));   // desktop-sized, back
    EXPECT_EQ(Rgn(0, 0, 40, 40), Visible(stack, 1));
    EXPECT_EQ(Rgn(20, 20, 80, 80).Subtract(Rgn(0, 0, 40, 40)), Visible(stack, 2));

    // Moving the middle one leaves the front one and recomputes those behind.
    ASSERT_TRUE(stack.ChangePos(2, hx::Point(100, 50)));
    EXPECT_EQ(Rgn(0, 0, 40, 40), Visible(stack, 1));
    EXPECT_EQ(Rgn(100, 50, 160, 110), Visible(stack, 2));
    // The same area as above, less the window's position (100, 50).
    EXPECT_EQ(Rgn(0, 0, 60, 60), Visible(stack, 2, true));
    EXPECT_EQ(kScreen.Subtract(Rgn(0, 0, 40, 40)).Subtract(Rgn(100, 50, 160, 110)), Visible(stack, 3));

    // An unmapped window (empty region) covers nothing and shows nothing.
    ASSERT_TRUE(stack.ChangeRegion(2, hx::Region()));
    EXPECT_TRUE(Visible(stack, 2).IsEmpty());
    EXPECT_EQ(kScreen.Subtract(Rgn(0, 0, 40, 40)), Visible(stack, 3));

    // A window reaching off the screen shows its on-screen part only.
    ASSERT_TRUE(stack.ChangeRegion(2, Rgn(0, 0, 300, 300)));
    // At (100, 50) the region would reach (400, 350); the screen cuts it at (200, 150).
    EXPECT_EQ(Rgn(100, 50, 200, 150), Visible(stack, 2));
}

TEST(VisibilityStackTest, BehindAndProjections) {
    VisibilityStack stack(kScreen);
    stack.Add(1, 30, hx::Point(10, 10), Rgn(0, 0, 50, 50));  // screen (10, 10, 60, 60)
    stack.Add(2, 20, hx::Point(40, 0), Rgn(0, 0, 50, 30));   // screen (40, 0, 90, 30)
    stack.Add(3, 10, hx::Point(0, 0), Rgn(0, 0, 200, 150));

    // Behind hands out the area of window 1 among the windows below it, front to back. Each gets
    // the part it would show there, in its own coordinates, and what one takes is no longer
    // offered to the next.
    const auto behind = stack.Behind(1);
    ASSERT_EQ(2u, behind.size());
    EXPECT_EQ(2u, behind.front().first);
    EXPECT_EQ(Rgn(0, 10, 20, 30), behind.front().second);  // (40, 10, 60, 30) in 2's coordinates
    EXPECT_EQ(3u, behind.back().first);
    // Window 3 stands at (0, 0), so its local coordinates equal the screen's.
    EXPECT_EQ(Rgn(10, 10, 60, 60).Subtract(Rgn(40, 10, 60, 30)), behind.back().second);
    EXPECT_TRUE(stack.Behind(3).empty());
    EXPECT_TRUE(stack.Behind(99).empty());

    hx::Region out;
    // Screen (0, 0, 50, 20) onto 2: visible part only, or all of the window.
    stack.ProjectGlobalToLocal(out, Rgn(0, 0, 50, 20), 2, true);
    // Window 2 meets the rectangle in (40, 0, 50, 20). Window 1 covers that from y = 10 down,
    // leaving (40, 0, 50, 10), which less the position (40, 0) is (0, 0, 10, 10).
    EXPECT_EQ(Rgn(0, 0, 10, 10), out);
    stack.ProjectGlobalToLocal(out, Rgn(0, 0, 50, 20), 2, false);
    EXPECT_EQ(Rgn(0, 0, 10, 20), out);
    // Local (0, 0, 50, 30) of 2 back onto the screen.
    stack.ProjectLocalToGlobal(out, Rgn(0, 0, 50, 30), 2, true);
    EXPECT_EQ(Rgn(40, 0, 90, 30).Subtract(Rgn(10, 10, 60, 60)), out);
    // The input reaches far beyond the window on all sides, and the result is cut to the window's
    // own region.
    stack.ProjectLocalToGlobal(out, Rgn(-100, -100, 500, 500), 2, false);
    EXPECT_EQ(Rgn(40, 0, 90, 30), out);

    // Unknown windows: empty visibility, untouched projections, false.
    const hx::Region kept = Rgn(7, 7, 8, 8);
    out = kept;
    stack.ProjectGlobalToLocal(out, kScreen, 99, true);
    EXPECT_EQ(kept, out);
    stack.ProjectLocalToGlobal(out, kScreen, 99, false);
    EXPECT_EQ(kept, out);
    EXPECT_TRUE(Visible(stack, 99).IsEmpty());
    EXPECT_FALSE(stack.Del(99));
    EXPECT_FALSE(stack.ChangeZ(99, 1));
    EXPECT_FALSE(stack.ChangePos(99, hx::Point(1, 1)));
    EXPECT_FALSE(stack.ChangeRegion(99, kScreen));
}

TEST(VisibilityStackTest, AddOfAHeldWindowUpdatesItInPlace) {
    VisibilityStack stack(kScreen);
    stack.Add(1, 30, hx::Point(0, 0), Rgn(0, 0, 50, 50));
    stack.Add(2, 10, hx::Point(0, 0), Rgn(0, 0, 200, 150));
    stack.Add(1, 30, hx::Point(100, 100), Rgn(0, 0, 50, 50));
    // The area at the old place (0, 0, 50, 50) must show window 2 again, so the second Add has to
    // withdraw the first placement.
    EXPECT_EQ(kScreen.Subtract(Rgn(100, 100, 150, 150)), Visible(stack, 2));
    ASSERT_TRUE(stack.Del(1));
    // No trace of either placement is left.
    EXPECT_EQ(kScreen, Visible(stack, 2));
    EXPECT_TRUE(stack.Behind(2).empty());
}

// The brute force: windows with their first-add sequence.
struct Model {
    struct W {
        int z;
        hx::Point pos;
        hx::Region region;
        // Given at the first add and kept through later updates. A window deleted and added again
        // gets a new, higher number and so goes behind its equals.
        int seq;
    };
    std::map<unsigned, W> windows;
    int nextSeq = 0;

    hx::Region ScreenOf(const W& w) const {
        // Works on a copy, so the stored region stays in window coordinates.
        hx::Region r(w.region);
        r.OffsetRgn(w.pos);
        return r;
    }
    // Sequence numbers are unique, so two different windows never tie and the order is total.
    bool InFront(const W& a, const W& b) const { return a.z != b.z ? a.z > b.z : a.seq < b.seq; }
    hx::Region Visible(unsigned id) const {
        const auto it = windows.find(id);
        if (it == windows.end()) return hx::Region();
        hx::Region v = kScreen.Intersect(ScreenOf(it->second));
        // The map runs in id order, not stacking order, which is fine because the order of
        // subtractions does not change the result.
        for (const auto& other : windows)
            if (other.first != id && InFront(other.second, it->second)) v.AssignSubtract(ScreenOf(other.second));
        return v;
    }
};

TEST(VisibilityStackTest, RandomOperationsMatchBruteForce) {
    // The fixed seed makes a failure repeatable, so the step number in its message can be reached
    // again.
    std::mt19937 random(20261213);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto region = [&]() {
        hx::Region r;
        if (pick(8) == 0) return r;  // unmapped
        const int parts = 1 + pick(2);
        for (int i = 0; i < parts; ++i) {
            // Corners run from -10 to 49, so a region may begin left of or above its window's
            // origin. The added 1 keeps each rectangle from being empty.
            const int l = pick(60) - 10, t = pick(60) - 10;
            r.AddRect(hx::Rect(l, t, l + 1 + pick(120), t + 1 + pick(100)));
        }
        return r;
    };
    VisibilityStack stack(kScreen);
    Model model;
    for (int step = 0; step < 1000; ++step) {
        // Only eight ids, so operations often hit held windows and also unheld ones.
        const unsigned id = 1 + static_cast<unsigned>(pick(8));
        // Four values for up to eight windows make ties frequent, which exercises the first-add
        // rule.
        const int z = pick(4) * 0x10000;
        // Positions from (-40, -40) to (179, 129) push windows over every screen edge.
        const hx::Point pos(pick(220) - 40, pick(170) - 40);
        // Taken before the operation, since it is also the return value expected from Del and the
        // Change calls.
        const bool held = model.windows.count(id) != 0;
        std::ostringstream what;
        switch (pick(5)) {
            case 0: {
                const hx::Region r = region();
                stack.Add(id, z, pos, r);
                if (held) {
                    Model::W& w = model.windows[id];
                    // The sequence number is left alone, matching an Add that updates in place.
                    w.z = z, w.pos = pos, w.region = r;
                } else {
                    model.windows[id] = Model::W{z, pos, r, model.nextSeq++};
                }
                what << "add";
                break;
            }
            case 1:
                ASSERT_EQ(held, stack.Del(id));
                model.windows.erase(id);
                what << "del";
                break;
            case 2:
                ASSERT_EQ(held, stack.ChangeZ(id, z));
                if (held) model.windows[id].z = z;
                what << "z";
                break;
            case 3:
                ASSERT_EQ(held, stack.ChangePos(id, pos));
                if (held) model.windows[id].pos = pos;
                what << "pos";
                break;
            default: {
                const hx::Region r = region();
                ASSERT_EQ(held, stack.ChangeRegion(id, r));
                if (held) model.windows[id].region = r;
                what << "region";
            }
        }
        what << " of " << id << " at step " << step;
        // Queries only now and then, so that several changes meet in one Check.
        if (pick(3) != 0) continue;
        for (unsigned w = 1; w <= 8; ++w) {
            // Ids not held are checked too: both sides must then be empty.
            const hx::Region want = model.Visible(w);
            ASSERT_EQ(want, Visible(stack, w)) << what.str() << ", window " << w;
            if (!model.windows.count(w)) continue;
            // Hides the outer pos, which is only this step's drawn value; the window's current
            // position is needed here.
            const hx::Point pos = model.windows[w].pos;
            hx::Region local(want);
            local.OffsetRgn(hx::Point(-pos.x, -pos.y));
            ASSERT_EQ(local, Visible(stack, w, true)) << what.str() << ", window " << w;
            // A random corner stretched to the screen's bottom right. The corner stays within
            // (199, 149), so the input is never empty.
            const hx::Region in = Rgn(pick(200), pick(150), 200, 150);
            hx::Region out;
            stack.ProjectGlobalToLocal(out, in, w, true);
            hx::Region projected = in.Intersect(want);
            projected.OffsetRgn(hx::Point(-pos.x, -pos.y));
            ASSERT_EQ(projected, out) << what.str() << ", window " << w;
        }
    }
}

}  // namespace
