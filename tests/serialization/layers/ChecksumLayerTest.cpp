// The checksum framing: golden frames against crcmod and an independent
// Python framer, cutting a byte stream into packets, refusing damage, and
// the bounds of a frame.
#include <gtest/gtest.h>

#include "NegotiationFixtures.h"
#include "NegotiationPeer.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// Drives the checksum layer between a test wire and a recorder of delivered packets, and compares
// its frames with those of a separate Python framer. A test calls Connect() before it feeds bytes,
// since the layer asks for its first length only when the wire reports a connection. Fed bytes
// travel up through the framer into Packets(), and written packets come down framed into the
// wire's record. Connects and closes arrive at the signal recorder and have to be waited for.
typedef sl::CheckSumLayer<WireBottom> Framer;
typedef ReadRecorder<Framer> Recorded;
typedef sl::BottomStack<Recorded> FramedStack;

// Three length bytes, low byte first, then the payload, then two check bytes. An empty payload
// adds nothing to the list and still gives a frame of 5 bytes.
std::string Framed(const std::string& payload) {
    hx::mem::MemoryAtomList list;
    if (!payload.empty()) list.push_back(payload.data(), static_cast<std::uint32_t>(payload.size()));
    EXPECT_EQ(sl::checksum::Frame(list), hx::NoError);
    std::string out(list.size(), '\0');
    list.copy(&out[0]);
    return out;
}

class ChecksumLayerTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        stack = Ptr<FramedStack>(new FramedStack);
        rec.Attach(*stack);
    }
    // The stack must go before the members are destroyed. Members die in reverse order, so without
    // this reset rec would be gone while the stack that signals it still lived.
    void TearDown() override {
        stack = Ptr<FramedStack>();
        StackTest::TearDown();
    }
    WireBottom& Wire() { return static_cast<WireBottom&>(stack->GetLayerChain()); }
    Framer& Layer() { return static_cast<Framer&>(stack->GetLayerChain()); }
    void Connect() {
        ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        Wire().ReportConnected(hx::NoError);
        ASSERT_TRUE(rec.WaitConnects(1));
    }
    Ptr<FramedStack> stack;
    SignalRecorder rec;
};

TEST_F(ChecksumLayerTest, FramesEqualThoseOfAnIndependentFramer) {
    EXPECT_EQ(ToHex(Framed("")), "0000008e3f");
    const std::string three00(300, '\x5A');
    // 300 is 0x012C, so the length bytes read 2C 01 00. A length above 255 is needed to show their
    // order.
    EXPECT_EQ(ToHex(Framed(three00).substr(0, 3)), "2c0100");
    PythonPeer python;
    std::string pattern;
    // The step 7 shares no factor with 256, so the first 256 bytes already hold each byte value
    // once, zero and those above 0x7F included.
    for (int i = 0; i < 1000; ++i) pattern += static_cast<char>(i * 7 + 3);
    for (const std::string& payload : {std::string(), std::string("123456789"), three00, pattern}) {
        SCOPED_TRACE(payload.size());
        EXPECT_EQ(ToHex(Framed(payload)), python.Run("frame", ToHex(payload)));
    }
}

TEST_F(ChecksumLayerTest, CutsTheStreamIntoOnePacketPerFrame) {
    Connect();
    EXPECT_EQ(Wire().mReads, 1) << "the first length is asked for at the connect";
    // Two frames in one read of the transport, then a frame byte by byte.
    Wire().Feed(Framed("") + Framed("first"));
    const std::string last = Framed(std::string(300, 'x'));
    for (char c : last) Wire().Feed(std::string(1, c));
    const std::vector<std::string> packets = stack->GetLayerChain().Packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], "");
    EXPECT_EQ(packets[1], "first");
    EXPECT_EQ(packets[2], std::string(300, 'x'));
    // A frame longer than one read piece arrives whole, read in pieces.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    Wire().Feed(Framed(big));
    ASSERT_EQ(stack->GetLayerChain().Packets().size(), 4u);
    EXPECT_EQ(stack->GetLayerChain().Packets()[3], big);
    EXPECT_LE(Wire().mLargestRead, sl::checksum::kReadPiece);
    // Writing frames the packet in place.
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    packet->push_back("abc", 3);
    ASSERT_EQ(Layer().Write(packet), hx::NoError);
    EXPECT_EQ(Wire().mWritten, Framed("abc"));
}

