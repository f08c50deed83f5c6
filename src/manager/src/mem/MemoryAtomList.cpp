#include "mem/MemoryAtomList.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include "Crc16.h"
#include "FullLog.h"
#include "mem/CheckedReader.h"

namespace hx {
namespace mem {

using smart_ptr::Ptr;

namespace {

// A remainder under this many bytes never spans two blocks, and a block's
// tail shorter than this is given up rather than used for a larger request.
constexpr std::uint32_t kMinFillBytes = 64;
// Bytes of each slice that a stream dump shows.
constexpr std::uint32_t kDumpBytesPerSlice = 48;
// get_data_segments reserves no more entries than this up front.
constexpr std::size_t kSegmentReserve = 1024;

// The full integrity check runs on one call in this many.
constexpr int kIntegrityInterval = 100;
std::atomic<int> g_integrityCountdown{kIntegrityInterval};

}  // namespace

// ---- iterator ----------------------------------------------------------------

void MemoryAtomList::iterator::normalize() {
    while (mAtom && mOffset >= mAtom->mLength && mAtom->mNext) {
        mAtom = mAtom->mNext.get();
        mOffset = 0;
    }
}

MemoryAtomList::iterator& MemoryAtomList::iterator::operator+=(std::uint32_t n) {
    Walk(*this, n, [](MemoryAtom*, char*, std::uint32_t) {});
    return *this;
}

MemoryAtomList::iterator& MemoryAtomList::iterator::operator-=(std::uint32_t n) {
    if (n == 0 || !mAtom) return *this;
    iterator start(mHead, 0);
    start.mHead = mHead;
    const std::uint32_t at = distance(start, *this);
    *this = start;
    normalize();
    return *this += at - std::min(n, at);
}

void MemoryAtomList::iterator::write(const void* data, std::uint32_t n) {
    const char* src = static_cast<const char*>(data);
    Walk(*this, n, [&src](MemoryAtom*, char* bytes, std::uint32_t length) {
        std::memcpy(bytes, src, length);
        src += length;
    });
}

void MemoryAtomList::iterator::write(const MemoryAtomList& source) {
    iterator from = source.begin();
    Walk(from, source.size(), [this](MemoryAtom*, char* bytes, std::uint32_t length) { write(bytes, length); });
}

void MemoryAtomList::iterator::fill(std::uint8_t value, std::uint32_t n) {
    Walk(*this, n, [value](MemoryAtom*, char* bytes, std::uint32_t length) { std::memset(bytes, value, length); });
}

MemoryAtomList::iterator& MemoryAtomList::iterator::operator>>(const std::pair<void*, std::uint32_t>& out) {
    char* dst = static_cast<char*>(out.first);
    Walk(*this, out.second, [&dst](MemoryAtom*, char* bytes, std::uint32_t length) {
        std::memcpy(dst, bytes, length);
        dst += length;
    });
    return *this;
}

bool MemoryAtomList::iterator::operator==(const iterator& other) const {
    iterator a = *this;
    iterator b = other;
    a.normalize();
    b.normalize();
    return a.mAtom == b.mAtom && a.mOffset == b.mOffset;
}

template <class Visit>
std::uint32_t MemoryAtomList::Walk(iterator& pos, std::uint32_t n, Visit&& visit) {
    std::uint32_t done = 0;
    pos.normalize();
    while (done < n && pos.mAtom) {
        MemoryAtom* const atom = pos.mAtom;
        const std::uint32_t available = atom->mLength - std::min(pos.mOffset, atom->mLength);
        if (available == 0) break;  // the end of the list
        const std::uint32_t take = std::min(available, n - done);
        char* const bytes = atom->mData + pos.mOffset;
        pos.mOffset += take;
        done += take;
        pos.normalize();
        // A visitor that returns bool ends the walk by returning false.
        if constexpr (std::is_same<decltype(visit(atom, bytes, take)), bool>::value) {
            if (!visit(atom, bytes, take)) break;
        } else {
            visit(atom, bytes, take);
        }
    }
    return done;
}

std::uint32_t MemoryAtomList::distance(iterator from, iterator to) {
    std::uint32_t n = 0;
    from.normalize();
    to.normalize();
    while (from.mAtom != to.mAtom) {
        n += from.mAtom->mLength - from.mOffset;
        if (!from.mAtom->mNext) return n;
        from.mAtom = from.mAtom->mNext.get();
        from.mOffset = 0;
    }
    return to.mOffset > from.mOffset ? n + (to.mOffset - from.mOffset) : n;
}

// ---- construction --------------------------------------------------------------

MemoryAtomList::MemoryAtomList() : mFirst(Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom)), mLast(mFirst.get()), mSize(0) {}

MemoryAtomList::MemoryAtomList(std::uint32_t n) : MemoryAtomList() { push_back(n); }

MemoryAtomList::MemoryAtomList(const MemoryAtomList& other) : MemoryAtomList() { other.peek(*this); }

MemoryAtomList::MemoryAtomList(MemoryAtomList&& other) : mLast(nullptr), mSize(other.mSize) {
    if (TakeChain(other, mFirst, mLast)) MarkShared();
}

MemoryAtomList& MemoryAtomList::operator=(const MemoryAtomList& other) {
    if (this != &other) {
        // Built aside first, so a failed allocation leaves this list as it was.
        MemoryAtomList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MemoryAtomList& MemoryAtomList::operator=(MemoryAtomList&& other) {
    if (this != &other) {
        const std::uint32_t bytes = other.mSize;
        Ptr<MemoryAtom> first;
        MemoryAtom* last = nullptr;
        const bool shared = TakeChain(other, first, last);
        std::swap(mFirst, first);  // the old chain goes with `first`
        mLast = last;
        mSize = bytes;
        mShares.store(shared, std::memory_order_relaxed);
    }
    return *this;
}

// Atoms and blocks are never looked up with IncRefUnlessZero, so the last
// reference to each goes without an atomic read-modify-write.
MemoryAtomList::~MemoryAtomList() { mFirst.ResetSole(); }

// True for an atom that only the list's first link holds: it can be emptied
// or kept in place instead of being replaced by a new atom.
static bool OwnedByListAlone(const MemoryAtom& atom) { return atom.GetRefCount() == 1; }

void MemoryAtomList::clear() {
    if (OwnedByListAlone(*mFirst)) {
        // Empty the list's own first atom; the rest of the chain goes with its link.
        MemoryAtom& own = *mFirst;
        // An empty list (a packet's unused message part) has neither.
        if (own.mNext) {
            Ptr<MemoryAtom> rest = std::move(own.mNext);
            // Atoms another list may hold are left as they are.
            if (!Shares() && rest->mPrevious == &own) rest->mPrevious = nullptr;
            rest.ResetSole();
        }
        if (own.mBlock) own.mBlock.ResetSole();
        own.mData = nullptr;
        own.mLength = 0;
        own.mPrevious = nullptr;
    } else {
        mFirst = Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom);
    }
    mLast = mFirst.get();
    mSize = 0;
    mShares.store(false, std::memory_order_relaxed);
}

MemoryAtomList::iterator MemoryAtomList::begin() const {
    iterator it(mFirst.get(), 0);
    it.normalize();
    return it;
}

MemoryAtomList::iterator MemoryAtomList::end() const {
    iterator it(mLast, mLast->mLength);
    it.mHead = mFirst.get();
    return it;
}

bool MemoryAtomList::TakeChain(MemoryAtomList& other, Ptr<MemoryAtom>& first, MemoryAtom*& last) {
    const bool shared = other.Shares();
    MemoryAtom& own = *other.mFirst;
    if (own.mLength == 0 && !own.mBlock && own.mNext && OwnedByListAlone(own)) {
        // The usual case: other keeps its own empty first atom and gives up
        // the chain behind it, so no atom is made or freed.
        first = std::move(own.mNext);
        last = other.mLast;
    } else {
        Ptr<MemoryAtom> fresh(new MemoryAtom);
        first = std::move(other.mFirst);
        last = other.mLast;
        other.mFirst = std::move(fresh);
    }
    other.mLast = other.mFirst.get();
    other.mSize = 0;
    other.mShares.store(false, std::memory_order_relaxed);
    // Leading empty atoms (such as a list's own first atom) would only pile
    // up in the chain that takes these atoms over.
    while (first->mLength == 0 && first->mNext) {
        Ptr<MemoryAtom> next = first->mNext;
        first = std::move(next);
    }
    if (!shared) first->mPrevious = nullptr;
    return shared;
}

// ---- linking -----------------------------------------------------------------------

// Both take the caller's reference over, so linking a new atom costs no
// atomic count operation.
void MemoryAtomList::LinkBack(Ptr<MemoryAtom> atom) {
    MemoryAtom* const raw = atom.get();
    raw->mPrevious = mLast;
    mLast->mNext = std::move(atom);
    mLast = raw;
}

void MemoryAtomList::LinkFront(Ptr<MemoryAtom> atom) {
    MemoryAtom* const raw = atom.get();
    if (!Shares()) mFirst->mPrevious = raw;
    raw->mNext = std::move(mFirst);
    mFirst = std::move(atom);
}

void MemoryAtomList::LinkChainBack(Ptr<MemoryAtom> first, MemoryAtom* last, std::uint32_t bytes, bool shared) {
    if (shared)
        MarkShared();
    else
        first->mPrevious = mLast;
    mLast->mNext = std::move(first);
    mLast = last;
    mSize += bytes;
}

Ptr<MemoryAtom> MemoryAtomList::NewBlockAtom() {
    Ptr<MemoryBlock> block = Ptr<MemoryBlock>::AdoptFresh(new MemoryBlock);
    return Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(block->Payload(), kMemoryBlockBytes, block));
}

MemoryAtom& MemoryAtomList::FillArea() {
    Ptr<MemoryAtom>& slot = GetMemoryAtomAllocator();
    if (slot->mLength < kMinFillBytes) slot = NewBlockAtom();
    return *slot;
}

[[noreturn]] static void ThrowTooLong() { throw std::length_error("MemoryAtomList: more than 4 GiB - 1 bytes"); }

void MemoryAtomList::CheckGrowth(std::uint32_t n) const {
    if (__builtin_expect(n > std::numeric_limits<std::uint32_t>::max() - mSize, 0)) ThrowTooLong();
}

// ---- adding bytes ------------------------------------------------------------------

// An atom without bytes that only its own list holds (a list's own first
// atom) can take a prepended slice in place: putting a header in front of a
// packet then needs no new atom.
static bool TakesSliceInPlace(const MemoryAtom& atom) {
    return atom.mLength == 0 && !atom.mBlock && atom.GetRefCount() == 1;
}

static void SetSlice(MemoryAtom& atom, char* bytes, std::uint32_t n, const Ptr<MemoryBlock>& block) {
    atom.mData = bytes;
    atom.mLength = n;
    atom.mBlock = block;
}

char* MemoryAtomList::TakeFillFront(MemoryAtom& fill, std::uint32_t n) {
    char* const bytes = fill.mData;
    if (mLast->mBlock == fill.mBlock && mLast->mData + mLast->mLength == bytes)
        mLast->mLength += n;
    else
        LinkBack(Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(bytes, n, fill.mBlock)));
    fill.mData += n;
    fill.mLength -= n;
    return bytes;
}

