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
#include <vector>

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

// Lists that share atoms change and go on several threads at once: copies
// handed to threads while the owner changes the source, and copies that
// several threads make of one list nobody changes.
TEST(MemoryAtomThreads, SharingListsChangeApartOnSeveralThreads) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::string data(40000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    MemoryAtomList source;
    source.push_back(data.data(), static_cast<std::uint32_t>(data.size()));
    MemoryAtomList frozen(source);
    std::vector<MemoryAtomList> copies;
    for (int t = 0; t < kThreads; ++t) copies.emplace_back(source);
    std::string sourceModel = data;
    hx_test::RunConcurrently(kThreads + 1, [&](int t) {
        if (t == kThreads) {
            // The owner changes the source at both ends meanwhile.
            for (int i = 0; i < kRounds; ++i) {
                source.pop_front(5);
                source.push_back("abcde", 5);
                sourceModel = sourceModel.substr(5) + "abcde";
                MemoryAtomList again(source);
                again.pop_back(1);
            }
            return;
        }
        MemoryAtomList& mine = copies[static_cast<std::size_t>(t)];
        std::string model = data;
        for (int i = 0; i < kRounds; ++i) {
            mine.pop_front(7);
            const std::string tail = Piece(t, i);
            mine.push_back(tail.data(), static_cast<std::uint32_t>(tail.size()));
            model = model.substr(7) + tail;
            // A copy of the list nobody changes, cut and dropped here.
            MemoryAtomList shared(frozen);
            MemoryAtomList front;
            shared.pop_front(front, 3 + i);
            shared.pop_back(2);
            ASSERT_EQ(Bytes(front), data.substr(0, 3 + i));
            ASSERT_EQ(shared.size(), data.size() - 5 - i);
        }
        EXPECT_EQ(Bytes(mine), model);
    });
    EXPECT_EQ(Bytes(source), sourceModel);
    EXPECT_EQ(Bytes(frozen), data);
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
