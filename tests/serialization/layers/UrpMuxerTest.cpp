// The service multiplexer's frames: the wire table against an independent
// framer in Python, the per-level zlib streams, and the refusal of frames
// that do not fit their header.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <sstream>

#include "LogCapture.h"
#include "MuxFixtures.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// The quoted strings of a JSON text, in order.
std::vector<std::string> Strings(const std::string& json) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = json.find('"', at)) != std::string::npos) {
        const std::size_t end = json.find('"', at + 1);
        out.push_back(json.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return out;
}

// One packet for both framers.
struct Item {
    std::uint16_t service;
    bool attribute;
    bool snapshot;
    std::string message;
    std::string data;
    int level;
};

std::string ItemsJson(const std::vector<Item>& items) {
    std::ostringstream os;
    os << "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        os << (i ? "," : "") << "[" << it.service << "," << it.attribute << "," << it.snapshot << ",\""
           << ToHex(it.message) << "\",\"" << ToHex(it.data) << "\"," << it.level << "]";
    }
    return os.str() + "]";
}

// Frames items in order with one set of streams; the frames' bytes.
std::vector<std::string> OurFrames(const std::vector<Item>& items, sl::UrpCompressionStreams& streams) {
    std::vector<std::string> out;
    for (const Item& it : items) {
        sl::SerialScatterGatherPtr p = Packet(it.service, it.data, it.message);
        p->mAttributeFlag = it.attribute;
        p->mSnapshot = it.snapshot;
        if (it.level) p->mPrioritySource = new sl::TransportProperties(it.level);
        EXPECT_EQ(sl::WriteUrpFrame(*p, streams), hx::NoError);
        EXPECT_EQ(BytesOf(p->mMessagePart), it.message) << "the message part stays as it was";
        out.push_back(BytesOf(*p));
    }
    return out;
}

std::string Text(std::size_t n, char seed) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + (seed + i * 7 + i / 13) % 26);
    return "<call>" + t.substr(0, n > 6 ? n - 6 : 0);
}

class UrpMuxerTest : public StackTest {};

