/*
 * Models a domain whose contents a test knows completely, so that packets can be compared byte by
 * byte and arrivals checked one by one. TestDomain writes its parts in one fixed order in
 * Serialize and reads them in that same order in Deserialize, while its handlers and overrides
 * note calls, threads and resets. Those notes are plain fields without a lock, apart from the
 * atomic mCallCount, so they are to be read once the delivering thread is done. RecordingSink
 * stands at the other end and keeps packets under its own mutex. The record helpers turn packets
 * into a flat byte stream and back.
 */
#pragma once
// A small object model for the serial domain tests (and its fuzz target): a domain with one data
// object, three remote calls and an optional dynamic object, and a sink that
// records what reaches it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serial/SerialDomain.h"
#include "serial/SerialRemoteCall.h"

namespace serial_test {

typedef sl::SerialDomain::PacketPtr PacketPtr;

// The entries of a domain's id table, ordered by id for comparing.
inline std::map<std::uint64_t, sl::Serial*> IdEntries(const sl::SerialIdTable& table) {
    std::map<std::uint64_t, sl::Serial*> entries;
    // emplace keeps the first object of an id, so an id visited twice would show up only as a map
    // smaller than the number of visits.
    table.ForEach([&entries](std::uint64_t id, sl::Serial* object) { entries.emplace(id, object); });
    return entries;
}

// The bytes of a packet's data part.
inline std::string Bytes(const sl::SerialScatterGather& packet) {
    std::string s(packet.size(), '\0');
    // copy writes straight into the string's buffer, which therefore has its full size already. An
    // empty packet has no first byte to point at and is left out.
    if (!s.empty()) packet.copy(&s[0]);
    return s;
}
// Two lower-case digits for a byte, with a space between bytes: 0x1A 0x2B gives "1a 2b", and no
// bytes give "".
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: as a signed char, 0xBE would be negative and c >> 4
    // would index in front of digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Packet records of the fuzz targets and their seeds: one flag byte (bit 0:
// snapshot), a 16-bit little-endian length, then that many packet bytes.
inline std::string PacketRecord(const sl::SerialScatterGather& packet) {
    const std::string bytes = Bytes(packet);
    // A snapshot of 300 bytes (0x012C) starts with 01 2c 01. Two length bytes can express at most
    // 65535, so a packet must not be longer for its record to be read back whole.
    std::string out(1, packet.mSnapshot ? '\1' : '\0');
    out += static_cast<char>(bytes.size() & 0xFF);
    out += static_cast<char>((bytes.size() >> 8) & 0xFF);
    return out + bytes;
}
// Makes a packet of each record of the input (the last one cut at the
// input's end) and hands it to deliver.
template <class Deliver>
void ForEachPacketRecord(const std::uint8_t* data, std::size_t size, Deliver deliver) {
    std::size_t at = 0;
    // A rest of one or two bytes cannot hold a record's header and is ignored. at never passes
    // size, so the subtraction below cannot wrap around.
    while (at + 3 <= size) {
        const bool snapshot = (data[at] & 1) != 0;
        std::size_t length = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
        at += 3;
        // An input of 10 bytes whose first record claims 300 gives a packet of 7 bytes, and at
        // then equals size, which ends the loop.
        if (length > size - at) length = size - at;
        // Each record gets a packet of its own, so deliver may keep one while the next is being
        // made. A record of length 0 is delivered too, as an empty packet.
        PacketPtr packet(new sl::SerialScatterGather);
        packet->mSnapshot = snapshot;
        packet->push_back(data + at, static_cast<std::uint32_t>(length));
        at += length;
        deliver(packet);
    }
}

// A data object: one 32-bit value.
class Data : public sl::Serial {
public:
    explicit Data(sl::SerialDomain* domain) : Serial(domain) {}
    std::uint16_t GetClassId() const override { return 0x1111; }
    const std::string& GetName() const override {
        static const std::string name("class Data");
        return name;
    }
    int Serialize(sl::SerialScatterGather& packet) const override {
        packet << std::pair<const void*, unsigned int>(&mValue, 4);
        return packet.mResult;
    }
    int Deserialize(sl::SerialScatterGather& packet) override {
        std::uint32_t value = 0;
        packet >> std::pair<void*, unsigned int>(&value, 4);
        // The value is read into a local first, so a packet that ends too early leaves the old
        // mValue in place.
        if (!packet.Failed()) mValue = value;
        return packet.mResult;
    }
    std::uint32_t mValue = 0;
};

// A dynamic object of class 0xBEEF with two static members.
class Dynamic : public sl::Serial {
public:
    // Both members belong to the same domain as the object that contains them.
    explicit Dynamic(sl::SerialDomain* domain) : Serial(domain), mFirst(domain), mSecond(domain) {}
    std::uint16_t GetClassId() const override { return 0xBEEF; }
    const std::string& GetName() const override {
        static const std::string name("class Dynamic");
        return name;
    }
    int Serialize(sl::SerialScatterGather& packet) const override {
        // mFirst goes before mSecond here and in Deserialize; the two orders have to change
        // together.
        mDomain->SerializeStaticObject(mFirst, packet);
        return mDomain->SerializeStaticObject(mSecond, packet);
    }
    int Deserialize(sl::SerialScatterGather& packet) override {
        mDomain->DeserializeStaticObject(mFirst, packet);
        return mDomain->DeserializeStaticObject(mSecond, packet);
    }
    // Has the shape that mClassCreators expects. The new object comes back as a bare pointer, not
    // yet held by anyone.
    static sl::Serial* Create(sl::SerialDomain* domain) { return new Dynamic(domain); }
    Data mFirst;
    Data mSecond;
};

// Another class, registered as 0xD00D in the domain: not a Dynamic.
class Other : public Data {
public:
    explicit Other(sl::SerialDomain* domain) : Data(domain) {}
    // Serialize and Deserialize are those of Data, so the body is one 32-bit value under a
    // different class id.
    std::uint16_t GetClassId() const override { return 0xD00D; }
    static sl::Serial* Create(sl::SerialDomain* domain) { return new Other(domain); }
};

// The overrides of StartSend, StopSend and ResetReceive count the call and then pass it on, so the
// base class still does its full work.
class TestDomain : public sl::SerialDomain {
public:
    explicit TestDomain(std::uint16_t classId = 0x1A2B, std::uint32_t bandwidth = kNoBandwidthLimit)
        : SerialDomain(3, bandwidth),
          mClassId(classId),
          mData(this),
          mCall(this, this, &TestDomain::HandleRpcCall),
          mFlagCall(this, this, &TestDomain::HandleRpcFlag),
          mShortCall(this, this, &TestDomain::HandleRpcShort) {
        // The key must equal what GetClassId of the created object returns.
        mClassCreators[0xBEEF] = &Dynamic::Create;
        mClassCreators[0xD00D] = &Other::Create;
    }
    // Disconnects while the members still exist; the base class destructors run only after they
    // are gone.
    ~TestDomain() override { disconnect_all(); }

