// The change export: scaled reports, visibility steps, connection, names,
// and writers racing the owner's reset.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "applicationsharing/ExportInterface.h"

namespace {

using service_layer::ExportInterface;

// The rectangles are united one at a time, so overlapping ones would share their area. A test that
// counts rectangles has to pass disjoint ones.
hx::Region Rects(std::initializer_list<hx::Rect> rects) {
    hx::Region region;
    for (const hx::Rect& r : rects) region.AssignUnion(hx::Region(r));
    return region;
}

TEST(ExportInterface, AddScaledInvalidRegion) {
    ExportInterface::ChangeCollector collector;
    // An empty region has no rectangle to report, so the offset alone must not produce a change.
    collector.AddScaledInvalidRegion(hx::Region(), hx::Point(16, 16), hx::Point(100, 50));
    EXPECT_EQ(collector.mChangeCount.get(), 0);
    EXPECT_TRUE(collector.mInvalidRegion.IsEmpty());

    collector.AddScaledInvalidRegion(hx::Region(hx::Rect(2, 3, 4, 5)), hx::Point(16, 16), hx::Point(100, 50));
    EXPECT_EQ(collector.mChangeCount.get(), 1);
    // Each edge is multiplied by the scale and then moved by the offset: left 2 * 16 + 100 = 132,
    // top 3 * 16 + 50 = 98, right 4 * 16 + 100 = 164, bottom 5 * 16 + 50 = 130.
    EXPECT_TRUE(collector.mInvalidRegion.Equals(hx::Region(hx::Rect(132, 98, 164, 130))));

    ExportInterface::ChangeCollector three;
    // The three rectangles neither touch nor overlap, so the region keeps them apart and one call
    // counts three changes, one per rectangle. The layout count is separate and stays at zero.
    three.AddScaledInvalidRegion(Rects({{0, 0, 1, 1}, {3, 0, 4, 1}, {0, 5, 2, 6}}), hx::Point(1, 1), hx::Point());
    EXPECT_EQ(three.mChangeCount.get(), 3);
    EXPECT_EQ(three.mLayoutChangeCount.get(), 0);
}

TEST(ExportInterface, OnlyAStepFromVisibleToHiddenCountsAndOnlyWhenConnected) {
    ExportInterface::ChangeCollector collector;
    hx::threading::SaveCounterBase<long> passes;
    ExportInterface root(&collector, &passes, 0);
    ExportInterface node;
    node.mPosition = hx::Point(7, 8);
    node.mWindowRegion = hx::Region(hx::Rect(0, 0, 5, 5));
    // Copied before connecting, to show that the node takes over the root's collector and pass
    // counter but keeps its own name, position and window region.
    const std::string name = node.mName;
    node.ConnectEvents(root);
    EXPECT_EQ(node.mCollector, &collector);
    EXPECT_EQ(node.mPassCounter, &passes);
    EXPECT_EQ(node.mName, name);
    EXPECT_EQ(node.mPosition.x, 7);
    EXPECT_TRUE(node.mWindowRegion.Equals(hx::Region(hx::Rect(0, 0, 5, 5))));

    const hx::Region r(hx::Rect(1, 1, 2, 2));
    const hx::ColorFilter filter(3, 1.0f);
    // visible flag: false -> true -> false -> false
    const bool steps[] = {true, false, false};
    // Running totals, as nothing resets the collector between steps: showing the node adds
    // nothing, hiding it adds one, and hiding it again leaves the total at 1.
    const int counts[] = {0, 1, 1};
    for (int i = 0; i < 3; ++i) {
        node.UpdateVisibleWindowRegion(hx::Point(1, 2), r, r, r, 0x123, filter, steps[i]);
        EXPECT_EQ(collector.mChangeCount.get(), counts[i]) << i;
    }
    EXPECT_EQ(node.mFillColor, 0x123u);
    EXPECT_TRUE(node.mColorFilter == filter);
    // The hiding step raises the count without adding a rectangle, so a count above zero can come
    // with an empty region.
    EXPECT_TRUE(collector.mInvalidRegion.IsEmpty());

    // The same visible-to-hidden step with a null collector: the flag still has to follow, and
    // there is nothing to count into.
    ExportInterface unconnected;
    unconnected.UpdateVisibleWindowRegion(hx::Point(), r, r, r, 0, filter, true);
    unconnected.UpdateVisibleWindowRegion(hx::Point(), r, r, r, 0, filter, false);
    EXPECT_EQ(unconnected.mCollector, nullptr);
    EXPECT_FALSE(unconnected.mVisible);
}

TEST(ExportInterface, NamesAre17CharactersAndShareTheSeedPart) {
    ExportInterface a;
    ExportInterface b;
    // One underscore plus 16 base64 characters: 12 bytes are 96 bits, at 6 bits a character, so no
    // padding is needed.
    ASSERT_EQ(a.mName.size(), 17u);
    EXPECT_EQ(a.mName[0], '_');
    EXPECT_NE(a.mName, b.mName);
    // The underscore and ten base64 characters, which hold the first 60 bits of the state. Names
    // made in one process differ only after them.
    EXPECT_EQ(a.mName.substr(0, 11), b.mName.substr(0, 11));
    // Python's base64 of the 12 state bytes gives the same text.
    const std::string c = ExportInterface::GetNextName(nullptr).substr(1);
    const std::string out = hx_test::CommandOutput(
        "/usr/bin/python3 -c \"import base64; s=base64.b64decode('" + c +
        "'); print(base64.b64encode(s).decode(), len(s))\"");
    EXPECT_EQ(out, c + " 12\n");
}

// Reset takes what Consume takes, without handing the region over; the
// region's kept room holds the next rectangles alone.
TEST(ExportInterface, ResetTakesTheCountsAndEmptiesTheRegion) {
    ExportInterface::ChangeCollector collector;
    // Starting at -1 shows that Reset writes both results even when nothing is pending.
    std::int32_t c = -1, l = -1;
    collector.Reset(c, l);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(l, 0);

    collector.AddInvalidRect(hx::Rect(0, 0, 10, 10));
    collector.AddInvalidRect(hx::Rect(20, 0, 30, 10));
    collector.mLayoutChangeCount.increment();
    collector.Reset(c, l);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(l, 1);
    EXPECT_TRUE(collector.mInvalidRegion.IsEmpty());
    EXPECT_EQ(collector.mChangeCount.get(), 0);
    EXPECT_EQ(collector.mLayoutChangeCount.get(), 0);

    // A layout change alone is taken too.
    collector.mLayoutChangeCount.increment();
    collector.Reset(c, l);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(l, 1);

    // Had Reset left the earlier rectangles behind, Consume would return them together with this
    // one.
    collector.AddInvalidRect(hx::Rect(5, 5, 6, 6));
    EXPECT_EQ(collector.Consume(c, l), hx::Region(hx::Rect(5, 5, 6, 6)));
    EXPECT_EQ(c, 1);
    EXPECT_EQ(l, 0);
}

TEST(ExportInterface, ConcurrentWritersLoseNothingAcrossTheOwnersResets) {
    // The owner takes the region with Consume, or drops it with Reset.
    for (const bool consume : {true, false}) {
        SCOPED_TRACE(consume ? "Consume" : "Reset");
        ExportInterface::ChangeCollector collector;
        constexpr int kWriters = 4;
        constexpr int kReports = 2000;
        std::atomic<bool> done{false};
        std::int32_t changes = 0;
        std::int32_t layouts = 0;
        hx::Region seen;
        // The totals and the seen region have no lock of their own: the owner thread alone calls
        // this until it is joined, and the main thread calls it afterwards.
        auto take = [&] {
            std::int32_t c = 0, l = 0;
            if (consume)
                seen.AssignUnion(collector.Consume(c, l));
            else
                collector.Reset(c, l);
            changes += c;
            layouts += l;
        };
        std::thread owner([&] {
            while (!done.load()) take();
        });
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < kReports; ++i) {
                    // Each report is a single pixel, hence one change. Writer w stays in row w and
                    // passes over columns 0 to 99 twenty times.
                    collector.AddScaledInvalidRegion(hx::Region(hx::Rect(i % 100, w, i % 100 + 1, w + 1)),
                                                     hx::Point(1, 1), hx::Point());
                    collector.mLayoutChangeCount.increment();
                }
            });
        // The order matters: the writers finish first, then the owner is stopped and joined. The
        // last take then collects whatever was reported after the owner's final round.
        for (auto& t : writers) t.join();
        done = true;
        owner.join();
        take();
        // 4 * 2000 = 8000 of each kind. A report lost or taken twice between a writer and the
        // owner would shift the sum.
        EXPECT_EQ(changes, kWriters * kReports);
        EXPECT_EQ(layouts, kWriters * kReports);
        EXPECT_TRUE(collector.mInvalidRegion.IsEmpty());
        // The four rows of 100 pixels unite to one 100 x 4 rectangle. Reset hands no region over,
        // so there is nothing to compare in that round.
        if (consume) EXPECT_TRUE(seen.Equals(hx::Region(hx::Rect(0, 0, 100, kWriters))));
    }
}

}  // namespace