TEST_F(UrpMuxerTest, TheWireTableMatchesThePythonFramerByteForByte) {
    const std::string text35 = Text(35, 1);
    const std::string text36 = Text(36, 2);
    ASSERT_EQ(text35.size(), 35u);
    const std::vector<Item> items = {
        {5, false, false, "", "abc", 0},
        {0x1234, false, true, "", "x", 0},
        {0x1234, true, true, "", "", 0},
        {0x4005, false, false, "", "low", 0},
        {9, false, false, "", "", 0},
        {0, false, false, text35, "APPX", 0},
        {0, false, false, text36, "tail", 0},
        {0, false, false, Text(900, 3), "", 0},
        {0, false, false, text36, "again", 0},
    };
    sl::UrpCompressionStreams streams;
    const std::vector<std::string> ours = OurFrames(items, streams);
    const std::vector<std::string> python = Strings(RunFramer("frame", ItemsJson(items)));
    ASSERT_EQ(python.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(ToHex(ours[i]), python[i]) << "item " << i;

    EXPECT_EQ(ToHex(ours[0]), "0500" + ToHex("abc"));
    EXPECT_EQ(ToHex(ours[1]).substr(0, 4), "3492");
    EXPECT_EQ(ToHex(ours[2]), "34d2");
    EXPECT_EQ(ToHex(ours[3]), "0500" + ToHex("low")) << "only the low 14 bits of the id";
    EXPECT_EQ(ToHex(ours[4]), "0900");
    EXPECT_EQ(ToHex(ours[5]), "00002300000023000000" + ToHex(text35) + ToHex("APPX"));
    // The first compressed part of the level opens the stream; every part
    // ends with the sync flush, and later parts continue the stream.
    EXPECT_EQ(ToHex(ours[6]).substr(20, 4), "68de");
    for (std::size_t i : {6u, 7u, 8u}) {
        const std::string& f = ours[i];
        const std::uint32_t stored = static_cast<std::uint8_t>(f[2]) | static_cast<std::uint8_t>(f[3]) << 8;
        EXPECT_EQ(ToHex(f.substr(10 + stored - 4, 4)), "0000ffff") << i;
        if (i != 6) {
            EXPECT_NE(ToHex(f).substr(20, 4), "68de") << "later parts carry no stream header";
        }
    }
}

// Bytes that deflate hardly shrinks (a linear congruential run).
std::string Noise(std::size_t n, std::uint32_t seed) {
    std::string t(n, '\0');
    for (char& c : t) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return t;
}

// A packet of service 0 whose message part is text in one slice.
sl::SerialScatterGatherPtr OneSliceMessage(const std::string& text) {
    sl::SerialScatterGatherPtr p(new sl::SerialScatterGather);
    p->mServiceId = 0;
    Ptr<hx::mem::MemoryBlock> block(new hx::mem::MemoryBlock);
    std::memcpy(block->Payload(), text.data(), text.size());
    p->mMessagePart.push_front_slice(block, block->Payload(), static_cast<std::uint32_t>(text.size()));
    return p;
}

TEST_F(UrpMuxerTest, APartInOneSliceGivesThePythonFramersBytes) {
    // The framer deflates a part of up to 3 KiB in one slice with one call
    // into room on the stack: parts that deflate hardly at all up to that
    // size, and short and well-deflating ones between them, on one stream.
    std::vector<Item> items;
    for (std::size_t n : {36u, 2040u, 3072u, 37u, 3000u, 900u, 1500u})
        items.push_back({0, false, false, Noise(n, static_cast<std::uint32_t>(n)), "", 0});
    items.push_back({0, false, false, Text(3072, 4), "", 0});
    items.push_back({0, false, false, Text(36, 5), "", 0});
    const std::vector<std::string> python = Strings(RunFramer("frame", ItemsJson(items)));
    ASSERT_EQ(python.size(), items.size());
    sl::UrpCompressionStreams streams;
    for (std::size_t i = 0; i < items.size(); ++i) {
        sl::SerialScatterGatherPtr p = OneSliceMessage(items[i].message);
        ASSERT_EQ(sl::WriteUrpFrame(*p, streams), hx::NoError) << i;
        EXPECT_EQ(BytesOf(p->mMessagePart), items[i].message) << "the message part stays as it was";
        EXPECT_EQ(ToHex(BytesOf(*p)), python[i]) << "item " << i;
    }
}

TEST_F(UrpMuxerTest, OurRunOfMessagesDecodesInPythonAndPythonsInOurReader) {
    std::vector<Item> items;
    for (int i = 0; i < 6; ++i) items.push_back({0, false, false, Text(36 + i * 300, static_cast<char>(i)), "d" + std::to_string(i), 0});
    // Data of another service that looks like a block header stays as it is.
    items.push_back({7, true, false, "", std::string("\0\0\x04\0\0\0\x04\0\0\0abcd", 14), 0});
    sl::UrpCompressionStreams writer;
    const std::vector<std::string> ours = OurFrames(items, writer);
    std::string frames = "[";
    for (std::size_t i = 0; i < ours.size(); ++i) frames += (i ? ",\"" : "\"") + ToHex(ours[i]) + "\"";
    frames += "]";
    const std::vector<std::string> decoded = Strings(RunFramer("unframe", frames));
    ASSERT_EQ(decoded.size(), 2 * items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(decoded[2 * i], ToHex(items[i].message)) << i;
        EXPECT_EQ(decoded[2 * i + 1], ToHex(items[i].data)) << i;
    }

    // Python's frames, taken apart by our reader with one set of streams.
    const std::vector<std::string> python = Strings(RunFramer("frame", ItemsJson(items)));
    ASSERT_EQ(python.size(), items.size());
    sl::UrpCompressionStreams reader;
    for (std::size_t i = 0; i < items.size(); ++i) {
        sl::SerialScatterGatherPtr p = Frame(Unhex(python[i]));
        ASSERT_EQ(sl::ReadUrpFrame(*p, reader), hx::NoError) << i;
        EXPECT_EQ(p->mServiceId, items[i].service);
        EXPECT_EQ(p->mAttributeFlag, items[i].attribute);
        EXPECT_EQ(BytesOf(p->mMessagePart), items[i].message) << i;
        EXPECT_EQ(BytesOf(*p), items[i].data) << "a packet of another service keeps all behind its word";
    }
}

TEST_F(UrpMuxerTest, TheReaderRestoresIdAndFlags) {
    const struct {
        const char* word;
        std::uint16_t id;
        bool attribute;
        bool snapshot;
    } cases[] = {{"0500", 5, false, false}, {"3492", 0x1234, false, true}, {"34d2", 0x1234, true, true},
                 {"0540", 5, true, false},  {"ffbf", 0x3FFF, false, true}};
    sl::UrpCompressionStreams streams;
    for (const auto& c : cases) {
        sl::SerialScatterGatherPtr p = Frame(Unhex(c.word) + "rest");
        ASSERT_EQ(sl::ReadUrpFrame(*p, streams), hx::NoError) << c.word;
        EXPECT_EQ(p->mServiceId, c.id) << c.word;
        EXPECT_EQ(p->mAttributeFlag, c.attribute) << c.word;
        EXPECT_EQ(p->mSnapshot, c.snapshot) << c.word;
        EXPECT_EQ(BytesOf(*p), "rest");
    }
    // A block header that announces an empty message part is taken as such
    // (the fuzzer's first find: our writer never makes one).
    sl::SerialScatterGatherPtr empty = Frame(Word(0, std::string(8, '\0') + "data"));
    ASSERT_EQ(sl::ReadUrpFrame(*empty, streams), hx::NoError);
    EXPECT_TRUE(empty->mMessagePart.empty());
    EXPECT_EQ(BytesOf(*empty), "data");
}

// A valid deflated part of 40 bytes at the head of a fresh stream.
std::string Deflated(const std::string& text) {
    sl::UrpCompressionStreams streams;
    sl::SerialScatterGatherPtr p = Packet(0, "", text);
    EXPECT_EQ(sl::WriteUrpFrame(*p, streams), hx::NoError);
    return BytesOf(*p).substr(10);
}

std::string BlockHeader(std::uint32_t stored, std::uint32_t original) {
    std::string h(8, '\0');
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<char>(stored >> (8 * i));
        h[4 + i] = static_cast<char>(original >> (8 * i));
    }
    return h;
}

