#pragma once
// The list value of the XPath engine: node sets, token lists, parsed steps.
//
// An Array is a handle on a reference-counted block of elements. Copies share
// the block; a handle changes its elements only while it is the block's sole
// owner, so a change made through one handle is never seen through another
// (copy-on-write). Element access is read-only for that reason; set() is the
// way to replace an element. Counts are plain integers: a block and all its
// handles belong to one thread at a time.
//
// A block keeps spare room, so building a list by appending costs amortised
// constant time per element.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "Check.h"

namespace xtree {

template <class T>
class Array {
public:
    Array() noexcept : mBlock(nullptr) {}
    // Shares the other array's block.
    Array(const Array& other) noexcept : mBlock(other.mBlock) {
        if (mBlock) ++mBlock->refs;
    }
    Array(Array&& other) noexcept : mBlock(other.mBlock) { other.mBlock = nullptr; }
    ~Array() { refDec(); }

    // Shares the other array's block; assigning an array to itself keeps it.
    Array& operator=(const Array& other) noexcept {
        Array copy(other);
        std::swap(mBlock, copy.mBlock);
        return *this;
    }
    Array& operator=(Array&& other) noexcept {
        Array taken(std::move(other));
        std::swap(mBlock, taken.mBlock);
        return *this;
    }

    // Number of elements; 0 for an empty handle.
    int getCount() const noexcept { return mBlock ? mBlock->count : 0; }
    // The element at index, 0 <= index < count (checked in every build).
    const T& operator[](int index) const {
        HX_CHECK(index >= 0 && index < getCount(), "array index out of range");
        return mBlock->items[index];
    }
    const T* begin() const noexcept { return mBlock ? mBlock->items.get() : nullptr; }
    const T* end() const noexcept { return mBlock ? mBlock->items.get() + mBlock->count : nullptr; }

    // Adds element at the end. The element may be one of this array's own.
    void append(const T& element) {
        if (mBlock && mBlock->refs == 1 && mBlock->count < mBlock->capacity) {
            // Room in a block of its own: no move of the others.
            T value(element);
            mBlock->items[mBlock->count] = std::move(value);
            ++mBlock->count;
            return;
        }
        insert(getCount(), element);
    }

    // Puts element before index (clamped to 0..count).
    void insert(int index, const T& element) {
        T value(element);  // before the block changes: element may live in it
        int n = getCount();
        if (n == INT32_MAX) throw std::bad_array_new_length();
        if (index < 0) index = 0;
        if (index > n) index = n;
        Block* b = own(n + 1);
        for (int i = n; i > index; --i) b->items[i] = std::move(b->items[i - 1]);
        b->items[index] = std::move(value);
        b->count = n + 1;
    }

    // Replaces the element at index; an index outside 0..count-1 changes nothing.
    void set(int index, const T& element) {
        if (index < 0 || index >= getCount()) return;
        T value(element);
        own(getCount())->items[index] = std::move(value);
    }

    // Takes out the element at index; an index outside 0..count-1 changes
    // nothing. Removing the last element leaves an empty handle.
    void remove(int index) {
        int n = getCount();
        if (index < 0 || index >= n) return;
        if (n == 1) {
            refDec();
            return;
        }
        if (mBlock->refs == 1) {
            for (int i = index; i < n - 1; ++i) mBlock->items[i] = std::move(mBlock->items[i + 1]);
            mBlock->items[n - 1] = T();  // drop what the vacated slot still holds
            mBlock->count = n - 1;
            return;
        }
        std::unique_ptr<Block> fresh(new Block(n - 1));
        for (int i = 0, j = 0; i < n; ++i) {
            if (i != index) fresh->items[j++] = mBlock->items[i];
        }
        fresh->count = n - 1;
        install(fresh.release());
    }

    // Releases this handle's reference and leaves it empty.
    void refDec() noexcept {
        Block* b = mBlock;
        mBlock = nullptr;
        if (b && --b->refs == 0) delete b;
    }

private:
    struct Block {
        explicit Block(std::int32_t room) : refs(1), count(0), capacity(room), items(new T[room]()) {}
        std::int32_t refs;
        std::int32_t count;
        std::int32_t capacity;
        std::unique_ptr<T[]> items;
    };

    // This handle's block, made its own and with room for `room` elements. A
    // shared block is left untouched: its elements are copied into a new one.
    Block* own(int room) {
        if (mBlock && mBlock->refs == 1 && mBlock->capacity >= room) return mBlock;
        int n = getCount();
        std::int32_t capacity = room;
        if (room > n) {  // growing: leave room for more
            capacity = room <= INT32_MAX / 2 ? room * 2 : INT32_MAX;
            if (capacity < 4) capacity = 4;
        }
        std::unique_ptr<Block> fresh(new Block(capacity));
        bool sole = mBlock && mBlock->refs == 1;
        for (int i = 0; i < n; ++i) {
            if (sole) {
                fresh->items[i] = std::move(mBlock->items[i]);
            } else {
                fresh->items[i] = mBlock->items[i];
            }
        }
        fresh->count = n;
        install(fresh.release());
        return mBlock;
    }

    // Makes fresh (with one reference) this handle's block.
    void install(Block* fresh) noexcept {
        refDec();
        mBlock = fresh;
    }

    Block* mBlock;
};

}  // namespace xtree
