// The conference handle source: the form of each kind of handle before and
// after the session is entered, one counter for all kinds, and threads that
// draw handles and read the own handle at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "handles/ZeltoHandleManager.h"

TEST(ZeltoHandleManagerTest, EveryKindTakesItsFormAndTheOneCounter) {
    hx::ZeltoHandleManager handles;
    EXPECT_EQ(handles.GetParticipantNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(handles.GetCounter(), 1);
    EXPECT_TRUE(handles.GetOwnHandle().IsNone());

    // Before a session the first word's low 24 bits are all ones.
    EXPECT_EQ(handles.NewRoomHandle(), zelto::Handle(0x03FFFFFF, 1));
    EXPECT_EQ(handles.NewServicePointHandle(1), zelto::Handle(0x04FFFFFF, 0x01000002));
    EXPECT_EQ(handles.NewTransferHandle(), zelto::Handle(0x05FFFFFF, 3));
    EXPECT_EQ(handles.NewBlockConnectionHandle(), zelto::Handle(0x06FFFFFF, 4));
    EXPECT_EQ(handles.NewBlockHandle(), zelto::Handle(0x07FFFFFF, 5));

    // Entering with h: the participant number is h's second word's low 24 bits.
    const zelto::Handle own(0x01000002, 0x7A00000B);
    handles.SetOwnHandle(own);
    EXPECT_EQ(handles.GetOwnHandle(), own);
    EXPECT_EQ(handles.GetParticipantNumber(), 0x0Bu);
    EXPECT_EQ(handles.NewRoomHandle(), zelto::Handle(0x0300000B, 6));
    EXPECT_EQ(handles.NewServicePointHandle(9), zelto::Handle(0x0400000B, 0x09000007));
    EXPECT_EQ(handles.NewServicePointHandle(1), zelto::Handle(0x0400000B, 0x01000008));
    EXPECT_EQ(handles.NewTransferHandle(), zelto::Handle(0x0500000B, 9));
    EXPECT_EQ(handles.NewBlockConnectionHandle(), zelto::Handle(0x0600000B, 10));
    EXPECT_EQ(handles.NewBlockHandle(), zelto::Handle(0x0700000B, 11));
    EXPECT_EQ(handles.GetCounter(), 12);

    // Only the counter's low 24 bits make the second word.
    handles.SetCounter(0x01000003);
    EXPECT_EQ(handles.NewTransferHandle(), zelto::Handle(0x0500000B, 3));
}

TEST(ZeltoHandleManagerTest, ThreadsDrawDistinctHandlesAndSeeTheOwnHandleWhole) {
    hx::ZeltoHandleManager handles;
    handles.SetOwnHandle(zelto::Handle(0x01000001, 0x00000001));
    constexpr int kThreads = 8, kEach = 10000;
    std::vector<std::vector<zelto::Handle>> made(kThreads);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // The writer flips between two own handles; readers must see one or the other.
    std::thread writer([&] {
        for (std::uint32_t i = 0; !done.load(); ++i)
            handles.SetOwnHandle(i % 2 ? zelto::Handle(0x01000002, 0x00000002) : zelto::Handle(0x01000001, 0x00000001));
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                switch ((i + t) % 5) {
                    case 0:
                        made[t].push_back(handles.NewRoomHandle());
                        break;
                    case 1:
                        made[t].push_back(handles.NewServicePointHandle(1));
                        break;
                    case 2:
                        made[t].push_back(handles.NewTransferHandle());
                        break;
                    case 3:
                        made[t].push_back(handles.NewBlockConnectionHandle());
                        break;
                    default:
                        made[t].push_back(handles.NewBlockHandle());
                        break;
                }
                const zelto::Handle own = handles.GetOwnHandle();
                if (own.first != own.second + 0x01000000u) ++torn;
            }
        });
    for (std::thread& t : threads) t.join();
    done = true;
    writer.join();

    std::set<std::uint32_t> counters;
    for (const auto& list : made)
        for (const zelto::Handle& h : list) counters.insert(h.second & 0xFFFFFFu);
    EXPECT_EQ(counters.size(), static_cast<std::size_t>(kThreads * kEach)) << "no counter value taken twice";
    EXPECT_EQ(torn.load(), 0);
}
