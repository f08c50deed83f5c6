#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ISingleton.h"
#include "Threads.h"
#include "smart_ptr.h"

using hx::smart_ptr::CreatePtrType;
using hx::smart_ptr::Obj;
using hx::smart_ptr::Ptr;
using hx::smart_ptr::SmartPtrBase;

namespace {

struct Tracked : Obj {
    explicit Tracked(std::atomic<int>* deaths) : mDeaths(deaths) {}
    ~Tracked() override { mDeaths->fetch_add(1); }
    std::atomic<int>* mDeaths;
};

// Obj reached along two paths through a virtual base.
struct Left : virtual Obj {
    int left = 1;
};
struct Right : virtual Obj {
    int right = 2;
};
struct Both : Left, Right {
    explicit Both(std::atomic<int>* deaths) : mDeaths(deaths) {}
    ~Both() override { mDeaths->fetch_add(1); }
    std::atomic<int>* mDeaths;
};

}  // namespace

TEST(SmartPtr, CountsAndDeletesOnLastRelease) {
    std::atomic<int> deaths{0};
    {
        Ptr<Tracked> a(new Tracked(&deaths));
        EXPECT_EQ(a.state(), SmartPtrBase::counted);
        EXPECT_EQ(a->GetRefCount(), 1);
        {
            Ptr<Tracked> b = a;
            EXPECT_EQ(a->GetRefCount(), 2);
        }
        EXPECT_EQ(a->GetRefCount(), 1);
        EXPECT_EQ(deaths.load(), 0);
    }
    EXPECT_EQ(deaths.load(), 1);
}

TEST(SmartPtr, SelfAssignmentOfLastReferenceKeepsObject) {
    std::atomic<int> deaths{0};
    Tracked* raw = new Tracked(&deaths);
    Ptr<Tracked> a(raw);
    Ptr<Tracked>& alias = a;
    a = alias;
    EXPECT_EQ(deaths.load(), 0);
    EXPECT_EQ(a->GetRefCount(), 1);
    a = raw;  // the object it already holds, as a raw pointer
    EXPECT_EQ(deaths.load(), 0);
    EXPECT_EQ(a->GetRefCount(), 1);
    a.reset();
    EXPECT_EQ(deaths.load(), 1);
    EXPECT_EQ(a.state(), SmartPtrBase::uncounted);
}

TEST(SmartPtr, EmptyAndUncountedCopies) {
    Ptr<Tracked> empty;
    Ptr<Tracked> emptyCopy = empty;
    EXPECT_EQ(emptyCopy.state(), SmartPtrBase::uncounted);
    EXPECT_FALSE(emptyCopy);

    std::atomic<int> deaths{0};
    Ptr<Tracked> owner(new Tracked(&deaths));
    {
        Ptr<Tracked> loose = Ptr<Tracked>::Uncounted(owner.get());
        EXPECT_EQ(loose.state(), SmartPtrBase::uncounted);
        Ptr<Tracked> looseCopy = loose;
        EXPECT_EQ(looseCopy.state(), SmartPtrBase::uncounted);
        EXPECT_EQ(looseCopy.get(), owner.get());
        EXPECT_EQ(owner->GetRefCount(), 1);
    }
    // Destroying uncounted pointers left the object alone.
    EXPECT_EQ(deaths.load(), 0);
    EXPECT_EQ(owner->GetRefCount(), 1);
}

TEST(SmartPtr, VirtualBaseAndConversions) {
    std::atomic<int> deaths{0};
    {
        Ptr<Both> both(new Both(&deaths));
        Ptr<Right> right = both;
        Ptr<Left> left = both;
        EXPECT_EQ(right->right, 2);
        EXPECT_EQ(left->left, 1);
        EXPECT_EQ(both->GetRefCount(), 3);
        EXPECT_TRUE(right == left);
        both.reset();
        right.reset();
        EXPECT_EQ(deaths.load(), 0);
    }
    EXPECT_EQ(deaths.load(), 1);
}

TEST(SmartPtr, MoveTransfersTheReference) {
    std::atomic<int> deaths{0};
    Ptr<Tracked> a(new Tracked(&deaths));
    Ptr<Tracked> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b->GetRefCount(), 1);
    a = std::move(b);
    EXPECT_EQ(a->GetRefCount(), 1);
    a = nullptr;
    EXPECT_EQ(deaths.load(), 1);
}

TEST(SmartPtr, CreatePtrTypeCountsPlainTypes) {
    Ptr<CreatePtrType<std::string>> s(new CreatePtrType<std::string>("abc"));
    Ptr<CreatePtrType<std::string>> t = s;
    EXPECT_EQ(*static_cast<std::string*>(t.get()), "abc");
    EXPECT_EQ(s->GetRefCount(), 2);
}

TEST(SmartPtr, ConcurrentCopiesDeleteExactlyOnce) {
    std::atomic<int> deaths{0};
    Ptr<Tracked> shared(new Tracked(&deaths));
    hx_test::RunConcurrently(8, [&](int) {
        for (int i = 0; i < 100000; ++i) {
            Ptr<Tracked> copy = shared;
            Ptr<Tracked> second;
            second = copy;
        }
    });
    EXPECT_EQ(shared->GetRefCount(), 1);
    EXPECT_EQ(deaths.load(), 0);
    // Release from several threads at once: only one of them deletes.
    std::vector<Ptr<Tracked>> copies(8, shared);
    shared.reset();
    hx_test::RunConcurrently(8, [&](int i) { copies[i].reset(); });
    EXPECT_EQ(deaths.load(), 1);
}