char* MemoryAtomList::TakeFillBack(MemoryAtom& fill, std::uint32_t n) {
    char* const bytes = fill.mData + fill.mLength - n;
    if (mFirst->mBlock == fill.mBlock && mFirst->mData == bytes + n && (!Shares() || OwnedByListAlone(*mFirst))) {
        mFirst->mData = bytes;
        mFirst->mLength += n;
    } else if (TakesSliceInPlace(*mFirst)) {
        SetSlice(*mFirst, bytes, n, fill.mBlock);
    } else {
        LinkFront(Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(bytes, n, fill.mBlock)));
    }
    fill.mLength -= n;
    return bytes;
}

// Copies n bytes unless the caller only reserves them (src null).
static void CopyIn(char* dst, const char* src, std::uint32_t n) {
    if (src) std::memcpy(dst, src, n);
}

// Whether the fill atom takes part in a remainder of r bytes that it cannot
// take whole: a short remainder needs room for all of it, a long one at
// least kMinFillBytes.
static bool FillTakesPart(std::uint32_t fillBytes, std::uint32_t r) {
    return r < kMinFillBytes ? fillBytes >= r : fillBytes >= kMinFillBytes;
}

void MemoryAtomList::Append(const char* data, std::uint32_t n) {
    if (n == 0) return;
    CheckGrowth(n);
    Unshare();
    Ptr<MemoryAtom>& slot = GetMemoryAtomAllocator();
    mSize += n;
    if (slot->mLength >= n) {
        CopyIn(TakeFillFront(*slot, n), data, n);
        return;
    }
    while (n >= kMemoryBlockBytes) {
        Ptr<MemoryAtom> whole = NewBlockAtom();
        CopyIn(whole->mData, data, kMemoryBlockBytes);
        LinkBack(std::move(whole));
        if (data) data += kMemoryBlockBytes;
        n -= kMemoryBlockBytes;
    }
    if (n > 0 && FillTakesPart(slot->mLength, n)) {
        const std::uint32_t part = std::min(n, slot->mLength);
        CopyIn(TakeFillFront(*slot, part), data, part);
        if (data) data += part;
        n -= part;
    }
    if (n > 0) {
        slot = NewBlockAtom();
        CopyIn(TakeFillFront(*slot, n), data, n);
    }
}

