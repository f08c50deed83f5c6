// The serial domain: numbering, sending, sinks, snapshots, receiving and
// remote calls, and the class registry of the serial objects.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "serial/BindSerial.h"
#include "LogCapture.h"
#include "SerialTestDomain.h"

using namespace serial_test;
using sl::Serial;
using sl::SerialDomain;
using sl::SerialScatterGather;
using sl::SinkConnector;

namespace {

// Drives a TestDomain from both ends and checks its state and the exact packet bytes. When its
// first sink connects, a domain numbers its objects and writes the sink a snapshot; later sends
// and calls become packets that start with a 6-byte object id. On the receiving side WriteEvent
// takes packets, from a connected domain or built here by hand, and reading a snapshot gives the
// static objects their receive ids. The class registry and the sink id manager are shared by the
// process, so the fixture swaps the manager and the registry tests use probe names of their own.
const std::uint64_t kNoId = Serial::kNoId;

// A received packet of the given bytes.
PacketPtr DomainPacket(const std::string& bytes, bool snapshot = false) {
    // The bytes go in raw, without a length before them, so a test decides what the packet holds
    // down to its last byte.
    PacketPtr packet(new SerialScatterGather);
    packet->mSnapshot = snapshot;
    *packet << std::pair<const void*, unsigned int>(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return packet;
}

// Object ids travel as six bytes, the highest first: Id(0x20001) is 00 00 00 02 00 01. Bits above
// the 48th are dropped.
std::string Id(std::uint64_t id) {
    std::string out;
    for (int i = 5; i >= 0; --i) out += static_cast<char>(id >> (8 * i));
    return out;
}

// Field values travel lowest byte first, unlike the ids. The bytes are copied from memory, so this
// holds on a little-endian host.
std::string Le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Gives a test a fresh sink id manager, so that the ids of its sinks do not depend on what earlier
// tests created, and puts the old manager back afterwards.
class SerialDomainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The manager is reached through a static function and has its own lock, which is held for
        // both the copy and the replacement.
        hx::threading::Lock guard(SinkConnector::IdManagerLock());
        mSaved = SinkConnector::IdManager();
        SinkConnector::IdManager() = sl::ConnectorIdManager([] { return std::uint64_t(0); });
    }
    void TearDown() override {
        hx::threading::Lock guard(SinkConnector::IdManagerLock());
        SinkConnector::IdManager() = mSaved;
    }
    // Sinks until one has each id of ids (ids below 50).
    std::map<int, RecordingSink*> SinksWithIds(const std::vector<int>& ids) {
        // A sink comes with an id that the test does not choose, so sinks are made until the
        // wanted ids have turned up. The ids must differ from each other: with a duplicate the map
        // could not reach the size of the list.
        std::map<int, RecordingSink*> out;
        while (out.size() < ids.size()) {
            mSinks.emplace_back(new RecordingSink);
            const int id = mSinks.back()->GetSinkId();
            for (int wanted : ids)
                if (wanted == id) out[id] = mSinks.back().get();
            // Gives up after 61 sinks, so the loop ends even if a wanted id does not turn up.
            if (mSinks.size() > 60) break;
        }
        return out;
    }

    sl::ConnectorIdManager mSaved;
    // Owns the sinks, wanted or not. The fixture outlives the test body, so the plain pointers
    // from SinksWithIds stay valid while a test's local domain is destroyed.
    std::vector<std::unique_ptr<RecordingSink>> mSinks;
};

// ---- class registry ----------------------------------------------------------

Serial* MakeData(SerialDomain* domain) { return new Data(domain); }
// The class id of the result tells which factory ran: 0xD00D for Other, 0x1111 for Data.
Serial* MakeOther(SerialDomain* domain) { return new Other(domain); }

TEST_F(SerialDomainTest, ClassIdsAreTheComplementedCrc16OfTheRegisteredName) {
    // The name is taken exactly as registered, including the word class and, in the last case, the
    // quotes. The expected ids are literals, so a change of the calculation shows up here.
    const std::vector<std::pair<std::string, std::uint16_t>> cases = {
        {"class ShowOwnMouseRMI", 0xFED4},
        {"class WindowManagerRMI", 0x4395},
        {"class SerialRemoteCallBase", 0x41B6},
        {"class \"WindowBmpContentRMI\"", 0x9C27},
    };
    // Passing false keeps these names out of the id map, so the lookup of 0x41B6 below still finds
    // the factory of SerialRemoteCallBase and not MakeData.
    for (const auto& c : cases) EXPECT_EQ(Serial::ReportClass(c.first, &MakeData, false).first, c.second) << c.first;
    EXPECT_EQ(sl::SerialRemoteCallBase::SerialRemoteCallBase_fullId.first, 0x41B6);
    EXPECT_EQ(sl::SerialRemoteCallBase::SerialRemoteCallBase_fullId.second, "class SerialRemoteCallBase");
    EXPECT_EQ(Serial::GetClassId2Object().at(0x41B6), &sl::SerialRemoteCallBase::CreateObject);
}