    std::uint16_t GetClassId() const override { return mClassId; }
    const std::string& GetName() const override {
        static const std::string name("class TestDomain");
        return name;
    }
    // The data object, the three calls, then a presence byte and the
    // dynamic object.
    int Serialize(sl::SerialScatterGather& packet) const override {
        // Lets a test act in the middle of a send, before this domain has written its first part.
        if (mOnSerialize) mOnSerialize();
        // Serialize is const, but the calls are made on a non-const domain, hence the casts.
        const_cast<TestDomain*>(this)->SerializeStaticObject(mData, packet);
        const_cast<TestDomain*>(this)->SerializeStaticObject(mCall, packet);
        const_cast<TestDomain*>(this)->SerializeStaticObject(mFlagCall, packet);
        const_cast<TestDomain*>(this)->SerializeStaticObject(mShortCall, packet);
        const std::uint8_t present = mDynamic ? 1 : 0;
        packet << std::pair<const void*, unsigned int>(&present, 1);
        if (mDynamic) const_cast<TestDomain*>(this)->SerializeDynamicObject(*mDynamic, packet);
        return packet.mResult;
    }
    int Deserialize(sl::SerialScatterGather& packet) override {
        // Notes which reset the read belongs to: a reset, two reads, a reset and one read leave 1,
        // 1, 2.
        mReadOrder.push_back(mResetCount);
        DeserializeStaticObject(mData, packet);
        DeserializeStaticObject(mCall, packet);
        DeserializeStaticObject(mFlagCall, packet);
        DeserializeStaticObject(mShortCall, packet);
        std::uint8_t present = 0;
        packet >> std::pair<void*, unsigned int>(&present, 1);
        // Any value but 0 counts as present. With 0 the current mDynamic stays as it is; only
        // ResetReceive drops it.
        if (!packet.Failed() && present) DeserializeDynamicObject(mDynamic, packet);
        return packet.mResult;
    }