void MemoryAtomList::Prepend(const char* data, std::uint32_t n) {
    if (n == 0) return;
    CheckGrowth(n);
    Ptr<MemoryAtom>& slot = GetMemoryAtomAllocator();
    mSize += n;
    if (slot->mLength >= n) {
        CopyIn(TakeFillBack(*slot, n), data, n);
        return;
    }
    // Whole blocks from the end of the data backward; data[0, n) is what is left.
    while (n >= kMemoryBlockBytes) {
        n -= kMemoryBlockBytes;
        Ptr<MemoryAtom> whole = NewBlockAtom();
        CopyIn(whole->mData, data ? data + n : nullptr, kMemoryBlockBytes);
        LinkFront(std::move(whole));
    }
    if (n > 0 && FillTakesPart(slot->mLength, n)) {
        const std::uint32_t part = std::min(n, slot->mLength);
        n -= part;
        CopyIn(TakeFillBack(*slot, part), data ? data + n : nullptr, part);
    }
    if (n > 0) {
        slot = NewBlockAtom();
        CopyIn(TakeFillBack(*slot, n), data, n);
    }
}

void MemoryAtomList::push_back(const void* data, std::uint32_t n) { Append(static_cast<const char*>(data), n); }
void MemoryAtomList::push_front(const void* data, std::uint32_t n) { Prepend(static_cast<const char*>(data), n); }
void MemoryAtomList::push_back(std::uint32_t n) { Append(nullptr, n); }
void MemoryAtomList::push_front(std::uint32_t n) { Prepend(nullptr, n); }

