// The introspection interface (object descriptions and the introspector's
// period) and the introspector server: publishing on subscription, the
// mirrored repository changes, the refresh timer and the comparison.

#include <chrono>
#include <vector>
#include <thread>
#include <atomic>

#include "CallBacks.h"
#include "ExternizableProbes.h"
#include "remote_objects/IntrospectorServer.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "SerializationStartup.h"
#include "connection_settings/ConnectionSettingsManager.h"
#include "time/LayerTimer.h"

using hx::smart_ptr::Ptr;
using sl::ExternizableProbe;
using sl::IExternizable;
using sl::IExternizableAndRpcServerContext;
using sl::ObjectRepository;
using sl::SerializableObjectInfo;
using sl::TypeInfo;
using sl::presentation::IntrospectorRMI;
using sl::presentation::IntrospectorServer;
using sl_test::ExternizableTest;
using sl_test::InvokedNames;

namespace {

// Keys come in the container's iteration order, so the comparisons below check the order of the
// children as well as their names.
std::vector<std::string> Names(const SerializableObjectInfo& description) {
    std::vector<std::string> names;
    for (const auto& child : description.mChilds) names.push_back(child.first);
    return names;
}

// An empty description without a type record; the tree tests tell such leaves apart by pointer,
// not by content.
Ptr<SerializableObjectInfo> Leaf() { return Ptr<SerializableObjectInfo>(new SerializableObjectInfo()); }

// An object whose record is fetched first while it is being described; at
// that moment it assigns a new object into the introspector.
class AssigningObject : public IExternizable {
public:
    // The introspector is held by reference and has to outlive this object; the test gets this by
    // declaring it first.
    AssigningObject(const std::string& path, IntrospectorServer& introspector)
        : IExternizable(path), mIntrospector(introspector) {}
    // Done here because mLate and the derived part still exist in this body; both are gone by the
    // time the base destructor runs.
    ~AssigningObject() override { disconnect_all(); }
    const TypeInfo* InitTypeInfo() const override {
        // Runs on the same thread inside the outer AssignObject that is describing this object, so
        // the introspector is entered again before the first call has returned. The result is
        // dropped; the test looks the object up instead.
        mIntrospector.AssignObject(&mLate);
        return IExternizable::InitTypeInfo();
    }
    IntrospectorServer& mIntrospector;
    // Mutable so that the const InitTypeInfo can hand out a non-const pointer to it.
    mutable ExternizableProbe mLate{std::string("late")};
};

}  // namespace

// ---- descriptions and the interface ----------------------------------------------------

TEST_F(ExternizableTest, IntrospectorPeriodIsAtLeastOne) {
    IntrospectorRMI introspector;
    EXPECT_EQ(introspector.GetPath(), "IntrospectorRMI");
    EXPECT_EQ(introspector.GetUpdatePeriod(), 10u);
    // Records the calls raised from here on. The setter is expected to store the raised value and
    // to make a single call, whose name is the second half of the entry.
    InvokedNames invoked(introspector);
    introspector.SetUpdatePeriod(0);
    EXPECT_EQ(introspector.GetUpdatePeriod(), 1u);
    ASSERT_EQ(invoked.Calls().size(), 1u);
    EXPECT_EQ(invoked.Calls()[0].second, "OnSetUpdatePeriod");
    introspector.SetUpdatePeriod(10);
    EXPECT_EQ(introspector.GetUpdatePeriod(), 10u);
    // From a peer the event is held to the range whose interval fits.
    introspector.OnSetUpdatePeriod(0);
    EXPECT_EQ(introspector.GetUpdatePeriod(), 1u);
    // The ceiling comes from unsigned 32-bit arithmetic: 42949 * 100000 = 4294900000 still fits,
    // 42950 * 100000 = 4295000000 does not.
    introspector.OnSetUpdatePeriod(4000000000u);
    EXPECT_EQ(introspector.GetUpdatePeriod(), 42949u);
}