// An object reached through a plain pointer that no lock published: once
// IncRefUnlessZero succeeds, what its constructor wrote is seen (a race
// under ThreadSanitizer otherwise).
TEST(SmartPtr, ACountTakenUnlessZeroSeesTheObjectAsItWasCounted) {
    struct Built : hx::smart_ptr::Obj {
        Built() : value(7) {}
        int value;
    };
    for (int round = 0; round < 200; ++round) {
        std::atomic<Built*> seen{nullptr};
        Built* raw = new Built;
        std::thread reader([&] {
            Built* b;
            while (!(b = seen.load(std::memory_order_relaxed))) std::this_thread::yield();
            while (!b->IncRefUnlessZero()) std::this_thread::yield();
            Ptr<Built> held(b);
            b->DecRef();
            EXPECT_EQ(held->value, 7);
        });
        seen.store(raw, std::memory_order_relaxed);
        Ptr<Built> owner(raw);
        reader.join();
    }
}

// The counts that skip the atomic operation: a fresh object's first and a
// last reference; shared ones still count down, also from many threads.
TEST(SmartPtr, FreshAdoptionAndSoleReleaseCountLikeTheAtomicPath) {
    std::atomic<int> deaths{0};
    Ptr<Tracked> a = Ptr<Tracked>::AdoptFresh(new Tracked(&deaths));
    EXPECT_EQ(a->GetRefCount(), 1);
    Ptr<Tracked> b = a;
    a.ResetSole();
    EXPECT_FALSE(a);
    EXPECT_EQ(b->GetRefCount(), 1);
    EXPECT_EQ(deaths.load(), 0);
    b.ResetSole();
    EXPECT_EQ(deaths.load(), 1);
    Ptr<Tracked> empty;
    empty.ResetSole();

    Ptr<Tracked> shared = Ptr<Tracked>::AdoptFresh(new Tracked(&deaths));
    std::vector<Ptr<Tracked>> copies(8, shared);
    shared.ResetSole();
    hx_test::RunConcurrently(8, [&](int i) { copies[static_cast<std::size_t>(i)].ResetSole(); });
    EXPECT_EQ(deaths.load(), 2);
}

namespace {

std::atomic<int> g_constructed{0};
std::atomic<int> g_destroyed{0};

class Service : public hx::ISingleton<Service> {
public:
    Service() {
        g_constructed.fetch_add(1);
        // Widen the window in which racing callers could construct twice.
        for (volatile int i = 0; i < 100000; i = i + 1) {
        }
        mValue = 42;
    }
    ~Service() override { g_destroyed.fetch_add(1); }
    int mValue = 0;
};

class Registered : public hx::ISingleton<Registered> {};

// A singleton whose destruction takes a while and leaves a mark a reader
// would see if it read a destroyed instance.
std::atomic<int> g_slowLive{0};
class SlowToDestroy : public hx::ISingleton<SlowToDestroy> {
public:
    SlowToDestroy() { g_slowLive.fetch_add(1); }
    ~SlowToDestroy() override {
        for (volatile int i = 0; i < 2000; i = i + 1) {
        }
        mValue = -1;
        g_slowLive.fetch_sub(1);
    }
    int mValue = 7;
};

}  // namespace

TEST(Singleton, RacingFirstCallsConstructOnceAndReleaseMakesANewOne) {
    std::atomic<Service*> seen[16];
    hx_test::RunConcurrently(16, [&](int i) { seen[i] = Service::GetDynamicSingletonPtr(); });
    EXPECT_EQ(g_constructed.load(), 1);
    for (auto& p : seen) {
        EXPECT_EQ(p.load(), seen[0].load());
        EXPECT_EQ(p.load()->mValue, 42);
    }
    EXPECT_TRUE(Service::isDynamic.load());

    Service::DestroySingleton();
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_EQ(Service::GetSingletonPtr(), nullptr);

    Service* again = Service::GetDynamicSingletonPtr();
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(g_constructed.load(), 2);
    Service::DestroySingleton();
}

TEST(Singleton, FirstPlainInstanceRegistersItself) {
    Registered* first = new Registered;
    Registered second;  // a later instance does not replace the first
    EXPECT_EQ(Registered::GetDynamicSingletonPtr(), first);
    EXPECT_FALSE(Registered::isDynamic.load());
    Registered::DestroySingleton();
    EXPECT_EQ(Registered::GetSingletonPtr(), nullptr);
}

// Destroys race first uses and each other: every instance is deleted once
// (a second delete of one instance is a double free), and a user that holds
// the static-object lock never sees its instance destroyed under it.
TEST(Singleton, DestroysRacingGetsAndEachOtherDeleteEveryInstanceOnce) {
    std::atomic<int> bad{0};
    hx_test::RunConcurrently(6, [&](int i) {
        for (int round = 0; round < 300; ++round) {
            if (i % 2 == 0) {
                SlowToDestroy::DestroySingleton();
                continue;
            }
            hx::detail::StaticObjectsGuard guard;
            SlowToDestroy* p = SlowToDestroy::GetDynamicSingletonPtr();
            for (int k = 0; k < 50; ++k)
                if (p->mValue != 7) ++bad;
        }
    });
    SlowToDestroy::DestroySingleton();
    EXPECT_EQ(bad.load(), 0) << "an instance was destroyed while a user held the lock";
    EXPECT_EQ(g_slowLive.load(), 0) << "every instance made is deleted once";
    EXPECT_EQ(SlowToDestroy::GetSingletonPtr(), nullptr);
}