void MemoryAtomList::push_back(MemoryAtomList& other) {
    if (other.mSize == 0 || &other == this) return;
    CheckGrowth(other.mSize);
    Unshare();
    const std::uint32_t bytes = other.mSize;
    Ptr<MemoryAtom> first;
    MemoryAtom* last = nullptr;
    const bool shared = TakeChain(other, first, last);
    LinkChainBack(std::move(first), last, bytes, shared);
}

void MemoryAtomList::push_front(MemoryAtomList& other) {
    if (other.mSize == 0 || &other == this) return;
    CheckGrowth(other.mSize);
    // Other's last atom takes a link: it must be other's own.
    other.Unshare();
    const std::uint32_t bytes = other.mSize;
    Ptr<MemoryAtom> first;
    MemoryAtom* last = nullptr;
    TakeChain(other, first, last);
    if (!Shares()) mFirst->mPrevious = last;
    last->mNext = std::move(mFirst);
    mFirst = std::move(first);
    mSize += bytes;
}

void MemoryAtomList::push_front_slice(const Ptr<MemoryBlock>& block, char* data, std::uint32_t n) {
    if (n == 0) return;
    CheckGrowth(n);
    mSize += n;
    if (TakesSliceInPlace(*mFirst))
        SetSlice(*mFirst, data, n, block);
    else
        LinkFront(Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(data, n, block)));
}

MemoryAtomList& MemoryAtomList::operator<<(const std::string& text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max() - 4u)
        throw std::length_error("MemoryAtomList: string longer than its 32-bit length");
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    const std::uint8_t length[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    CheckGrowth(4 + n);
    push_back(length, sizeof length);
    push_back(text.data(), n);
    return *this;
}

// ---- sharing ----------------------------------------------------------------------

void MemoryAtomList::ShareInto(MemoryAtomList& target) const {
    // Target's last atom takes the link, so it must be target's own; an
    // empty target links behind its own first atom. The link skips leading
    // empty atoms (such as this list's own first atom, which then stays
    // this list's alone); there are bytes behind them.
    target.Unshare();
    MemoryAtom* first = mFirst.get();
    while (first->mLength == 0) first = first->mNext.get();
    target.mLast->mNext = Ptr<MemoryAtom>(first);
    target.mLast = mLast;
    target.mSize += mSize;
    target.MarkShared();
    MarkShared();
}

void MemoryAtomList::Unshare() {
    if (!Shares()) return;
    if (mSize == 0) {
        clear();
        return;
    }
    // Atoms up to the first one that another list holds are reached by
    // this list alone (another list reaches an atom only through a count of
    // it or of one before it); their previous links are set again.
    MemoryAtom* previous = nullptr;
    MemoryAtom* atom = mFirst.get();
    while (atom && OwnedByListAlone(*atom)) {
        atom->mPrevious = previous;
        previous = atom;
        atom = atom->mNext.get();
    }
    if (atom) {
        // From there on, new atoms over the same slices.
        Ptr<MemoryAtom> head;
        MemoryAtom* tail = nullptr;
        for (const MemoryAtom* shared = atom; shared; shared = shared->mNext.get()) {
            if (shared->mLength == 0) continue;
            Ptr<MemoryAtom> copy = Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(shared->mData, shared->mLength, shared->mBlock));
            MemoryAtom* const raw = copy.get();
            raw->mPrevious = tail;
            if (tail)
                tail->mNext = std::move(copy);
            else
                head = std::move(copy);
            tail = raw;
        }
        // The bytes lie before the shared part when it has none (size > 0).
        if (!head) {
            previous->mNext.reset();
            mLast = previous;
        } else {
            head->mPrevious = previous;
            if (previous)
                previous->mNext = std::move(head);
            else
                mFirst = std::move(head);
            mLast = tail;
        }
    }
    mShares.store(false, std::memory_order_relaxed);
}

