// The XML string channel: its call packets against the encoder written from
// the wire tables (input_calls.py), the two priorities at their transport
// levels (also through a QoS layer to the QoS tests' Python peer), what the
// receiver emits, and the bounds on strings sent and taken.

#include "../remote_control/ChannelLoopback.h"

#include "transfer/XmlServiceClient.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "CallBacks.h"
#include "LogCapture.h"
#include "layers/QoSLayer.h"
#include "TempDir.h"

namespace {

using namespace channel_test;
using service_layer::XmlServiceClient;
using service_layer::XmlServiceRMI;

const zelto::Handle kA(0x01000000, 0x00000A01);
const zelto::Handle kService(0x09000000, 0x00000001);

// What a client emits, with the thread it emitted on.
class Strings : public hx::delegate::comfort::CallBack {
public:
    ~Strings() { disconnect_all(); }
    void On(zelto::Handle service, zelto::Handle sender, std::string text) {
        std::lock_guard<std::mutex> g(mMutex);
        got.push_back(Item{service, sender, text});
        mCv.notify_all();
    }
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(20), [&] { return got.size() >= n; });
    }
    struct Item {
        zelto::Handle service;
        zelto::Handle sender;
        std::string text;
    };
    std::vector<Item> got;

private:
    std::mutex mMutex;
    std::condition_variable mCv;
};

// A packet whose string length field is length, with bytes bytes after it.
sl::SerialScatterGatherPtr CallWithLength(std::uint32_t length, std::size_t bytes) {
    std::string data("\0\0\0\0\0\1", 6);
    data += std::string("\0\0\0\1\1\x0a\0\0", 8);
    for (int i = 0; i < 4; ++i) data += static_cast<char>((length >> (8 * i)) & 0xFF);
    data += std::string(bytes, 'x');
    return stack_test::Packet(0x32D2, data);
}

TEST(XmlServiceTest, CallPacketsAreTheEncodersAtTheLevelOfTheirPriority) {
    XmlServiceClient high(0, kService, kA, XmlServiceRMI::kHighPriority);
    XmlServiceClient low(0, kService, kA, XmlServiceRMI::kLowPriority);
    XmlServiceClient other(0, kService, kA, static_cast<XmlServiceRMI::ServicePrio>(5));
    EXPECT_EQ(high.GetChannelId(), 0x32D2);
    EXPECT_EQ(high.mDomainProperty, 0);

    // Written before any sink: lost, also for a sink connected later.
    high.WriteXmlString("<lost/>");
    RecordingSink highSink, lowSink, otherSink;
    std::vector<sl::PriorityLevel> levels;
    highSink.mBefore = lowSink.mBefore = otherSink.mBefore = [&](sl::SerialScatterGatherPtr& p) {
        levels.push_back(p->mPrioritySource ? p->mPrioritySource->GetPriority() : 99);
    };
    high.ConnectSink(0x32D2, highSink);
    low.ConnectSink(0x32D2, lowSink);
    other.ConnectSink(0x32D2, otherSink);
    EXPECT_EQ(highSink.Got().size(), 1u);

    for (XmlServiceClient* client : {&high, &low, &other}) {
        client->WriteXmlString("<a/>");
        client->WriteXmlString("");
    }
    for (RecordingSink* sink : {&highSink, &lowSink, &otherSink}) {
        const std::vector<std::string> data = sink->Data();
        ASSERT_EQ(data.size(), 3u);
        EXPECT_EQ(HexText(data[1]), HexText(Encoder().calls.at("xml_hello")));
        EXPECT_EQ(HexText(data[2]), HexText(Encoder().calls.at("xml_empty")));
    }
    // Snapshot and calls of each client at its level: high 0, low and any other 8.
    EXPECT_EQ(levels, (std::vector<sl::PriorityLevel>{0, 8, 8, 0, 0, 8, 8, 8, 8}));
    high.DisconnectSink(0x32D2, highSink);
    low.DisconnectSink(0x32D2, lowSink);
    other.DisconnectSink(0x32D2, otherSink);

    // After every sink has gone nothing is sent and nothing fails.
    high.WriteXmlString("<gone/>");
    EXPECT_EQ(highSink.Got().size(), 3u);
}

