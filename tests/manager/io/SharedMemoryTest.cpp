/*
 * Exercises System V shared memory segments and their semaphore lock against real kernel objects.
 * Tests open objects under keys derived from the process id, check contents, permissions or lock
 * state, and the fixture's teardown then removes what remains under those keys. Exclusion is
 * checked between two objects in one process and between a parent and a forked child, which keep
 * in step over two pipes. A private segment has no key to search for, so the test that makes one
 * removes it itself.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "io/linux/SharedMemory_SVR4.h"

using hx::io::SharedMemory2;
using hx::io::SharedMemory_SVR4;
using hx::smart_ptr::Ptr;

namespace {

// Keys of this test process only; every segment and semaphore made under
// them is removed afterwards.
class SharedMemoryTest : public ::testing::Test {
protected:
    // The low four bits carry n and the next sixteen the process id, so n must stay below 16 or it
    // would alter the id part. Process 0x1234 with n = 3 gives 0x5e012343.
    unsigned key(unsigned n) const { return 0x5e000000u | ((static_cast<unsigned>(getpid()) & 0xffffu) << 4) | n; }

    void TearDown() override {
        for (unsigned n = 0; n < 16; ++n) {
            // Size 0 without IPC_CREAT only looks a key up, so keys a test did not use give a
            // negative id and are skipped.
            const int shm = shmget(static_cast<key_t>(key(n)), 0, 0);
            if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
            const int sem = semget(static_cast<key_t>(key(n)), 0, 0);
            if (sem >= 0) semctl(sem, 0, IPC_RMID);
        }
    }

    // A failed Init becomes an empty pointer, so callers can test for refusal as well as success.
    // Word() needs a non-empty one.
    static Ptr<SharedMemory_SVR4> Open(unsigned k, unsigned size) {
        Ptr<SharedMemory_SVR4> shm(new SharedMemory_SVR4);
        if (!shm->Init(static_cast<int>(k), size, 6)) shm.reset();
        return shm;
    }
};

std::uint32_t Word(const Ptr<SharedMemory_SVR4>& shm, int i) { return static_cast<std::uint32_t*>(shm->GetAddr())[i]; }

}  // namespace

TEST_F(SharedMemoryTest, FirstInitCreatesLaterOnesFindTheSameSegment) {
    Ptr<SharedMemory_SVR4> first = Open(key(0), 4096);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetSemValue(), 1);
    EXPECT_EQ(Word(first, 0), 1u);
    EXPECT_EQ(Word(first, 1), 1u);
    // Replaces the 1 left by creation; a second Init that set up the words again would bring the 1
    // back.
    static_cast<std::uint32_t*>(first->GetAddr())[0] = 77;

    Ptr<SharedMemory_SVR4> second = Open(key(0), 4096);
    ASSERT_TRUE(second);
    EXPECT_EQ(Word(second, 0), 77u);  // found, not reset
    EXPECT_EQ(second->GetSize(), 4096u);
    EXPECT_FALSE(second->Init(static_cast<int>(key(0)), 4096, 6));

    struct shmid_ds info;
    ASSERT_EQ(shmctl(shmget(static_cast<key_t>(key(0)), 0, 0), IPC_STAT, &info), 0);
    // The mask drops the status flags the kernel keeps above the nine permission bits.
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);

    Ptr<SharedMemory_SVR4> small = Open(key(1), 32);
    ASSERT_TRUE(small);
    EXPECT_EQ(Word(small, 0), 0u);  // segments of 32 bytes or less are left alone
}

TEST_F(SharedMemoryTest, AcquireIsPerObjectAndThread) {
    Ptr<SharedMemory_SVR4> a = Open(key(2), 64), b = Open(key(2), 64);
    ASSERT_TRUE(a && b);
    b->Release();  // not held: nothing happens
    EXPECT_EQ(a->GetSemValue(), 1);
    EXPECT_TRUE(a->TryAcquire());
    EXPECT_TRUE(a->TryAcquire());  // re-entry does not count
    EXPECT_EQ(a->GetSemValue(), 0);
    EXPECT_FALSE(b->TryAcquire());
    EXPECT_FALSE(b->TryAcquire(10));
    // One release is enough after two successful acquires, because the second left the semaphore
    // at 0.
    a->Release();
    EXPECT_EQ(a->GetSemValue(), 1);
    EXPECT_TRUE(b->TryAcquire(10));
    b.reset();  // destroying the holder gives the lock back
    EXPECT_EQ(a->GetSemValue(), 1);
}

TEST_F(SharedMemoryTest, AnotherProcessHoldsTheLock) {
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // Computed before the fork, since key() calls getpid() and would give the child a different
    // key.
    const unsigned k = key(3);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SharedMemory_SVR4 shm;
        char c = shm.Init(static_cast<int>(k), 1024, 6) && shm.TryAcquire() ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        _exit(0);  // the undo flag frees the semaphore
    }
    char c = 0;
    // Blocks until the child has reported, so the parent cannot open the segment or try the lock
    // first.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    Ptr<SharedMemory_SVR4> shm = Open(k, 1024);
    ASSERT_TRUE(shm);
    EXPECT_FALSE(shm->TryAcquire());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(shm->TryAcquire(500));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    // The wait must come before the next acquire, as the semaphore is given back only while the
    // child exits.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(shm->TryAcquire());
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(SharedMemoryTest, RefusesObjectsOthersCanReachOrOwn) {
    // A segment open to everybody, made before us under our key.
    ASSERT_GE(shmget(static_cast<key_t>(key(4)), 128, IPC_CREAT | 0666), 0);
    EXPECT_FALSE(Open(key(4), 128));

    // A semaphore with group rights.
    ASSERT_GE(semget(static_cast<key_t>(key(5)), 1, IPC_CREAT | 0660), 0);
    EXPECT_FALSE(Open(key(5), 128));

    if (geteuid() == 0) {
        // A private-looking segment that belongs to another user.
        const int shm = shmget(static_cast<key_t>(key(6)), 128, IPC_CREAT | 0600);
        ASSERT_GE(shm, 0);
        struct shmid_ds info;
        ASSERT_EQ(shmctl(shm, IPC_STAT, &info), 0);
        // The mode stays 0600, so the refusal has to come from the owner and not from the rights.
        info.shm_perm.uid = 65534;
        ASSERT_EQ(shmctl(shm, IPC_SET, &info), 0);
        EXPECT_FALSE(Open(key(6), 128));
    }
}

TEST_F(SharedMemoryTest, FactoriesAndNames) {
    EXPECT_FALSE(SharedMemory2::Create("bitmap", 4096, 6));

    Ptr<SharedMemory2> keyed = SharedMemory2::Create(key(7), 256, 6);
    ASSERT_TRUE(keyed);
    char expected[16];
    std::snprintf(expected, sizeof expected, "0x%x", key(7));
    EXPECT_EQ(keyed->GetName(), expected);

    // A private segment is fresh and its lock usable.
    Ptr<SharedMemory2> priv = SharedMemory2::Create(256, 6);
    ASSERT_TRUE(priv);
    EXPECT_EQ(priv->GetName(), "0x0");
    EXPECT_TRUE(priv->TryAcquire());
    priv->Release();
    const auto* svr4 = static_cast<SharedMemory_SVR4*>(priv.get());
    // TearDown searches by key and cannot find private objects, so these are removed by id.
    shmctl(svr4->GetShmId(), IPC_RMID, nullptr);
    semctl(svr4->GetSemId(), 0, IPC_RMID);

    EXPECT_EQ(SharedMemory2::kPlayerKey, 0xcbc384f8u);
    EXPECT_EQ(SharedMemory2::kPlayerSize, 64528u);
    EXPECT_EQ(SharedMemory2::kLinkKey, 0xbcc076e6u);
    EXPECT_EQ(SharedMemory2::kLinkSize, 0x80000u);
}
