#include "serial/SerialIdTable.h"

#include <utility>

namespace sl {

std::size_t SerialIdTable::Home(std::uint64_t id) const {
    // A root's objects are numbered root * 0x10000 + member and are met
    // member after member: the root is spread by Fibonacci hashing (the top
    // bits of the product), its members take the slots after its home, so
    // that one object's members share cache lines instead of each costing
    // a miss once the table outgrows the cache.
    const std::size_t mask = mSlots.size() - 1;
    return (static_cast<std::size_t>(((id >> 16) * 0x9E3779B97F4A7C15ull) >> mShift) + (id & 0xFFFF)) & mask;
}

std::size_t SerialIdTable::Probe(std::uint64_t id) const {
    const std::size_t mask = mSlots.size() - 1;
    std::size_t i = Home(id);
    while (mSlots[i].object && mSlots[i].id != id) i = (i + 1) & mask;
    return i;
}

Serial* SerialIdTable::Find(std::uint64_t id) const {
    if (mCount == 0) return nullptr;
    return mSlots[Probe(id)].object;
}

bool SerialIdTable::Insert(std::uint64_t id, Serial* object) {
    if (2 * (mCount + 1) > mSlots.size()) Grow();
    Slot& slot = mSlots[Probe(id)];
    if (slot.object) return false;
    slot.id = id;
    slot.object = object;
    ++mCount;
    return true;
}

void SerialIdTable::Assign(std::uint64_t id, Serial* object) {
    if (2 * (mCount + 1) > mSlots.size()) Grow();
    Slot& slot = mSlots[Probe(id)];
    if (!slot.object) ++mCount;
    slot.id = id;
    slot.object = object;
}

bool SerialIdTable::Erase(std::uint64_t id, const Serial* object) {
    if (mCount == 0) return false;
    const std::size_t mask = mSlots.size() - 1;
    std::size_t hole = Probe(id);
    if (!mSlots[hole].object || mSlots[hole].object != object) return false;
    // Every later entry of the run that may move into the hole (its home
    // does not lie cyclically after the hole) moves back, leaving its own
    // slot as the next hole.
    for (std::size_t i = (hole + 1) & mask; mSlots[i].object; i = (i + 1) & mask) {
        const std::size_t home = Home(mSlots[i].id);
        const bool homeAfterHole = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (homeAfterHole) continue;
        mSlots[hole] = mSlots[i];
        hole = i;
    }
    mSlots[hole] = Slot();
    --mCount;
    return true;
}

void SerialIdTable::Clear() {
    if (mCount == 0) return;
    for (Slot& slot : mSlots) slot = Slot();
    mCount = 0;
}

void SerialIdTable::Grow() {
    std::vector<Slot> old(mSlots.empty() ? 16 : 2 * mSlots.size());
    old.swap(mSlots);
    mShift = 64;
    for (std::size_t n = mSlots.size(); n > 1; n >>= 1) --mShift;
    mCount = 0;
    for (const Slot& slot : old)
        if (slot.object) Assign(slot.id, slot.object);
}

}  // namespace sl