void MemoryAtomList::DropFrontShared(std::uint32_t n) {
    // Find the atom of the new first byte, noting whether the atoms up to
    // it are this list's alone.
    MemoryAtom* previous = nullptr;
    MemoryAtom* atom = &*mFirst;
    bool ownBefore = true;  // the atoms before `atom`
    bool own = OwnedByListAlone(*atom);
    std::uint32_t skip = n;
    while (atom->mLength <= skip) {  // stops inside the list: n < size
        skip -= atom->mLength;
        ownBefore = own;
        previous = atom;
        atom = atom->mNext.get();
        own = own && OwnedByListAlone(*atom);
    }
    if (own || (ownBefore && skip == 0)) {
        // The atoms before the cut are this list's alone: cut behind them as
        // in a list that shares nothing (without its previous links); the
        // atom of the new first byte changes only when it is own too.
        if (previous) {
            Ptr<MemoryAtom> front = std::move(mFirst);
            mFirst = std::move(previous->mNext);
            front.ResetSole();
        }
        if (own) {
            atom->mPrevious = nullptr;
            atom->mData += skip;
            atom->mLength -= skip;
        }
    } else if (skip == 0) {
        // Start at the shared atom; the atoms before it go (as far as they are this list's alone).
        mFirst = Ptr<MemoryAtom>(atom);
    } else if (OwnedByListAlone(*mFirst)) {
        // The list's own first atom (its empty head, or a header slice of
        // its own) takes the rest of the shared slice in place, linked to
        // what follows it: no atom is made or freed. The shared atom itself
        // is not touched; `rest` holds it until its slice is taken over.
        MemoryAtom& head = *mFirst;
        Ptr<MemoryAtom> rest = std::move(head.mNext);
        head.mBlock = atom->mBlock;
        head.mData = atom->mData + skip;
        head.mLength = atom->mLength - skip;
        head.mPrevious = nullptr;
        head.mNext = atom->mNext;
        if (atom == mLast) mLast = &head;
    } else {
        // A new first atom over the rest of the shared slice, linked to what follows it.
        Ptr<MemoryAtom> head = Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(atom->mData + skip, atom->mLength - skip, atom->mBlock));
        head->mNext = atom->mNext;
        if (atom == mLast) mLast = head.get();
        mFirst = std::move(head);
    }
    mSize -= n;
}

// ---- removing bytes ------------------------------------------------------------

std::uint32_t MemoryAtomList::pop_front(std::uint32_t n) {
    if (n == 0 || n > mSize) return 0;
    if (n == mSize) {
        clear();
        return n;
    }
    if (Shares()) {
        DropFrontShared(n);
        return n;
    }
    MemoryAtom* atom = mFirst.get();
    std::uint32_t skip = n;
    while (atom->mLength <= skip) {  // stops inside the list: n < size
        skip -= atom->mLength;
        atom = atom->mNext.get();
    }
    if (atom->mPrevious) {
        // Cut before releasing the front: the link moves over, uncounted twice.
        Ptr<MemoryAtom> front = std::move(mFirst);
        mFirst = std::move(atom->mPrevious->mNext);
        atom->mPrevious = nullptr;
        front.ResetSole();
    }
    atom->mData += skip;
    atom->mLength -= skip;
    mSize -= n;
    return n;
}

std::uint32_t MemoryAtomList::pop_back(std::uint32_t n) {
    if (n == 0 || n > mSize) return 0;
    if (n == mSize) {
        clear();
        return n;
    }
    Unshare();
    MemoryAtom* atom = mLast;
    std::uint32_t cut = n;
    while (atom->mLength <= cut) {  // stops inside the list: n < size
        cut -= atom->mLength;
        atom = atom->mPrevious;
    }
    atom->mLength -= cut;
    atom->mNext.reset();
    mLast = atom;
    mSize -= n;
    return n;
}

std::uint32_t MemoryAtomList::pop_front(void* out, std::uint32_t n) {
    if (copy_front(out, n) != n) return 0;
    return pop_front(n);
}

std::uint32_t MemoryAtomList::pop_back(void* out, std::uint32_t n) {
    if (copy_back(out, n) != n) return 0;
    return pop_back(n);
}

