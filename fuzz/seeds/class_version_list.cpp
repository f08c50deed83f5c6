// Seeds for class_version_list: lists of records written by Serialize.
#include <fstream>
#include <string>

#include "ClassVersion.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const sl::ClassVersion records[] = {
        sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "Negotiation", "$Revision: 1.5 $", "$Revision: 1.2 $"),
        sl::ClassVersion(sl::ClassVersion::TYPE_SERIAL_CLASS, "class WindowManagerRMI", "$Revision: 1.7 $",
                         "$Revision: 1.7 $"),
        sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "Checksum", "Revision: 1.1.2.12 $", "Revision: 1.0 $"),
    };
    // Seed n holds the first n records back to back, so seed0 is an empty file and seed3 has all
    // three. A further record needs this bound raised as well.
    for (int n = 0; n <= 3; ++n) {
        hx::mem::MemoryAtomList list;
        for (int i = 0; i < n; ++i) records[i].Serialize(list);
        std::string bytes(list.size(), '\0');
        // With n = 0 nothing was serialized, so there is no first byte to copy into.
        if (!bytes.empty()) list.copy(&bytes[0]);
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n), std::ios::binary) << bytes;
    }
    return 0;
}
