// The window node: defaults, handlers, child order, content hand-over,
// dump, comparison, the faces' defaults, timer names and registration.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "WindowTestDomain.h"

namespace {

using namespace service_layer;
// These tests need no manager: the nodes live in a bare test domain, and the handlers are called
// directly, as an arriving packet would have them called.
typedef WindowTypeStore4Client_w_Paint_Capturing NodeTestStore;
typedef window_test::WindowDomain<NodeTestStore> Domain;
typedef Domain::NodePtr DomainNodePtr;

class WindowNodeTest : public ::testing::Test {
protected:
    // The z value has to be set before the child is added, since adding puts it in its place by
    // that value.
    DomainNodePtr Child(std::int32_t z) {
        DomainNodePtr child = domain.NewNode();
        child->mProperties.mZValue = z;
        return child;
    }
    // Lists the z values in list order, front to back, so one comparison checks both the order and
    // the number of children.
    std::vector<std::int32_t> ZValues(const DomainNodePtr& node) {
        std::vector<std::int32_t> out;
        for (const DomainNodePtr& c : node->mChildren) out.push_back(c->mProperties.mZValue);
        return out;
    }
    Domain domain;
};

TEST_F(WindowNodeTest, ANewNodeHasTheStartStateAndCountsPerStore) {
    DomainNodePtr first = domain.NewNode();
    DomainNodePtr second = domain.NewNode();
    // A reference into the first node, which therefore has to stay alive for the whole test.
    const WindowPropertiesData& p = first->mProperties;
    EXPECT_EQ(p.mPosition.x, 0);
    EXPECT_EQ(p.mPosition.y, 0);
    EXPECT_TRUE(p.mRegion.IsEmpty());
    EXPECT_EQ(p.mShowState, WindowNodeInterface::HIDDEN);
    EXPECT_EQ(p.mSystemWindowText, "Default");
    EXPECT_EQ(p.mSystemWindowState, 0u);
    EXPECT_EQ(p.mFillColor, 0u);
    EXPECT_TRUE(p.mColorFilter == hx::ColorFilter());
    EXPECT_FALSE(p.mColorFilter.OffsetsEnabled() || p.mColorFilter.ScalesEnabled());
    EXPECT_EQ(p.mZValue, 0);
    EXPECT_FALSE(p.mContent);
    EXPECT_TRUE(first->mChildren.empty());
    EXPECT_EQ(first->mRemoteCreationId, -1);
    // Both counters move on by one per node, so the checks are relative: the absolute values
    // depend on how many nodes of this store were built before.
    EXPECT_EQ(second->mProperties.mNodeId, p.mNodeId + 1);
    EXPECT_EQ(second->mCreationId, first->mCreationId + 1);

    // Another store keeps counters of its own.
    window_test::WindowDomain<WindowTypeStore4Client_w_Recording> other;
    const std::uint32_t otherId = other.NewNode()->mProperties.mNodeId;
    DomainNodePtr third = domain.NewNode();
    // The node made in the other store in between has not moved this store's counter: the third
    // node is two ahead of the first, not three.
    EXPECT_EQ(third->mProperties.mNodeId, p.mNodeId + 2);
    EXPECT_EQ(third->mCreationId, first->mCreationId + 2);
    // The reverse holds as well: building third has not advanced the other store's ids.
    EXPECT_EQ(other.NewNode()->mProperties.mNodeId, otherId + 1);
}

TEST_F(WindowNodeTest, TheFirstNodeOfAStoreHasNodeIdOneAndCreationIdZero) {
    // A store no other test builds nodes of.
    window_test::WindowDomain<WindowTypeStore4Client_w_Paint_Capturing_Recording> fresh;
    auto node = fresh.NewNode();
    EXPECT_EQ(node->mProperties.mNodeId, 1u);
    EXPECT_EQ(node->mCreationId, 0);
}

TEST_F(WindowNodeTest, ChildrenStandInAscendingZAndKeepTheirOrderOnTies) {
    DomainNodePtr root = domain.NewNode();
    DomainNodePtr a = Child(5), b = Child(1), c = Child(5), d = Child(3);
    // The z values arrive as 5, 1, 5, 3. Each child goes behind those with an equal value, so c,
    // added after a, ends up last.
    for (DomainNodePtr n : {a, b, c, d}) root->HandleRpcAddChild(n);
    EXPECT_EQ(ZValues(root), (std::vector<std::int32_t>{1, 3, 5, 5}));
    EXPECT_EQ(root->mChildren.back(), c);

    // The dump lists them from the back: c, a, d, b.
    std::ostringstream dump;
    root->operator<<(dump);
    const std::string text = dump.str();
    // Gives the offset of a node's heading in the dump. Nodes are told apart by their address, the
    // one part of the text that is unique to each of them here.
    auto at = [&](const DomainNodePtr& n) {
        std::ostringstream address;
        address << "Window: 0x" << std::hex << reinterpret_cast<std::uintptr_t>(n.get());
        return text.find(address.str());
    };
    EXPECT_LT(at(c), at(a));
    EXPECT_LT(at(a), at(d));
    EXPECT_LT(at(d), at(b));
    // A node that is missing from the text gives npos, the largest value there is. The chain of
    // less-than checks rules that out for c, a and d, which leaves b to be checked.
    EXPECT_NE(at(b), std::string::npos);

    // A new z value equal to another child's: the current list order decides.
    std::uint32_t id = b->mProperties.mNodeId;
    // The new value matches d's. The list stands as b, d, a, c, and sorting it anew without
    // disturbing ties leaves b ahead of d; taking b out and adding it again would have put it
    // behind.
    std::int32_t z = 3;
    root->HandleRpcSetZOrder(id, z);  // b (first in the list) stays ahead of d
    EXPECT_EQ(root->mChildren.front(), b);
    id = c->mProperties.mNodeId;
    z = 3;
    // Before this call the z values are b 3, d 3, a 5, c 5. With c at 3 it passes a but stays
    // behind the two that already stood before it.
    root->HandleRpcSetZOrder(id, z);  // c (last in the list) lands behind b and d
    std::vector<DomainNodePtr> order(root->mChildren.begin(), root->mChildren.end());
    EXPECT_EQ(order, (std::vector<DomainNodePtr>{b, d, c, a}));
}

TEST_F(WindowNodeTest, UnknownIdsChangeNothingOnEmptyAndFullLists) {
    DomainNodePtr empty = domain.NewNode();
    DomainNodePtr full = domain.NewNode();
    DomainNodePtr a = Child(2), b = Child(4);
    full->HandleRpcAddChild(a);
    full->HandleRpcAddChild(b);
    for (const DomainNodePtr& node : {empty, full}) {
        const std::vector<std::int32_t> before = ZValues(node);
        // Far above the ids the counter has handed out here, so no child can have it.
        std::uint32_t unknown = 0xFFFFFFF0u;
        std::int32_t z = -7;
        node->HandleRpcRemoveChild(unknown);
        node->HandleRpcSetZOrder(unknown, z);
        EXPECT_EQ(ZValues(node), before);
        EXPECT_EQ(node->mChildren.size(), before.size());
    }
    std::uint32_t id = a->mProperties.mNodeId;
    // The counterpart with a known id: just that child goes, and b stays.
    full->HandleRpcRemoveChild(id);
    ASSERT_EQ(full->mChildren.size(), 1u);
    EXPECT_EQ(full->mChildren.front(), b);
    full->HandleRpcClearChilds();
    EXPECT_TRUE(full->mChildren.empty());
}

TEST_F(WindowNodeTest, ContentsLeaveThroughTheLazyDeleteCache) {
    DomainNodePtr node = domain.NewNode();
    int destroyed = 0;
    // Without a content nothing is scheduled.
    node->HandleRpcClearContent();
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 0u);