    void StartSend() override {
        ++mStartSends;
        SerialDomain::StartSend();
    }
    void StopSend() override {
        ++mStopSends;
        SerialDomain::StopSend();
    }
    void ResetReceive() override {
        ++mResetCount;
        // Dropped before the base class resets, so the next read starts without the object of the
        // earlier one.
        mDynamic = hx::smart_ptr::Ptr<Dynamic>();
        SerialDomain::ResetReceive();
    }

    void HandleRpcCall(std::int32_t& number, std::string& text) {
        mCalls.push_back(std::to_string(number) + ":" + text);
        mCallThreads.push_back(hx::threading::GetCurrentThreadId());
        // True when the calling thread itself owns the domain lock while the handler runs.
        mLockHeld.push_back(GetDomainLock()->owner() == hx::threading::GetCurrentThreadId());
        // Raised last, so a thread that sees the new count finds this call's entries already
        // stored.
        ++mCallCount;
    }
    // This handler and the next write to mCalls alone, so the indexes of mCalls and mCallThreads
    // match only as long as no flag or short call has arrived.
    void HandleRpcFlag(bool& flag) { mCalls.push_back(flag ? "flag:true" : "flag:false"); }
    void HandleRpcShort(unsigned short& value) { mCalls.push_back("short:" + std::to_string(value)); }

    std::uint16_t mClassId;
    Data mData;
    sl::SerialRemoteCall_2<TestDomain, std::int32_t, std::string> mCall;
    sl::SerialRemoteCall_1<TestDomain, bool, sl::SerialRemoteCallBase::kFlagged> mFlagCall;
    sl::SerialRemoteCall_1<TestDomain, unsigned short> mShortCall;
    hx::smart_ptr::Ptr<Dynamic> mDynamic;

    std::function<void()> mOnSerialize;
    int mStartSends = 0;
    int mStopSends = 0;
    int mResetCount = 0;
    std::vector<int> mReadOrder;
    std::vector<std::string> mCalls;
    std::vector<unsigned long> mCallThreads;
    std::vector<bool> mLockHeld;
    std::atomic<int> mCallCount{0};
};

// Records every packet, with the snapshot flag.
class RecordingSink : public sl::SinkConnector {
public:
    ~RecordingSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mPackets.push_back(packet);
        // Runs with mMutex held and the packet already stored. The mutex is not recursive, so the
        // hook must not call Packets().
        if (mOnWrite) mOnWrite(packet);
    }
    // Returns a copy of the list, so a test can walk through it while more packets arrive; the
    // packets themselves are shared.
    std::vector<PacketPtr> Packets() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPackets;
    }
    std::function<void(PacketPtr&)> mOnWrite;

private:
    std::mutex mMutex;
    std::vector<PacketPtr> mPackets;
};

}  // namespace serial_test
