// The QoS package format and the packing rules of the QoS base: golden
// packages, chunking, the allotment across levels, the cancel flag, and a
// random model checked against our own receiver and the Python reader.
#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <random>

#include "Crc16.h"
#include "QoSFixtures.h"

using namespace qos_test;
using stack_test::ToHex;

namespace {

std::string Framed(const std::string& subHeaders, const std::string& payload, bool newWindow,
                   const sl::qos::SpeedReport* report, bool pending) {
    hx::mem::MemoryAtomList s = List(subHeaders), p = List(payload);
    sl::qos::FramePackage(s, p, newWindow, report, pending);
    return BytesOf(s);
}

TEST(QoSFramingTest, GoldenPackagesAndValueForms) {
    // The package that only opens a measuring window.
    EXPECT_EQ(ToHex(Framed("", "", true, nullptr, false)), "f4db0000000000004000" "00");

    // One complete message "abc" at level 2, window bit, nothing else queued.
    Base b;
    b.Queue(Message(2, "abc"));
    const auto packed = b.Assemble(1957);
    EXPECT_EQ(ToHex(Framed(packed.first, packed.second, true, nullptr, false)),
              "7e1ac7ae0300030040000009000361" "6263");
    ASSERT_EQ(b.notified.written.size(), 1u);
    EXPECT_EQ(b.notified.written[0].first, hx::NoError);

    // An empty package has no block check; a speed report is all its body covers.
    const std::string empty = Framed("", "", false, nullptr, false);
    EXPECT_EQ(ToHex(empty.substr(2)), "000000000000000000");
    sl::qos::SpeedReport report;
    report.mEchoCount = 0x11223344;
    report.mIncomingRate = sl::qos::Rate(2048);
    const std::string reported = Framed("", "", false, &report, false);
    ASSERT_EQ(reported.size(), 17u);
    EXPECT_EQ(ToHex(reported.substr(11)), "443322110180");
    hx::Crc16 crc(0xFFFF);
    crc.crc16_update(reported.data() + 11, 6);
    EXPECT_EQ((static_cast<unsigned char>(reported[2]) | (static_cast<unsigned char>(reported[3]) << 8)),
              static_cast<std::uint16_t>(~crc.mCrc));
    EXPECT_EQ(static_cast<unsigned char>(reported[8]), 0x80);

    EXPECT_EQ(sl::qos::Rate(2048).Bits(), 0x8001u);
    EXPECT_EQ(sl::qos::Rate(1000000).Bits(), 0xF429u);
    EXPECT_EQ(sl::qos::Rate::FromBits(0xF429).Value(), 999936u);
    EXPECT_EQ(sl::qos::Rate(0).Bits(), 0u);
    EXPECT_EQ(sl::qos::Rate(2047).Bits(), 2047u << 5);

    std::vector<std::int32_t> keys;
    for (const auto& entry : b.base.mSendSizes) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::int32_t>{330, 412, 515, 643, 803, 1003, 1253, 1566, 1957, 2446, 3057, 3821,
                                               4776, 5970, 7462}));
    EXPECT_EQ(b.base.mInitialKey, 1957);

    // The Python reader takes all of these.
    const std::string decoded = RunPeer("decode", HexLines({Framed("", "", true, nullptr, false),
                                                            Framed(packed.first, packed.second, true, nullptr, false),
                                                            reported}));
    EXPECT_NE(decoded.find("\"messages\": [[2, 3, " + std::to_string(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3)) +
                           "]]"),
              std::string::npos)
        << decoded;
    EXPECT_NE(decoded.find("\"report\": [287454020, 2048]"), std::string::npos) << decoded;
}