TEST_F(ExternizableTest, DescriptionTreeAddsFindsRenamesAndClears) {
    SerializableObjectInfo root;
    Ptr<SerializableObjectInfo> first = Leaf(), second = Leaf(), inner = Leaf(), deep = Leaf(), shadow = Leaf();
    root.AddInstance("a", first);
    root.AddInstance("a", second);
    EXPECT_EQ(root.mChilds.at("a").get(), first.get()) << "the first description of a name stays";

    root.AddInstance("b", inner);
    inner->AddInstance("deep", deep);
    // This "c" sits under "b", which comes before the root's own "c" in key order. A plain
    // depth-first walk would meet it first, so Find has to try the direct children before it goes
    // down.
    inner->AddInstance("c", shadow);
    root.AddInstance("c", Leaf());
    EXPECT_EQ(root.Find("deep").get(), deep.get()) << "a grandchild";
    EXPECT_NE(root.Find("c").get(), shadow.get()) << "a direct child comes first";
    EXPECT_EQ(root.Find("c").get(), root.mChilds.at("c").get());
    EXPECT_FALSE(root.Find("nowhere"));

    // Renaming a name to itself must not lose the entry, which storing under the new key and then
    // erasing the old one would do. An unknown old name must not create an entry.
    const std::vector<std::string> before = Names(root);
    root.RenameInstance("a", "a");
    root.RenameInstance("missing", "x");
    EXPECT_EQ(Names(root), before);
    EXPECT_EQ(root.mChilds.at("a").get(), first.get());
    // The description moves as the same object: "c" now holds first, the leaf added there earlier
    // is dropped, and "a" disappears.
    root.RenameInstance("a", "c");
    EXPECT_EQ(root.mChilds.at("c").get(), first.get()) << "replaces what was there";
    EXPECT_EQ(root.mChilds.count("a"), 0u);

    root.RemoveInstance("b");
    // The second removal finds no "b" and changes nothing.
    root.RemoveInstance("b");
    EXPECT_EQ(Names(root), std::vector<std::string>{"c"});
    // Gives Clear a second container to empty besides the children.
    root.mFooStatistic["x"] = {1, 2};
    root.Clear();
    EXPECT_TRUE(root.mChilds.empty());
    EXPECT_TRUE(root.mFooStatistic.empty());
    EXPECT_FALSE(root.mTypeDescr);
}