TEST(XmlServiceTest, TheReceiverAnnouncesItsOwnServiceHandleAndTheSenderAsReceived) {
    XmlServiceClient sender(0, zelto::Handle(7, 7), kA, XmlServiceRMI::kLowPriority);
    XmlServiceClient receiver(0, kService, zelto::Handle(0x01000000, 0x00000B02), XmlServiceRMI::kLowPriority);
    Strings strings;
    receiver.mXmlStringSignal.connect(&strings, &Strings::On);

    // A call before the peer's snapshot finds no member: dropped.
    sl::SerialScatterGatherPtr early = stack_test::Packet(0x32D2, Encoder().calls.at("xml_hello"));
    receiver.WriteEvent(early);
    EXPECT_TRUE(strings.got.empty());

    sender.ConnectSink(0x32D2, receiver);
    sender.WriteXmlString("<a/>");
    sender.WriteXmlString("");
    // A second snapshot keeps the member at id 1.
    sl::SerialScatterGatherPtr snapshot(new sl::SerialScatterGather);
    snapshot->mSnapshot = true;
    receiver.WriteEvent(snapshot);
    EXPECT_EQ(receiver.mWriteXmlStringCall.mReceiveId, 1u);
    sender.WriteXmlString("\x01\xff not xml");
    ASSERT_EQ(strings.got.size(), 3u);
    for (const Strings::Item& item : strings.got) {
        EXPECT_EQ(item.service, kService);
        EXPECT_EQ(item.sender, kA);
    }
    EXPECT_EQ(strings.got[0].text, "<a/>");
    EXPECT_EQ(strings.got[1].text, "");
    EXPECT_EQ(strings.got[2].text, "\x01\xff not xml");

    // A slot that answers from inside the handler re-enters the lock.
    struct Echo : hx::delegate::comfort::CallBack {
        XmlServiceClient* client = nullptr;
        ~Echo() { disconnect_all(); }
        void On(zelto::Handle, zelto::Handle, std::string text) {
            if (text == "ping") client->WriteXmlString("pong");
        }
    } echo;
    echo.client = &receiver;
    receiver.mXmlStringSignal.connect(&echo, &Echo::On);
    Strings answers;
    sender.mXmlStringSignal.connect(&answers, &Strings::On);
    // The answers reach the sender on a thread of their own: joined on the
    // sending thread both ways, each domain's send under its own lock would
    // take the other's, and two threads sending from both sides could
    // deadlock.
    hx_test::DeliveryThread delivery;
    receiver.ConnectSink(0x32D2, sender, delivery.Description());
    sender.WriteXmlString("ping");
    ASSERT_TRUE(delivery.Settle());
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].text, "pong");
    EXPECT_EQ(answers.got[0].service, zelto::Handle(7, 7));
    receiver.DisconnectSink(0x32D2, sender);
    sender.DisconnectSink(0x32D2, receiver);
}

