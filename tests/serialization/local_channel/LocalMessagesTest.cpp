// Segment messages between two threadless endpoints of this process on one
// private segment: fragment bytes and sizes, packets sharing a message,
// large packets, transaction ids, and damaged or hostile segment content
// written by a second process.
#include <gtest/gtest.h>

#include <unistd.h>

#include "LocalChannelFixtures.h"
#include "LogCapture.h"
#include "stack/SerialScatterGather.h"

using namespace local_test;

namespace {

// A listener on endpoint a (type 3) and a connector on endpoint b (type 4),
// connected, as the endpoints' passes make them.
class MessagePair {
public:
    // With shareWith, the channels use that pair's endpoints.
    explicit MessagePair(const std::string& name = "viewer", MessagePair* shareWith = nullptr)
        : name(name),
          a(shareWith ? shareWith->a : ManualEndpoint(kIpc)),
          b(shareWith ? shareWith->b : ManualEndpoint(kGlobal)) {}
    // The order matters. The name must be registered by a's pass before b carries out the connect,
    // or the connect is refused; then a has to look at the emitters again to see the connector,
    // and that step moves the listener from CONNECTING to CONNECTED. The method is void because
    // the ASSERT macros return without a value, and a failure ends this method but not the test
    // that called it.
    void Open() {
        ASSERT_EQ(listener.Listen(kIpc, name, 1), hx::NoError);
        a->ProcessPendingTasks();
        ASSERT_EQ(listener.State(), sl::CONNECTING);
        ASSERT_EQ(connector.Connect(kGlobal, name), hx::NoError);
        b->ProcessPendingTasks();
        ASSERT_EQ(connector.State(), sl::CONNECTED);
        a->UpdateAMF3Emitter(true);
        ASSERT_EQ(listener.State(), sl::CONNECTED);
    }
    // Writes b's queue into the segment and reads it on a.
    void Pass() {
        // The segment holds one message at a time, so a pass moves at most one: a long packet or a
        // queue for two targets takes several.
        b->WriteToSharedMem();
        a->ReadFromSharedMem();
    }