TEST_F(ExternizableTest, DescribingAnObjectDescribesItsChildrenOncePerName) {
    ExternizableProbe parent("top/parent");
    {
        IExternizableAndRpcServerContext current(&parent, true);
        // All three join parent, the current one on this thread. The last part of the path is the
        // key, so "p/x" and "q/x" fall together as "x" and three children give two descriptions.
        ExternizableProbe one("p/x"), two("q/x"), three("q/y");
        Ptr<SerializableObjectInfo> description = SerializableObjectInfo::Create(&parent);
        ASSERT_TRUE(description->mTypeDescr);
        EXPECT_EQ(description->mTypeDescr->mName, "parent");
        // The description is itself a child of parent, as checked below, yet it does not appear
        // among the names it lists.
        EXPECT_EQ(Names(*description), (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(description->mChilds.at("y")->mTypeDescr->mName, "y");
        EXPECT_FALSE(description->GetRpcServer());
        // Made here, the description joined the current parent.
        EXPECT_EQ(description->GetParent(), &parent);
        EXPECT_TRUE(sl_test::IsGeneratedName(description->GetObjectName()));
    }
    // A null object still gives a description, one without type record or children, and not a null
    // pointer.
    Ptr<SerializableObjectInfo> empty = SerializableObjectInfo::Create(nullptr);
    EXPECT_FALSE(empty->mTypeDescr);
    EXPECT_TRUE(empty->mChilds.empty());
}

TEST_F(ExternizableTest, IntrospectionRecordsListTheirMembersInOrder) {
    const TypeInfo* rmi = IntrospectorRMI::GetStaticTypeInfo();
    EXPECT_EQ(rmi->GetCppName(), "sl::presentation::IntrospectorRMI");
    EXPECT_EQ(rmi->mXmlName, "IntrospectorRMI");
    EXPECT_EQ(rmi->mAnnotations.at("Doc"),
              "Allows access to the object repository of an rpc server. If provides\n"
              "all objects with its type declarations and statistical informations.");
    // An assertion, since the indexed reads below would run past the end of a shorter list.
    ASSERT_EQ(rmi->mMethodList.size(), 2u);
    EXPECT_EQ(rmi->mMethodList[0]->mFuncName, "SetUpdatePeriod");
    EXPECT_EQ(rmi->mMethodList[0]->mAttributes, 2);
    EXPECT_EQ(rmi->mMethodList[1]->mFuncName, "OnSetUpdatePeriod");
    EXPECT_EQ(rmi->mMethodList[1]->mAttributes, 1);
    std::vector<std::string> properties;
    for (const auto* p : rmi->mPropertyList) properties.push_back(p->mName);
    EXPECT_EQ(properties, (std::vector<std::string>{"mObjectRepository", "mUpdatePeriod",
                                                    "IntrospectorSingletonInstanceName"}));
    // Index 2 is IntrospectorSingletonInstanceName. The mask keeps two bits, so both must be set
    // while other traits may vary.
    EXPECT_EQ(rmi->mPropertyList[2]->mType->mTypeTraits & (TypeInfo::IS_STATIC | TypeInfo::IS_CONST),
              TypeInfo::IS_STATIC | TypeInfo::IS_CONST);

    const TypeInfo* info = SerializableObjectInfo::GetStaticTypeInfo();
    std::vector<std::string> methods;
    for (const auto* m : info->mMethodList) {
        methods.push_back(m->mFuncName);
        EXPECT_EQ(m->mAttributes, 1) << m->mFuncName;
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"AddInstance", "RenameInstance", "RemoveInstance",
                                                 "UpdateFooStatistik", "UpdateXmlContent"}));
    properties.clear();
    for (const auto* p : info->mPropertyList) properties.push_back(p->mName);
    EXPECT_EQ(properties, (std::vector<std::string>{"cInCalls", "cInXmlSize", "cInBinarySize", "cOutCalls",
                                                    "cOutXmlSize", "cOutBinarySize", "mTypeDescr", "mChilds",
                                                    "mFooStatistic"}));
    // Index 7 is mChilds by the order checked just above; a property inserted before it shifts
    // this index too.
    EXPECT_EQ(info->mPropertyList[7]->mType->mXmlName, "sl:dict[xs:string,SerializableObjectInfo]");
    EXPECT_EQ(info->mAnnotations.count("Doc"), 0u);
}

// ---- the introspector server -------------------------------------------------------------

namespace {

class IntrospectorServerTest : public ExternizableTest {
protected:
    void SetUp() override {
        ExternizableTest::SetUp();
        // Ticks divides by this value, which is zero until it is read here.
        mTickQs = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs();
    }
    // Integer division rounds down: with a tick of 16000, period 10 gives 1000000 / 16000 = 62 and
    // period 20 gives 125. The product is unsigned 32-bit and nothing is clamped here, so pass at
    // most 42949.
    unsigned int Ticks(unsigned int period) const { return period * 100000u / mTickQs; }
    std::uint32_t mTickQs = 0;
};

}  // namespace

