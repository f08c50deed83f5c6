// Block-transfer calls against their anchors, in one binary:
//  - a WriteBlock carrying 128 KiB, sent by one file-transfer domain and
//    read by another (to its handler, on the emitting thread), against a
//    memcpy of the 128 KiB plus a CheckedReader pass over them (a length
//    check and a read of every byte);
//  - an AddLink of a new NetFileInfo (the record made, numbered, written,
//    built again on the receiving side and filed under its id) against the
//    serial domain's plain remote call carrying the record's bytes as one
//    byte list, the record written in the loop and built of the bytes on
//    the receiving side (and, report only, the plain call of bytes written
//    once before the loop, with no record built: it does less than the
//    AddLink, about 3,400 instructions a call against 5,200, the difference
//    being the record's writing and building).
//
// Pairs and goals (read by scripts/bench --report):
// | case                   | anchor                                    | measure | goal   |
// | BM_WriteBlock_128KiB   | BM_Anchor_MemcpyAndCheckedReader_128KiB   | time    | <= 1.2 |
// | BM_AddLink_NetFileInfo | BM_Anchor_PlainCall_RecordWrittenAndBuilt | time    | <= 1.5 |
// | BM_AddLink_NetFileInfo | BM_Anchor_PlainCall_RecordBytes           | time    | -      |

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/FileTransferRMI.h"
#include "mem/CheckedReader.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::FileTransferRMI;

// A file-transfer domain whose handlers count what they get.
class BenchFile : public FileTransferRMI {
public:
    explicit BenchFile(hx::ZeltoHandleManager& manager) : FileTransferRMI(manager) {}
    ~BenchFile() override { disconnect_all(); }
    void HandleAddLink(BlockPropertiesPtr& record) override { mCount += record ? 1 : 0; }
    void HandleAddLinks(BlockList&) override {}
    void HandleRemoveLink(zelto::Handle&) override {}
    void HandleRemoveLinks(HandleList&) override {}
    void HandleRemoveAllLinks(zelto::Handle&) override {}
    void HandleWriteBlock(zelto::Handle&, zelto::Handle&, hx::ErrorID&, std::int32_t&,
                          hx::mem::MemoryAtomList& data) override {
        mCount += data.size();
    }
    void HandleReadBlock(zelto::Handle&, zelto::Handle&, std::int32_t&, std::int32_t&) override {}
    void HandleCancelReadBlock(zelto::Handle&, zelto::Handle&) override {}
    std::uint64_t mCount = 0;
};

// The serial domain's plain call with one byte list.
class PlainDomain : public sl::SerialDomain {
public:
    PlainDomain() : SerialDomain(0, kNoBandwidthLimit), mListCall(this, this, &PlainDomain::HandleRpcList) {}
    ~PlainDomain() override { disconnect_all(); }
    std::uint16_t GetClassId() const override { return 0x0B1C; }
    const std::string& GetName() const override {
        static const std::string name("class PlainDomain");
        return name;
    }
    int Serialize(sl::SerialScatterGather& p) const override {
        return const_cast<PlainDomain*>(this)->SerializeStaticObject(mListCall, p);
    }
    int Deserialize(sl::SerialScatterGather& p) override { return DeserializeStaticObject(mListCall, p); }
    void HandleRpcList(hx::mem::MemoryAtomList& list) {
        mCount += list.size();
        if (!mRecordDomain) return;
        // Builds a record of the bytes and lets it go, as the receiving side
        // of an AddLink does.
        sl::SerialScatterGather bytes;
        list.peek(bytes);
        hx::smart_ptr::Ptr<FileTransferRMI::NetFileInfo> record(new FileTransferRMI::NetFileInfo(mRecordDomain));
        if (record->Deserialize(bytes) < 0) std::abort();
    }
    sl::SerialRemoteCall_1<PlainDomain, hx::mem::MemoryAtomList> mListCall;
    std::uint64_t mCount = 0;
    // When set, each call's bytes are built into a record of this domain.
    sl::SerialDomain* mRecordDomain = nullptr;
};

constexpr std::uint32_t kSegment = 0x20000;

hx::mem::MemoryAtomList Payload(std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31);
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(size));
    return list;
}

hx::smart_ptr::Ptr<FileTransferRMI::NetFileInfo> Record(sl::SerialDomain* domain, std::uint32_t n) {
    hx::smart_ptr::Ptr<FileTransferRMI::NetFileInfo> r(new FileTransferRMI::NetFileInfo(domain));
    r->mSize = 300000;
    r->mBlockHandle = zelto::Handle(0x07ABCDEF, n);
    r->mOwnerHandle = zelto::Handle(0x01000002, 0x00ABCDEF);
    r->mRelatedHandle = zelto::Handle(0x07ABCDEF, 1);
    r->mBlockType = BlockTransferRMI::BlockProperties::BlockTypeFile;
    r->mName = "quarterly report.txt";
    r->mPath = hx::io::Path("projects/2024/reports/", false);
    return r;
}