TEST(QoSFramingTest, LongMessagesAreCutIntoChunksOf65535) {
    const struct {
        std::size_t size;
        const char* entries;
    } cases[] = {
        {65535, "0dffff"},
        {65536, "0cffff0d0001"},
        {131070, "0cffff0dffff"},
        {1, "0d0001"},
    };
    for (const auto& c : cases) {
        Base b;
        const std::string data = Pattern(c.size, 3);
        b.Queue(Message(3, data));
        const auto packed = b.Assemble(sl::qos::kMaxPayload);
        EXPECT_EQ(ToHex(packed.first), c.entries) << c.size;
        EXPECT_EQ(packed.second, data) << c.size;
        EXPECT_EQ(b.notified.written.size(), 1u);
    }
    hx::mem::MemoryAtomList abort;
    sl::QoSLayerBase::AddSubHeader(abort, 0, 3, true, false);
    EXPECT_EQ(ToHex(BytesOf(abort)), "0e");
}

TEST(QoSFramingTest, EmptyMessagesMakeNoEntryAndFinishWithTheNextOfTheirLevel) {
    Base b;
    b.Queue(Message(2, ""));
    EXPECT_EQ(b.Assemble(1957), std::make_pair(std::string(), std::string()));
    EXPECT_TRUE(b.notified.written.empty());
    b.Queue(Message(2, "xy"));
    const auto packed = b.Assemble(1957);
    EXPECT_EQ(ToHex(packed.first), "090002");
    ASSERT_EQ(b.notified.written.size(), 2u);
    EXPECT_EQ(b.notified.written[0].second, "");
    EXPECT_TRUE(b.base.mQueues[2].empty());
}

TEST(QoSFramingTest, AllotmentFollowsBudgetSharesAndGroupOrder) {
    {
        // 5000 bytes at level 3 alone travel in three packages.
        Base b;
        const std::string data = Pattern(5000, 1);
        b.Queue(Message(3, data));
        const auto first = b.Assemble(1957);
        EXPECT_EQ(ToHex(first.first), "0c07a5");
        EXPECT_EQ(first.second.size(), 1957u);
        EXPECT_EQ(ToHex(b.Assemble(1957).first), "0c07a5");
        EXPECT_TRUE(b.notified.written.empty());
        const auto third = b.Assemble(1957);
        EXPECT_EQ(ToHex(third.first), "0d043e");
        EXPECT_EQ(third.second.size(), 1086u);
        EXPECT_EQ(b.Assemble(1957), std::make_pair(std::string(), std::string()));
        ASSERT_EQ(b.notified.written.size(), 1u);
        EXPECT_EQ(b.base.mQueuedBytes[3], 0u);
    }
    {
        // A younger level-5 message waits for its last byte behind the
        // older level-1 message planned in the same package.
        Base b;
        b.Queue(Message(1, Pattern(100, 2)));
        b.Queue(Message(5, Pattern(50, 3)));
        EXPECT_EQ(ToHex(b.Assemble(1957).first), "050064140031");
        EXPECT_EQ(ToHex(b.Assemble(1957).first), "150001");
        EXPECT_EQ(b.notified.written.size(), 2u);
    }
    {
        // A level-0 message with unplanned bytes holds back the completion
        // of younger messages of other levels.
        Base b;
        b.Queue(Message(0, Pattern(3000, 4)));
        b.Queue(Message(8, "tail"));
        const auto packed = b.Assemble(1957);
        // Level 8 would complete "tail" but is younger than the level-0
        // message planned, so its last byte waits; level 0 takes the rest.
        EXPECT_EQ(ToHex(packed.first), "0007a2200003");
    }
    {
        // Budget 0 changes nothing, statistics included.
        Base b;
        b.Queue(Message(4, Pattern(10, 5)));
        const std::uint64_t before = b.base.mLastAssemblyTime;
        EXPECT_EQ(b.Assemble(0, before + 99999), std::make_pair(std::string(), std::string()));
        EXPECT_EQ(b.base.mQueuedBytes[4], 10u);
        EXPECT_EQ(b.base.mLastAssemblyTime, before);
        EXPECT_EQ(b.base.mLevelAverages[4].mSamples, 0);
        EXPECT_EQ(b.base.mQueues[4].front().mPacket->size(), 10u);
    }
}

