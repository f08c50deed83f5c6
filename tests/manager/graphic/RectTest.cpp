#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "LogIndent.h"
#include "graphic/Rect.h"

using hx::Point;
using hx::Rect;
using hx::Rectlist;
using hx::RelativeCorner;
using hx::RelativeRectRegion;

TEST(Rect, EmptinessSizesAndArea) {
    EXPECT_TRUE(Rect().IsEmpty());
    EXPECT_TRUE(Rect(5, 0, 5, 10).IsEmpty());
    EXPECT_TRUE(Rect(0, 7, 10, 3).IsEmpty());
    Rect inverted(10, 10, 0, 0);
    EXPECT_EQ(0, inverted.Width());
    EXPECT_EQ(0, inverted.Height());
    EXPECT_EQ(0, inverted.Area());
    Rect r(-3, -4, 7, 16);
    EXPECT_FALSE(r.IsEmpty());
    EXPECT_EQ(10, r.Width());
    EXPECT_EQ(20, r.Height());
    EXPECT_EQ(200, r.Area());
    // 32-bit arithmetic: 65536 * 65536 wraps to 0.
    EXPECT_EQ(0, Rect(0, 0, 65536, 65536).Area());
}

TEST(Rect, SnapOutwardAndInward) {
    // Snapping outward and inward, across zero.
    EXPECT_EQ(Rect(-16, -16, 16, 16), Rect(-1, -1, 1, 1).Snap(Point(16, 16)));
    Rect in = Rect(1, 1, 31, 31).SnapMin(Point(16, 16));
    EXPECT_EQ(Rect(16, 16, 16, 16), in);
    EXPECT_TRUE(in.IsEmpty());

    // (-1 ... -16) snap down to -16, (1 ... 16) up to 16, 0 stays 0.
    for (int v = -16; v <= -1; ++v) EXPECT_EQ(-16, Rect(v, v, 0, 0).Snap(Point(16, 16)).left) << v;
    for (int v = 1; v <= 16; ++v) EXPECT_EQ(16, Rect(0, 0, v, v).Snap(Point(16, 16)).right) << v;
    EXPECT_EQ(Rect(0, 0, 0, 0), Rect(0, 0, 0, 0).Snap(Point(16, 16)));
    EXPECT_EQ(-32, Rect(-17, 0, 0, 0).Snap(Point(16, 16)).left);

    // Steps per axis.
    EXPECT_EQ(Rect(0, -48, 10, 48), Rect(3, -1, 7, 47).Snap(Point(5, 48)));
    // SnapMin can invert.
    Rect inv = Rect(1, 1, 15, 15).SnapMin(Point(16, 16));
    EXPECT_EQ(Rect(16, 16, 0, 0), inv);
    EXPECT_TRUE(inv.IsEmpty());

    Rect a(1, 2, 3, 4);
    a.AssignSnap(Point(2, 3));
    EXPECT_EQ(Rect(0, 0, 4, 6), a);
    // Rounding near the limits stays inside the int range.
    EXPECT_EQ(INT_MAX, Rect(0, 0, INT_MAX - 3, 1).Snap(Point(16, 1)).right);
}

TEST(Rect, Derivation) {
    Rect a(0, 0, 10, 10);
    EXPECT_EQ(100, a.Derivation(a));
    EXPECT_EQ(0, a.Derivation(Rect(20, 0, 30, 10)));
    EXPECT_EQ(0, a.Derivation(Rect(10, 0, 20, 10)));  // touching is disjoint
    EXPECT_EQ(0, Rect().Derivation(Rect()));
    EXPECT_EQ(0, Rect(5, 5, 5, 9).Derivation(Rect(1, 1, 1, 1)));
    // Half overlap: 200 * 50 / 200 = 50.
    EXPECT_EQ(50, a.Derivation(Rect(5, 0, 15, 10)));
    // Inside: 200 * 25 / (100 + 25) = 40.
    EXPECT_EQ(40, a.Derivation(Rect(2, 2, 7, 7)));
    // Large areas do not overflow: 200 * 4e8 / 8e8 = 100.
    Rect big(0, 0, 20000, 20000);
    EXPECT_EQ(100, big.Derivation(big));
}