TEST_F(SerialDomainTest, RegistryKeepsTheFirstFactoryAndTheFlagKeepsClassesOutOfTheIdMap) {
    const Serial::FullId first = Serial::ReportClass("class RegistryProbe", &MakeData, true);
    // The same name again with another factory: the id is the same, and both maps keep MakeData.
    const Serial::FullId second = Serial::ReportClass("class RegistryProbe", &MakeOther, true);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Serial::GetClassIdList().at("class RegistryProbe"), &MakeData);
    EXPECT_EQ(Serial::GetClassId2Object().at(first.first), &MakeData);

    const Serial::FullId hidden = Serial::ReportClass("class HiddenProbe", &MakeData, false);
    EXPECT_EQ(Serial::GetClassIdList().count("class HiddenProbe"), 1u);
    EXPECT_EQ(Serial::GetClassId2Object().count(hidden.first), 0u);

    // The domain's own table comes first; an unknown id makes nothing.
    TestDomain domain;
    // The same id now has Other in the domain's table and Data in the shared map, so the class of
    // the made object shows which table was used.
    domain.mClassCreators[first.first] = &MakeOther;
    hx::smart_ptr::Ptr<Serial> made(Serial::CreateObject({0, first.first}, &domain));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetClassId(), 0xD00D);
    // Without a domain there is just the shared map, which gives Data.
    hx::smart_ptr::Ptr<Serial> plain(Serial::CreateObject({0, first.first}, nullptr));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetClassId(), 0x1111);
    // The sizes are compared around the failed lookup because a lookup that inserted an empty
    // entry would also return null.
    const std::size_t names = Serial::GetClassIdList().size();
    const std::size_t ids = Serial::GetClassId2Object().size();
    EXPECT_EQ(Serial::CreateObject({0, hidden.first}, &domain), nullptr);
    EXPECT_EQ(Serial::GetClassIdList().size(), names);
    EXPECT_EQ(Serial::GetClassId2Object().size(), ids);
}

class Marker : public sl::BindSerial<Marker, Data, false, false> {
public:
    explicit Marker(SerialDomain* domain) : BindSerial(domain) {}
};
// Registration runs during static initialization, before the tests; its result is kept so that the
// test can check it.
const bool markerRegistered = Marker::Register("MarkerProbe", "$Revision: 1.2 $", false);

TEST_F(SerialDomainTest, BindSerialRegistersTheQuotedTypeName) {
    ASSERT_TRUE(markerRegistered);
    // The registered name has the word class and quotes around the given one, and the id is
    // computed from that long form. GetName below returns the short form.
    EXPECT_EQ(Marker::g_id().second, "class \"MarkerProbe\"");
    EXPECT_EQ(Marker::g_id().first, sl::ClassVersion::ClassIdOf("class \"MarkerProbe\""));
    EXPECT_EQ(Serial::GetClassId2Object().count(Marker::g_id().first), 0u);
    TestDomain domain;
    // The class is missing from the shared id map, so CreateObject can make it just through the
    // domain's own table.
    domain.mClassCreators[Marker::g_id().first] = &Marker::CreateObject;
    hx::smart_ptr::Ptr<Serial> made(Serial::CreateObject({0, Marker::g_id().first}, &domain));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetClassId(), Marker::g_id().first);
    EXPECT_EQ(made->GetName(), "MarkerProbe");
    // The version is the number cut out of the revision text given to Register.
    EXPECT_EQ(made->GetClassVersion()->GetVersion(), "1.2");
}

TEST_F(SerialDomainTest, FreshObjectsHaveNoIdsAndCallsTakeTheDomainsLevel) {
    TestDomain domain;
    domain.mTransportProperties->mPriority = 6;
    // A call copies the domain's transport level when it is constructed. This one is made after
    // the change and gets 6, while the member mCall was made before it and stays at 0.
    sl::SerialRemoteCall_0<TestDomain> later(&domain, &domain, nullptr);
    EXPECT_EQ(later.mSendId, kNoId);
    EXPECT_EQ(later.mReceiveId, kNoId);
    EXPECT_EQ(later.mKind, Serial::kRemoteCall);
    EXPECT_EQ(later.mTransportProperties->mPriority, 6);
    EXPECT_EQ(domain.mCall.mTransportProperties->mPriority, 0);
    // The call has a properties object of its own, so changing its priority leaves the domain
    // alone. The data object shares the domain's.
    EXPECT_NE(later.mTransportProperties.get(), domain.mTransportProperties.get());
    EXPECT_EQ(domain.mData.mTransportProperties.get(), domain.mTransportProperties.get());

    // A call without a domain has neither transport properties nor a lock, and Update reports a
    // closed connection instead of using them.
    sl::SerialRemoteCall_0<TestDomain> orphan(nullptr, nullptr, nullptr);
    EXPECT_FALSE(orphan.mTransportProperties);
    EXPECT_EQ(orphan.GetDomainLock(), nullptr);
    EXPECT_EQ(orphan.Update(-1), hx::sl_ConnectionClosed);
}

// ---- sending -----------------------------------------------------------------

TEST_F(SerialDomainTest, NothingIsNumberedWithoutASinkAndTheFirstSinkNumbersInSerializeOrder) {
    TestDomain domain;
    // Without a sink the two ways of sending fail with different codes, and the failed attempts
    // leave the object without an id.
    EXPECT_EQ(domain.Send(domain.mData), hx::sl_WrongState);
    EXPECT_EQ(domain.mCall.Call(-1, 1, "x"), hx::sl_ConnectionClosed);
    EXPECT_EQ(domain.mData.mSendId, kNoId);

    auto sinks = SinksWithIds({1});
    // Four different bytes, so that the expected snapshot text shows their order.
    domain.mData.mValue = 0x11223344;
    domain.ConnectSink(0x1A2B, *sinks[1]);
    // The domain itself is 0 and its static members follow in the order in which Serialize writes
    // them, which puts mFlagCall before mShortCall. A receiver numbers by its own reading order,
    // so the two orders have to agree.
    EXPECT_EQ(domain.mSendId, 0u);
    EXPECT_EQ(domain.mData.mSendId, 1u);
    EXPECT_EQ(domain.mCall.mSendId, 2u);
    EXPECT_EQ(domain.mFlagCall.mSendId, 3u);
    EXPECT_EQ(domain.mShortCall.mSendId, 4u);
    EXPECT_EQ(domain.mStartSends, 1);
    const auto packets = sinks[1]->Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0]->mSnapshot);
    EXPECT_EQ(packets[0]->mServiceId, 0x1A2B);
    // The calls add no bytes to a snapshot.
    EXPECT_EQ(Hex(Bytes(*packets[0])), "44 33 22 11 00");

    // A call: its 6-byte id, then its arguments.
    ASSERT_EQ(domain.mCall.Call(-1, 7, "abc"), 0);
    ASSERT_EQ(domain.mShortCall.Call(-1, 0x1234), 0);
    ASSERT_EQ(domain.mFlagCall.Call(-1, true), 0);
    const auto calls = sinks[1]->Packets();
    ASSERT_EQ(calls.size(), 4u);
    // The id of mCall, the integer 7, the string length 3 and the characters: 6 + 4 + 4 + 3 = 17
    // bytes.
    EXPECT_EQ(Bytes(*calls[1]), Id(2) + Le32(7) + Le32(3) + "abc");
    EXPECT_FALSE(calls[1]->mSnapshot);
    EXPECT_FALSE(calls[1]->mAttributeFlag);
    EXPECT_EQ(Hex(Bytes(*calls[2])), "00 00 00 00 00 04 34 12");
    EXPECT_EQ(Hex(Bytes(*calls[3])), "00 00 00 00 00 03 01");
    EXPECT_TRUE(calls[3]->mAttributeFlag);
    // The packet refers to the call's own properties object, not to a copy and not to the
    // domain's.
    EXPECT_EQ(calls[1]->mPrioritySource.get(), domain.mCall.mTransportProperties.get());

    // Erasing the domain from itself reports false and leaves its send id at 0.
    EXPECT_FALSE(domain.EraseObj(&domain));
    EXPECT_EQ(domain.mSendId, 0u);
    domain.DisconnectAll(0x1A2B);
}