TEST(QoSFramingTest, IsBetterNeedsMoreThanAQuarterMore) {
    auto entry = [](std::int32_t bandwidth) {
        sl::QoSLayerBase::SendBufferCharacter c;
        c.mBandwidth.mBaseSum = 977;
        c.mBandwidth.mValueSum = bandwidth;  // GetBandwidth() == bandwidth
        c.mLatency.mBaseSum = 100;
        c.mLatency.mValueSum = 1024;  // GetLatency() == 1024: quality == bandwidth
        return c;
    };
    EXPECT_FALSE(entry(100).IsBetter(entry(100)));
    EXPECT_TRUE(entry(125).IsBetter(entry(100)));
    EXPECT_FALSE(entry(124).IsBetter(entry(100)));
    EXPECT_FALSE(sl::QoSLayerBase::SendBufferCharacter().IsBetter(sl::QoSLayerBase::SendBufferCharacter()));
}

TEST(QoSFramingTest, CancelledMessagesEndWithAnAbortOrGoWhole) {
    {
        Base b;
        sl::SerialScatterGatherPtr m = Message(3, Pattern(5000, 6));
        hx::smart_ptr::Ptr<sl::TransportProperties> flag(new sl::TransportProperties(0));
        m->mSecondPrioritySource = flag;
        b.Queue(m);
        EXPECT_EQ(ToHex(b.Assemble(1957).first), "0c07a5");
        flag->mCancel = true;
        const auto second = b.Assemble(1957);
        EXPECT_EQ(ToHex(second.first), "0c07a50e");
        EXPECT_EQ(second.second.size(), 1957u);
        ASSERT_EQ(b.notified.written.size(), 1u);
        EXPECT_EQ(b.notified.written[0].first, hx::NoError);
        EXPECT_EQ(b.base.mQueuedBytes[3], 0u);
        EXPECT_TRUE(b.base.mQueues[3].empty());
    }
    {
        Base b;
        sl::SerialScatterGatherPtr m = Message(3, Pattern(100, 7));
        m->mPrioritySource->mCancel = true;
        b.Queue(m);
        EXPECT_EQ(ToHex(b.Assemble(1957).first), "0d0064");
        EXPECT_EQ(b.notified.written.size(), 1u);
    }
    {
        // The receiver drops what it holds of an aborted message and
        // ignores an abort for a level without one.
        Base r;
        hx::mem::MemoryAtomList s = List(Unhex("0c0005")), p = List("hello");
        ASSERT_EQ(r.base.DisassembleReceivedPackage(s, p), hx::NoError);
        EXPECT_TRUE(r.base.mPartial[3]);
        s = List(Unhex("0e1a0d0003"));
        p = List("abc");
        ASSERT_EQ(r.base.DisassembleReceivedPackage(s, p), hx::NoError);
        EXPECT_EQ(r.notified.read, std::vector<std::string>{"abc"});
        EXPECT_FALSE(r.base.mPartial[3]);
        EXPECT_FALSE(r.base.mPartial[6]);
    }
}

TEST(QoSFramingTest, ReceiverRefusesUnsoundEntriesWholeAndDeliversNothing) {
    const struct {
        const char* name;
        const char* entries;
        std::size_t payload;
    } cases[] = {
        {"level above 8", "0900032500 01", 4},
        {"chunk beyond payload", "090003090005", 6},
        {"entry cut off", "09000309", 3},
        {"entry cut off after its flags byte", "0900030900", 3},
    };
    for (const auto& c : cases) {
        Base r;
        std::string hex = c.entries;
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        hx::mem::MemoryAtomList s = List(Unhex(hex)), p = List(Pattern(c.payload, 8));
        EXPECT_EQ(r.base.DisassembleReceivedPackage(s, p), hx::sl_DataContentError) << c.name;
        EXPECT_TRUE(r.notified.read.empty()) << c.name;
        EXPECT_EQ(s.size(), hex.size() / 2) << c.name;
        for (int l = 0; l < sl::qos::kLevels; ++l) EXPECT_EQ(r.base.mReceivedPayload[l].load(), 0u) << c.name;
    }
    // A partial message may not grow beyond 16 MiB.
    Base r;
    std::string chunk(0xFFFF, 'z');
    std::string entries;
    for (int i = 0; i < 20; ++i) entries += Unhex("00ffff");
    std::string payload;
    for (int i = 0; i < 20; ++i) payload += chunk;
    for (int round = 0; round < 12; ++round) {
        hx::mem::MemoryAtomList s = List(entries), p = List(payload);
        ASSERT_EQ(r.base.DisassembleReceivedPackage(s, p), hx::NoError) << round;
    }
    ASSERT_EQ(r.base.mPartial[0]->size(), 12u * 20u * 0xFFFFu);
    hx::mem::MemoryAtomList s = List(entries), p = List(payload);
    EXPECT_EQ(r.base.DisassembleReceivedPackage(s, p), hx::sl_DataContentError);
    EXPECT_EQ(r.base.mPartial[0]->size(), 12u * 20u * 0xFFFFu);
}