    std::string name;
    // Two access types, because one process gets a single endpoint per type; this way a and b are
    // separate endpoints on the same segment.
    Ptr<sl::LocalConnection> a;
    Ptr<sl::LocalConnection> b;
    // Declared last, so the channels are destroyed while the pair still holds its endpoints.
    Channel listener, connector;
};

std::string ConnectorName(const std::string& name) { return name + "%" + std::to_string(::getpid()); }

std::string Filled(std::size_t n, char c) { return std::string(n, c); }

class LocalMessages : public ::testing::Test {
protected:
    PrivateSegments segments;
};

TEST_F(LocalMessages, AnEmptyPacketIsOneFragmentAndArrivesWithTwoEmptyParts) {
    MessagePair pair;
    pair.Open();
    ASSERT_EQ(pair.connector.Write("", ""), hx::NoError);
    EXPECT_EQ(pair.connector.upper.Count("write"), 1u) << "reported written when queued";
    pair.b->WriteToSharedMem();
    std::string target;
    std::vector<Fragment> fragments;
    // ReadMessage looks at the slot without freeing it, so a can still read the message below.
    ASSERT_TRUE(ReadMessage(*pair.b, target, fragments));
    EXPECT_EQ(target, "viewer");
    ASSERT_EQ(fragments.size(), 1u);
    // The markers 0B and 0C open the message part and the data part. Each length is stored shifted
    // left by one with the low bit set, so 0 becomes 01 and 3 would become 07.
    EXPECT_EQ(fragments[0].bytes, std::string("\x0B\x01\x0C\x01", 4));
    EXPECT_EQ(fragments[0].last, 1);
    EXPECT_EQ(fragments[0].transaction, 0);
    EXPECT_EQ(fragments[0].sender, ConnectorName("viewer"));
    pair.a->ReadFromSharedMem();
    ASSERT_EQ(pair.listener.upper.Count("read"), 1u);
    const tcp_test::Event read = pair.listener.upper.First("read");
    EXPECT_EQ(read.error, hx::NoError);
    EXPECT_EQ(read.message, "");
    EXPECT_EQ(read.text, "");
    EXPECT_EQ(read.serviceId, 0);
    EXPECT_FALSE(ReadMessage(*pair.a, target, fragments)) << "the reader frees the slot";
}

TEST_F(LocalMessages, APacketFillingTheRoomExactlyIsOneFragmentAndOneByteMoreIsTwo) {
    MessagePair pair;
    pair.Open();
    const unsigned free = pair.b->GetListenerAreaOffset() - 16 - MessageHeaderSize("viewer");
    // The largest packet for one fragment, counted as message plus data without the part headers.
    // A length of 1000 is stored as 2001, which takes two groups of seven bits; the data length is
    // far larger and takes three.
    const unsigned fits = free - 128;
    for (unsigned extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        const std::string message = Filled(1000, 'm');
        const std::string data = Filled(fits + extra - 1000, 'd');
        ASSERT_EQ(pair.connector.Write(message, data), hx::NoError);
        pair.b->WriteToSharedMem();
        std::string target;
        std::vector<Fragment> fragments;
        ASSERT_TRUE(ReadMessage(*pair.b, target, fragments));
        ASSERT_EQ(fragments.size(), 1u);
        EXPECT_EQ(fragments[0].last, extra == 0 ? 1 : 0);
        // Every byte that fits, behind both part headers: 0B and two
        // groups for 1000, 0C and three groups for the data part.
        EXPECT_EQ(fragments[0].bytes.size(), fits + 7);
        pair.a->ReadFromSharedMem();
        if (extra == 1) {
            EXPECT_EQ(pair.listener.upper.Count("read"), 1u) << "nothing complete after the first fragment";
            pair.b->WriteToSharedMem();
            ASSERT_TRUE(ReadMessage(*pair.b, target, fragments));
            ASSERT_EQ(fragments.size(), 1u);
            // The second fragment continues the packet's bytes and has no part header of its own:
            // it is the single byte that did not fit, at index 1.
            EXPECT_EQ(fragments[0].bytes, "d");
            EXPECT_EQ(fragments[0].index, 1);
            pair.a->ReadFromSharedMem();
        }
    }
    ASSERT_TRUE(pair.listener.upper.WaitFor("read", 2));
    const std::vector<tcp_test::Event> events = pair.listener.upper.Events();
    std::vector<tcp_test::Event> reads;
    for (const auto& e : events)
        if (e.kind == "read") reads.push_back(e);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].message, Filled(1000, 'm'));
    EXPECT_EQ(reads[1].text, Filled(fits + 1 - 1000, 'd'));
}

TEST_F(LocalMessages, PacketsForOneTargetShareAMessageAndAnotherTargetWaits) {
    MessagePair pair;
    // other shares both endpoints, so its packets wait in the same queue of b behind those of
    // pair.
    MessagePair other("other", &pair);
    pair.Open();
    other.Open();
    for (const char* d : {"one", "two", "three"}) ASSERT_EQ(pair.connector.Write("", d), hx::NoError);
    ASSERT_EQ(other.connector.Write("", "four"), hx::NoError);
    pair.b->WriteToSharedMem();
    std::string target;
    std::vector<Fragment> fragments;
    ASSERT_TRUE(ReadMessage(*pair.b, target, fragments));
    EXPECT_EQ(target, "viewer");
    ASSERT_EQ(fragments.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Transaction ids count up per packet within the channel; index 0 with last 1 marks a
        // packet that is complete in one fragment.
        EXPECT_EQ(fragments[i].transaction, i);
        EXPECT_EQ(fragments[i].index, 0);
        EXPECT_EQ(fragments[i].last, 1);
    }
    pair.b->WriteToSharedMem();
    ASSERT_TRUE(ReadMessage(*pair.b, target, fragments));
    EXPECT_EQ(target, "viewer") << "nothing is written while the slot is occupied";
    pair.a->ReadFromSharedMem();
    EXPECT_EQ(pair.listener.upper.Count("read"), 3u);
    pair.b->WriteToSharedMem();
    ASSERT_TRUE(ReadMessage(*pair.b, target, fragments));
    EXPECT_EQ(target, "other");
    pair.a->ReadFromSharedMem();
    EXPECT_EQ(other.listener.upper.First("read").text, "four");
}