TEST_F(SerialDomainTest, DynamicObjectsAreReferencedFullThenShortAndFullAgainInASnapshot) {
    TestDomain domain;
    auto sinks = SinksWithIds({1, 2});
    domain.ConnectSink(0x1A2B, *sinks[1]);
    // Set after the sink has connected, so the snapshot it received does not contain the object
    // and the first reference has to be a full one.
    domain.mDynamic = hx::smart_ptr::Ptr<Dynamic>(new Dynamic(&domain));
    domain.mDynamic->mFirst.mValue = 5;
    ASSERT_EQ(domain.Send(domain.mData), 0);
    ASSERT_EQ(domain.Send(domain.mData), 0);
    auto packets = sinks[1]->Packets();
    ASSERT_EQ(packets.size(), 3u);
    // The data object does not write the dynamic one: send the domain's own
    // fields through a nested object instead.
    EXPECT_EQ(Hex(Bytes(*packets[1])), "00 00 00 00 00 01 00 00 00 00");

    class Holder : public Data {
    public:
        Holder(SerialDomain* d, Dynamic* dyn) : Data(d), mDyn(dyn) {}
        int Serialize(SerialScatterGather& p) const override { return mDomain->SerializeDynamicObject(*mDyn, p); }
        Dynamic* mDyn;
    };
    Holder holder(&domain, domain.mDynamic.get());
    // Numbered by hand, because an object added after the first sink gets no id and its send would
    // fail.
    holder.mSendId = 9;
    ASSERT_EQ(domain.Send(holder), 0);
    ASSERT_EQ(domain.Send(holder), 0);
    packets = sinks[1]->Packets();
    ASSERT_EQ(packets.size(), 5u);
    // After the id 9 comes the full form, seven bytes: 80, the root number 1 in four bytes and the
    // class id BE EF. The two fields follow, 5 and 0.
    EXPECT_EQ(Hex(Bytes(*packets[3])),
              "00 00 00 00 00 09 80 00 00 00 01 be ef 05 00 00 00 00 00 00 00");
    // The sink knows the object by now, so a single zero byte takes the place of the seven.
    EXPECT_EQ(Hex(Bytes(*packets[4])), "00 00 00 00 00 09 00 05 00 00 00 00 00 00 00");
    // The root number times 65536 is the id of the dynamic object, and its members count on from
    // there. Static ids are small numbers, so the two ranges stay apart.
    EXPECT_EQ(domain.mDynamic->mSendId, 0x10000u);
    EXPECT_EQ(domain.mDynamic->mFirst.mSendId, 0x10001u);
    EXPECT_EQ(domain.mDynamic->mSecond.mSendId, 0x10002u);

    // A second sink gets the full form inside its snapshot.
    domain.ConnectSink(0x1A2B, *sinks[2]);
    const auto snapshot = sinks[2]->Packets();
    ASSERT_EQ(snapshot.size(), 1u);
    // The value 0, the byte 01 for a dynamic object that is present, then the full form. The root
    // number is still 1, so both sinks know the object by the same id.
    EXPECT_EQ(Hex(Bytes(*snapshot[0])),
              "00 00 00 00 01 80 00 00 00 01 be ef 05 00 00 00 00 00 00 00");

    // The last sink gone: dynamic ids are forgotten, static ones kept.
    Dynamic second(&domain);
    // Just the numbering matters here, so the packet is a temporary that goes with the statement.
    // The second root number gives 2 * 65536 = 0x20000.
    domain.SerializeDynamicObject(second, *DomainPacket(""));
    EXPECT_EQ(second.mSendId, 0x20000u);
    domain.DisconnectAll(0x1A2B);
    EXPECT_EQ(domain.mStopSends, 1);
    // Both dynamic objects, the one that was sent and the one that was merely numbered, leave the
    // map and lose their ids, together with their members.
    EXPECT_TRUE(domain.mSentObjects.Empty());
    EXPECT_EQ(domain.mDynamic->mSendId, kNoId);
    EXPECT_EQ(domain.mDynamic->mFirst.mSendId, kNoId);
    EXPECT_EQ(second.mSendId, kNoId);
    EXPECT_EQ(domain.mData.mSendId, 1u);
    EXPECT_EQ(domain.mCall.mSendId, 2u);
}

TEST_F(SerialDomainTest, RootIdsDoNotRepeatPastSixteenBits) {
    TestDomain domain;
    // The first root number that does not fit into 16 bits. Cut to 16 bits it would be 0, and the
    // object would take the domain's own id; the product 65536 * 65536 also needs more than 32
    // bits.
    domain.mNextRootId = 65536;
    Dynamic object(&domain);
    domain.SerializeDynamicObject(object, *DomainPacket(""));
    EXPECT_EQ(object.mSendId, 65536ull * 65536ull);
    EXPECT_EQ(object.mFirst.mSendId, 65536ull * 65536ull + 1);
    EXPECT_EQ(domain.mSentObjects.Find(65536ull * 65536ull), &object);
}

