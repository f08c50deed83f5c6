// Addressable objects: names and paths, the parent/child tree, copies, the
// owner queries, the ordering by path and the dump.

#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "ExternizableProbes.h"
#include "LogIndent.h"
#include "Threads.h"
#include "threading/ThreadInfo.h"

using hx::smart_ptr::Ptr;
using sl::ExternizableProbe;
using sl::IExternizable;
using sl::IExternizableAndRpcServerContext;
using sl::TypeInfo;
using sl_test::ExternizableTest;

namespace {

// An object whose record the test chooses (none for "unknown").
class RecordedObject : public IExternizable {
public:
    RecordedObject(const std::string& path, const TypeInfo* record) : IExternizable(path), mRecord(record) {}
    ~RecordedObject() override { disconnect_all(); }
    const TypeInfo* InitTypeInfo() const override { return mRecord; }

private:
    const TypeInfo* mRecord;
};

std::string Dump(const IExternizable& object) {
    std::ostringstream os;
    os << object;
    return os.str();
}

}  // namespace

TEST_F(ExternizableTest, PathsSplitIntoLocationAndName) {
    const struct {
        const char* path;
        const char* location;
        const char* name;
    } cases[] = {{"a/b/c", "a/b/", "c"}, {"plain", "", "plain"}, {"a/", "a/", ""}, {"", "", ""}};
    for (const auto& c : cases) {
        ExternizableProbe object{hx::Empty()};
        object.SetPath(c.path);
        EXPECT_EQ(object.GetPath(), c.path);
        EXPECT_EQ(object.GetObjectLocation(), c.location) << c.path;
        EXPECT_EQ(object.GetObjectName(), c.name) << c.path;
    }
}

TEST_F(ExternizableTest, DefaultObjectsAreNamedAtOnceAndJoinNoParent) {
    ExternizableProbe parent("root");
    IExternizableAndRpcServerContext current(&parent, true);

    ExternizableProbe unnamed;
    EXPECT_TRUE(sl_test::IsGeneratedName(unnamed.GetPath())) << unnamed.GetPath();
    EXPECT_EQ(unnamed.GetObjectLocation(), "");
    EXPECT_EQ(unnamed.GetObjectName(), unnamed.GetPath());
    EXPECT_EQ(unnamed.GetParent(), nullptr);
    // The same with a worker thread, under a name of its own; a generated
    // name is renamed like any other.
    ExternizableProbe working(hx::smart_ptr::Ptr<hx::threading::ThreadInfo>{});
    EXPECT_TRUE(sl_test::IsGeneratedName(working.GetPath())) << working.GetPath();
    EXPECT_EQ(working.GetObjectName(), working.GetPath());
    EXPECT_NE(working.GetPath(), unnamed.GetPath());
    working.SetPath("place/name");
    EXPECT_EQ(working.GetObjectLocation(), "place/");
    EXPECT_EQ(working.GetObjectName(), "name");

    // An object built from a path joins the thread's current parent.
    ExternizableProbe child("root/child");
    EXPECT_EQ(child.GetParent(), &parent);
    EXPECT_EQ(parent.GetChildren(), std::set<IExternizable*>{&child});

    // A bare object has no path at all.
    ExternizableProbe bare{hx::Empty()};
    EXPECT_EQ(bare.GetPath(), "");
    EXPECT_EQ(bare.GetParent(), nullptr);
}