TEST_F(IntrospectorServerTest, FirstSubscriptionDescribesTopLevelObjectsAndStartsTheTimer) {
    // The literal 62 below holds for this tick length, so with another one the test stops here.
    ASSERT_EQ(mTickQs, 16000u) << "the library's usual tick";
    IntrospectorServer introspector;
    // One lock for the repository and the addressable object.
    EXPECT_EQ(static_cast<const hx::threading::ReaderWriterLockable*>(static_cast<ObjectRepository*>(&introspector)),
              static_cast<const hx::threading::ReaderWriterLockable*>(static_cast<IExternizable*>(&introspector)));
    IntrospectorRMI other;  // of the introspector's type: never described
    other.SetPath("other");
    ExternizableProbe a("a"), b("b");
    ASSERT_TRUE(introspector.AssignObject(&introspector));
    ASSERT_TRUE(introspector.AssignObject(&other));
    ASSERT_TRUE(introspector.AssignObject(&a));
    ASSERT_TRUE(introspector.AssignObject(&b));
    {
        IExternizableAndRpcServerContext current(&a, true);
        ExternizableProbe c("a/c");
        ASSERT_TRUE(introspector.AssignObject(&c));
        EXPECT_FALSE(introspector.IsPublishing());
        EXPECT_TRUE(introspector.mObjectRepository.mChilds.empty()) << "nothing is described while idle";

        // Five objects are in the repository by now. They become two top-level descriptions, since
        // both introspectors are left out and c goes under its parent a.
        introspector.OnEventSubscribedByPeer(0, false);
        EXPECT_TRUE(introspector.IsPublishing());
        EXPECT_EQ(Names(introspector.mObjectRepository), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(Names(*introspector.mObjectRepository.mChilds.at("a")), std::vector<std::string>{"c"});
        EXPECT_NE(introspector.GetRefreshTimer(), hx::LayerTimer::INVALID_HANDLE);
        EXPECT_EQ(introspector.GetRefreshTicks(), 62u);

        // The copy shares the descriptions and keeps them alive, so a tree built anew would hold
        // other pointers and could not match through a reused address.
        const auto before = introspector.mObjectRepository.mChilds;
        const unsigned int timer = introspector.GetRefreshTimer();
        introspector.OnEventSubscribedByPeer(1, false);
        EXPECT_EQ(introspector.mObjectRepository.mChilds, before) << "nothing is described again";
        EXPECT_EQ(introspector.GetRefreshTimer(), timer);
        introspector.RemoveObject(&c);
    }
}

TEST_F(IntrospectorServerTest, PeriodChangesRestartTheTimerWithClampedIntervals) {
    IntrospectorServer introspector;
    EXPECT_EQ(introspector.GetRefreshTimer(), hx::LayerTimer::INVALID_HANDLE);
    introspector.SetUpdatePeriod(20);
    EXPECT_FALSE(introspector.IsPublishing()) << "a period change starts the timer while idle";
    const unsigned int timer = introspector.GetRefreshTimer();
    EXPECT_NE(timer, hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(introspector.GetRefreshTicks(), Ticks(20));
    introspector.SetUpdatePeriod(20);
    EXPECT_EQ(introspector.GetRefreshTimer(), timer) << "an unchanged period keeps the timer";

    // The cases run in order on one introspector, each starting from the period the last one left.
    // 0 is raised to 1; the last two are cut to 42949, which makes 4294900000 / 16000 = 268431
    // ticks.
    const struct {
        unsigned int period;
        unsigned int ticks;
    } cases[] = {{10, Ticks(10)}, {1, Ticks(1)}, {0, Ticks(1)}, {20, Ticks(20)}, {50000, Ticks(42949)},
                 {4294967295u, Ticks(42949)}};
    for (const auto& c : cases) {
        introspector.OnSetUpdatePeriod(c.period);
        EXPECT_EQ(introspector.GetRefreshTicks(), c.ticks) << c.period;
        EXPECT_GT(introspector.GetRefreshTicks(), 0u);
    }
    // Pins the helper itself: 100000 / 16000 = 6.25 gives 6 and 2000000 / 16000 gives 125, so a
    // changed tick length shows here.
    EXPECT_EQ(Ticks(1), 6u);
    EXPECT_EQ(Ticks(20), 125u);
}

TEST(IntrospectorServerWorker, TimerRestartsWhileRefreshesRunDoNotDeadlock) {
    // There is no fixture here: the test starts the serialization itself to get a worker thread,
    // and releases it again at its end.
    sl::InitializeSerialization();
    ASSERT_NE(IExternizable::GetDefaultWorkerThread(), nullptr);
    {
        IntrospectorServer introspector;
        ExternizableProbe a("a");
        introspector.AssignObject(&a);
        introspector.OnEventSubscribedByPeer(0, false);
        introspector.SetUpdatePeriod(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        unsigned int period = 1;
        while (std::chrono::steady_clock::now() < until) {
            // The timer is restarted with the writer lock held. If the restart waited for a
            // running refresh while that refresh waited for this lock, neither would go on; the
            // loop gives them 400 ms to meet.
            hx::threading::WriterLock hold(&introspector);
            // Alternates between 1 and 2, because an unchanged period keeps the timer and would
            // restart nothing.
            period = period == 1 ? 2 : 1;
            introspector.SetUpdatePeriod(period);
        }
        // The empty job completes only if the worker still gets through its queue, which a blocked
        // refresh would prevent.
        ASSERT_TRUE(hx_test::RunOnThread(*IExternizable::GetDefaultWorkerThread(), [] {}))
            << "the worker is stuck";
        introspector.RemoveObject(&a);
    }
    // A refresh still queued finds the introspector gone.
    ASSERT_TRUE(hx_test::RunOnThread(*IExternizable::GetDefaultWorkerThread(), [] {}));
    // Comes after the introspector has ended and the worker has run one more job, since that job
    // still needs the worker.
    sl::ReleaseSerialization();
    sl::ConnectionSettingsManager::DestroySingleton();
}

// Objects registering themselves from their constructors and ending on
// other threads while a peer subscribes and the refresh runs: an object is
// never described half built (it would keep the record of its base class)
// nor read after it ended (the sanitizers watch).
TEST(IntrospectorServerLifetimes, ObjectsMadeAndEndedOnOtherThreadsAreDescribedOnlyWhole) {
    sl::InitializeSerialization();
    {
        sl::ProbeServer probe;
        // The server's repository has to be an introspector server. Otherwise the cast gives null
        // and the assertion ends the test before any thread has started.
        IntrospectorServer* introspector = dynamic_cast<IntrospectorServer*>(probe.mServer->GetObjectRepository());
        ASSERT_NE(introspector, nullptr);
        introspector->SetUpdatePeriod(1);
        const TypeInfo* own = ExternizableProbe::GetStaticTypeInfo();
        std::atomic<bool> stop{false};
        // Atomic because three makers write them, and the subscribing loop reads made while they
        // run.
        std::atomic<int> wrongRecords{0}, made{0};
        std::vector<std::thread> makers;
        for (int t = 0; t < 3; ++t) {
            // t is captured by value because the loop changes it while the threads run. The rest
            // is captured by reference, which holds because the threads are joined before those
            // locals end.
            makers.emplace_back([&, t] {
                // Goes on until stopped, but for at least 20 passes: with stop set early, the
                // second half of the condition still carries i up to 20.
                for (int i = 0; !stop || i < 20; ++i) {
                    // Sets the server, and no parent object, for this thread. It must be in place
                    // before the two objects are built, because their constructors register them.
                    IExternizableAndRpcServerContext current(probe.mServer, nullptr, true);
                    const std::string base = "m" + std::to_string(t) + "/o" + std::to_string(i);
                    Ptr<ExternizableProbe> counted(new ExternizableProbe(base));
                    // One object is reference counted on the heap and one lives on the stack. Both
                    // end on this thread when the pass is over, the stack one first.
                    ExternizableProbe onStack(base + "s");
                    counted->mName = onStack.mName = "named " + base;
                    // A record fetched during construction would be the base's and would stay, so
                    // the mistake still shows here, after the constructors have returned.
                    if (counted->GetTypeInfo() != own || onStack.GetTypeInfo() != own) ++wrongRecords;
                    ++made;
                }
            });
        }
        // Ends when 40 rounds are done and the makers have counted 200 passes, so the
        // subscriptions overlap with objects being made and ended.
        for (int round = 0; round < 40 || made < 200; ++round) {
            introspector->OnEventSubscribedByPeer(0, false);
            std::this_thread::yield();
            introspector->OnShutDownChannels(0, hx::sl_ConnectionClosed, false, false);
        }
        // The refresh describes objects that were made while publishing.
        introspector->OnEventSubscribedByPeer(0, false);
        ExternizableProbe* late = nullptr;
        Ptr<ExternizableProbe> kept;
        {
            IExternizableAndRpcServerContext current(probe.mServer, nullptr, true);
            kept = new ExternizableProbe("late/one");
            late = kept.get();
        }
        const auto described = [&] {
            // The refresh changes the tree from another thread, so the read takes the lock. It is
            // given back on return, which lets the refresh in between two polls.
            hx::threading::ReaderLock read(introspector);
            return introspector->mObjectRepository.mChilds.count("one") == 1;
        };
        // A ceiling for slow machines; the loop below leaves as soon as the object is described.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!described() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        EXPECT_TRUE(described()) << "the refresh did not describe an object made while publishing";
        EXPECT_EQ(late->GetTypeInfo(), own);
        stop = true;
        // Joined before the count is read. The checks since the threads started are EXPECTs: a
        // failed ASSERT would leave the function with joinable threads, and destroying those ends
        // the program.
        for (std::thread& maker : makers) maker.join();
        EXPECT_EQ(wrongRecords.load(), 0) << "an object was described before its construction ended";
        introspector->OnShutDownChannels(0, hx::sl_ConnectionClosed, false, false);
        kept = Ptr<ExternizableProbe>();
    }
    ASSERT_TRUE(hx_test::RunOnThread(*IExternizable::GetDefaultWorkerThread(), [] {}));
    sl::ReleaseSerialization();
    sl::ConnectionSettingsManager::DestroySingleton();
}

TEST_F(IntrospectorServerTest, PublishedRepositoryChangesReachTheTree) {
    IntrospectorServer introspector;
    // The impostor has the same path as b but is another object, which shows where the object
    // itself decides and not its name.
    ExternizableProbe a("a"), b("b"), impostor("b");
    introspector.AssignObject(&a);
    introspector.AssignObject(&b);
    introspector.OnEventSubscribedByPeer(0, false);
    ASSERT_EQ(Names(introspector.mObjectRepository), (std::vector<std::string>{"a", "b"}));

    ExternizableProbe late("late");
    EXPECT_TRUE(introspector.AssignObject(&late));
    EXPECT_EQ(introspector.mObjectRepository.mChilds.count("late"), 1u);
    EXPECT_FALSE(introspector.AssignObject(&impostor)) << "a refused assignment describes nothing";

    EXPECT_EQ(introspector.RemoveObject("nowhere"), nullptr);
    // "b" is registered, but for another object, so nothing is removed and its description stays.
    EXPECT_EQ(introspector.RemoveObject(&impostor), nullptr);
    EXPECT_EQ(introspector.mObjectRepository.mChilds.count("b"), 1u);
    EXPECT_EQ(introspector.RemoveObject(&b), &b);
    EXPECT_EQ(introspector.RemoveObject("late"), &late);
    EXPECT_EQ(Names(introspector.mObjectRepository), std::vector<std::string>{"a"});

    a.SetPath("renamed");  // no server: the repository is told directly
    // Moves both the repository entry and its description from the old name to the new one.
    introspector.RenameObject("a", "renamed", &a);
    EXPECT_EQ(introspector.GetIExternizableInstance("renamed"), &a);
    EXPECT_EQ(Names(introspector.mObjectRepository), std::vector<std::string>{"renamed"});
    // The object passed is not the one registered as "renamed", so the call changes nothing.
    introspector.RenameObject("renamed", "elsewhere", &impostor);
    EXPECT_EQ(Names(introspector.mObjectRepository), std::vector<std::string>{"renamed"});
    introspector.RemoveObject(&a);
}

TEST_F(IntrospectorServerTest, LastChannelShutdownEmptiesTheTreeAndStopsTheTimer) {
    IntrospectorServer introspector;
    ExternizableProbe a("a");
    introspector.AssignObject(&a);
    introspector.OnEventSubscribedByPeer(0, false);
    introspector.OnEventSubscribedByPeer(1, false);
    introspector.OnShutDownChannels(0, hx::sl_ConnectionClosed, false, false);
    EXPECT_TRUE(introspector.IsPublishing()) << "a subscriber is left";
    EXPECT_EQ(introspector.mObjectRepository.mChilds.size(), 1u);
    introspector.OnShutDownChannels(1, hx::sl_ConnectionClosed, false, false);
    EXPECT_FALSE(introspector.IsPublishing());
    EXPECT_TRUE(introspector.mObjectRepository.mChilds.empty());
    EXPECT_EQ(introspector.GetRefreshTimer(), hx::LayerTimer::INVALID_HANDLE);
    // Publishing again describes afresh.
    introspector.OnEventSubscribedByPeer(2, false);
    // a was not assigned again: the shutdown emptied the descriptions but left the repository's
    // entries alone.
    EXPECT_EQ(introspector.mObjectRepository.mChilds.size(), 1u);
    introspector.RemoveObject(&a);
}

TEST_F(IntrospectorServerTest, EqualsPassesOverTheIntrospectorsPlaces) {
    IntrospectorServer introspector;
    ExternizableProbe a("a");
    a.mName = "same";
    introspector.AssignObject(&introspector);
    introspector.AssignObject(&a);
    // Starts without path or parent. RegisterAs gives it its name, and it joins the introspector
    // because that is the current parent in the scope below.
    ExternizableProbe below{hx::Empty()};
    {
        IExternizableAndRpcServerContext current(&introspector, true);
        below.RegisterAs("d");
    }
    ASSERT_EQ(below.GetParent(), &introspector);
    introspector.AssignObject(&below);

    ObjectRepository other;
    // Same three names, other contents: a plain probe stands at "IntrospectorRMI", and odd's mName
    // differs from that of below. Those are the places of the introspector and its child, so "a"
    // alone decides.
    ExternizableProbe stranger("IntrospectorRMI"), twin("a"), odd("d");
    twin.mName = "same";
    odd.mName = "anything";
    other.AssignObject(&stranger);
    other.AssignObject(&twin);
    other.AssignObject(&odd);
    EXPECT_TRUE(introspector.Equals(other));
    // "a" lies outside the places passed over, so a difference in its content counts.
    twin.mName = "changed";
    EXPECT_FALSE(introspector.Equals(other));
    other.RemoveObject(&odd);
    EXPECT_FALSE(introspector.Equals(other));
    introspector.RemoveObject(&below);
    introspector.RemoveObject(&a);
}

TEST_F(IntrospectorServerTest, ObjectsAssignedWhileDescribingAreNotDescribed) {
    IntrospectorServer introspector;
    // Publishing starts with an empty repository, so the next assignment is described at once and
    // the record is fetched inside that call.
    introspector.OnEventSubscribedByPeer(0, false);
    AssigningObject assigning("assigning", introspector);
    ASSERT_TRUE(introspector.AssignObject(&assigning));
    // The nested assignment did enter the repository; the tree checked next shows just the outer
    // object.
    EXPECT_EQ(introspector.GetIExternizableInstance("late"), &assigning.mLate);
    EXPECT_EQ(Names(introspector.mObjectRepository), std::vector<std::string>{"assigning"});
    // mLate is a member and ends with its owner, so both are taken out while they are still alive.
    introspector.RemoveObject(&assigning.mLate);
    introspector.RemoveObject(&assigning);
}