TEST_F(UrpMuxerTest, FramesThatDoNotFitTheirHeaderAreRefused) {
    const std::string text = Text(40, 4);
    const std::string deflated = Deflated(text);
    const struct {
        const char* name;
        std::string frame;
    } cases[] = {
        {"empty", ""},
        {"one byte", "\x05"},
        {"service 0 without header", Word(0, std::string("\x01\0\0\0\x01", 5))},
        {"stored beyond frame", Word(0, BlockHeader(5, 5) + "abcd")},
        {"original above 4 MiB", Word(0, BlockHeader(static_cast<std::uint32_t>(deflated.size()), (4u << 20) + 1) + deflated)},
        {"inflates short", Word(0, BlockHeader(static_cast<std::uint32_t>(deflated.size()), 41) + deflated)},
        {"inflates long", Word(0, BlockHeader(static_cast<std::uint32_t>(deflated.size()), 39) + deflated)},
        {"not deflate data", Word(0, BlockHeader(6, 50) + "garbag")},
        {"short part with two lengths", Word(0, BlockHeader(4, 5) + "abcd")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hx_test::LogCapture log;
        sl::UrpCompressionStreams streams;
        sl::SerialScatterGatherPtr p = Frame(c.frame);
        EXPECT_EQ(sl::ReadUrpFrame(*p, streams), hx::sl_DataContentError);
        HX_LOG(hx::LogError) << "end of case" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of case"));
        EXPECT_NE(log.Find("dropped a multiplexed frame"), -1) << log.Text();
    }
    // The same part with its true length is taken.
    sl::UrpCompressionStreams streams;
    sl::SerialScatterGatherPtr good = Frame(Word(0, BlockHeader(static_cast<std::uint32_t>(deflated.size()), 40) + deflated));
    ASSERT_EQ(sl::ReadUrpFrame(*good, streams), hx::NoError);
    EXPECT_EQ(BytesOf(good->mMessagePart), text);
}

// Counts zlib's allocations through the streams' hook.
std::atomic<long> g_live{0};
std::atomic<bool> g_fail{false};
void* CountingAlloc(void*, unsigned int items, unsigned int size) {
    if (g_fail) return nullptr;
    ++g_live;
    return std::calloc(items, size);
}
void CountingFree(void*, void* address) {
    --g_live;
    std::free(address);
}

struct AllocatorHook {
    AllocatorHook() {
        g_live = 0;
        g_fail = false;
        sl::UrpCompressionStreams::SetAllocator(&CountingAlloc, &CountingFree, nullptr);
    }
    ~AllocatorHook() {
        sl::UrpCompressionStreams::SetAllocator(nullptr, nullptr, nullptr);
        g_fail = false;
    }
};

// A packet of service 7 with a message part to compress at level.
sl::SerialScatterGatherPtr AtLevel(int level) {
    sl::SerialScatterGatherPtr p = Packet(7, "d", Text(60, static_cast<char>(level)));
    p->mPrioritySource = new sl::TransportProperties(level);
    return p;
}

TEST_F(UrpMuxerTest, OnlyUsedLevelsGetAStreamPairAndTheStackEndsThemAll) {
    AllocatorHook hook;
    long onePair;
    {
        ConnectedMux one;
        sl::SerialScatterGatherPtr p = AtLevel(1);
        one.stack->WriteEvent(p);
        onePair = g_live;
        ASSERT_GT(onePair, 0);
    }
    ASSERT_EQ(g_live.load(), 0);
    {
        ConnectedMux mux;
        for (int level : {1, 5, 1, 5}) {
            sl::SerialScatterGatherPtr p = AtLevel(level);
            mux.stack->WriteEvent(p);
        }
        for (int level = 0; level < 9; ++level)
            EXPECT_EQ(mux.stack->GetLayerChain().GetCompressionStreams().IsReady(level), level == 1 || level == 5) << level;
        EXPECT_EQ(g_live.load(), 2 * onePair);
        EXPECT_EQ(mux.Frames().size(), 4u);
    }
    EXPECT_EQ(g_live.load(), 0) << "destroying the stack ends exactly the two pairs";
}

TEST_F(UrpMuxerTest, EveryConnectStartsFreshStreams) {
    ConnectedMux mux;
    sl::SerialScatterGatherPtr first = Packet(0, "", Text(50, 1));
    mux.stack->WriteEvent(first);
    mux.Bottom().ReportClosed(hx::sl_ConnectionClosed);
    ASSERT_TRUE(mux.stack->Wait(sl::CLOSED, 20000, false));
    EXPECT_TRUE(mux.stack->GetLayerChain().GetCompressionStreams().IsReady(0));
    ASSERT_EQ(mux.stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    EXPECT_FALSE(mux.stack->GetLayerChain().GetCompressionStreams().IsReady(0));
    mux.Bottom().ReportConnected(hx::NoError);
    sl::SerialScatterGatherPtr second = Packet(0, "", Text(50, 1));
    mux.stack->WriteEvent(second);
    const std::vector<std::string> frames = mux.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], frames[1]) << "the same text after a reconnect opens a new stream";
}