    WindowContentPtr first(new window_test::TestContent(&domain, 1, &destroyed));
    WindowContentPtr second(new window_test::TestContent(&domain, 2, &destroyed));
    // The node had no content, so there is nothing to push out and the cache stays empty.
    node->HandleRpcSetContent(first);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 0u);
    // The pushed-out content is not destroyed at once but handed to the cache, which counts its
    // entries by domain.
    node->HandleRpcSetContent(second);
    EXPECT_EQ(node->mProperties.mContent, second);
    EXPECT_TRUE(first->IsLazyDeleteScheduled());
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 1u);

    // The same content again: scheduled and kept.
    node->HandleRpcSetContent(second);
    EXPECT_EQ(node->mProperties.mContent, second);
    EXPECT_TRUE(second->IsLazyDeleteScheduled());
    // Setting the same content again still hands the old reference over, so second is now in the
    // cache and in the node at the same time.
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 2u);

    first.reset();
    second.reset();
    node.reset();  // the destructor hands the content over as well
    // The test and the node have let go, and the cache alone keeps both contents alive.
    EXPECT_EQ(destroyed, 0);
    // Three entries for two contents: first once, and second twice, from being set again and from
    // the destructor.
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 3u);
    WindowContentInterface::ClearLazyDeleteCache(&domain);
    // Clearing removes three entries, but second dies with its last reference, so the counter ends
    // at two.
    EXPECT_EQ(destroyed, 2);
}

