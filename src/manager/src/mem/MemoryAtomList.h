#pragma once
// hx::mem::MemoryAtomList: the byte buffer of every packet and serialisation.
// A chain of atoms (mem/MemoryAtom.h), each a slice of a shared pooled block;
// moving, splitting, joining and peeking relink atoms or make new atoms over
// the same blocks and copy no byte. Bytes pushed by a thread are carved
// without a lock from that thread's fill atom, the unused part of its current
// block: appends from its front, prepends from its back.
//
// Whole lists are shared by their atoms: a copy, an assignment, a peek of a
// whole list and a whole list appended to a packet link the other list's
// chain behind an atom of their own, with one count, whatever the length.
// Such a chain is copied on write: a list that shares atoms takes bytes off
// its front without touching them (starting at a later atom, or at one new
// atom over the rest of a slice), and before any other change makes new
// atoms over the same slices for the part another list may still hold. No
// change through one list shows in another. A list that shares atoms keeps
// no previous links until that first change; iterators taken before a change
// may point into the atoms it replaced.
//
// A list is used by one thread at a time; several threads may copy one list
// that none of them changes. Bytes are shared, never copied on write: write
// through an iterator only into bytes no other list shares (such as bytes
// just reserved). Multi-byte values are little-endian.

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "mem/MemoryAtom.h"
#include "smart_ptr.h"

struct z_stream_s;

namespace hx {

class Crc16;

namespace mem {

class MemoryAtomList {
public:
    // A byte position: an atom and an offset in it. Moving forward lands on
    // the next non-empty atom at offset 0 rather than on an atom's end,
    // except on the last atom. Moves and accesses stop at the list's ends.
    class iterator {
    public:
        iterator() {}
        // A position that moving back does not leave: atom is its first atom.
        iterator(MemoryAtom* atom, std::uint32_t offset) : mAtom(atom), mOffset(offset), mHead(atom) {}

        MemoryAtom* atom() const { return mAtom; }
        std::uint32_t offset() const { return mOffset; }

        // Moves n bytes forward or back across atoms, stopping at the list's
        // ends. Moving back counts forward from the list's first atom (a
        // list that shares atoms has no previous links of its own), so it
        // costs a walk over the atoms before the position.
        iterator& operator+=(std::uint32_t n);
        iterator& operator-=(std::uint32_t n);
        // Overwrites n bytes from the position with data and advances.
        void write(const void* data, std::uint32_t n);
        // Overwrites with the bytes of source and advances.
        void write(const MemoryAtomList& source);
        // Sets n bytes to value and advances.
        void fill(std::uint8_t value, std::uint32_t n);
        // Copies out.second bytes from the position to out.first and advances.
        iterator& operator>>(const std::pair<void*, std::uint32_t>& out);

        // Positions compare equal when they name the same byte.
        bool operator==(const iterator& other) const;
        bool operator!=(const iterator& other) const { return !(*this == other); }

    private:
        friend class MemoryAtomList;
        // Moves off an atom's end onto the next atom, except on the last one.
        void normalize();

        MemoryAtom* mAtom = nullptr;
        std::uint32_t mOffset = 0;
        // The first atom of the list the position was taken from.
        MemoryAtom* mHead = nullptr;
    };

    // An empty list: one empty atom, size 0.
    MemoryAtomList();
    // n reserved, uninitialised bytes.
    explicit MemoryAtomList(std::uint32_t n);
    // An own empty atom, then other's atoms, shared; no byte is copied.
    MemoryAtomList(const MemoryAtomList& other);
    // Takes other's chain; other is left empty.
    MemoryAtomList(MemoryAtomList&& other);
    // Like the copy constructor; the old content goes. Changes through
    // either list never show in the other.
    MemoryAtomList& operator=(const MemoryAtomList& other);
    // Takes other's chain; other is left empty.
    MemoryAtomList& operator=(MemoryAtomList&& other);
    ~MemoryAtomList();

    std::uint32_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    // Drops every byte; a new empty atom becomes first and last.
    void clear();
    // The first byte (past empty atoms), and the end of the last atom.
    iterator begin() const;
    iterator end() const;
    MemoryAtom* first_atom() const { return mFirst.get(); }
    MemoryAtom* last_atom() const { return mLast; }

    // ---- adding bytes (throw std::length_error past 4 GiB - 1 in all) ----