TEST_F(ChecksumLayerTest, AnyChangedByteClosesAndDeliversNothingOfTheFrame) {
    const std::string good = Framed("payload");
    // The good frame has 12 bytes: 3 of length, 7 of payload and 2 of check. Each round flips the
    // lowest bit of one of them in a fresh stack.
    for (std::size_t at = 0; at < good.size(); ++at) {
        SCOPED_TRACE(at);
        Ptr<FramedStack> s(new FramedStack);
        SignalRecorder r;
        r.Attach(*s);
        ASSERT_EQ(s->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        WireBottom& wire = static_cast<WireBottom&>(s->GetLayerChain());
        wire.ReportConnected(hx::NoError);
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 1);
        // Flipped length bytes turn 7 into 6, 263 or 65543. The last needs 65545 bytes after the
        // length before the check can be compared, hence the 70000 fed below.
        wire.Feed(bad);
        // A changed length is found out once the bytes it names have come.
        if (at < 3) wire.Feed(std::string(70000, '\0'));
        ASSERT_TRUE(r.WaitCloses(1));
        EXPECT_EQ(r.Closes()[0], hx::sl_DataContentError);
        EXPECT_EQ(wire.mCloseReason, hx::sl_DataContentError);
        EXPECT_TRUE(s->GetLayerChain().Packets().empty());
    }
}

TEST_F(ChecksumLayerTest, AConnectErrorIsPassedUpAndIdleReadsAreIgnored) {
    // A read completion before the connect: no frame is being read.
    sl::SerialScatterGatherPtr stray(new sl::SerialScatterGather);
    // 6 is the whole frame of a one-byte payload, 3 + 1 + 2, so the idle phase and not a short
    // frame keeps it from being delivered.
    stray->push_back(Framed("x").data(), 6);
    Wire().mUpper.mReadFinished(hx::NoError, stray);
    EXPECT_TRUE(stack->GetLayerChain().Packets().empty());
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    Wire().ReportConnected(hx::sl_ConnectionRefused);
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::sl_ConnectionRefused);
    EXPECT_EQ(Wire().mReads, 0);
    EXPECT_EQ(Layer().GetReadPhase(), sl::checksum::FrameReader::IDLE);
}

TEST_F(ChecksumLayerTest, AHugeAnnouncedFrameCostsOnlyWhatArrived) {
    Connect();
    // The length announces 16777215 bytes and 1000 follow. The wire hands over a read only once it
    // is complete, so the 3 length bytes are consumed and the rest stays unread.
    Wire().Feed(std::string("\xFF\xFF\xFF", 3) + std::string(1000, 'a'));
    EXPECT_LE(Wire().mLargestRead, sl::checksum::kReadPiece);
    EXPECT_EQ(Wire().mConsumed, 3u) << "the first piece waits for its bytes";
    Wire().ReportClosed(hx::sl_ConnectionClosed);
    ASSERT_TRUE(rec.WaitCloses(1));
    EXPECT_TRUE(stack->GetLayerChain().Packets().empty());
    EXPECT_EQ(Layer().GetReadPhase(), sl::checksum::FrameReader::IDLE);
}

TEST_F(ChecksumLayerTest, APacketTooLongForTheLengthIsRefusedBeforeWriting) {
    Connect();
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    // Appends a block by size alone. 2^24 is one more than three length bytes can hold, so it is
    // the smallest size to be refused.
    packet->push_back(static_cast<std::uint32_t>(1u << 24));
    EXPECT_EQ(Layer().Write(packet), hx::sl_DataContentError);
    EXPECT_EQ(packet->size(), 1u << 24) << "the packet is left as it was";
    EXPECT_EQ(Wire().mWrites, 0);
    hx::mem::MemoryAtomList largest(static_cast<std::uint32_t>(sl::checksum::kMaxPayload));
    ASSERT_EQ(sl::checksum::Frame(largest), hx::NoError);
    std::uint8_t head[3];
    largest.copy_front(head, 3);
    // The AND is 0xFF only when all three bytes are, so the largest payload has to be 16777215,
    // the top of the 24-bit range.
    EXPECT_EQ(head[0] & head[1] & head[2], 0xFF);
}

// Written through the stack, the refused packet is recorded as the stack's
// last error and never counted as scheduled; the stack writes on.
TEST_F(ChecksumLayerTest, TheStackRecordsARefusedPacketAndKeepsNoScheduledEntryForIt) {
    Connect();
    sl::SerialScatterGatherPtr huge(new sl::SerialScatterGather);
    huge->push_back(static_cast<std::uint32_t>(1u << 24));
    stack->WriteEvent(huge);
    EXPECT_EQ(stack->GetLastError(), hx::sl_DataContentError);
    EXPECT_EQ(Wire().mWrites, 0);
    for (sl::PriorityLevel level = 0; level <= 9; ++level) {
        EXPECT_EQ(stack->GetScheduledPackets(level).first, 0u) << level;
        EXPECT_EQ(stack->GetPendingBytes(level), 0u) << level;
    }
    sl::SerialScatterGatherPtr small(new sl::SerialScatterGather);
    *small << std::string("next");
    stack->WriteEvent(small);
    EXPECT_EQ(Wire().mWrites, 1);
    EXPECT_EQ(stack->GetPendingBytes(9), 0u) << "the written packet finished at once";
}

}  // namespace
