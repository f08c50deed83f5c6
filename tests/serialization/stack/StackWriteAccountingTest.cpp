// How WriteEvent counts a packet whose finish comes while the chain's Write
// runs (on the writing thread or on another one, once or twice), a write
// nested in another one's Write, the service record a packet takes as the
// service table changes between writes, and the service words the framer
// puts in front of packets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "../layers/MuxFixtures.h"

using namespace stack_test;

namespace {

class StackWriteAccountingTest : public StackTest {};

// Every finish that comes before the chain's Write returns counts the write
// once as sent, with its error kept, and never as scheduled; a refusal after
// a finish does not take the finish back.
TEST_F(StackWriteAccountingTest, AFinishDuringTheWriteCountsItOnceAsSent) {
    struct Case {
        bool otherThread;
        int finishes;
        hx::ErrorID finishError;
        hx::ErrorID writeResult;
    };
    const Case cases[] = {
        {false, 1, hx::NoError, hx::NoError},
        {false, 2, hx::NoError, hx::NoError},
        {false, 1, hx::sl_ConnectionClosed, hx::NoError},
        {false, 1, hx::NoError, hx::sl_WrongState},
        {true, 1, hx::NoError, hx::NoError},
        {true, 2, hx::NoError, hx::NoError},
        {true, 1, hx::sl_ConnectionClosed, hx::sl_WrongState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "other thread " << c.otherThread << ", finishes " << c.finishes
                                        << ", finish error " << c.finishError << ", write result " << c.writeResult);
        ConnectedMux mux;
        mux.Bottom().mOnWrite = [&mux, &c](sl::SerialScatterGatherPtr& p) {
            for (int i = 0; i < c.finishes; ++i) {
                auto finish = [&] { mux.Bottom().mUpper.mWriteFinished(c.finishError, p); };
                if (c.otherThread)
                    std::thread(finish).join();
                else
                    finish();
            }
            return c.writeResult;
        };
        sl::SerialScatterGatherPtr high = Packet(5, "abcd");
        high->mPrioritySource = new sl::TransportProperties(3);
        sl::SerialScatterGatherPtr plain = Packet(5, "xy");
        mux.stack->WriteEvent(high);
        mux.stack->WriteEvent(plain);
        EXPECT_EQ(mux.stack->GetSentPackets(3), sl::PacketCount(1, 4));
        EXPECT_EQ(mux.stack->GetSentPackets(0), sl::PacketCount(1, 2));
        EXPECT_EQ(mux.stack->GetSentPackets(9), sl::PacketCount(2, 6));
        EXPECT_EQ(mux.stack->GetScheduledPackets(9), sl::PacketCount(0, 0));
        const hx::ErrorID last = c.writeResult != hx::NoError ? c.writeResult : c.finishError;
        EXPECT_EQ(mux.stack->GetLastError(), last);

        // A reconnect starts these counters again too.
        mux.Bottom().ReportClosed(hx::sl_ConnectionClosed);
        ASSERT_TRUE(mux.stack->Wait(sl::CLOSED, 20000, false));
        ASSERT_EQ(mux.stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        EXPECT_EQ(mux.stack->GetSentPackets(9), sl::PacketCount(0, 0));
        mux.Bottom().ReportConnected(hx::NoError);
    }
}

// A layer that writes to the stack from inside its Write: the inner packet
// is counted as scheduled before it goes down, so its finish, at once or
// later, finds it; the outer one is counted when its Write returns.
TEST_F(StackWriteAccountingTest, AWriteNestedInTheChainsWriteIsCountedOnItsOwn) {
    for (bool innerFinishesAtOnce : {false, true}) {
        SCOPED_TRACE(innerFinishesAtOnce ? "inner finished at once" : "inner finished later");
        ConnectedMux mux;
        sl::SerialScatterGatherPtr inner = Packet(7, "inner");
        inner->mPrioritySource = new sl::TransportProperties(2);
        mux.Bottom().mOnWrite = [&](sl::SerialScatterGatherPtr& p) {
            if (p == inner) {
                if (innerFinishesAtOnce) mux.Bottom().mUpper.mWriteFinished(hx::NoError, p);
                return hx::NoError;
            }
            mux.stack->WriteEvent(inner);
            mux.Bottom().mUpper.mWriteFinished(hx::NoError, p);
            return hx::NoError;
        };
        sl::SerialScatterGatherPtr outer = Packet(5, "outer!");
        mux.stack->WriteEvent(outer);
        EXPECT_EQ(mux.stack->GetSentPackets(0), sl::PacketCount(1, 6));
        if (!innerFinishesAtOnce) {
            EXPECT_EQ(mux.stack->GetScheduledPackets(2), sl::PacketCount(1, 5));
            EXPECT_EQ(mux.stack->GetSentPackets(2), sl::PacketCount(0, 0));
            mux.Bottom().mUpper.mWriteFinished(hx::NoError, inner);
        }
        EXPECT_EQ(mux.stack->GetSentPackets(2), sl::PacketCount(1, 5));
        EXPECT_EQ(mux.stack->GetScheduledPackets(9), sl::PacketCount(0, 0));
        EXPECT_EQ(BytesOf(*inner), Word(7, "inner"));
    }
}

// The record a packet takes is the service's at the time of its write:
// starts and stops between writes are seen, a second start keeps the record.
TEST_F(StackWriteAccountingTest, PacketsTakeTheServiceRecordOfTheirWrite) {
    ConnectedMux mux;
    auto recordOf = [&](std::uint16_t id) {
        sl::SerialScatterGatherPtr p = Packet(id, "d");
        p->mSecondPrioritySource = new sl::TransportProperties(7);
        mux.stack->WriteEvent(p);
        return p->mSecondPrioritySource;
    };
    EXPECT_FALSE(recordOf(5)) << "a service nobody started has no record";
    mux.stack->StartReceive(5);
    const hx::smart_ptr::Ptr<sl::TransportProperties> first = recordOf(5);
    ASSERT_TRUE(first);
    EXPECT_EQ(recordOf(5), first);
    EXPECT_FALSE(recordOf(6));
    EXPECT_EQ(recordOf(5), first);
    mux.stack->StartReceive(5);
    mux.stack->StopReceive(5);
    EXPECT_EQ(recordOf(5), first);
    mux.stack->StopReceive(5);
    EXPECT_FALSE(recordOf(5));
    mux.stack->StartReceive(5);
    const hx::smart_ptr::Ptr<sl::TransportProperties> again = recordOf(5);
    ASSERT_TRUE(again);
    EXPECT_NE(again, first);
    mux.stack->StopReceive(5);
}

// Writers on four threads, a chain that hands every packet to a finishing
// thread (which may finish it before or after the Write returns): every
// packet is counted as sent once and nothing stays scheduled.
TEST_F(StackWriteAccountingTest, WritersAndAFinishingThreadCountEveryPacketOnce) {
    ConnectedMux mux;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<sl::SerialScatterGatherPtr> handed;
    bool done = false;
    mux.Bottom().mOnWrite = [&](sl::SerialScatterGatherPtr& p) {
        std::lock_guard<std::mutex> g(mutex);
        handed.push_back(p);
        cv.notify_one();
        return hx::NoError;
    };
    std::thread finisher([&] {
        for (;;) {
            sl::SerialScatterGatherPtr p;
            {
                std::unique_lock<std::mutex> g(mutex);
                cv.wait(g, [&] { return done || !handed.empty(); });
                if (handed.empty()) return;
                p = handed.front();
                handed.pop_front();
            }
            mux.Bottom().mUpper.mWriteFinished(hx::NoError, p);
        }
    });
    constexpr int kWriters = 4;
    constexpr int kPackets = 2000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&mux, w] {
            for (int i = 0; i < kPackets; ++i) {
                sl::SerialScatterGatherPtr p = Packet(static_cast<std::uint16_t>(5 + w), "abc");
                if (i % 2) p->mPrioritySource = new sl::TransportProperties(w);
                mux.stack->WriteEvent(p);
            }
        });
    for (auto& t : writers) t.join();
    {
        std::lock_guard<std::mutex> g(mutex);
        done = true;
        cv.notify_one();
    }
    finisher.join();
    EXPECT_EQ(mux.stack->GetSentPackets(9), sl::PacketCount(kWriters * kPackets, 3 * kWriters * kPackets));
    EXPECT_EQ(mux.stack->GetSentPackets(3), sl::PacketCount(kPackets / 2, 3 * kPackets / 2));
    EXPECT_EQ(mux.stack->GetScheduledPackets(9), sl::PacketCount(0, 0));
}

