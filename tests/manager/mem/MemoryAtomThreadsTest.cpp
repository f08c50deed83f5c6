// Byte buffers across threads: each thread's fill atom goes when the thread
// ends, lists built on one thread are read, grown and dropped on others, and
// the library's start and release hand the fill atoms out and back.

#include <gtest/gtest.h>

#include "ByteLists.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "ErrorID.h"
#include "Threads.h"
#include "mem/MemoryAtomList.h"
#include "threading/ThreadObj.h"

using hx::mem::MemoryAtom;
using hx::mem::MemoryAtomList;
using hx::mem::MemoryBlock;
using hx::smart_ptr::Ptr;

using hx_test::Bytes;

namespace {


std::string Piece(int thread, int i) {
    return std::string(static_cast<std::size_t>(1 + (i * 37) % 300), static_cast<char>('a' + thread)) +
           std::to_string(i);
}

// Pushes into a list on its own thread and keeps the block of its fill atom.
class PushingThread : public hx::threading::ThreadObj {
public:
    int OnBeginThread() override {
        Ptr<MemoryAtom>& fill = MemoryAtomList::GetMemoryAtomAllocator();
        mFreshFill = fill->mLength == hx::mem::kMemoryBlockBytes;
        mFillBlock = fill->mBlock;
        mList.push_back("from a thread", 13);
        return 0;
    }

    bool mFreshFill = false;
    Ptr<MemoryBlock> mFillBlock;
    MemoryAtomList mList;
};

// A queue of lists between threads.
class ListQueue {
public:
    void Put(MemoryAtomList list) {
        std::lock_guard<std::mutex> guard(mMutex);
        mLists.push_back(std::move(list));
        mReady.notify_one();
    }
    MemoryAtomList Take() {
        std::unique_lock<std::mutex> guard(mMutex);
        mReady.wait(guard, [this] { return !mLists.empty(); });
        MemoryAtomList list = std::move(mLists.front());
        mLists.pop_front();
        return list;
    }

private:
    std::mutex mMutex;
    std::condition_variable mReady;
    std::deque<MemoryAtomList> mLists;
};

}  // namespace

TEST(MemoryAtomThreads, AThreadObjThreadsFillAtomGoesWhenItEnds) {
    ASSERT_EQ(MemoryAtomList::Init(), hx::NoError);
    PushingThread thread;
    thread.Start();
    EXPECT_EQ(thread.Join(0xFFFFFFFF), 0);
    EXPECT_TRUE(thread.mFreshFill);
    EXPECT_EQ(Bytes(thread.mList), "from a thread");
    // The list's slice and this test hold the block; the fill atom let go.
    EXPECT_EQ(thread.mFillBlock->GetRefCount(), 2);
    thread.mList.clear();
    EXPECT_EQ(thread.mFillBlock->GetRefCount(), 1);
    MemoryAtomList::Exit();
}

TEST(MemoryAtomThreads, AForeignThreadsFillAtomGoesWhenItExits) {
    Ptr<MemoryBlock> block;
    MemoryAtomList list;
    std::thread([&] {
        list.push_back("foreign", 7);
        block = MemoryAtomList::GetMemoryAtomAllocator()->mBlock;
    }).join();
    EXPECT_EQ(block->GetRefCount(), 2);
    list.clear();
    EXPECT_EQ(block->GetRefCount(), 1);
}

TEST(MemoryAtomThreads, ListsPassBetweenThreadsIntact) {
    constexpr int kThreads = 6;
    constexpr int kLists = 300;
    ListQueue queues[kThreads];
    hx_test::RunConcurrently(kThreads, [&](int t) {
        ListQueue& out = queues[(t + 1) % kThreads];
        ListQueue& in = queues[t];
        const int from = (t + kThreads - 1) % kThreads;
        for (int i = 0; i < kLists; ++i) {
            MemoryAtomList list;
            const std::string body = Piece(t, i);
            list.push_back(body.data(), static_cast<std::uint32_t>(body.size()));
            list << std::to_string(i);
            list.push_front(static_cast<std::uint32_t>(9000));  // a whole block and a bit, reserved
            list.pop_front(9000);
            out.Put(std::move(list));

            MemoryAtomList received = in.Take();
            // Grown here from this thread's fill atom, then read and dropped.
            received.push_back("!", 1);
            const std::string expected = Piece(from, i);
            std::string bytes(expected.size(), '\0');
            ASSERT_EQ(received.pop_front(&bytes[0], static_cast<std::uint32_t>(bytes.size())), bytes.size());
            EXPECT_EQ(bytes, expected);
            std::string number;
            EXPECT_EQ(received.pop_string(number), hx::NoError);
            EXPECT_EQ(number, std::to_string(i));
            EXPECT_EQ(Bytes(received), "!");
        }
    });
}

TEST(MemoryAtomThreads, StartAndReleaseHandFillAtomsOutAndBack) {
    const int before = MemoryAtomList::GetInitCalls();
    ASSERT_EQ(MemoryAtomList::Init(), hx::NoError);
    EXPECT_EQ(MemoryAtomList::GetInitCalls(), before + 1);
    MemoryAtomList list;
    list.push_back("kept", 4);
    Ptr<MemoryBlock> block = MemoryAtomList::GetMemoryAtomAllocator()->mBlock;
    EXPECT_EQ(block->GetRefCount(), 3);  // fill atom, list, test
    MemoryAtomList::Exit();
    EXPECT_EQ(MemoryAtomList::GetInitCalls(), before);
    EXPECT_EQ(block->GetRefCount(), 2);
    EXPECT_EQ(Bytes(list), "kept");

    ASSERT_EQ(MemoryAtomList::Init(), hx::NoError);
    EXPECT_EQ(MemoryAtomList::GetMemoryAtomAllocator()->mLength, hx::mem::kMemoryBlockBytes);
    list.push_back("!", 1);
    EXPECT_EQ(Bytes(list), "kept!");
    MemoryAtomList::Exit();
}