TEST(Rect, AssignSubtractArea) {
    Rect r(0, 0, 10, 10);
    EXPECT_EQ(Rect(0, 0, 3, 10), r.AssignSubtractArea(25, true));  // (25 + 5) / 10 = 3 columns
    EXPECT_EQ(Rect(3, 0, 10, 10), r);

    Rect s(0, 0, 10, 10);
    EXPECT_EQ(Rect(7, 0, 10, 10), s.AssignSubtractArea(25, false));
    EXPECT_EQ(Rect(0, 0, 7, 10), s);

    // Halves round up: (15 + 5) / 10 = 2, (14 + 5) / 10 = 1.
    Rect h(0, 0, 10, 10);
    EXPECT_EQ(2, h.AssignSubtractArea(15, true).Width());
    EXPECT_EQ(1, h.AssignSubtractArea(14, true).Width());

    // More than the rectangle: the whole width is cut and this becomes empty.
    Rect all(0, 0, 10, 10);
    EXPECT_EQ(Rect(0, 0, 10, 10), all.AssignSubtractArea(1000, true));
    EXPECT_TRUE(all.IsEmpty());
    Rect allRight(0, 0, 10, 10);
    EXPECT_EQ(Rect(0, 0, 10, 10), allRight.AssignSubtractArea(1000, false));
    EXPECT_TRUE(allRight.IsEmpty());

    // An empty rectangle gives the all-zero rectangle and stays unchanged.
    Rect e(4, 4, 4, 9);
    EXPECT_EQ(Rect(), e.AssignSubtractArea(10, true));
    EXPECT_EQ(Rect(4, 4, 4, 9), e);

    // Area 0 cuts nothing (a zero-width strip).
    Rect z(0, 0, 10, 10);
    EXPECT_TRUE(z.AssignSubtractArea(0, true).IsEmpty());
    EXPECT_EQ(Rect(0, 0, 10, 10), z);
}

TEST(Rectlist, CopyFromAndArea) {
    std::vector<Rect> v = {Rect(0, 0, 10, 10), Rect(5, 5, 15, 15), Rect(3, 3, 1, 1), Rect(0, 0, 2, 3)};
    Rectlist list;
    list.push_back(Rect(9, 9, 10, 10));
    list.CopyFrom(v);
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ(Rect(5, 5, 15, 15), list[1]);
    // Overlaps count twice, empty rectangles nothing.
    EXPECT_EQ(206u, list.Area());
    EXPECT_EQ(0u, Rectlist().Area());
}

TEST(RelativeCorner, Absolute) {
    RelativeCorner c;
    c.Set(RelativeCorner::Right, -5000, 2, RelativeCorner::Top, 0, 0);
    EXPECT_EQ(RelativeCorner::Right, c.xPos);
    EXPECT_EQ(-5000, c.xFraction);
    EXPECT_EQ(2, c.xOffset);
    // x = 300 - 100 + 2 = 202.
    EXPECT_EQ(Point(202, 0), c.Absolute(Rect(100, 0, 300, 50)));
    // An empty reference adds nothing for the fractions.
    EXPECT_EQ(Point(302, 0), c.Absolute(Rect(100, 0, 300, 0)));

    RelativeCorner d(RelativeCorner::Left, 2500, -1, RelativeCorner::Bottom, -10000, 5);
    // x = 100 + 200 * 2500 / 10000 - 1 = 149; y = 50 - 50 + 5 = 5.
    EXPECT_EQ(Point(149, 5), d.Absolute(Rect(100, 0, 300, 50)));

    // Any non-zero position anchors at the right or bottom edge.
    RelativeCorner e;
    e.Set(static_cast<RelativeCorner::X_Pos>(7), 0, 0, static_cast<RelativeCorner::Y_Pos>(-1), 0, 0);
    EXPECT_EQ(Point(300, 50), e.Absolute(Rect(100, 0, 300, 50)));

    // Division truncates toward zero: 3 * -5000 / 10000 = -1 (not -2).
    RelativeCorner t(RelativeCorner::Left, -5000, 0, RelativeCorner::Top, 5000, 0);
    EXPECT_EQ(Point(-1, 1), t.Absolute(Rect(0, 0, 3, 3)));

    RelativeRectRegion rr;
    rr.leftTop.Set(RelativeCorner::Left, 1000, 0, RelativeCorner::Top, 0, 4);
    rr.rightBottom.Set(RelativeCorner::Right, 0, -10, RelativeCorner::Bottom, -5000, 0);
    EXPECT_EQ(Rect(120, 4, 290, 25), rr.Absolute(Rect(100, 0, 300, 50)));
}

TEST(Rect, TextForms) {
    std::ostringstream p;
    p << Point(-3, 7);
    EXPECT_EQ("x: -3, y: 7", p.str());

    std::ostringstream r;
    r << Rect(1, 2, 11, 22);
    EXPECT_EQ("    rect: x: 1, y: 2, 10x20", r.str());

    std::ostringstream e;
    e << Rect(5, 6, 1, 1);
    EXPECT_EQ("    rect: x: 5, y: 6, 0x0", e.str());

    // Width printed as unsigned.
    std::ostringstream w;
    w << Rect(INT_MIN, 0, INT_MAX, 1);
    EXPECT_EQ("    rect: x: -2147483648, y: 0, 4294967295x1", w.str());

    Rectlist list;
    list.push_back(Rect(0, 0, 1, 1));
    list.push_back(Rect(2, 3, 4, 5));
    std::ostringstream l;
    l << list;
    EXPECT_EQ("    rect: x: 0, y: 0, 1x1\n    rect: x: 2, y: 3, 2x2\n", l.str());
    // Each line after the thread's indentation.
    hx::LogIdent deeper;
    std::ostringstream indented;
    indented << list;
    EXPECT_EQ("        rect: x: 0, y: 0, 1x1\n        rect: x: 2, y: 3, 2x2\n", indented.str());
}