TEST_F(WindowNodeTest, DumpWritesTheSevenLinesAndNamesUnknownShowStates) {
    DomainNodePtr node = domain.NewNode();
    node->mProperties.mFillColor = 0xABCDEF;
    // The dump shows the low byte of the last offset as transparency: 0x1234 ends in 0x34, which
    // is 52.
    node->mProperties.mColorFilter = hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 0x1234, 1.0f);
    node->mProperties.mRegion = hx::Region(hx::Rect(1, 2, 30, 40));
    std::ostringstream dump;
    // The number written behind the dump shows that the stream is back in decimal; if it were
    // still in hex from the address and the colour, 17 would come out as 11.
    node->operator<<(dump) << 17;
    std::ostringstream expected;
    expected << "Window: 0x" << std::hex << reinterpret_cast<std::uintptr_t>(node.get()) << std::dec
             << " (creationId: " << node->mCreationId << ", remoteCreationId: -1)\n"
             << "\ttransparency: 52\n"
             << "\tcurrent show state: HIDDEN\n"
             << "\tfill color: 0xabcdef\n"
             << "\thas content: no\n"
             << "\twindow region: " << hx::Rect(1, 2, 30, 40) << "\n"
             << "\t0 child windows: \n"
             << 17;
    std::string text = dump.str();
    std::string tab;
    {
        // The expected text is written with plain tab characters, and hx::tab may print something
        // else. Its real output is taken here and put in their place below.
        std::ostringstream t;
        t << hx::tab;
        tab = t.str();
    }
    std::string want = expected.str();
    // The search goes on behind the inserted text, so a replacement that contains a tab character
    // itself is not replaced again.
    for (std::size_t at = want.find('\t'); at != std::string::npos; at = want.find('\t', at + tab.size()))
        want.replace(at, 1, tab);
    EXPECT_EQ(text, want);

    // 0 to 3 have names, NUMBER_SHOW_STATES included; 4, 200 and 255 do not. The handler stores
    // each value as it comes, and the name lookup is what copes with the unknown ones.
    for (std::uint8_t state : {0, 1, 2, 3, 4, 200, 255}) {
        std::uint8_t value = state;
        node->HandleRpcSetShowState(value);
        EXPECT_EQ(node->mProperties.mShowState, state);
        const char* names[] = {"SHOW_CONTENT", "SHOW_SHAPE", "HIDDEN", "NUMBER_SHOW_STATES"};
        EXPECT_EQ(node->GetShowStateAsString(), state < 4 ? names[state] : "INVALID_SHOW_STATE");
    }
}