// Every service word, framed in front of a packet without a block header,
// is its two little-endian bytes, and stays so while other packets share it.
TEST(ServiceWordTest, EveryWordIsItsTwoLittleEndianBytes) {
    sl::UrpCompressionStreams streams;
    std::vector<sl::SerialScatterGatherPtr> kept;
    for (std::uint32_t word = 0; word <= 0xFFFF; ++word) {
        sl::SerialScatterGatherPtr p = Packet(static_cast<std::uint16_t>(word & 0x3FFF), word % 3 ? "d" : "");
        p->mAttributeFlag = (word & 0x4000) != 0;
        p->mSnapshot = (word & 0x8000) != 0;
        ASSERT_EQ(sl::WriteUrpFrame(*p, streams), hx::NoError);
        const std::string expected = std::string{static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)} +
                                     (word % 3 ? "d" : "");
        ASSERT_EQ(BytesOf(*p), expected) << word;
        if (word % 4099 == 1) kept.push_back(p);  // service 0 needs its block header to be read
    }
    for (const auto& p : kept) {
        sl::SerialScatterGatherPtr read(new sl::SerialScatterGather(*p));
        ASSERT_EQ(sl::ReadUrpFrame(*read, streams), hx::NoError);
        EXPECT_EQ(sl::urp::MakeServiceWord(read->mServiceId, read->mAttributeFlag, read->mSnapshot),
                  static_cast<std::uint16_t>(BytesOf(*p)[0] & 0xFF) |
                      static_cast<std::uint16_t>((BytesOf(*p)[1] & 0xFF) << 8));
    }
}

}  // namespace