Ptr<MemoryAtom> MemoryAtomList::rip(iterator& pos) {
    MemoryAtom* const atom = pos.mAtom;
    const std::uint32_t at = std::min(pos.mOffset, atom->mLength);
    Ptr<MemoryAtom> right(atom->mBlock ? new MemoryAtom(atom->mData + at, atom->mLength - at, atom->mBlock)
                                       : new MemoryAtom);
    atom->mLength = at;
    right->mPrevious = atom;
    if (atom->mNext) atom->mNext->mPrevious = right.get();
    right->mNext = std::move(atom->mNext);
    atom->mNext = right;
    MemoryAtom* const head = pos.mHead;
    pos = iterator(right.get(), 0);
    pos.mHead = head;
    return right;
}

void MemoryAtomList::AppendSliceOf(const MemoryAtom& atom, std::uint32_t n, bool inPlace) {
    if (inPlace)
        SetSlice(*mFirst, atom.mData, n, atom.mBlock);
    else
        LinkBack(Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(atom.mData, n, atom.mBlock)));
    mSize += n;
}

bool MemoryAtomList::EmptyWithOwnAtom() const {
    return mSize == 0 && mFirst.get() == mLast && TakesSliceInPlace(*mFirst);
}

std::uint32_t MemoryAtomList::pop_front(MemoryAtomList& target, std::uint32_t n) {
    // The usual cut of a received buffer into messages, as moveOut makes it,
    // without its general set-up: the n bytes lie inside the first atom with
    // bytes, and more bytes follow them there.
    if (n > 0 && n < mSize && &target != this && !Shares()) {
        MemoryAtom* atom = mFirst.get();
        while (atom->mLength == 0 && atom->mNext) atom = atom->mNext.get();
        if (atom->mLength > n) {
            target.CheckGrowth(n);
            target.Unshare();
            target.AppendSliceOf(*atom, n, target.EmptyWithOwnAtom());
            atom->mData += n;
            atom->mLength -= n;
            mSize -= n;
            return n;
        }
    }
    return moveOut(target, n, true);
}

std::uint32_t MemoryAtomList::pop_back(MemoryAtomList& target, std::uint32_t n) { return moveOut(target, n, false); }

std::uint32_t MemoryAtomList::moveOut(MemoryAtomList& target, std::uint32_t n, bool fromFront) {
    if (n == 0 || n > mSize || &target == this) return 0;
    target.CheckGrowth(n);
    if (Shares()) {
        if (n == mSize) {
            target.push_back(*this);
            return n;
        }
        if (fromFront) {
            // The front part over new atoms; the rest stays shared.
            peek_front(target, n);
            DropFrontShared(n);
            return n;
        }
        Unshare();
    }
    target.Unshare();
    const bool ownSlice = target.EmptyWithOwnAtom();
    if (fromFront && (ownSlice || n < mSize)) {
        // The usual cut of a received buffer into messages: when the bytes
        // lie in the first atom, an empty target's own atom takes them as
        // its slice (else one new atom does) and this atom gives them up.
        MemoryAtom* atom = mFirst.get();
        while (atom->mLength == 0 && atom->mNext) atom = atom->mNext.get();
        if (atom->mLength > n || (ownSlice && atom->mLength == n)) {
            target.AppendSliceOf(*atom, n, ownSlice);
            if (n == mSize) {
                clear();
            } else {
                atom->mData += n;
                atom->mLength -= n;
                if (atom->mLength == 0) SetSlice(*atom, nullptr, 0, Ptr<MemoryBlock>());
                mSize -= n;
            }
            return n;
        }
    }
    if (n == mSize) {
        target.push_back(*this);
        return n;
    }
    // Cut the chain where the moved part begins or ends: inside an atom with
    // bytes on both sides, since 0 < n < size.
    iterator pos = begin();
    pos += fromFront ? n : mSize - n;
    MemoryAtom* leftLast;
    Ptr<MemoryAtom> right;
    if (pos.mOffset > 0) {
        // The bytes from the cut on go to a new atom over the same block.
        MemoryAtom* const atom = pos.mAtom;
        right = Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(atom->mData + pos.mOffset, atom->mLength - pos.mOffset, atom->mBlock));
        atom->mLength = pos.mOffset;
        right->mNext = std::move(atom->mNext);
        if (right->mNext) right->mNext->mPrevious = right.get();
        leftLast = atom;
    } else {
        leftLast = pos.mAtom->mPrevious;
        right = std::move(leftLast->mNext);
    }
    MemoryAtom* const rightLast = right->mNext ? mLast : right.get();
    right->mPrevious = nullptr;
    mSize -= n;
    if (fromFront) {
        Ptr<MemoryAtom> left = std::move(mFirst);
        mFirst = std::move(right);
        mLast = rightLast;
        target.LinkChainBack(std::move(left), leftLast, n, false);
    } else {
        mLast = leftLast;
        target.LinkChainBack(std::move(right), rightLast, n, false);
    }
    return n;
}

