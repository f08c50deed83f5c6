#pragma once
// sl::SerialIdTable: the serial objects of a domain by their 48-bit ids, in
// one flat array of (id, object) slots with linear probing. Entering and
// removing an object costs a short probe run and no allocation, so a tree of
// n objects is numbered and forgotten in n steps. A removal shifts the rest
// of its probe run back, so no slot is ever marked deleted. At most half
// the slots are used.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sl {

class Serial;

class SerialIdTable {
public:
    // The object entered under id, or null.
    Serial* Find(std::uint64_t id) const;
    // Enters id -> object (not null) unless id is taken; true when entered.
    bool Insert(std::uint64_t id, Serial* object);
    // Enters id -> object (not null), replacing what id held.
    void Assign(std::uint64_t id, Serial* object);
    // Removes id when it holds object; true when it did.
    bool Erase(std::uint64_t id, const Serial* object);
    // Removes every entry; the slots stay for the next tree.
    void Clear();

    bool Empty() const { return mCount == 0; }
    std::size_t Size() const { return mCount; }

    // Calls f(id, object) for every entry, in slot order; f must not change
    // the table.
    template <class F>
    void ForEach(F f) const {
        for (const Slot& slot : mSlots)
            if (slot.object) f(slot.id, slot.object);
    }

private:
    struct Slot {
        std::uint64_t id = 0;
        Serial* object = nullptr;  // null: free
    };

    // The slot where a probe for id starts.
    std::size_t Home(std::uint64_t id) const;
    // The slot holding id, or the free slot that ends its probe run.
    std::size_t Probe(std::uint64_t id) const;
    // Doubles the slots (at least 16) and enters every entry again.
    void Grow();

    std::vector<Slot> mSlots;  // a power of two in size, or empty
    unsigned mShift = 64;      // 64 - log2 of the size
    std::size_t mCount = 0;
};

}  // namespace sl