TEST(XmlServiceTest, StringsBeyondTheBoundAreNeitherSentNorTaken) {
    hx_test::LogCapture log(hx::LogVerbose);
    XmlServiceClient sender(0, kService, kA, XmlServiceRMI::kHighPriority);
    XmlServiceClient receiver(0, kService, kA, XmlServiceRMI::kHighPriority);
    Strings strings;
    receiver.mXmlStringSignal.connect(&strings, &Strings::On);
    RecordingSink sink;
    sender.ConnectSink(0x32D2, sink);
    sender.ConnectSink(0x32D2, receiver);

    const std::string limit(XmlServiceRMI::kMaxXmlStringBytes, 'y');
    const std::string over = std::to_string(XmlServiceRMI::kMaxXmlStringBytes + 1);
    EXPECT_EQ(sender.WriteXmlString(limit + "z"), hx::hx_WrongParameter);
    HX_LOG(hx::LogError) << "marker" << std::endl;
    ASSERT_TRUE(log.WaitFor("marker"));
    EXPECT_EQ(sink.Got().size(), 1u);
    EXPECT_NE(log.Find("xml string too long: " + over), -1);
    EXPECT_EQ(log.Find("xml string too long: " + over), log.Find("xml string too long"));
    EXPECT_EQ(sender.WriteXmlString(limit), hx::NoError);  // the bound itself goes
    ASSERT_EQ(strings.got.size(), 1u);
    EXPECT_EQ(strings.got[0].text.size(), limit.size());

    // Received: a length over the bound (all of it present) or over the
    // bytes left is dropped, and the next call still arrives.
    const struct {
        std::uint32_t length;
        std::size_t bytes;
    } bad[] = {{XmlServiceRMI::kMaxXmlStringBytes + 1, XmlServiceRMI::kMaxXmlStringBytes + 1},
               {4, 3},
               {0xFFFFFFFFu, 10}};
    for (const auto& b : bad) {
        sl::SerialScatterGatherPtr packet = CallWithLength(b.length, b.bytes);
        receiver.WriteEvent(packet);
    }
    EXPECT_EQ(strings.got.size(), 1u);
    EXPECT_EQ(receiver.mWriteXmlStringCall.mReceiveId, 1u);
    sl::SerialScatterGatherPtr fine = CallWithLength(3, 3);
    receiver.WriteEvent(fine);
    ASSERT_EQ(strings.got.size(), 2u);
    EXPECT_EQ(strings.got[1].text, "xxx");
    HX_LOG(hx::LogError) << "marker two" << std::endl;
    ASSERT_TRUE(log.WaitFor("marker two"));
    EXPECT_NE(log.Find("xml string call dropped: length " + over), -1);
    EXPECT_NE(log.Find("xml string call dropped: length 4 with 3 bytes left"), -1);
    sender.DisconnectSink(0x32D2, sink);
    sender.DisconnectSink(0x32D2, receiver);
}

TEST(XmlServiceTest, StringsCrossBetweenParticipantsOverLoopbackStacks) {
    channel_test::Worker threadB;
    XmlServiceClient a(0, kService, kA, XmlServiceRMI::kHighPriority);
    XmlServiceClient b(0, kService, zelto::Handle(0x01000000, 0x00000B02), XmlServiceRMI::kLowPriority);
    Strings atA, atB;
    a.mXmlStringSignal.connect(&atA, &Strings::On);
    b.mXmlStringSignal.connect(&atB, &Strings::On);
    StackPair pair;
    ASSERT_TRUE(pair.Connect());
    // Both receiving sides before either sends its snapshot.
    pair.Attach(a, *pair.mClient, false, true);
    pair.Attach(b, *pair.mServer, false, true, threadB.info());
    pair.Attach(a, *pair.mClient, true, false);
    pair.Attach(b, *pair.mServer, true, false);
    ASSERT_TRUE(Eventually([&] {
        return ReceiveNumbered(a, a.mWriteXmlStringCall) && ReceiveNumbered(b, b.mWriteXmlStringCall);
    }));
    // Strings past a megabyte arrive unchanged too (the bound itself is
    // shown without a stack); one byte past the bound is refused to the
    // caller and sends nothing.
    std::vector<std::string> sent = {"<hello/>"};
    for (std::size_t size : {std::size_t(200000), std::size_t(1u << 20) + 1, std::size_t(3u << 20) + 3}) {
        std::string text(size, 'q');
        for (std::size_t i = 0; i < size; i += 4093) text[i] = static_cast<char>(i / 4093);
        sent.push_back(text);
    }
    for (const std::string& text : sent) EXPECT_EQ(a.WriteXmlString(text), hx::NoError) << text.size();
    EXPECT_EQ(a.WriteXmlString(std::string(XmlServiceRMI::kMaxXmlStringBytes + 1, 'q')), hx::hx_WrongParameter);
    b.WriteXmlString("<answer/>");
    ASSERT_TRUE(atB.WaitFor(sent.size()));
    ASSERT_TRUE(atA.WaitFor(1));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(atB.got[i].text.size(), sent[i].size()) << i;
        EXPECT_TRUE(atB.got[i].text == sent[i]) << i;
    }
    EXPECT_EQ(atB.got[0].sender, kA);
    EXPECT_EQ(atA.got[0].text, "<answer/>");
    EXPECT_EQ(atA.got[0].sender, zelto::Handle(0x01000000, 0x00000B02));
}