TEST_F(SerialDomainTest, TargetedSendsAndSendsNestedInASnapshot) {
    TestDomain domain;
    auto sinks = SinksWithIds({1, 2, 3});
    domain.ConnectSink(0x1A2B, *sinks[1]);
    domain.ConnectSink(0x1A2B, *sinks[2]);
    // Sink 3 exists but is not connected. The send succeeds and reaches nobody.
    EXPECT_EQ(domain.Send(domain.mData, 3), 0);
    EXPECT_EQ(sinks[1]->Packets().size(), 1u);
    EXPECT_EQ(sinks[2]->Packets().size(), 1u);
    EXPECT_EQ(domain.Send(domain.mData, 2), 0);
    EXPECT_EQ(sinks[1]->Packets().size(), 1u);
    EXPECT_EQ(sinks[2]->Packets().size(), 2u);
    hx::BitArray mask(hx::Point(8, 1));
    // The first coordinate of the mask is the sink id, so this selects sink 1 alone.
    mask.Set(1, 0);
    EXPECT_EQ(domain.Send(domain.mData, mask), 0);
    EXPECT_EQ(sinks[1]->Packets().size(), 2u);
    EXPECT_EQ(sinks[2]->Packets().size(), 2u);
    EXPECT_EQ(domain.Send(domain.mData), 0);
    EXPECT_EQ(sinks[1]->Packets().size(), 3u);
    EXPECT_EQ(sinks[2]->Packets().size(), 3u);

    // A call sent while the snapshot for sink 3 is written follows the
    // snapshot to sink 3 alone.
    domain.mOnSerialize = [&] {
        domain.mOnSerialize = nullptr;
        EXPECT_EQ(domain.mCall.Call(-1, 4, "n"), 0);
    };
    domain.ConnectSink(0x1A2B, *sinks[3]);
    // The nested call is queued until the snapshot is complete. Sent at once, it would reach sink
    // 3 before the snapshot that gives its receiver the ids.
    const auto third = sinks[3]->Packets();
    ASSERT_EQ(third.size(), 2u);
    EXPECT_TRUE(third[0]->mSnapshot);
    EXPECT_EQ(Bytes(*third[1]), Id(2) + Le32(4) + Le32(1) + "n");
    // Sinks 1 and 2 were connected all along, yet the call made during the snapshot of another
    // sink does not go to them.
    EXPECT_EQ(sinks[1]->Packets().size(), 3u);
    // Sending starts with the first sink; the later two do not start it again.
    EXPECT_EQ(domain.mStartSends, 1);
    domain.DisconnectAll(0x1A2B);
}

TEST_F(SerialDomainTest, AFailedSendDropsItsPacketAndWhatItsNestedSendsQueued) {
    TestDomain domain;
    auto sinks = SinksWithIds({1});
    domain.ConnectSink(0x1A2B, *sinks[1]);
    class Failing : public Data {
    public:
        using Data::Data;
        int Serialize(SerialScatterGather& p) const override {
            // Queues a packet first and fails afterwards, so the test sees whether the failure of
            // the outer send also removes the inner one.
            static_cast<TestDomain*>(mDomain)->mCall.Call(-1, 1, "nested");
            p.mResult = hx::sl_DataContentError;
            return p.mResult;
        }
    };
    Failing failing(&domain);
    // With an id set by hand the send gets as far as Serialize, and the error is the one set
    // there.
    failing.mSendId = 0x30;
    EXPECT_EQ(domain.Send(failing), hx::sl_DataContentError);
    // Queue and nesting depth have to be back at rest. A depth left above 0 would make the next
    // send look like a nested one, and its packet would stay in the queue.
    EXPECT_TRUE(domain.mPendingPackets.empty());
    EXPECT_EQ(domain.mSendDepth, 0);
    ASSERT_EQ(domain.Send(domain.mData), 0);
    // The snapshot and the good send, with nothing of the failed one.
    EXPECT_EQ(sinks[1]->Packets().size(), 2u);

    // An unnumbered static object outside any numbering fails the send.
    Data stray(&domain);
    EXPECT_EQ(domain.Send(stray), hx::sl_DataContentError);
    EXPECT_EQ(stray.mSendId, kNoId);
    EXPECT_EQ(sinks[1]->Packets().size(), 2u);
    domain.DisconnectAll(0x1A2B);
}

TEST_F(SerialDomainTest, BandwidthFigures) {
    TestDomain plain;
    EXPECT_EQ(plain.GetPendingBytes(0), 0u);
    EXPECT_EQ(plain.GetOutgoingBandwidth(), std::make_pair(1000000u, 1000u));
    TestDomain limited(0x1A2B, 51200);
    EXPECT_EQ(limited.GetOutgoingBandwidth(), std::make_pair(51200u, 1000u));
    // 6 + 20000 = 20006 bytes, the upper limit checked below. The exact figure is left open.
    PacketPtr packet = DomainPacket(Id(0x77) + std::string(20000, 'x'));
    limited.WriteEvent(packet);
    const std::uint32_t pending = limited.GetPendingBytes(0);
    EXPECT_GT(pending, 0u);
    EXPECT_LE(pending, 20006u);
}

// ---- sinks -------------------------------------------------------------------