ErrorID MemoryAtomList::pop_string(std::string& text) {
    CheckedReader reader(*this);
    std::uint32_t n = 0;
    if (!reader.ReadLength(n)) return sl_DataContentError;
    std::string value(n, '\0');
    reader.Read(&value[0], n);
    reader.Commit();
    text.swap(value);
    return NoError;
}

MemoryAtomList& MemoryAtomList::operator>>(std::string& text) {
    pop_string(text);
    return *this;
}

// ---- reading without removing --------------------------------------------------

std::uint32_t MemoryAtomList::peek_front(MemoryAtomList& target, std::uint32_t n) const {
    if (n == 0 || n > mSize || &target == this) return 0;
    target.CheckGrowth(n);
    if (n == mSize) {
        ShareInto(target);
        return n;
    }
    target.Unshare();
    iterator pos = begin();
    Walk(pos, n, [&target](MemoryAtom* atom, char* bytes, std::uint32_t length) {
        target.LinkBack(Ptr<MemoryAtom>::AdoptFresh(new MemoryAtom(bytes, length, atom->mBlock)));
    });
    target.mSize += n;
    return n;
}

void MemoryAtomList::copy(MemoryAtomList& target) const { copy(target, begin(), end()); }

void MemoryAtomList::copy(MemoryAtomList& target, iterator from, iterator to) const {
    if (&target == this) {
        MemoryAtomList bytes;
        copy(bytes, from, to);
        target.push_back(bytes);
        return;
    }
    Walk(from, distance(from, to),
         [&target](MemoryAtom*, char* bytes, std::uint32_t length) { target.push_back(bytes, length); });
}

void MemoryAtomList::copy(void* out) const { copy_front(out, mSize); }

std::uint32_t MemoryAtomList::copy_front(void* out, std::uint32_t n) const {
    if (n == 0 || n > mSize) return 0;
    // The bytes a reader looks at (an id, a header, a small record) mostly
    // lie in the first atom that has any: then one copy does.
    const MemoryAtom* first = mFirst.get();
    while (first->mLength == 0 && first->mNext) first = first->mNext.get();
    if (first->mLength >= n) {
        std::memcpy(out, first->mData, n);
        return n;
    }
    iterator pos = begin();
    pos >> std::make_pair(out, n);
    return n;
}

std::uint32_t MemoryAtomList::copy_back(void* out, std::uint32_t n) const {
    if (n == 0 || n > mSize) return 0;
    iterator pos = begin();
    pos += mSize - n;
    pos >> std::make_pair(out, n);
    return n;
}

std::pair<int, std::uint32_t> MemoryAtomList::get_data_segments(std::vector<iovec>& segments, int max) const {
    segments.clear();
    if (max < 1 && max != -1) return {0, 0};
    if (max > 0) segments.reserve(std::min<std::size_t>(static_cast<std::size_t>(max), kSegmentReserve));
    std::uint32_t bytes = 0;
    for (MemoryAtom* atom = mFirst.get(); atom; atom = atom->mNext.get()) {
        if (atom->mLength == 0) continue;
        if (max != -1 && segments.size() >= static_cast<std::size_t>(max)) break;
        segments.push_back(iovec{atom->mData, atom->mLength});
        bytes += atom->mLength;
    }
    return {static_cast<int>(segments.size()), bytes};
}

void MemoryAtomList::crc16(Crc16& crc) const {
    iterator pos = begin();
    Walk(pos, mSize, [&crc](MemoryAtom*, char* bytes, std::uint32_t length) { crc.crc16_update(bytes, length); });
}

int MemoryAtomList::compare(iterator pos, const void* data, std::uint32_t n, unsigned int* offset) {
    const unsigned char* expected = static_cast<const unsigned char*>(data);
    std::uint32_t done = 0;
    int result = 0;
    Walk(pos, n, [&](MemoryAtom*, char* bytes, std::uint32_t length) {
        const unsigned char* actual = reinterpret_cast<const unsigned char*>(bytes);
        if (std::memcmp(actual, expected + done, length) != 0) {
            std::uint32_t i = 0;
            while (actual[i] == expected[done + i]) ++i;
            result = actual[i] > expected[done + i] ? 1 : -1;
            done += i;
            return false;
        }
        done += length;
        return true;
    });
    if (result == 0 && done < n) result = -1;  // the list ended first
    if (result != 0 && offset) *offset = done;
    return result;
}