    // Copies n bytes of data to the end or the front.
    void push_back(const void* data, std::uint32_t n);
    void push_front(const void* data, std::uint32_t n);
    // Reserves n uninitialised bytes at the end or the front.
    void push_back(std::uint32_t n);
    void push_front(std::uint32_t n);
    // Moves all of other's atoms to the end or the front; other is left empty.
    void push_back(MemoryAtomList& other);
    void push_front(MemoryAtomList& other);
    // Puts the n bytes at data, a slice of block's payload, in front without
    // copying them. The list holds the slice through block as given: a block
    // that lives for the whole process (such as a table of constant bytes)
    // may be passed uncounted, and then neither this call nor the list's
    // end touches its count. The bytes must stay unchanged while any list
    // holds them.
    void push_front_slice(const smart_ptr::Ptr<MemoryBlock>& block, char* data, std::uint32_t n);
    // Appends the string form: a 32-bit length, then the bytes.
    MemoryAtomList& operator<<(const std::string& text);

    // ---- removing bytes: each returns n, or 0 and changes nothing when
    // ---- fewer than n bytes are there ----

    // Discards the first or last n bytes.
    std::uint32_t pop_front(std::uint32_t n);
    std::uint32_t pop_back(std::uint32_t n);
    // Copies the first or last n bytes to out and removes them.
    std::uint32_t pop_front(void* out, std::uint32_t n);
    std::uint32_t pop_back(void* out, std::uint32_t n);
    // Moves the first or last n bytes to the end of target, splitting an atom
    // over its block where the boundary falls.
    std::uint32_t pop_front(MemoryAtomList& target, std::uint32_t n);
    std::uint32_t pop_back(MemoryAtomList& target, std::uint32_t n);
    // Removes one string form from the front into text; sl_DataContentError,
    // with list and text unchanged, when its length runs past the end.
    ErrorID pop_string(std::string& text);
    // pop_string for stream-style readers that check the size themselves.
    MemoryAtomList& operator>>(std::string& text);

    // ---- reading without removing ----

    // Appends the first n bytes to target over the same blocks: all of them
    // by sharing this list's atoms, fewer through new atoms.
    std::uint32_t peek_front(MemoryAtomList& target, std::uint32_t n) const;
    // peek_front of the whole content.
    void peek(MemoryAtomList& target) const { peek_front(target, mSize); }
    // Appends an independent byte copy of the whole content to target.
    void copy(MemoryAtomList& target) const;
    // Appends a byte copy of the bytes from `from` up to `to`.
    void copy(MemoryAtomList& target, iterator from, iterator to) const;
    // Copies all bytes to out.
    void copy(void* out) const;
    // Copies the first or last n bytes to out.
    std::uint32_t copy_front(void* out, std::uint32_t n) const;
    std::uint32_t copy_back(void* out, std::uint32_t n) const;
    // Clears segments and appends (address, length) of each non-empty slice,
    // at most max of them (-1: all), for writev. Returns (entries, bytes);
    // (0, 0) when max is below 1 and not -1.
    std::pair<int, std::uint32_t> get_data_segments(std::vector<iovec>& segments, int max) const;
    // Feeds every slice, in order, into crc.
    void crc16(Crc16& crc) const;
    // Compares a and b over the shorter length: 0 when equal, else -1 or 1
    // by the first differing byte (unsigned), whose offset goes to *offset.
    static int compare(const MemoryAtomList& a, const MemoryAtomList& b, unsigned int* offset);
    // The same for the n bytes from pos against data; bytes missing from the
    // list compare as less.
    static int compare(iterator pos, const void* data, std::uint32_t n, unsigned int* offset);
    // Offset from start of the first whole occurrence of text lying before
    // end; -1 when none; 0 for an empty text.
    static int find_first_of(iterator start, iterator end, const std::string& text);
    // Checks links and size on one call in 100 (logging what is wrong); true
    // otherwise. The previous links only in a list that shares no atoms.
    bool check_integrity() const;

    // ---- compression through a caller's zlib stream (zlib flush-mode numbers) ----

    // Deflates n bytes and appends the output; with finish set the stream is
    // then flushed with flush. 0 or dl_CompressionError.
    ErrorID compress(z_stream_s* stream, const void* data, std::uint32_t n, bool finish, int flush);
    // Deflates every slice of source and appends the output, then flushes as above.
    ErrorID compress(z_stream_s* stream, const MemoryAtomList& source, bool finish, int flush);
    // Replaces the content by its deflated form ending with a complete flush;
    // an empty list stays empty. On failure the content is kept.
    ErrorID compress(z_stream_s* stream, int flush);
    // Inflates from the front into n bytes at out and removes the input used;
    // with last set, also the trailing input that yields no output. 0, or
    // dl_CompressionError (list unchanged) on a zlib error or when the input
    // or the stream ends first.
    ErrorID decompress(z_stream_s* stream, void* out, std::uint32_t n, bool last);
    // Replaces the content by exactly originalLength inflated bytes. 0;
    // dl_CompressionError, content kept, when inflating fails or the length
    // is more than the input can give; sl_DataContentError, output taken,
    // when input is left over.
    ErrorID decompress(z_stream_s* stream, std::uint32_t originalLength);