// The receiver hands the packet of a delivered message on to the next one
// only when the reader kept no reference; a kept message stays whole, and a
// reused packet comes back as new.
TEST(QoSFramingTest, DeliveredPacketsAreReusedOnlyWhenTheReaderLetsThemGo) {
    struct Reader {
        std::vector<sl::SerialScatterGatherPtr> kept;
        std::vector<const sl::SerialScatterGather*> seen;
        std::vector<std::string> bytes;
        static void OnRead(ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
            Reader* r = static_cast<Reader*>(self);
            EXPECT_EQ(p->mServiceId, sl::SerialScatterGather::kNoServiceId);
            EXPECT_TRUE(p->mMessagePart.empty());
            r->seen.push_back(p.get());
            r->bytes.push_back(BytesOf(*p));
            // Every second message is kept; the others are marked and let go.
            if (r->seen.size() % 2 == 1) {
                r->kept.push_back(p);
            } else {
                p->mServiceId = 9;
                p->mMessagePart.push_back("x", 1);
            }
        }
    } reader;
    Base sender, receiver;
    receiver.base.mUpperReadFinished = {&Reader::OnRead, &reader};
    std::vector<std::string> sent;
    for (int i = 0; i < 8; ++i) {
        sent.push_back(Pattern(40 + 30 * i, static_cast<unsigned>(i)));
        sender.Queue(Message(i % 3, sent.back()));
    }
    while (sender.base.QueuedBytes() > 0) {
        hx::mem::MemoryAtomList s, p;
        sender.base.AssembleSendPackage(s, p, 300);
        ASSERT_EQ(receiver.base.DisassembleReceivedPackage(s, p), hx::NoError);
    }
    ASSERT_EQ(reader.seen.size(), sent.size());
    std::vector<std::string> ordered = reader.bytes;
    std::sort(ordered.begin(), ordered.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(ordered, sent);
    for (std::size_t i = 0; i < reader.kept.size(); ++i) EXPECT_EQ(BytesOf(*reader.kept[i]), reader.bytes[2 * i]);
    // A message that starts after a let-go one was delivered rides in its packet.
    bool reused = false;
    for (std::size_t i = 1; i < reader.seen.size(); i += 2)
        for (std::size_t j = i + 1; j < reader.seen.size(); ++j) reused = reused || reader.seen[j] == reader.seen[i];
    EXPECT_TRUE(reused);
}

// A payload list that shares its atoms with another list gets every byte
// of a run that spans several atoms, and the other list keeps its own.
TEST(QoSFramingTest, ARunReservedBehindSharedBytesIsWrittenWhole) {
    Base b;
    const std::string message = Pattern(20000, 7);
    b.Queue(Message(2, message));
    const hx::mem::MemoryAtomList lead = List("lead");
    hx::mem::MemoryAtomList s, p(lead);
    b.base.AssembleSendPackage(s, p, sl::qos::kMaxPayload, 0);
    EXPECT_EQ(BytesOf(p), "lead" + message);
    EXPECT_EQ(BytesOf(lead), "lead");
}

TEST(QoSFramingTest, SubHeaderBlockStaysBelowItsLengthField) {
    Base b;
    for (int i = 0; i < 25000; ++i) b.Queue(Message(3, "q"));
    hx::mem::MemoryAtomList s, p;
    b.base.AssembleSendPackage(s, p, sl::qos::kMaxPayload, 0);
    EXPECT_LE(s.size(), sl::qos::kMaxSubHeaderBytes);
    EXPECT_GT(p.size(), 0u);
    EXPECT_EQ(s.size(), 3 * p.size());
    Base r;
    ASSERT_EQ(r.base.DisassembleReceivedPackage(s, p), hx::NoError);
    EXPECT_EQ(r.notified.read.size(), b.notified.written.size());
}

// Random messages on nine levels with random budgets reassemble byte-exact
// and in order per level, and the Python reader sees the same.
TEST(QoSFramingTest, RandomTrafficReassemblesAndAgreesWithThePythonReader) {
    std::mt19937 random(20261214);
    Base sender, receiver;
    std::map<int, std::vector<std::string>> sent;
    std::vector<std::string> packages;
    std::uint64_t now = 0;
    std::size_t messages = 0;
    for (int round = 0; round < 400 || sender.base.QueuedBytes() > 0 || messages < 120; ++round) {
        if (messages < 120) {
            for (int k = static_cast<int>(random() % 3); k > 0; --k) {
                const int level = static_cast<int>(random() % 9);
                std::size_t size = random() % 4 == 0 ? random() % 200001 : random() % 3000;
                if (random() % 10 == 0) size = 0;
                const std::string data = Pattern(size, static_cast<unsigned>(messages));
                sender.Queue(Message(level, data));
                if (size > 0) sent[level].push_back(data);
                ++messages;
            }
        }
        const unsigned int budget = random() % 5 == 0 ? 0 : static_cast<unsigned int>(1 + random() % 70000);
        now += 16000;
        hx::mem::MemoryAtomList s, p;
        sender.base.AssembleSendPackage(s, p, budget, now);
        hx::mem::MemoryAtomList rs(s), rp(p);
        ASSERT_EQ(receiver.base.DisassembleReceivedPackage(rs, rp), hx::NoError);
        sl::qos::FramePackage(s, p, round % 7 == 0, nullptr, false);
        packages.push_back(BytesOf(s));
        ASSERT_LT(round, 100000);
    }
    // Empty messages behind the last data of their level wait for the next one.
    std::size_t waiting = 0;
    for (const auto& queue : sender.base.mQueues) {
        for (const auto& entry : queue) EXPECT_EQ(entry.mPacket->size(), 0u);
        waiting += queue.size();
    }
    ASSERT_EQ(sender.notified.written.size() + waiting, messages);
    std::map<int, std::vector<std::string>> got;
    std::string expected = "\"messages\": [";
    std::vector<std::string> order;
    for (const std::string& m : receiver.notified.read) order.push_back(m);
    // Ordered per level: the receiver's completions in arrival order.
    std::map<int, std::size_t> next;
    for (std::size_t i = 0; i < order.size(); ++i) {
        bool found = false;
        for (auto& level : sent) {
            std::size_t& at = next[level.first];
            if (at < level.second.size() && level.second[at] == order[i]) {
                got[level.first].push_back(order[i]);
                expected += std::string(i ? ", " : "") + "[" + std::to_string(level.first) + ", " +
                            std::to_string(order[i].size()) + ", " +
                            std::to_string(crc32(0, reinterpret_cast<const Bytef*>(order[i].data()),
                                                 static_cast<uInt>(order[i].size()))) +
                            "]";
                ++at;
                found = true;
                break;
            }
        }
        ASSERT_TRUE(found) << "message " << i << " is not the next of any level";
    }
    EXPECT_EQ(got, sent);
    const std::string decoded = RunPeer("decode", HexLines(packages));
    EXPECT_NE(decoded.find(expected + "]"), std::string::npos) << decoded.substr(0, 400);
}

}  // namespace