// A default object is named when its name is first read: by whichever
// reader comes first, the same name afterwards for every reader.
TEST_F(ExternizableTest, AGeneratedNameIsTheSameWhicheverReaderAsksFirst) {
    // Asked late (after a younger object's) and through different readers.
    ExternizableProbe older, younger;
    const std::string youngerName = younger.GetObjectName();
    EXPECT_TRUE(older.IsOwnedByObject(older.GetPath()));
    const std::string olderName = older.GetPath();
    EXPECT_TRUE(sl_test::IsGeneratedName(olderName)) << olderName;
    EXPECT_NE(olderName, youngerName);
    EXPECT_EQ(older.GetObjectName(), olderName);
    EXPECT_EQ(younger.GetPath(), youngerName);
    ExternizableProbe dumped;
    const std::string dump = Dump(dumped);
    EXPECT_NE(dump.find(dumped.GetPath() + " <--> "), std::string::npos) << dump;
    // The ordering by path names both sides.
    ExternizableProbe left, right;
    IExternizable::SortIExternizableForPath()(&left, &right);
    EXPECT_TRUE(sl_test::IsGeneratedName(left.GetPath())) << left.GetPath();
    EXPECT_NE(left.GetPath(), right.GetPath());
    // A path set before any read replaces the name, as it would a generated one.
    ExternizableProbe renamed;
    renamed.SetPath("place/name");
    EXPECT_EQ(renamed.GetPath(), "place/name");
    EXPECT_EQ(renamed.GetObjectLocation(), "place/");
    EXPECT_EQ(renamed.GetObjectName(), "name");

    // Threads that read many unnamed objects at once, each in its own
    // order, agree on every object's name, and no two objects share one.
    constexpr int kThreads = 4;
    constexpr int kObjects = 200;
    std::vector<std::unique_ptr<ExternizableProbe>> objects;
    for (int i = 0; i < kObjects; ++i) objects.push_back(std::make_unique<ExternizableProbe>());
    std::vector<std::vector<std::string>> seen(kThreads, std::vector<std::string>(kObjects));
    hx_test::RunConcurrently(kThreads, [&](int t) {
        for (int i = 0; i < kObjects; ++i) {
            const int at = t % 2 ? kObjects - 1 - i : i;
            seen[t][at] = t < 2 ? objects[at]->GetObjectName() : objects[at]->GetPath();
        }
    });
    std::set<std::string> distinct;
    for (int i = 0; i < kObjects; ++i) {
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]) << "object " << i;
        EXPECT_TRUE(sl_test::IsGeneratedName(seen[0][i])) << seen[0][i];
        distinct.insert(seen[0][i]);
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kObjects));
}

TEST_F(ExternizableTest, ChildrenOutliveTheirParent) {
    auto parent = std::make_unique<ExternizableProbe>("p");
    std::unique_ptr<ExternizableProbe> first, second;
    {
        IExternizableAndRpcServerContext current(parent.get(), true);
        first = std::make_unique<ExternizableProbe>("p/a");
        second = std::make_unique<ExternizableProbe>("p/b");
    }
    ASSERT_EQ(parent->GetChildren().size(), 2u);
    // A child that goes first leaves its parent.
    second.reset();
    EXPECT_EQ(parent->GetChildren(), std::set<IExternizable*>{first.get()});

    parent.reset();
    EXPECT_EQ(first->GetParent(), nullptr);
    EXPECT_EQ(first->GetPath(), "p/a");
}

TEST_F(ExternizableTest, ACopyIsAChildOfTheSourcesParent) {
    auto parent = std::make_unique<ExternizableProbe>("p");
    std::unique_ptr<ExternizableProbe> source;
    {
        IExternizableAndRpcServerContext current(parent.get(), true);
        source = std::make_unique<ExternizableProbe>("p/source");
    }
    source->OnEventSubscribedByPeer(5, true);
    source->SetSubscribtionState(12, 5, false);
    source->mName = "value";

    ExternizableProbe copy(*source, "p/copy");
    EXPECT_EQ(copy.GetPath(), "p/copy");
    EXPECT_EQ(copy.mName, "value");
    EXPECT_EQ(copy.GetSubscribtionState(), 12u);
    EXPECT_EQ(copy.GetSubscribtionChannel(), 5);
    EXPECT_EQ(sl_test::Channels(copy.GetSubscriberMask()), std::vector<int>{5});
    EXPECT_EQ(sl_test::Channels(copy.GetRequesterMask()), std::vector<int>{5});
    EXPECT_EQ(copy.GetBitMaskSize(), 64);
    // Wanted sink events carry over, unconnected.
    EXPECT_EQ(copy.GetSinkEventsWanted(), 1);
    EXPECT_EQ(copy.GetSinkEventsConnected(), 0);

    EXPECT_EQ(copy.GetParent(), parent.get());
    EXPECT_EQ(parent->GetChildren().count(&copy), 1u);
    // The parent's end leaves the copy without a parent, not a dangling one.
    parent.reset();
    EXPECT_EQ(copy.GetParent(), nullptr);
}