TEST_F(SerialDomainTest, ANewSinkAloneReceivesTheSnapshot) {
    TestDomain domain;
    auto sinks = SinksWithIds({1, 2, 5, 40});
    std::vector<std::string> events;
    // Runs while a snapshot is written and records which sinks the domain considers connected at
    // that moment, both in the set and in the mask.
    domain.mOnSerialize = [&] {
        std::string set;
        for (SinkConnector* s : domain.mConnectedSinks) set += std::to_string(s->GetSinkId()) + ",";
        events.push_back("snapshot:" + set + "bits:" + std::to_string(domain.mSinkMask.GetSumSetPositions()));
    };
    // Declared after the domain, so it is destroyed first and disconnects its handlers while the
    // events still exist.
    struct Listener : hx::delegate::comfort::CallBack {
        ~Listener() { disconnect_all(); }
        void Added(SinkConnector* s) { (*mEvents).push_back("added:" + std::to_string(s->GetSinkId())); }
        void Removed(SinkConnector* s) { (*mEvents).push_back("removed:" + std::to_string(s->GetSinkId())); }
        std::vector<std::string>* mEvents;
    } listener;
    listener.mEvents = &events;
    domain.mAddedSinkConnectorEvent.connect(&listener, &Listener::Added);
    domain.mRemovedSinkConnectorEvent.connect(&listener, &Listener::Removed);

    domain.ConnectSink(0x1A2B, *sinks[1]);
    domain.ConnectSink(0x1A2B, *sinks[2]);
    // Drops what the first two sinks caused, so that the comparison covers sink 5 alone.
    events.clear();
    domain.ConnectSink(0x1A2B, *sinks[5]);
    // The added event comes before the snapshot. While the snapshot is written the set and the
    // mask are reduced to the new sink, which keeps it from the older ones.
    EXPECT_EQ(events, (std::vector<std::string>{"added:5", "snapshot:5,bits:1"}));
    EXPECT_EQ(sinks[1]->Packets().size(), 1u);
    EXPECT_EQ(sinks[5]->Packets().size(), 1u);
    EXPECT_EQ(domain.mConnectedSinks.size(), 3u);
    // After the snapshot the older sinks are back in the set and in the mask.
    for (int id : {1, 2, 5}) EXPECT_TRUE(domain.mSinkMask.Get(id, 0)) << id;
    EXPECT_EQ(domain.mSinkMask.GetSumSetPositions(), 3);
    EXPECT_EQ(domain.mStartSends, 1);
    EXPECT_EQ(sinks[5]->GetReceiveCount(), 1);

    // The mask is indexed by sink id and has to grow with it. A width of 17 covers the ids 1, 2
    // and 5, but not 40; the new width is 40 + 16.
    EXPECT_EQ(domain.mSinkMask.Width(), 17);
    domain.ConnectSink(0x1A2B, *sinks[40]);
    EXPECT_EQ(domain.mSinkMask.Width(), 56);

    events.clear();
    // Without the hook the list can hold nothing but added and removed events, here one removal
    // for each of the four sinks.
    domain.mOnSerialize = nullptr;
    domain.DisconnectAll(0x1A2B);
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(domain.mStopSends, 1);
    EXPECT_TRUE(domain.mConnectedSinks.empty());
    EXPECT_EQ(domain.mSinkMask.GetSumSetPositions(), 0);
}