TEST_F(WindowNodeTest, EqualsLooksAtAreaTransparencyStateFillAndChildrenInOrder) {
    DomainNodePtr a = domain.NewNode();
    DomainNodePtr b = domain.NewNode();
    a->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 10, 10));
    b->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 10, 10));
    b->mProperties.mPosition = hx::Point(4, 4);
    b->mProperties.mZValue = 9;
    b->mProperties.mSystemWindowText = "other";
    WindowContentPtr content(new window_test::TestContent(&domain));
    b->HandleRpcSetContent(content);
    // The nodes differ in position, z value, window text and content, and still count as equal.
    EXPECT_TRUE(a->Equals(*b));

    DomainNodePtr a1 = domain.NewNode(), a2 = domain.NewNode(), b1 = domain.NewNode(), b2 = domain.NewNode();
    a2->mProperties.mFillColor = 0x10;
    b2->mProperties.mFillColor = 0x10;
    a->HandleRpcAddChild(a1);
    a->HandleRpcAddChild(a2);
    // All four children have z value 0, so they stay in the order they were added. Both parents
    // hold one plain and one 0x10 child, but in reverse order, and that is enough to make them
    // unequal.
    b->HandleRpcAddChild(b2);
    b->HandleRpcAddChild(b1);
    EXPECT_FALSE(a->Equals(*b));

    DomainNodePtr c = domain.NewNode();
    c->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 10, 10));
    // The offset 3 is in the place the dump reads as transparency, and it is the one thing in
    // which c and d differ.
    c->mProperties.mColorFilter = hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 3, 1.0f);
    DomainNodePtr d = domain.NewNode();
    d->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 10, 10));
    EXPECT_FALSE(c->Equals(*d));
}

TEST_F(WindowNodeTest, FaceDefaultsAndCaptureCommandsDoNothing) {
    window_test::WindowDomain<WindowTypeStore4Client_w_Paint> paint;
    auto a = paint.NewNode();
    auto b = paint.NewNode();
    // Two nodes of the same class have different type ids, so the id belongs to the object and not
    // to the class.
    EXPECT_NE(a->GetTypeId(), b->GetTypeId());
    window_test::TestContent content(&paint);
    EXPECT_FALSE(a->Compare(content));
    EXPECT_EQ(a->CapGetWindowInfoPtr(), nullptr);
    EXPECT_FALSE(a->GetTopLevelWindowInfo());
    std::ostringstream before;
    // The dump covers transparency, show state, fill colour, content, region and children, so two
    // equal dumps show that the capture calls below touched none of these.
    a->operator<<(before);
    a->CapShowShape();
    a->CapShowContent(true);
    a->CapHide();
    a->CapSetColorFilter(hx::ColorFilter(5, 2.0f), 7);
    hx::smart_ptr::Ptr<hx::Emf> emf;
    a->CapSetEmfContent(emf, 3);
    std::ostringstream after;
    a->operator<<(after);
    EXPECT_EQ(before.str(), after.str());
    EXPECT_EQ(a->mProperties.mShowState, WindowNodeInterface::HIDDEN);
}

// A node bound to a collector and shown by a layout pass, as the manager's
// composition leaves it; the collector starts empty.
class PaintingNodeTest : public WindowNodeTest {
protected:
    // top is built from the addresses of collector and passes, which are declared ahead of it. The
    // region is in the node's own coordinates, 40 by 30, and the position (10, 20) shifts it on
    // the desktop.
    PaintingNodeTest() : top(&collector, &passes, 0) {
        node = domain.NewNode();
        node->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 40, 30));
        node->mProperties.mPosition = hx::Point(10, 20);
    }
    // Becoming visible is itself reported, so that report is thrown away. A test that starts here
    // sees nothing but the effects of its own calls.
    void BindAndShow() {
        node->ConnectPaintingEvents(top);
        Layout(true);
        Forget();
    }
    // Stands in for one layout pass of the manager. The desktop origin is (100, 0), and the
    // covered region starts empty, so nothing lies in front of the node.
    void Layout(bool visible) {
        hx::Region covered;
        node->UpdatePaintingRegion(hx::Point(100, 0), node->mProperties.mRegion, covered, node->mProperties.mRegion,
                                   0, hx::ColorFilter(), visible);
    }
    // Consuming takes the counts and the invalid region out of the collector; the two values
    // handed back are not needed here.
    void Forget() {
        std::int32_t changes = 0, layoutChanges = 0;
        collector.Consume(changes, layoutChanges);
    }
    // The node's box on the desktop: origin (100, 0) plus its position.
    static hx::Region NodeBox() { return hx::Region(hx::Rect(110, 20, 150, 50)); }
    // Runs the four child-list calls of the peer on node.
    void RunChildListCalls() {
        // The second child gets an area of its own, so a bound and visible node would have
        // something to report. The last call empties the list, so the node can be used for another
        // round.
        DomainNodePtr one = Child(1), two = Child(2);
        two->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 5, 5));
        node->HandleRpcAddChild(one);
        NodeTestStore::Node::NodeList list;
        list.push_back(two);
        node->HandleRpcAddChilds(list);
        std::uint32_t id = two->mProperties.mNodeId;
        std::int32_t z = 0;
        node->HandleRpcSetZOrder(id, z);
        node->HandleRpcClearChilds();
    }

    ExportInterface::ChangeCollector collector;
    hx::threading::SaveCounterBase<long> passes;
    ExportInterface top;
    DomainNodePtr node;
};