TEST_F(LocalMessages, NoFragmentStartsWith255BytesOrLessBeforeTheListenerArea) {
    MessagePair pair;
    pair.Open();
    const unsigned free = pair.b->GetListenerAreaOffset() - 16 - MessageHeaderSize("viewer");
    // The first packet leaves exactly 255 bytes: its fragment takes free - 255.
    // Fragment fields: 04 00 04 00 04 00 04 01, the sender, 0C and three bytes.
    const std::string sender = ConnectorName("viewer");
    // Four integers of two bytes, two bytes in front of the sender's characters, and four for 0C
    // with its length. For a sender of 12 characters that makes 26.
    const unsigned fields = 8 + 2 + static_cast<unsigned>(sender.size()) + 4;
    const unsigned firstBytes = free - 255 - fields;  // 0B 01, 0C and a three-group length, the data
    // 6 bytes of firstBytes are part headers, so the data is that much shorter and the fragment
    // ends 255 bytes before the listener area.
    ASSERT_EQ(pair.connector.Write("", Filled(firstBytes - 6, 'x')), hx::NoError);
    // With a sender of 12 characters this packet's fragment would take 34 bytes and fit easily. It
    // is the rule on the remaining space that holds it back for the next message.
    ASSERT_EQ(pair.connector.Write("", "next"), hx::NoError);
    pair.b->WriteToSharedMem();
    std::string target;
    std::vector<Fragment> fragments;
    ASSERT_TRUE(ReadMessage(*pair.b, target, fragments));
    ASSERT_EQ(fragments.size(), 1u) << "the second packet waits for the next message";
    EXPECT_EQ(fragments[0].bytes.size(), firstBytes);
    pair.a->ReadFromSharedMem();
    pair.Pass();
    ASSERT_EQ(pair.listener.upper.Count("read"), 2u);
}

TEST_F(LocalMessages, AMegabytePacketCrossesInConsecutiveMessagesByteExact) {
    MessagePair pair;
    pair.Open();
    std::string data(1 << 20, '\0');
    // The product runs through the 256 byte values and the shift moves the pattern on by one every
    // 512 bytes, so pieces that are lost, repeated or out of order are unlikely to compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
    const std::string message = "<xml>" + Filled(70000, 'q') + "</xml>";
    ASSERT_EQ(pair.connector.Write(message, data), hx::NoError);
    // 70011 bytes of message and 1048576 of data, 1118587 together; part headers are not counted.
    EXPECT_EQ(pair.connector.Layer().GetScheduledBytes(), message.size() + data.size());
    int passes = 0;
    while (pair.listener.upper.Count("read") == 0 && passes < 100) {
        pair.Pass();
        ++passes;
    }
    // Two segments of 524288 bytes hold 1048576 bytes, fewer than the packet has, so at least
    // three messages are needed.
    EXPECT_GE(passes, 3);
    const tcp_test::Event read = pair.listener.upper.First("read");
    EXPECT_TRUE(read.message == message);
    EXPECT_TRUE(read.text == data);
    EXPECT_EQ(pair.connector.Layer().GetScheduledBytes(), 0u);
}

TEST_F(LocalMessages, AWrongTransactionIdIsLoggedDeliveredAndResynchronises) {
    hx_test::LogCapture log(hx::LogError);
    MessagePair pair;
    pair.Open();
    // Three packets with ids 0, 1 and 2, so the reader expects 3 next.
    for (int i = 0; i < 3; ++i) {
        pair.connector.Write("", "p");
        pair.Pass();
    }
    // Offset of the first fragment's transaction id in the segment: the marker 04, then the value
    // in one byte.
    const unsigned at = 16 + MessageHeaderSize("viewer");
    // The sender wrote 3 and 4, which are replaced by 5 and 6. The 5 is logged against the
    // expected 3 and sets the expectation to 6, so the 6 passes without a log line.
    for (int id : {5, 6}) {
        pair.connector.Write("", "p");
        pair.b->WriteToSharedMem();
        std::uint8_t* base = pair.b->GetSegmentBase();
        ASSERT_EQ(base[at], 0x04);
        base[at + 1] = static_cast<std::uint8_t>(id);
        pair.a->ReadFromSharedMem();
    }
    EXPECT_EQ(pair.listener.upper.Count("read"), 5u);
    ASSERT_TRUE(log.WaitFor("wrong transactionID on \"" + ConnectorName("viewer") + "\", expects: 3 got: 5"));
    pair.connector.Write("", "p");
    pair.Pass();
    // The sender's own count (5) against the 7 now expected.
    ASSERT_TRUE(log.WaitFor("expects: 7 got: 5"));
    EXPECT_EQ(log.Count("expects: 6"), 0);
}