TEST_F(ExternizableTest, SortByChannelThenPath) {
    auto make = [](std::int32_t channel, const char* path) {
        auto object = std::make_unique<ExternizableProbe>(hx::Empty());
        object->SetPath(path);
        object->SetSubscribtionState(4, channel, false);
        return object;
    };
    const IExternizable::SortIExternizableForPath before;
    auto b3 = make(3, "b"), a5 = make(5, "a"), a3 = make(3, "a"), ab3 = make(3, "a/b");
    EXPECT_TRUE(before(b3.get(), a5.get()));
    EXPECT_FALSE(before(a5.get(), b3.get()));
    EXPECT_TRUE(before(a3.get(), b3.get()));
    EXPECT_TRUE(before(a3.get(), ab3.get()));
    EXPECT_FALSE(before(a3.get(), a3.get()));
}

TEST_F(ExternizableTest, OwnerQueriesWalkUpTheTree) {
    TypeInfo both("sl", "X", "X", TypeInfo::IS_CLASS | TypeInfo::IS_CONST | TypeInfo::IS_STATIC, nullptr, nullptr,
                  nullptr);
    TypeInfo plain("sl", "Y", "Y", TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    RecordedObject root("top", &both);
    IExternizableAndRpcServerContext current(&root, true);
    RecordedObject leaf("top/leaf", &plain);

    EXPECT_TRUE(leaf.IsOwnedByType("static const sl::X"));
    EXPECT_FALSE(leaf.IsOwnedByType("sl::X"));
    EXPECT_TRUE(leaf.IsOwnedByType("sl::Y"));
    EXPECT_FALSE(root.IsOwnedByType("sl::Y"));
    EXPECT_TRUE(leaf.IsOwnedByObject("top"));
    EXPECT_TRUE(leaf.IsOwnedByObject("leaf"));
    EXPECT_FALSE(leaf.IsOwnedByObject("top/leaf"));
}

TEST_F(ExternizableTest, DumpLines) {
    TypeInfo record("sl", "X", "X", TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    RecordedObject object("a/b", &record);
    EXPECT_EQ(Dump(object), "a/b <--> sl::X   ( 0(0x0), 0(channel: -2), 0(0x0))\n");

    // Subscribers, a requested subscription and synchronised channels.
    object.OnEventSubscribedByPeer(1, false);
    object.OnEventSubscribedByPeer(33, false);
    object.SetSubscribtionState(10, 7, false);
    sl::AdressLabel toOne(33);
    toOne.mAttributes = 1;
    object.SetAsSynchronized(&toOne, false);
    EXPECT_EQ(Dump(object), "a/b <--> sl::X   ( 2(0x2), 1(channel: 7), 1(0x0))\n");

    // Children one level deeper; a missing record reads "unknown".
    IExternizableAndRpcServerContext current(&object, true);
    RecordedObject child("a/b/c", nullptr);
    const std::string dump = Dump(object);
    EXPECT_NE(dump.find("\n    a/b/c <--> unknown   ( 2(0x2), 1(channel: 7), 0(0x0))\n"), std::string::npos) << dump;
}

TEST_F(ExternizableTest, TheScopeGuardPushesTheObjectAndItsServer) {
    sl::SerializationContext& context = Context();
    sl::ProbeServer probe;
    const Ptr<sl::RPC_Server>& server = probe.mServer;
    context.PushCurrentRPC_Server(server, false);
    ExternizableProbe unserved{hx::Empty()};
    {
        IExternizableAndRpcServerContext current(&unserved, true);
        ASSERT_EQ(context.mObjectStack.size(), 1u);
        EXPECT_EQ(context.mObjectStack.back(), &unserved);
        ASSERT_EQ(context.mRpcServerStack.size(), 2u);
        EXPECT_FALSE(context.mRpcServerStack.back().first);  // the object's own: none
        EXPECT_TRUE(context.mRpcServerStack.back().second);
        EXPECT_FALSE(sl::SerializationContext::GetCurrentRPC_Server());
    }
    EXPECT_TRUE(context.mObjectStack.empty());
    ASSERT_EQ(context.mRpcServerStack.size(), 1u);
    EXPECT_EQ(sl::SerializationContext::GetCurrentRPC_Server().get(), server.get());
    context.mRpcServerStack.pop_back();
}
