/*
 * Turns class version lists into the bytes two peers exchange and back, keeping no state between
 * calls. SortLists fills the lists WritePacket encodes; on receipt, ReadEntries rebuilds one list
 * at a time, typed through ReceivedType. Both directions must use the same list order, because the
 * index alone selects a received record's type.
 */
#include "layers/NegotiationLayer.h"

#include "FullLog.h"

namespace sl {
namespace negotiation {

void SortLists(const ClassVersionList& own, SendLists& lists) {
    lists.mLayers.clear();
    lists.mClasses.clear();
    lists.mFlagged.clear();
    for (const ClassVersion& v : own) {
        const std::uint32_t type = v.mType;
        // Bit 0 wins over the other bits; type 0x28 has bit 3 but not bit 4, so it lands in
        // mClasses.
        if (type & 1u)
            lists.mLayers.push_back(v);
        else if (!(type & 8u))
            continue;
        else if (type & 16u)
            lists.mFlagged.push_back(v);
        else
            lists.mClasses.push_back(v);
    }
}

hx::ErrorID WritePacket(const SendLists& lists, hx::mem::MemoryAtomList& packet) {
    for (int i = 0; i < 3; ++i) {
        if (lists.At(i).size() > kMaxEntries) {
            HX_LOG(hx::LogError) << "too many class versions to negotiate: " << lists.At(i).size()
                                 << " in one list, at most " << kMaxEntries << std::endl;
            return hx::sl_ProtocollVersionMismatch;
        }
    }
    hx::mem::MemoryAtomList bytes;
    for (int i = 0; i < 3; ++i) {
        // The size check above keeps this cast from truncating.
        const std::uint8_t count = static_cast<std::uint8_t>(lists.At(i).size());
        bytes.push_back(&count, 1);
        for (const ClassVersion& v : lists.At(i)) v.Serialize(bytes);
    }
    packet.push_back(bytes);
    return hx::NoError;
}

ClassVersion::Type ReceivedType(int listIndex) {
    // Each value passes SortLists' tests for the same index.
    static const std::uint32_t kTypes[3] = {0x01, 0x28, 0x18};
    return static_cast<ClassVersion::Type>(kTypes[listIndex < 0 || listIndex > 2 ? 0 : listIndex]);
}

bool ReadEntries(hx::mem::MemoryAtomList& bytes, std::uint32_t count, int listIndex, ClassVersionList& out) {
    // Testing count first bounds the product: at most 15 * 18 = 270 bytes.
    if (count > kMaxEntries || bytes.size() < count * ClassVersion::SizeOf()) return false;
    ClassVersionList read;
    read.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ClassVersion v;
        v.mType = ReceivedType(listIndex);
        // Checked above: every entry is there.
        if (!v.Deserialize(bytes)) return false;
        read.push_back(v);
    }
    out.swap(read);
    return true;
}

void LogMismatch(hx::ErrorID error) {
    HX_LOG(hx::LogError) << "an error occured during negotiation: " << hx::ErrorName(error) << std::endl;
}

int DeadlineTicks() {
    const int ticks = static_cast<int>(kDeadlineCheckMs / hx::LayerTimer::kDefaultTickMs);
    // Division yields 0 if a tick exceeds kDeadlineCheckMs, hence the minimum of one.
    return ticks > 0 ? ticks : 1;
}

}  // namespace negotiation
}  // namespace sl