void BM_WriteBlock_128KiB(benchmark::State& state) {
    hx::ZeltoHandleManager manager;
    BenchFile sender(manager), receiver(manager);
    sender.ConnectSink(sender.GetChannelId(), receiver);
    const hx::mem::MemoryAtomList data = Payload(kSegment);
    const zelto::Handle owner(0x01000002, 7), block(0x07000001, 3);
    std::int32_t index = 0;
    for (auto _ : state) sender.SendWriteBlock(owner, block, hx::NoError, index++, data);
    benchmark::DoNotOptimize(receiver.mCount);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSegment);
    sender.DisconnectAll(sender.GetChannelId());
}
BENCHMARK(BM_WriteBlock_128KiB);

void BM_Anchor_MemcpyAndCheckedReader_128KiB(benchmark::State& state) {
    std::vector<char> source(kSegment, 'p'), target(kSegment), read(kSegment);
    hx::mem::MemoryAtomList list;
    const std::uint32_t length = kSegment;
    list.push_back(&length, 4);
    list.push_back(source.data(), kSegment);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kSegment);
        benchmark::DoNotOptimize(target.data());
        hx::mem::CheckedReader reader(list);
        std::uint32_t n = 0;
        if (!reader.ReadLength(n) || !reader.Read(read.data(), n)) state.SkipWithError("short");
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSegment);
}
BENCHMARK(BM_Anchor_MemcpyAndCheckedReader_128KiB);

// The records are made, a batch at a time, outside the timed stretch: what
// is timed is the call, from numbering and writing the record to building
// and filing it again on the receiving side.
constexpr std::size_t kBatch = 1000;

void BM_AddLink_NetFileInfo(benchmark::State& state) {
    hx::ZeltoHandleManager manager;
    BenchFile sender(manager), receiver(manager);
    sender.ConnectSink(sender.GetChannelId(), receiver);
    std::vector<BlockTransferRMI::BlockPropertiesPtr> records;
    std::size_t next = 0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        if (next == records.size()) {
            state.PauseTiming();
            records.clear();
            for (std::size_t i = 0; i < kBatch; ++i) records.push_back(Record(&sender, n++));
            next = 0;
            state.ResumeTiming();
        }
        sender.SendAddLink(records[next++]);
    }
    if (receiver.mCount != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("records lost");
    sender.DisconnectAll(sender.GetChannelId());
}
BENCHMARK(BM_AddLink_NetFileInfo);

void BM_Anchor_PlainCall_RecordBytes(benchmark::State& state) {
    hx::ZeltoHandleManager manager;
    BenchFile holder(manager);
    sl::SerialScatterGather part;
    Record(&holder, 1)->Serialize(part);
    const hx::mem::MemoryAtomList bytes(part);
    PlainDomain sender, receiver;
    sender.ConnectSink(sender.GetChannelId(), receiver);
    for (auto _ : state) sender.mListCall.Call(-1, bytes);
    benchmark::DoNotOptimize(receiver.mCount);
    state.counters["record_bytes"] = bytes.size();
    sender.DisconnectAll(sender.GetChannelId());
}
BENCHMARK(BM_Anchor_PlainCall_RecordBytes);

// The plain call doing the record's work on both sides: the record written
// to bytes in the loop, and a record built of them on the receiving side.
// Left out, as the AddLink's own work: numbering the record and filing the
// built one under its id.
void BM_Anchor_PlainCall_RecordWrittenAndBuilt(benchmark::State& state) {
    hx::ZeltoHandleManager manager;
    BenchFile holder(manager);
    const hx::smart_ptr::Ptr<FileTransferRMI::NetFileInfo> record = Record(&holder, 1);
    PlainDomain sender, receiver;
    receiver.mRecordDomain = &holder;
    sender.ConnectSink(sender.GetChannelId(), receiver);
    for (auto _ : state) {
        sl::SerialScatterGather part;
        record->Serialize(part);
        sender.mListCall.Call(-1, static_cast<const hx::mem::MemoryAtomList&>(part));
    }
    benchmark::DoNotOptimize(receiver.mCount);
    sender.DisconnectAll(sender.GetChannelId());
}
BENCHMARK(BM_Anchor_PlainCall_RecordWrittenAndBuilt);

}  // namespace