// ---- damaged and hostile content ----

// A message image: the header fields, then the fragments as given.
struct Image {
    std::string target = "viewer";
    std::uint8_t afterHost = 0x01;
    std::uint8_t payloadMarker = 0x0C;
    std::string fragments;
    int payloadDelta = 0;  // added to the payload length
    int lengthDelta = 0;   // added to the message length
    long long messageLength = -1;  // replaces the message length
    std::uint32_t stamp = 77;

    // The bytes from offset 8 on.
    std::string Bytes() const {
        // The 4096 bytes leave room for the header. Cursor c moves forward with each write and
        // starts at 8, behind the space for the stamp and the length.
        std::vector<std::uint8_t> b(4096 + fragments.size());
        amfcode::Cursor c = b.data() + 8;
        amfcode::WriteAMF0String(c, target);
        amfcode::WriteAMF0String(c, "localhost");
        for (std::uint8_t v : {afterHost, std::uint8_t(0xFF), std::uint8_t(0x01), std::uint8_t(0x00)}) *c++ = v;
        for (double v : {3.0, 9.0, 3.0}) amfcode::WriteAMF0Number(c, v);
        amfcode::WriteAMF0String(c, "gLCIncomingMessageHandler");
        *c++ = payloadMarker;
        // The length is stated separately from the bytes that follow, so payloadDelta can make the
        // header claim more than is there: 2 on a payload of 40 bytes claims 42.
        amfcode::WriteFixAMF3ArrayLen(c, static_cast<std::uint32_t>(fragments.size() + payloadDelta), false);
        amfcode::WriteAMFData(c, fragments.data(), static_cast<std::uint32_t>(fragments.size()));
        // The length covers the content behind the first 8 bytes, so it can be filled in once c
        // has reached the end. A messageLength of zero or more replaces it, and lengthDelta is
        // then ignored.
        const std::uint32_t length =
            messageLength >= 0 ? static_cast<std::uint32_t>(messageLength)
                               : static_cast<std::uint32_t>(c - (b.data() + 8)) + lengthDelta;
        std::memcpy(b.data(), &stamp, 4);
        std::memcpy(b.data() + 4, &length, 4);
        return std::string(reinterpret_cast<char*>(b.data()), c - b.data());
    }
};