int MemoryAtomList::compare(const MemoryAtomList& a, const MemoryAtomList& b, unsigned int* offset) {
    const std::uint32_t n = std::min(a.mSize, b.mSize);
    iterator posA = a.begin();
    iterator posB = b.begin();
    std::uint32_t done = 0;
    int result = 0;
    Walk(posA, n, [&](MemoryAtom*, char* bytes, std::uint32_t length) {
        unsigned int where = 0;
        // Compared from b's side, so the sign turns round.
        result = -compare(posB, bytes, length, &where);
        if (result != 0) {
            done += where;
            return false;
        }
        done += length;
        posB += length;
        return true;
    });
    if (result != 0 && offset) *offset = done;
    return result;
}

int MemoryAtomList::find_first_of(iterator start, iterator end, const std::string& text) {
    if (text.empty()) return 0;
    const std::uint32_t span = distance(start, end);
    if (text.size() > span) return -1;
    const std::uint32_t last = span - static_cast<std::uint32_t>(text.size());
    iterator pos = start;
    for (std::uint32_t at = 0; at <= last; ++at, pos += 1) {
        if (compare(pos, text.data(), static_cast<std::uint32_t>(text.size()), nullptr) == 0)
            return at > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(at);
    }
    return -1;
}

bool MemoryAtomList::check_integrity() const {
    if (g_integrityCountdown.fetch_sub(1, std::memory_order_relaxed) - 1 > 0) return true;
    g_integrityCountdown.store(kIntegrityInterval, std::memory_order_relaxed);
    // A list that shares atoms keeps no previous links (the atoms' may be another list's).
    const bool backLinks = !Shares();
    if ((backLinks && mFirst->mPrevious) || mLast->mNext) return false;
    std::unordered_set<const MemoryAtom*> seen;
    std::uint64_t sum = 0;
    for (const MemoryAtom* atom = mFirst.get(); atom; atom = atom->mNext.get()) {
        if (!seen.insert(atom).second) {
            HX_LOG(LogError) << "memory atoms are linked in a circle... " << std::endl;
            return false;
        }
        const bool linkedBack = !backLinks || ((!atom->mNext || atom->mNext->mPrevious == atom) &&
                                               (!atom->mPrevious || atom->mPrevious->mNext.get() == atom));
        if (!linkedBack || (!atom->mNext && atom != mLast)) {
            HX_LOG(LogError) << "memory atoms are linked wrong... " << std::endl;
            return false;
        }
        sum += atom->mLength;
    }
    if (sum != mSize) {
        HX_LOG(LogError) << "wrong size, " << sum << " instead " << mSize << std::endl;
        return false;
    }
    return true;
}

// ---- stream dump -----------------------------------------------------------------

// Writes up to n bytes as hexadecimal, 16 to a line, their printable characters beside.
static void DumpBytes(std::ostream& os, const unsigned char* bytes, std::uint32_t n) {
    for (std::uint32_t line = 0; line < n; line += 16) {
        const std::uint32_t count = std::min<std::uint32_t>(16, n - line);
        os << "    ";
        for (std::uint32_t i = 0; i < 16; ++i) {
            if (i < count)
                os << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(bytes[line + i]) << ' ';
            else
                os << "   ";
        }
        os << std::dec << std::setfill(' ') << ' ';
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned char c = bytes[line + i];
            os << (std::isprint(c) ? static_cast<char>(c) : '.');
        }
        os << '\n';
    }
}

std::ostream& operator<<(std::ostream& os, const std::pair<const MemoryAtomList&, unsigned int>& limited) {
    const MemoryAtomList& list = limited.first;
    std::uint32_t budget = limited.second;
    os << "dump MemoryAtomList at 0x" << std::hex << reinterpret_cast<std::uintptr_t>(&list) << std::dec << '\n';
    os << "overall size: " << list.size() << '\n';
    std::uint32_t offset = 0;
    for (const MemoryAtom* atom = list.first_atom(); atom && budget > 0; atom = atom->mNext.get()) {
        if (atom->mLength == 0) continue;
        const std::uint32_t shown = std::min({atom->mLength, kDumpBytesPerSlice, budget});
        os << ", raddr: " << offset << " ->\n";
        DumpBytes(os, reinterpret_cast<const unsigned char*>(atom->mData), shown);
        budget -= shown;
        offset += atom->mLength;
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const MemoryAtomList& list) {
    return os << std::pair<const MemoryAtomList&, unsigned int>(list, list.size());
}

}  // namespace mem
}  // namespace hx