TEST_F(PaintingNodeTest, UnboundOrInvisibleNodesAcceptTheCallsAndReportNothing) {
    // The first round runs before any binding. The second binds the node but makes no layout pass,
    // so it has never been visible.
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound, not visible" : "unbound");
        if (bound) node->ConnectPaintingEvents(top);
        RunChildListCalls();
        EXPECT_TRUE(node->mChildren.empty()) << "the calls were applied";
        EXPECT_EQ(collector.mChangeCount.get(), 0);
        EXPECT_EQ(collector.mLayoutChangeCount.get(), 0);
        EXPECT_TRUE(collector.mInvalidRegion.IsEmpty());
    }
    BindAndShow();
    // The node was visible up to here, so its disappearance has to be painted; later calls on the
    // hidden node change nothing on the screen.
    Layout(false);
    EXPECT_EQ(collector.mChangeCount.get(), 1) << "hiding counts one change";
    Forget();
    RunChildListCalls();
    EXPECT_EQ(collector.mChangeCount.get(), 0) << "hidden again: nothing";
}

TEST_F(PaintingNodeTest, ChildListCallsReportTheirAreasAndALayoutChange) {
    node->ConnectPaintingEvents(top);
    Layout(true);
    // The box runs from (100 + 10, 0 + 20) = (110, 20) to (110 + 40, 20 + 30) = (150, 50).
    EXPECT_EQ(collector.mInvalidRegion, NodeBox()) << "a node that has just become visible is reported";
    Forget();

    DomainNodePtr child = Child(0);
    child->mProperties.mRegion = hx::Region(hx::Rect(0, 0, 8, 4));
    child->mProperties.mPosition = hx::Point(3, 2);
    node->HandleRpcAddChild(child);
    EXPECT_EQ(child->mPaintingExport.mCollector, &collector) << "bound to the node's collector";
    // The node's corner (110, 20) plus the child's position (3, 2) gives (113, 22), and its size
    // of 8 by 4 ends at (121, 26). The rest of the node's box is not reported.
    EXPECT_EQ(collector.mInvalidRegion, hx::Region(hx::Rect(113, 22, 121, 26))) << "the child's own area";
    EXPECT_EQ(collector.mChangeCount.get(), 1);
    EXPECT_EQ(collector.mLayoutChangeCount.get(), 1);
    Forget();

    NodeTestStore::Node::NodeList none;
    node->HandleRpcAddChilds(none);
    EXPECT_EQ(collector.mChangeCount.get() + collector.mLayoutChangeCount.get(), 0) << "an empty list: nothing";

    // A second child, so that there is an order that the call with the unknown id could upset.
    DomainNodePtr other = Child(0);
    node->HandleRpcAddChild(other);
    Forget();
    const std::vector<DomainNodePtr> before(node->mChildren.begin(), node->mChildren.end());
    std::uint32_t unknown = 0xFFFFFFF0u;
    std::int32_t z = 5;
    node->HandleRpcSetZOrder(unknown, z);
    EXPECT_EQ(std::vector<DomainNodePtr>(node->mChildren.begin(), node->mChildren.end()), before) << "order unchanged";
    // Setting a z order reports the whole box without regard to whether the child was found,
    // unlike adding one, which reports the child's area.
    EXPECT_EQ(collector.mInvalidRegion, NodeBox()) << "an unknown id still reports the node's box";
    EXPECT_EQ(collector.mChangeCount.get(), 1);
    EXPECT_EQ(collector.mLayoutChangeCount.get(), 1);
    Forget();

    node->HandleRpcClearChilds();
    EXPECT_TRUE(node->mChildren.empty());
    EXPECT_EQ(collector.mInvalidRegion, NodeBox());
    EXPECT_EQ(collector.mLayoutChangeCount.get(), 1);
    // Clearing the list does not unbind the children, so a child that someone still holds keeps
    // pointing at this collector.
    EXPECT_EQ(child->mPaintingExport.mCollector, &collector) << "released children keep their binding";
}

