// Block-transfer calls from a peer: a series of packets delivered to a
// file-transfer and a clipboard domain whose handlers record what they get.
// Input records: one flag byte (bit 0: snapshot, bit 1: to the clipboard
// domain), a 16-bit little-endian length, then that many packet bytes.
// After every packet neither domain has an open numbering or a call pending,
// every record a handler got is its channel's own record class or the plain
// record, and every list it got holds at most 32,767 entries.
#include <cstdint>
#include <cstdlib>
#include <typeinfo>

#include "../tests/service_layer/transfer/BlockTestDomains.h"

namespace {

using namespace block_test;

template <class Domain, class Record>
void Check(Domain& domain) {
    if (!domain.mReceiveNumbering.empty() || domain.mInvokeOnReceive || domain.mCallArgumentsPending) abort();
    for (const Received& r : domain.Got()) {
        if (r.records.size() > BlockTransferRMI::kMaxListEntries || r.handles.size() > 0x7FFF) abort();
        for (const RecordPtr& record : r.records) {
            if (!record || record->mDomain != &domain) abort();
            if (!dynamic_cast<const Record*>(record.get()) &&
                typeid(*record) != typeid(BlockTransferRMI::BlockProperties))
                abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::ZeltoHandleManager manager;
    FileDomain file(manager);
    ClipDomain clip(manager);
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t flags = data[at];
        std::size_t length = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at) length = size - at;
        serial_test::PacketPtr packet(new sl::SerialScatterGather);
        packet->mSnapshot = (flags & 1) != 0;
        packet->push_back(data + at, static_cast<std::uint32_t>(length));
        at += length;
        if (flags & 2)
            clip.WriteEvent(packet);
        else
            file.WriteEvent(packet);
        Check<FileDomain, FileTransferRMI::NetFileInfo>(file);
        Check<ClipDomain, ClipboardRMI::ClipboardFormatList>(clip);
    }
    return 0;
}