// One fragment's bytes.
std::string FragmentBytes(int transaction, int last, const std::string& sender, const std::string& bytes,
                          int lengthDelta = 0, std::uint8_t marker = 0x0C) {
    std::vector<std::uint8_t> b(64 + sender.size() + bytes.size());
    amfcode::Cursor c = b.data();
    amfcode::WriteAMF3Integer(c, transaction);
    // These two integers stay 0 for each fragment made here, also where a packet is continued over
    // several messages.
    amfcode::WriteAMF3Integer(c, 0);
    amfcode::WriteAMF3Integer(c, 0);
    amfcode::WriteAMF3Integer(c, last);
    amfcode::WriteAMF3String(c, sender);
    *c++ = marker;
    amfcode::WriteFixAMF3ArrayLen(c, static_cast<std::uint32_t>(bytes.size() + lengthDelta), false);
    amfcode::WriteAMFData(c, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return std::string(reinterpret_cast<char*>(b.data()), c - b.data());
}

std::string ToHexText(const std::string& bytes) { return stack_test::ToHex(bytes); }

TEST_F(LocalMessages, DamagedMessagesAreDiscardedAndCloseOnlyTheChannelTheySpokeFor) {
    const std::string sender = ConnectorName("viewer");
    // A complete packet: an empty message part and a data part of 3 bytes, whose length is stored
    // as 07.
    const std::string packet = std::string("\x0B\x01\x0C\x07", 4) + "abc";
    // log is null where no particular log line is expected. closes tells whether the listener must
    // be closed with sl_DataContentError: not for damage in the message header, nor for a fragment
    // whose own length or marker is wrong, but for a payload that disagrees with the message end
    // and for packet parts longer than the packet. For example, the part length 0x21 states 16
    // bytes where two follow.
    const struct Row {
        const char* what;
        Image image;
        const char* log;
        bool closes;
    } rows[] = {
        {"payload shorter than the message", [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, packet); i.lengthDelta = 5; return i; }(),
         "problem with data content during read from localConnection!", true},
        {"wrong byte after the host", [&] { Image i; i.afterHost = 0x05; i.fragments = FragmentBytes(0, 1, sender, packet); return i; }(),
         "player format behaves not as expected!", false},
        {"wrong payload marker", [&] { Image i; i.payloadMarker = 0x0D; i.fragments = FragmentBytes(0, 1, sender, packet); return i; }(),
         "expected an AMF3_BYTE_ARRAY here not 13", false},
        {"payload crossing the message end by 9", [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, packet); i.payloadDelta = 9; return i; }(),
         "problem with data content during read from localConnection!", true},
        {"payload crossing the message end by 2", [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, packet); i.payloadDelta = 2; return i; }(),
         "problem with data content during read from localConnection!", true},
        {"payload crossing the message end after two packets",
         [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, packet) + FragmentBytes(1, 1, sender, packet); i.payloadDelta = 1; return i; }(),
         "problem with data content during read from localConnection!", true},
        {"payload crossing the message end after a first fragment",
         [&] { Image i; i.fragments = FragmentBytes(0, 0, sender, packet.substr(0, 3)); i.payloadDelta = 4; return i; }(),
         "problem with data content during read from localConnection!", true},
        {"message crossing the message area", [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, packet); i.messageLength = 600000; return i; }(),
         "problem with data content during read from localConnection!", false},
        {"fragment crossing the payload", [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, packet, 40); return i; }(),
         nullptr, false},
        {"wrong fragment marker", [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, packet, 0, 0x0B); return i; }(),
         nullptr, false},
        {"message part longer than the packet",
         [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, std::string("\x0B\x21\x0C\x01", 4)); return i; }(),
         nullptr, true},
        {"data part longer than the packet",
         [&] { Image i; i.fragments = FragmentBytes(0, 1, sender, std::string("\x0B\x01\x0C\x09", 4) + "abc"); return i; }(),
         nullptr, true},
    };
    for (const Row& row : rows) {
        for (const char* lock : {"1", "0"}) {
            SCOPED_TRACE(std::string(row.what) + (lock[0] == '1' ? ", locked" : ", unlocked"));
            hx_test::LogCapture log(hx::LogError);
            MessagePair pair;
            MessagePair other("other", &pair);
            pair.Open();
            other.Open();
            {
                Peer writer(segments, {"write", "3", "8", ToHexText(row.image.Bytes()), lock});
                int status = -1;
                // Waiting for the process to exit makes sure that the whole image is in the
                // segment before a reads.
                ASSERT_TRUE(writer.Exited(stack_test::kPeerWaitMs, &status));
                ASSERT_EQ(status, 0);
            }
            pair.a->ReadFromSharedMem();
            std::string target;
            std::vector<Fragment> fragments;
            EXPECT_FALSE(ReadMessage(*pair.a, target, fragments)) << "the slot is free again";
            EXPECT_EQ(pair.listener.upper.Count("read"), 0u);
            if (row.log) {
                EXPECT_TRUE(log.WaitFor(row.log, 5000)) << row.log;
            }
            // On an endpoint without a thread a close takes effect in the task pass, so this has
            // to run before closed events are counted.
            pair.a->ProcessPendingTasks();
            EXPECT_EQ(pair.listener.upper.Count("closed"), row.closes ? 1u : 0u);
            if (row.closes) {
                EXPECT_EQ(pair.listener.upper.First("closed").error, hx::sl_DataContentError);
            }
            // The other channel goes on.
            ASSERT_EQ(other.connector.Write("m", "d"), hx::NoError);
            other.Pass();
            EXPECT_EQ(other.listener.upper.Count("read"), 1u);
            EXPECT_EQ(other.listener.State(), sl::CONNECTED);
            // After Exit a new round gets new endpoints, so channels and tasks do not carry over.
            sl::LocalConnection::Exit();
        }
    }
}