TEST_F(PaintingNodeTest, MovesAndFiltersReportOldAndNewAreas) {
    BindAndShow();
    hx::Point to(15, 25);
    node->HandleRpcMove(to);
    // The old and the new area count as one change each, while the layout has changed once.
    EXPECT_EQ(collector.mChangeCount.get(), 2);
    EXPECT_EQ(collector.mLayoutChangeCount.get(), 1);
    // The old box is joined with the one at the new position: (100 + 15, 25) to (115 + 40, 25 +
    // 30), that is (115, 25, 155, 55).
    EXPECT_EQ(collector.mInvalidRegion, NodeBox().Union(hx::Region(hx::Rect(115, 25, 155, 55))));
    hx::ColorFilter same = node->mProperties.mColorFilter;
    node->HandleRpcSetColorFilter(same);
    // The counter was not reset after the move, so a total that is still 2 means the filter call
    // added nothing.
    EXPECT_EQ(collector.mChangeCount.get(), 2) << "an unchanged filter reports nothing";
}

// Run for one store after another: all of them must give the same class id, name and kind of
// version, as a node sent from one store is read in another.
template <class TS>
void ExpectNodeRegistration() {
    typedef typename TS::Node Node;
    EXPECT_EQ(Node::g_id().first, 0xC151);
    EXPECT_EQ(Node::g_id().second, "class \"WindowNodeRMI\"");
    EXPECT_EQ(Node::g_name(), "WindowNodeRMI");
    EXPECT_EQ(Node::g_version().mType, sl::ClassVersion::TYPE_SERIAL_CLASS);
}

TEST(WindowModelRegistration, NodesOfEveryStoreRegisterOneNameWithoutAGlobalCreator) {
    ASSERT_TRUE(WindowModelRegistered());
    ExpectNodeRegistration<WindowTypeStore4Client_w_Paint>();
    ExpectNodeRegistration<WindowTypeStore4Client_w_Capturing>();
    ExpectNodeRegistration<WindowTypeStore4Client_w_Recording>();
    ExpectNodeRegistration<WindowTypeStore4Client_w_Paint_Capturing>();
    ExpectNodeRegistration<WindowTypeStore4Client_w_Paint_Recording>();
    ExpectNodeRegistration<WindowTypeStore4Client_w_Paint_Capturing_Recording>();
    const auto& names = sl::Serial::GetClassIdList();
    const auto found = names.find("class \"WindowNodeRMI\"");
    ASSERT_NE(found, names.end());
    // Six stores register under one name, and the list has a single entry for it, the creator of
    // the paint store.
    EXPECT_EQ(found->second, &WindowTypeStore4Client_w_Paint::Node::CreateObject);
    // The class id alone does not tell which store's node to build, and accordingly the global
    // table has no creator for it.
    EXPECT_EQ(sl::Serial::GetClassId2Object().count(0xC151), 0u);
}

}  // namespace