TEST_F(SerialDomainTest, DisconnectingAStrangerLogsOnceWithTheDomainsAddress) {
    hx_test::LogCapture log(hx::LogError);
    TestDomain domain;
    auto sinks = SinksWithIds({1, 2});
    domain.ConnectSink(0x1A2B, *sinks[1]);
    int removed = 0;
    // Counts removals through a pointer, so the count stays readable in the test itself.
    struct Counter : hx::delegate::comfort::CallBack {
        ~Counter() { disconnect_all(); }
        void Removed(SinkConnector*) { ++*mCount; }
        int* mCount;
    } counter;
    counter.mCount = &removed;
    domain.mRemovedSinkConnectorEvent.connect(&counter, &Counter::Removed);
    // Two ways of being a stranger: a sink that was not connected, with the right service id, and
    // a connected sink with a wrong service id. Neither may remove anything.
    domain.DisconnectSink(0x1A2B, *sinks[2]);
    domain.DisconnectSink(0x1A2C, *sinks[1]);
    ASSERT_TRUE(log.WaitFor("try to disconnect an not connected service: 0x1a2b"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("src/serialization/src/serial/SerialDomain.cpp"), std::string::npos) << text;
    std::ostringstream self;
    // The log entry names the domain by its address in hexadecimal, so the expected text has to be
    // built at run time.
    self << ", this: $" << std::hex << reinterpret_cast<std::uintptr_t>(&domain) << " : ";
    EXPECT_NE(text.find(self.str()), std::string::npos) << text;
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(domain.mStopSends, 0);
    EXPECT_EQ(domain.mConnectedSinks.size(), 1u);
    domain.DisconnectAll(0x1A2B);
    // A real removal does reach the counter, which shows that the zero above was not due to a
    // handler that was not connected.
    EXPECT_EQ(removed, 1);
}

// ---- receiving ---------------------------------------------------------------

// Two domains where b is a's sink (on the emitting thread).
struct Pair {
    TestDomain a;
    TestDomain b;
    Pair() { a.ConnectSink(0x1A2B, b); }
    ~Pair() { a.DisconnectAll(0x1A2B); }
};

TEST_F(SerialDomainTest, ASnapshotNumbersTheStaticObjectsInReadingOrderAfterResetReceive) {
    TestDomain a;
    // Set before the connection, so the value can reach b through the snapshot alone.
    a.mData.mValue = 99;
    TestDomain b;
    a.ConnectSink(0x1A2B, b);
    EXPECT_EQ(b.mResetCount, 1);
    EXPECT_EQ(b.mReadOrder, (std::vector<int>{1}));
    // The ids that a gave out for sending, found on b for receiving. They are not part of the
    // snapshot: b counts along while it reads.
    EXPECT_EQ(b.mReceiveId, 0u);
    EXPECT_EQ(b.mData.mReceiveId, 1u);
    EXPECT_EQ(b.mCall.mReceiveId, 2u);
    EXPECT_EQ(b.mShortCall.mReceiveId, 4u);
    EXPECT_EQ(b.mData.mValue, 99u);
    // The call objects are read in the snapshot to get their ids, but that does not invoke them.
    EXPECT_TRUE(b.mCalls.empty());

    ASSERT_EQ(a.mCall.Call(-1, -3, "hi"), 0);
    // The largest 16-bit value. Read as a signed number it would arrive as -1.
    ASSERT_EQ(a.mShortCall.Call(-1, 65535), 0);
    ASSERT_EQ(a.mFlagCall.Call(-1, false), 0);
    EXPECT_EQ(b.mCalls, (std::vector<std::string>{"-3:hi", "short:65535", "flag:false"}));
    // The handler runs on the thread that sent the call, before Call returns, and with the lock
    // held. That is why the results can be checked here without waiting.
    EXPECT_EQ(b.mCallThreads[0], hx::threading::GetCurrentThreadId());
    EXPECT_TRUE(b.mLockHeld[0]);

    // A data object addressed by a packet reads its fields.
    a.mData.mValue = 7;
    ASSERT_EQ(a.Send(a.mData), 0);
    EXPECT_EQ(b.mData.mValue, 7u);
    a.DisconnectAll(0x1A2B);
}

TEST_F(SerialDomainTest, ReceivedCallsAndReferencesByHand) {
    TestDomain b;
    // The smallest valid snapshot: the value 0 and the byte for no dynamic object. It numbers the
    // static objects, and the calls below need those ids.
    PacketPtr snapshot = DomainPacket(Le32(0) + std::string(1, '\0'), true);
    b.WriteEvent(snapshot);
    ASSERT_EQ(b.mShortCall.mReceiveId, 4u);

    PacketPtr call = DomainPacket(Id(2) + Le32(12) + Le32(2) + "ok");
    b.WriteEvent(call);
    // A byte other than 0 and 1 is read as true.
    PacketPtr flag = DomainPacket(Id(3) + std::string(1, '\x02'));
    b.WriteEvent(flag);
    EXPECT_EQ(b.mCalls, (std::vector<std::string>{"12:ok", "flag:true"}));

    // A full reference creates the object from the domain's table.
    PacketPtr withDynamic = DomainPacket(Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00\x00\x02\xbe\xef", 7) +
                                       Le32(10) + Le32(20),
                                   true);
    b.WriteEvent(withDynamic);
    ASSERT_TRUE(b.mDynamic);
    // Root number 2 in the packet gives 2 * 65536 = 0x20000. The receiver takes the number from
    // the sender instead of counting its own.
    EXPECT_EQ(b.mDynamic->mReceiveId, 0x20000u);
    EXPECT_EQ(b.mDynamic->mFirst.mReceiveId, 0x20001u);
    EXPECT_EQ(b.mDynamic->mSecond.mReceiveId, 0x20002u);
    EXPECT_EQ(b.mDynamic->mSecond.mValue, 20u);
    // The map leads to the member inside the created object, so a packet can address the member
    // without its owner.
    EXPECT_EQ(b.mReceivedObjects.Find(0x20002), &b.mDynamic->mSecond);
    // The member addressed by its id.
    PacketPtr member = DomainPacket(Id(0x20001) + Le32(33));
    b.WriteEvent(member);
    EXPECT_EQ(b.mDynamic->mFirst.mValue, 33u);

    // Unknown ids: each packet is dropped, logged once per id as a warning,
    // and after SerialDomain::kLoggedDropIds ids no more, whatever arrives.
    hx_test::LogCapture log(hx::LogVerbose);
    // Three packets for 0x99, not all in a row, and one for 0x98 make two log entries. Remembering
    // just the last id would log 0x99 again.
    for (std::uint64_t id : {0x99, 0x99, 0x98, 0x99}) {
        PacketPtr unknown = DomainPacket(Id(id) + "zz");
        b.WriteEvent(unknown);
    }
    // As many new ids as the limit allows, after the two above, so the last two go past it and are
    // covered by the single closing notice.
    for (std::uint64_t id = 0x1000; id < 0x1000 + SerialDomain::kLoggedDropIds; ++id) {
        PacketPtr unknown = DomainPacket(Id(id) + "zz");
        b.WriteEvent(unknown);
    }
    // An entry of the test's own marks the end. Once it has arrived, the earlier ones can be
    // counted, including those that must be missing.
    HX_LOG(hx::LogError) << "end of unknown-id probe" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of unknown-id probe"));
    EXPECT_EQ(log.Count("dropped a packet for object 0x99, which the channel does not know"), 1) << log.Text();
    EXPECT_EQ(log.Count("dropped a packet for object 0x98,"), 1);
    EXPECT_EQ(log.Count("dropped a packet for object 0x"), static_cast<int>(SerialDomain::kLoggedDropIds));
    EXPECT_EQ(log.Count("further ones are not logged"), 1);
    for (const hx_test::LogCapture::Piece& piece : log.Pieces())
        if (piece.text.find("dropped a packet") != std::string::npos) EXPECT_EQ(piece.level, hx::LogWarning);
    EXPECT_EQ(b.mCalls, (std::vector<std::string>{"12:ok", "flag:true"})) << "nothing was read";
}

namespace {

// A dynamic object without fields, and an object that reads a reference to
// one followed by mTail raw bytes: the reference then lies mTail bytes
// before the packet's end.
class Bare : public Serial {
public:
    explicit Bare(SerialDomain* domain) : Serial(domain) {}
    std::uint16_t GetClassId() const override { return 0xB0B0; }
    const std::string& GetName() const override {
        static const std::string name("class Bare");
        return name;
    }
    // Nothing is written after the reference, so the reference itself can be the end of a packet.
    int Serialize(SerialScatterGather& p) const override { return p.mResult; }
    int Deserialize(SerialScatterGather& p) override { return p.mResult; }
    static Serial* Create(SerialDomain* domain) { return new Bare(domain); }
};

class TailHolder : public Data {
public:
    TailHolder(SerialDomain* domain, unsigned tail) : Data(domain), mTail(tail) {}
    int Deserialize(SerialScatterGather& p) override {
        // The result is not looked at here, because a failure stays in the packet and is asked for
        // below.
        mDomain->DeserializeDynamicObject(mBare, p);
        std::string tail(mTail, '\0');
        // With a tail of 0 nothing is read after the reference, which is the case where it ends
        // the packet.
        if (mTail != 0) p >> std::pair<void*, unsigned int>(&tail[0], mTail);
        // Stored after a complete read alone, so the value set by the test survives a failure and
        // shows it.
        if (!p.Failed()) mRead = tail;
        return p.mResult;
    }
    unsigned mTail;
    hx::smart_ptr::Ptr<Bare> mBare;
    std::string mRead;
};

}  // namespace

// Each reference form at each distance from the packet's end: the short form
// (one byte) and the full one (seven) are read whole wherever they stand.
TEST_F(SerialDomainTest, AReferenceInEitherFormMayEndThePacket) {
    // The length is given because the text contains zero bytes, at which a string made from the
    // plain literal would end.
    const std::string full("\x80\x00\x00\x00\x02\xb0\xb0", 7);
    const std::string shortForm(1, '\0');
    // From no byte behind the reference to eight, one more than the full form is long. A reader
    // that looked too far ahead would fail at the small values.
    for (unsigned tail = 0; tail <= 8; ++tail) {
        SCOPED_TRACE(tail);
        // A new domain for each length, so the full reference creates its object anew.
        TestDomain b;
        b.mClassCreators[0xB0B0] = &Bare::Create;
        TailHolder holder(&b, tail);
        // The holder is not a member of the domain and no snapshot numbers it, so the map entry
        // and the id are set by hand. The two have to match.
        b.mReceivedObjects.Assign(9, &holder);
        holder.mReceiveId = 9;
        const std::string bytes = std::string("tail-bytes").substr(0, tail);
        // The full form comes first, since a short one needs an object that is already there. The
        // second short one shows that the first left it usable.
        for (const std::string* reference : {&full, &shortForm, &shortForm}) {
            holder.mRead = "none";
            PacketPtr packet = DomainPacket(Id(9) + *reference + bytes);
            b.WriteEvent(packet);
            EXPECT_FALSE(packet->Failed()) << (reference == &full ? "full" : "short");
            EXPECT_EQ(holder.mRead, bytes);
        }
        ASSERT_TRUE(holder.mBare);
        EXPECT_EQ(holder.mBare->mReceiveId, 0x20000u);
        // Takes the entry made by hand out of the map while both the holder and the domain exist.
        b.EraseObj(&holder);
    }
}

namespace {

// A class whose Dynamic part lies behind another serial base, made through
// that base: reading it needs a cross-cast with a pointer adjustment.
class CastTwin : public Data, public Dynamic {
public:
    explicit CastTwin(SerialDomain* domain) : Data(domain), Dynamic(domain) {}
    std::uint16_t GetClassId() const override { return 0x7777; }
    // This method and the two below choose the Dynamic side, so the packet layout is that of
    // Dynamic and the fields of the Data side are not transmitted.
    const std::string& GetName() const override { return Dynamic::GetName(); }
    int Serialize(SerialScatterGather& p) const override { return Dynamic::Serialize(p); }
    int Deserialize(SerialScatterGather& p) override { return Dynamic::Deserialize(p); }
    // The cast picks the base through which the object is handed out. The receiver gets a pointer
    // to the Data side and has to find the Dynamic side from there.
    static Serial* Create(SerialDomain* domain) { return static_cast<Data*>(new CastTwin(domain)); }
};

}  // namespace

TEST_F(SerialDomainTest, CreatedObjectsOfAlternatingClassesEachReachTheirOwnPart) {
    TestDomain b;
    b.mClassCreators[0x7777] = &CastTwin::Create;
    // Sends a snapshot with a full reference to root 2. The two bytes of the class id are passed
    // as text and copied with an explicit length.
    const auto receive = [&b](const char* classId, std::uint32_t second) {
        PacketPtr packet = DomainPacket(Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00\x00\x02", 5) +
                                            std::string(classId, 2) + Le32(7) + Le32(second),
                                        true);
        b.WriteEvent(packet);
    };
    // The classes take turns, so a pointer adjustment remembered from the previous object would be
    // wrong for the next. The values differ in each round, which rules out reading an old object.
    for (std::uint32_t round = 0; round < 3; ++round) {
        receive("\xbe\xef", 100 + round);
        ASSERT_TRUE(b.mDynamic);
        EXPECT_EQ(dynamic_cast<CastTwin*>(b.mDynamic.get()), nullptr);
        EXPECT_EQ(b.mDynamic->mSecond.mValue, 100 + round);
        receive("\x77\x77", 200 + round);
        ASSERT_TRUE(b.mDynamic);
        ASSERT_NE(dynamic_cast<CastTwin*>(b.mDynamic.get()), nullptr);
        EXPECT_EQ(b.mDynamic->mFirst.mValue, 7u);
        EXPECT_EQ(b.mDynamic->mSecond.mValue, 200 + round);
        // The same id has to lead to the member of the object just created, not to that of its
        // predecessor.
        EXPECT_EQ(b.mReceivedObjects.Find(0x20002), &b.mDynamic->mSecond);
    }
}

TEST_F(SerialDomainTest, EraseObjRemovesOnlyEntriesThatMapToTheObject) {
    TestDomain b;
    Data first(&b);
    Data second(&b);
    b.mReceivedObjects.Assign(0x50000, &first);
    first.mReceiveId = 0x50000;
    // Both objects claim the same id, but the map entry belongs to the first.
    second.mReceiveId = 0x50000;
    // The second object loses its id, while the entry stays because it points elsewhere. Erasing
    // by id alone would cut off the first object.
    EXPECT_FALSE(b.EraseObj(&second));
    EXPECT_EQ(b.mReceivedObjects.Find(0x50000), &first);
    EXPECT_EQ(second.mReceiveId, kNoId);
    EXPECT_TRUE(b.EraseObj(&first));
    EXPECT_EQ(b.mReceivedObjects.Find(0x50000), nullptr);
}

// Each malformed packet is dropped, logged, and leaves the maps as they were.
TEST_F(SerialDomainTest, MalformedPacketsAreDroppedBeforeAnyHandlerRuns) {
    TestDomain b;
    const auto snapshot = [&b] {
        PacketPtr first = DomainPacket(Le32(0) + std::string(1, '\0'), true);
        b.WriteEvent(first);
    };
    snapshot();
    // The static objects are members of b and keep their addresses, so this copy stays valid for
    // comparison after a later snapshot numbers them again.
    const std::map<std::uint64_t, Serial*> before = IdEntries(b.mReceivedObjects);

    struct Case {
        const char* what;
        std::string bytes;
        bool snapshot;
    };
    // Most cases end inside an id, an argument or a reference. The string length 0xFFFFFFF0 would
    // wrap around if it were added to a position in 32 bits. Among the complete references, 0xD00D
    // names Other where Dynamic is expected, root 0 would fall into the range of the static ids,
    // and a short form needs an object that the pointer does not have.
    const std::vector<Case> cases = {
        {"short id", std::string("\0\0\0", 3), false},
        {"short arguments", Id(2) + Le32(12) + Le32(9) + "ab", false},
        {"string length past the end", Id(2) + Le32(12) + Le32(0xFFFFFFF0u), false},
        {"short bool", Id(3), false},
        {"cut reference", Id(0) + Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00", 3), false},
        {"cut snapshot reference", Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00", 3), true},
        {"reference one byte short", Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00\x00\x02\xbe", 6), true},
        {"missing reference", Le32(1) + std::string(1, '\1'), true},
        {"unknown class", Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00\x00\x02\x12\x34", 7) + Le32(1) +
                              Le32(2),
         true},
        {"wrong class", Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00\x00\x02\xd0\x0d", 7) + Le32(1) +
                            Le32(2),
         true},
        {"root zero", Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00\x00\x00\xbe\xef", 7) + Le32(1) +
                          Le32(2),
         true},
        {"short reference into an empty pointer", Le32(1) + std::string(1, '\1') + std::string(1, '\0'), true},
        {"cut dynamic fields", Le32(1) + std::string(1, '\1') + std::string("\x80\x00\x00\x00\x02\xbe\xef", 7) +
                                   Le32(1),
         true},
    };
    for (const Case& c : cases) {
        // A capture for each case, so the entries counted below belong to this packet.
        hx_test::LogCapture log(hx::LogError);
        b.mCalls.clear();
        PacketPtr packet = DomainPacket(c.bytes, c.snapshot);
        b.WriteEvent(packet);
        HX_LOG(hx::LogError) << "end of case" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of case")) << c.what;
        const std::string text = log.Text();
        // Exactly one entry: the first search has to find something and the second, starting
        // behind it, must not.
        const std::size_t at = text.find("dropped a");
        EXPECT_NE(at, std::string::npos) << c.what;
        EXPECT_EQ(text.find("dropped a", at + 1), std::string::npos) << c.what;
        EXPECT_TRUE(b.mCalls.empty()) << c.what;
        // A numbering left open would give ids to static objects read later outside a snapshot,
        // and the flag left set would let later reads invoke calls.
        EXPECT_TRUE(b.mReceiveNumbering.empty()) << c.what;
        EXPECT_FALSE(b.mInvokeOnReceive) << c.what;
        if (!c.snapshot) {
            EXPECT_EQ(IdEntries(b.mReceivedObjects), before) << c.what;
        } else {
            // A snapshot replaces the map; nothing of the bad part stays.
            for (const auto& entry : IdEntries(b.mReceivedObjects)) EXPECT_LT(entry.first, 0x10000u) << c.what;
            // Puts back a valid state, since the cases that follow address objects by the ids of a
            // good snapshot.
            snapshot();
        }
    }

    // A static object without a receive id read while no numbering is open.
    Data stray(&b);
    // The four bytes would be enough for the value, so the error comes from the missing id and not
    // from a short packet. The value stays 0 because the fields are not read.
    PacketPtr packet = DomainPacket(Le32(5));
    EXPECT_EQ(b.DeserializeStaticObject(stray, *packet), hx::sl_DataContentError);
    EXPECT_EQ(stray.mReceiveId, kNoId);
    EXPECT_EQ(stray.mValue, 0u);
}

// ---- two domains ---------------------------------------------------------------

TEST_F(SerialDomainTest, SwappedMembersReachTheOtherMember) {
    class Swapped : public TestDomain {
    public:
        // Reads the two outer calls in exchanged places, so mShortCall gets id 2 and mCall gets id
        // 4, while mFlagCall keeps 3 as on the sender. The snapshot itself reads without error
        // because calls add no bytes to it.
        int Deserialize(SerialScatterGather& packet) override {
            DeserializeStaticObject(mData, packet);
            DeserializeStaticObject(mShortCall, packet);
            DeserializeStaticObject(mFlagCall, packet);
            DeserializeStaticObject(mCall, packet);
            // The byte has to be consumed although it is not used, since the sender writes it at
            // the end of the snapshot. It is 0 here, as a has no dynamic object.
            std::uint8_t present = 0;
            packet >> std::pair<void*, unsigned int>(&present, 1);
            return packet.mResult;
        }
    };
    TestDomain a;
    Swapped b;
    a.ConnectSink(0x1A2B, b);
    // The sender still gets 0, because a packet dropped by the receiver is not reported back.
    ASSERT_EQ(a.mShortCall.Call(-1, 0x0101), 0);
    // Member 4 on b is the (int, string) call: its arguments are short.
    ASSERT_EQ(a.mFlagCall.Call(-1, true), 0);
    // Member 3 is the same call on both sides, so it arrives. The dropped packet before it has not
    // disturbed the connection.
    EXPECT_EQ(b.mCalls, (std::vector<std::string>{"flag:true"}));
    a.DisconnectAll(0x1A2B);
}

}  // namespace
