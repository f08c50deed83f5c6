#pragma once
// sl::ScheduledPackets: the packets a stack has handed to its chain and not
// yet seen finished, with the bytes and the priority level each was counted
// at. Keyed by the packet's address at full width. An open-addressing table
// (linear probing, backward-shift removal) over one array: scheduling and
// finishing a packet allocate nothing once the table has grown to the
// number of packets in flight. Not locked: the owner guards it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sl {

class ScheduledPackets {
public:
    ScheduledPackets() : mSlots(kInitialSlots) {}

    // Counts length more bytes for key at level; a key already counted at
    // that level adds to its entry. True when a new entry was made.
    bool Add(std::uintptr_t key, int level, std::uint64_t length) {
        if (2 * (mUsed + 1) > mSlots.size()) grow();
        std::size_t i = home(key);
        for (; mSlots[i].key != 0; i = next(i)) {
            if (mSlots[i].key == key && mSlots[i].level == level) {
                mSlots[i].length += length;
                return false;
            }
        }
        mSlots[i] = Slot{key, length, level};
        ++mUsed;
        return true;
    }

    // Takes key's entry out into level and length; false when it has none.
    // Of several entries of one key (a packet written again at another level
    // before it finished), the one at level(), then the lowest, goes first.
    template <class LevelOf>
    bool Take(std::uintptr_t key, LevelOf&& levelOf, int& level, std::uint64_t& length) {
        std::size_t found = kNone;
        bool several = false;
        for (std::size_t i = home(key); mSlots[i].key != 0; i = next(i)) {
            if (mSlots[i].key != key) continue;
            if (found != kNone) several = true;
            if (found == kNone || mSlots[i].level < mSlots[found].level) found = i;
        }
        if (found == kNone) return false;
        if (several) {
            const int wanted = levelOf();
            for (std::size_t i = home(key); mSlots[i].key != 0; i = next(i))
                if (mSlots[i].key == key && mSlots[i].level == wanted) found = i;
        }
        level = mSlots[found].level;
        length = mSlots[found].length;
        erase(found);
        return true;
    }

    std::size_t size() const { return mUsed; }

private:
    struct Slot {
        std::uintptr_t key;  // 0: free (no packet lives at address 0)
        std::uint64_t length;
        int level;
    };
    static constexpr std::size_t kInitialSlots = 64;
    static constexpr std::size_t kNone = ~std::size_t(0);

    std::size_t home(std::uintptr_t key) const {
        // Packets are aligned heap objects: mix the address before masking.
        return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) &
               (mSlots.size() - 1);
    }
    std::size_t next(std::size_t i) const { return (i + 1) & (mSlots.size() - 1); }

    // Removes slot i and moves later entries of its run back, so that every
    // entry stays reachable from its home slot without markers.
    void erase(std::size_t i) {
        std::size_t hole = i;
        for (std::size_t j = next(i); mSlots[j].key != 0; j = next(j)) {
            const std::size_t h = home(mSlots[j].key);
            // j may fill the hole when its home does not lie in (hole, j].
            const bool between = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (!between) {
                mSlots[hole] = mSlots[j];
                hole = j;
            }
        }
        mSlots[hole] = Slot{0, 0, 0};
        --mUsed;
    }

    void grow() {
        std::vector<Slot> old(mSlots.size() * 2);
        old.swap(mSlots);
        mUsed = 0;
        for (const Slot& s : old) {
            if (s.key == 0) continue;
            std::size_t i = home(s.key);
            while (mSlots[i].key != 0) i = next(i);
            mSlots[i] = s;
            ++mUsed;
        }
    }

    std::vector<Slot> mSlots;
    std::size_t mUsed = 0;
};

}  // namespace sl
