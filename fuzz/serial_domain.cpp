// Packets from a peer's serial domain: a series of packets delivered to one
// domain's WriteEvent. Input records: one flag byte (bit 0: snapshot), a
// 16-bit little-endian length, then that many packet bytes. After every
// packet the domain has no open numbering and no call pending, and every
// entry of its receive map names an object that carries that id.
#include <cstdint>
#include <cstdlib>

#include "../tests/serialization/serial/SerialTestDomain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    serial_test::TestDomain domain;
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        domain.WriteEvent(packet);
        if (!domain.mReceiveNumbering.empty() || domain.mInvokeOnReceive || domain.mCallArgumentsPending) abort();
        domain.mReceivedObjects.ForEach([&domain](std::uint64_t id, sl::Serial* object) {
            if (object != &domain && object->mReceiveId != id) abort();
        });
    });
    domain.disconnect_all();
    return 0;
}