// The priorities as a QoS peer reads them: the multiplexer over the QoS
// layer on TCP to the QoS tests' Python peer, which reports the level of
// every message it reads.
TEST(XmlServiceTest, AQoSPeerReadsTheTwoPrioritiesAtLevelsZeroAndEight) {
    typedef sl::BottomStack<sl::UrpMuxerLayer<sl::QoSLayer<sl::TcpIpDirectLayer_w_Select>>> QoSStack;
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("script"), R"({"send": [{"entries": [], "payload": "", "window": true}], "after": []})");
    struct Peer {
        std::thread thread;
        ~Peer() {
            if (thread.joinable()) thread.join();
        }
    } peer;
    peer.thread = std::thread([&] {
        try {
            hx_test::CommandOutput("/usr/bin/python3 " + std::string(HX_QOS_PEER) + " serve " + dir.file("script") + " " +
                                   dir.file("out"));
        } catch (const std::exception&) {
            // The checks below find what the peer did not write.
        }
    });
    std::string port;
    ASSERT_TRUE(Eventually([&] {
        std::ifstream in(dir.file("out.port"));
        return static_cast<bool>(in >> port);
    }));
    hx::smart_ptr::Ptr<QoSStack> stack(new QoSStack);
    stack_test::SignalRecorder rec;
    rec.Attach(*stack);
    sl::CONNECTION_SETTINGS to;
    to.network_settings.target_address = "127.0.0.1";
    to.network_settings.target_port = static_cast<std::uint32_t>(std::stoul(port));
    ASSERT_EQ(stack->Connect(to), hx::NoError);
    ASSERT_TRUE(rec.WaitConnects(1));
    ASSERT_EQ(rec.Connects()[0], hx::NoError);
    {
        XmlServiceClient high(0, kService, kA, XmlServiceRMI::kHighPriority);
        XmlServiceClient low(0, kService, kA, XmlServiceRMI::kLowPriority);
        high.ConnectSink(0x32D2, *stack);
        low.ConnectSink(0x32D2, *stack);
        high.WriteXmlString("<same/>");
        low.WriteXmlString("<same/>");
        ASSERT_TRUE(Eventually([&] { return stack->GetSentPackets(9).first >= 4u; }));
        high.DisconnectSink(0x32D2, *stack);
        low.DisconnectSink(0x32D2, *stack);
    }
    stack->Close(hx::sl_UserCancelsConnection);
    peer.thread.join();
    // [level, length, crc32] per message as the peer decoded them.
    std::istringstream lines(hx_test::CommandOutput(
        "/usr/bin/python3 -c \"import json, sys; [print(*m) for m in json.load(open(sys.argv[1]))['messages']]\" " +
        dir.file("out")));
    std::vector<std::string> zero, eight;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 2, "0 ") == 0) zero.push_back(line.substr(2));
        if (line.compare(0, 2, "8 ") == 0) eight.push_back(line.substr(2));
    }
    const std::string seen = hx_test::ReadFile(dir.file("out"));
    // Snapshot and call at level 0, the same two at level 8.
    ASSERT_EQ(zero.size(), 2u) << seen;
    EXPECT_EQ(zero, eight) << seen;
}

}  // namespace