    // ---- per-thread fill atoms ----

    // Counts a start, sets up the per-thread slots and registers the caller.
    // 0, or sl_GeneralException when no thread-specific key can be made.
    static ErrorID Init();
    // Releases every thread's fill atom and the per-thread key.
    static void Exit();
    // The thread-state slot: state 2 (running) gives the thread a fill atom,
    // state 3 (ended) releases it.
    static void ManageThreadStates(unsigned long threadId, int state);
    // The calling thread's fill-atom slot; registers the thread on first use.
    static smart_ptr::Ptr<MemoryAtom>& GetMemoryAtomAllocator();
    // Starts not matched by Exit yet.
    static int GetInitCalls();

    // Moves the first (fromFront) or last n bytes to the end of target.
    std::uint32_t moveOut(MemoryAtomList& target, std::uint32_t n, bool fromFront);
    // Splits pos's atom at pos: the atom keeps the bytes before it, a new atom
    // over the same block, linked right after it, takes the rest (returned).
    // Only in a list that shares no atoms.
    static smart_ptr::Ptr<MemoryAtom> rip(iterator& pos);

private:
    // Number of bytes from `from` up to `to` (the rest of the list when `to` is not reached).
    static std::uint32_t distance(iterator from, iterator to);
    // Calls visit(atom, bytes, length) for each slice of up to n bytes from
    // pos and advances pos; returns the bytes visited (fewer at the end).
    template <class Visit>
    static std::uint32_t Walk(iterator& pos, std::uint32_t n, Visit&& visit);
    // The bytes that push_back and push_front place; data null reserves.
    void Append(const char* data, std::uint32_t n);
    void Prepend(const char* data, std::uint32_t n);
    // Takes n bytes from the front or back of fill for the end or the front,
    // growing the neighbouring atom where the slices meet.
    char* TakeFillFront(MemoryAtom& fill, std::uint32_t n);
    char* TakeFillBack(MemoryAtom& fill, std::uint32_t n);
    // Appends the first n bytes of atom's slice without copying them: in the
    // list's own empty first atom when inPlace, else in one new atom.
    void AppendSliceOf(const MemoryAtom& atom, std::uint32_t n, bool inPlace);
    // True for an empty list whose own first atom can take a slice in place.
    bool EmptyWithOwnAtom() const;
    void LinkBack(smart_ptr::Ptr<MemoryAtom> atom);
    void LinkFront(smart_ptr::Ptr<MemoryAtom> atom);
    // Links the chain first...last of bytes bytes behind the last atom; a
    // shared chain (shared set) keeps its links as they are.
    void LinkChainBack(smart_ptr::Ptr<MemoryAtom> first, MemoryAtom* last, std::uint32_t bytes, bool shared);
    // Leaves other with a new empty atom, returning its chain in first/last;
    // true when the chain may share atoms with another list.
    static bool TakeChain(MemoryAtomList& other, smart_ptr::Ptr<MemoryAtom>& first, MemoryAtom*& last);

    // ---- sharing ----

    // True when atoms of this chain may be held by another list too.
    bool Shares() const { return mShares.load(std::memory_order_relaxed); }
    void MarkShared() const { mShares.store(true, std::memory_order_relaxed); }
    // Makes every atom the list's own, so it may change them: atoms from the
    // first one another list may reach on are replaced by new atoms over the
    // same slices, and the previous links are set again. Nothing to do for a
    // list that shares no atoms.
    void Unshare();
    // pop_front(n), 0 < n < size, for a list that shares atoms.
    void DropFrontShared(std::uint32_t n);
    // Appends the whole (non-empty) content to target by sharing its atoms.
    void ShareInto(MemoryAtomList& target) const;
    // Throws when the size cannot take n more bytes.
    void CheckGrowth(std::uint32_t n) const;
    // The calling thread's fill atom with at least 64 bytes (else a fresh one).
    static MemoryAtom& FillArea();
    // A new atom over a new block, covering its whole payload.
    static smart_ptr::Ptr<MemoryAtom> NewBlockAtom();

    smart_ptr::Ptr<MemoryAtom> mFirst;
    MemoryAtom* mLast;
    std::uint32_t mSize;
    // Set when the chain was shared with or taken from another list, and
    // until Unshare or clear; mutable because sharing a list's atoms with a
    // copy (a const use) makes them read-only for the list itself.
    mutable std::atomic<bool> mShares{false};
};

// "dump MemoryAtomList at 0x..." with the size and a hex dump of up to 48
// bytes of each non-empty slice.
std::ostream& operator<<(std::ostream& os, const MemoryAtomList& list);
// The same, dumping no more than limit bytes in all.
std::ostream& operator<<(std::ostream& os, const std::pair<const MemoryAtomList&, unsigned int>& limited);

}  // namespace mem
}  // namespace hx
