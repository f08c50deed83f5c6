// Class-version records from a peer: the bytes are read as a list of 18-byte
// records, as the negotiation reads a peer's list; the list is compared with
// itself and with a list of our own, and written back.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ClassVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::mem::MemoryAtomList bytes;
    if (size) bytes.push_back(data, static_cast<std::uint32_t>(size));
    sl::ClassVersionList remote;
    for (;;) {
        sl::ClassVersion record;
        const std::uint32_t before = bytes.size();
        if (!record.Deserialize(bytes)) {
            if (bytes.size() != before || before >= sl::ClassVersion::SizeOf()) abort();
            break;
        }
        if (before - bytes.size() != sl::ClassVersion::SizeOf()) abort();
        remote.push_back(record);
    }
    // A list fits itself unless one of its records accepts only versions
    // newer than its own.
    bool selfConsistent = true;
    for (const sl::ClassVersion& record : remote)
        for (int i = 0; i < 4; ++i)
            if (record.mCompatibleVersion[i] != record.mVersion[i]) {
                if (record.mCompatibleVersion[i] > record.mVersion[i]) selfConsistent = false;
                break;
            }
    if ((remote.Equals(remote) == hx::NoError) != selfConsistent) abort();
    sl::ClassVersionList own;
    own.push_back(sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "Negotiation", "$Revision: 1.5 $", "$Revision: 1.2 $"));
    if (remote.size() == own.size()) own.Equals(remote);
    for (const sl::ClassVersion& record : remote) {
        own[0].Equals(record);
        record.GetVersion();
        record.GetCompatibleVersion();
    }
    std::ostringstream dump;
    dump << remote;

    hx::mem::MemoryAtomList again;
    for (const sl::ClassVersion& record : remote) record.Serialize(again);
    const std::uint32_t used = static_cast<std::uint32_t>(remote.size() * sl::ClassVersion::SizeOf());
    if (again.size() != used) abort();
    std::string written(used, '\0');
    if (used) again.copy(&written[0]);
    if (written != std::string(reinterpret_cast<const char*>(data), used)) abort();
    return 0;
}