// A payload running past its message's end: the packet it carried is not
// delivered, its channel is closed, and the next message of that sender
// finds the channel gone instead of being taken with a wrong transaction id.
TEST_F(LocalMessages, APayloadPastTheMessageEndClosesItsChannelBeforeTheNextMessage) {
    hx_test::LogCapture log(hx::LogError);
    MessagePair pair;
    pair.Open();
    const std::string sender = ConnectorName("viewer");
    std::uint8_t* base = pair.a->GetSegmentBase();
    const auto put = [&](const Image& image) {
        const std::string bytes = image.Bytes();
        std::memcpy(base + 8, bytes.data(), bytes.size());
    };
    Image first;
    // One byte in each part, stored as length 03. The literal is split because the hex escapes
    // would otherwise take in the a and the b that follow them.
    first.fragments = FragmentBytes(0, 1, sender, std::string("\x0B\x03" "a" "\x0C\x03" "b", 6));
    first.payloadDelta = 2;
    put(first);
    pair.a->ReadFromSharedMem();
    pair.a->ProcessPendingTasks();
    ASSERT_EQ(pair.listener.upper.Count("closed"), 1u);
    EXPECT_EQ(pair.listener.upper.First("closed").error, hx::sl_DataContentError);
    Image second;
    // The default stamp is 77; a different one keeps the second image from looking like the first
    // message again. Its transaction id 1 follows on from the 0 above.
    second.stamp = 78;
    second.fragments = FragmentBytes(1, 1, sender, std::string("\x0B\x03" "c" "\x0C\x03" "d", 6));
    put(second);
    // A message from an unknown sender is left for one retry and then discarded, so two passes
    // deal with it and a third would show anything late.
    for (int pass = 0; pass < 3; ++pass) {
        pair.a->ReadFromSharedMem();
        pair.a->ProcessPendingTasks();
    }
    EXPECT_EQ(pair.listener.upper.Count("read"), 0u);
    EXPECT_EQ(pair.listener.upper.Count("closed"), 1u);
    EXPECT_EQ(log.Count("wrong transactionID"), 0);
}

TEST_F(LocalMessages, AnIncompletePacketGrowingPast64MiBIsDiscarded) {
    MessagePair pair;
    pair.Open();
    const std::string sender = ConnectorName("viewer");
    const std::string chunk = std::string("\x0B", 1) + Filled(400000, 'z');
    std::uint8_t* base = pair.a->GetSegmentBase();
    int messages = 0;
    while (pair.listener.upper.Count("closed") == 0 && messages < 200) {
        Image image;
        image.stamp = 1000 + messages;
        // last is 0 in each fragment, so the packet stays incomplete and keeps growing. The marker
        // 0B opens the packet and is sent once, in the first message.
        image.fragments = FragmentBytes(0, 0, sender, messages == 0 ? chunk : chunk.substr(1));
        const std::string bytes = image.Bytes();
        ASSERT_TRUE(pair.a->AcquireSegment(1000));
        std::memcpy(base + 8, bytes.data(), bytes.size());
        pair.a->ReleaseSegment();
        pair.a->ReadFromSharedMem();
        pair.a->ProcessPendingTasks();
        ++messages;
    }
    // 64 MiB is 67108864 bytes. After 167 messages 66800001 have arrived, still below; the 168th
    // brings 67200001 and goes over.
    EXPECT_EQ(messages, 168) << "64 MiB in messages of 400000 bytes";
    EXPECT_EQ(pair.listener.upper.First("closed").error, hx::sl_DataContentError);
}