TEST_F(UrpMuxerTest, AFailedStreamSetUpClosesTheStackInBothDirections) {
    for (bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "reading" : "writing");
        AllocatorHook hook;
        hx_test::LogCapture log;
        ConnectedMux mux;
        SignalRecorder rec;
        rec.Attach(*mux.stack);
        RecordingSink sink;
        mux.stack->ConnectSink(0, sink);
        g_fail = true;
        if (reading) {
            mux.Receive(Word(0, BlockHeader(6, 50) + "garbag"));
        } else {
            sl::SerialScatterGatherPtr p = Packet(0, "", Text(50, 1));
            mux.stack->WriteEvent(p);
            EXPECT_EQ(mux.stack->GetScheduledPackets(9), sl::PacketCount(0, 0));
            EXPECT_TRUE(mux.Frames().empty());
        }
        ASSERT_TRUE(rec.WaitCloses(1));
        EXPECT_EQ(rec.Closes()[0], hx::sl_DataContentError);
        EXPECT_EQ(mux.stack->GetLastError(), hx::sl_DataContentError);
        EXPECT_TRUE(log.WaitFor("deflateInit2 returned error: ")) << log.Text();
        EXPECT_NE(log.Find(", close the stack!"), -1);
        EXPECT_TRUE(sink.Got().empty());
        EXPECT_EQ(g_live.load(), 0);
        mux.stack->DisconnectSink(0, sink);
    }
}

TEST_F(UrpMuxerTest, ARefusedFrameClosesTheStackAndReachesNoSink) {
    const std::string frames[] = {"\x05", Word(0, "\x01\0\0"), Word(0, BlockHeader(9, 9) + "short")};
    for (const std::string& frame : frames) {
        ConnectedMux mux;
        SignalRecorder rec;
        rec.Attach(*mux.stack);
        RecordingSink sink0, sink5;
        mux.stack->ConnectSink(0, sink0);
        mux.stack->ConnectSink(5, sink5);
        mux.Receive(frame);
        ASSERT_TRUE(rec.WaitCloses(1));
        EXPECT_EQ(rec.Closes()[0], hx::sl_DataContentError);
        EXPECT_EQ(mux.Bottom().mLastReason, hx::sl_DataContentError);
        EXPECT_TRUE(sink0.Got().empty());
        EXPECT_TRUE(sink5.Got().empty());
        EXPECT_EQ(mux.stack->GetReceivedPackets(), sl::PacketCount(0, 0));
    }
}

// Reader and writer meet on a fresh level: it is set up once.
TEST_F(UrpMuxerTest, ReaderAndWriterSetUpAFreshLevelOnce) {
    AllocatorHook hook;
    long onePair;
    {
        sl::UrpCompressionStreams probe;
        ASSERT_NE(probe.Inflater(0), nullptr);
        onePair = g_live;
    }
    for (int round = 0; round < 20; ++round) {
        sl::UrpCompressionStreams streams;
        hx_test::Gate start;
        std::thread reader([&] {
            start.Pass();
            EXPECT_NE(streams.Inflater(3), nullptr);
        });
        std::thread writer([&] {
            start.Pass();
            EXPECT_NE(streams.Deflater(3), nullptr);
        });
        start.Open();
        reader.join();
        writer.join();
        EXPECT_EQ(g_live.load(), onePair);
    }
}

}  // namespace
