#pragma once
// Seeds of the fuzz targets that read packet records
// (serial_test::PacketRecord): one file per packet, "seed<n>", and one of
// them all, "seed_all".

#include <string>

#include "../tests/serialization/serial/SerialTestDomain.h"
#include "FuzzSupport.h"

namespace fuzz {

// Writes the records of packets[first...] into folder; snapshots are left
// out when skipSnapshots is set.
template <class Packets>
void WritePacketSeeds(const std::string& folder, const Packets& packets, bool skipSnapshots = false,
                      std::size_t first = 0) {
    std::string all;
    int n = 0;
    for (std::size_t i = first; i < packets.size(); ++i) {
        if (skipSnapshots && packets[i]->mSnapshot) continue;
        const std::string record = serial_test::PacketRecord(*packets[i]);
        WriteSeed(folder, "seed" + std::to_string(n++), record);
        all += record;
    }
    WriteSeed(folder, "seed_all", all);
}

}  // namespace fuzz