TEST_F(LocalMessages, MessagesKeepArrivingUnderOneStampPastTheExpiry) {
    // A writer's stamp changes once a second: a reader that consumes
    // messages back to back must not take them for one stale message.
    MessagePair pair;
    pair.Open();
    const std::string sender = ConnectorName("viewer");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    std::size_t written = 0;
    while (std::chrono::steady_clock::now() < end) {
        Image image;
        // The stamp stays at 77 for the whole loop, while the transaction ids rise from 0 as the
        // reader expects them.
        image.fragments = FragmentBytes(static_cast<int>(written), 1, sender, std::string("\x0B\x01\x0C\x01", 4));
        const std::string bytes = image.Bytes();
        std::memcpy(pair.a->GetSegmentBase() + 8, bytes.data(), bytes.size());
        pair.a->ReadFromSharedMem();
        ++written;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Equal counts mean that each message was taken in the pass right after it was written; one
    // left in the slot would be overwritten by the next.
    EXPECT_EQ(pair.listener.upper.Count("read"), written);
    EXPECT_TRUE(pair.a->OwnsListener("viewer"));
    {
        sl::LocalConnection::ListenerMap emitters, all;
        pair.a->GetAMF_Emitters(emitters, all, false);
        EXPECT_EQ(emitters.count("viewer"), 1u) << "the entry stays";
    }
}

TEST_F(LocalMessages, AnUnknownSenderIsRetriedOnceThenDiscardedWithoutClosingAnything) {
    MessagePair pair;
    pair.Open();
    Image image;
    image.fragments = FragmentBytes(0, 1, "viewer%1", std::string("\x0B\x01\x0C\x01", 4));
    const std::string bytes = image.Bytes();
    std::memcpy(pair.a->GetSegmentBase() + 8, bytes.data(), bytes.size());
    std::string target;
    std::vector<Fragment> fragments;
    pair.a->ReadFromSharedMem();
    EXPECT_TRUE(ReadMessage(*pair.a, target, fragments)) << "left for one retry";
    // The second look gives up and frees the slot; otherwise the message would block the packet
    // sent below.
    pair.a->ReadFromSharedMem();
    EXPECT_FALSE(ReadMessage(*pair.a, target, fragments));
    pair.a->ProcessPendingTasks();
    EXPECT_EQ(pair.listener.upper.Count("closed"), 0u);
    EXPECT_EQ(pair.listener.upper.Count("read"), 0u);
    ASSERT_EQ(pair.connector.Write("", "still"), hx::NoError);
    pair.Pass();
    EXPECT_EQ(pair.listener.upper.First("read").text, "still");
}

TEST_F(LocalMessages, ANeighbourScribblingOverTheSegmentLeavesTheEndpointRunning) {
    Channel listener, connector;
    ASSERT_EQ(listener.Listen(kIpc, "viewer", 5), hx::NoError);
    ASSERT_TRUE(listener.upper.WaitFor("listening"));
    ASSERT_EQ(connector.Connect(kGlobal, "viewer"), hx::NoError);
    ASSERT_TRUE(connector.upper.WaitFor("connected"));
    {
        Peer scribbler(segments, {"scribble", "3", "10"});
        // Waits until the neighbour is at work. The results of the writes in the loop are ignored,
        // because the damage may close the channel at any time.
        ASSERT_FALSE(scribbler.WaitLine("scribbling").empty());
        while (scribbler.WaitLine("done", 50).empty()) connector.Write("m", "d");
    }
    // The endpoints still serve a fresh channel once the neighbour has
    // cleaned the segment up.
    {
        Peer cleaner(segments, {"clear", "3"});
        int status = -1;
        ASSERT_TRUE(cleaner.Exited(stack_test::kPeerWaitMs, &status));
        ASSERT_EQ(status, 0);
    }
    // New channels, because the old ones may have been closed by the scribbling; the endpoints
    // behind them are the same.
    Channel fresh, client;
    ASSERT_EQ(fresh.Listen(kIpc, "fresh", 1), hx::NoError);
    ASSERT_TRUE(fresh.upper.WaitFor("listening"));
    ASSERT_EQ(fresh.upper.First("listening").error, hx::NoError);
    ASSERT_EQ(client.Connect(kGlobal, "fresh"), hx::NoError);
    ASSERT_TRUE(client.upper.WaitFor("connected"));
    // The client can be connected before the listener's endpoint has noticed it, so the state is
    // polled.
    ASSERT_TRUE(stack_test::Eventually([&] { return fresh.State() == sl::CONNECTED; }));
    ASSERT_EQ(client.Write("m", "after"), hx::NoError);
    ASSERT_TRUE(fresh.upper.WaitFor("read"));
    EXPECT_EQ(fresh.upper.First("read").text, "after");
}

}  // namespace
