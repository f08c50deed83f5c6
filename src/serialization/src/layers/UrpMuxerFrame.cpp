#include "layers/UrpMuxerFrame.h"

#include <zlib.h>

#include <new>

#include "FullLog.h"
#include "mem/CheckedReader.h"

namespace sl {

namespace {

// Stream parameters both ends use.
constexpr int kDeflateLevel = 7;
constexpr int kWindowBits = 14;
constexpr int kMemoryLevel = 7;

std::atomic<urp::AllocFn> g_alloc{nullptr};
std::atomic<urp::FreeFn> g_free{nullptr};
std::atomic<void*> g_opaque{nullptr};

void prepare(z_stream& stream) {
    stream = z_stream();
    stream.zalloc = g_alloc.load();
    stream.zfree = g_free.load();
    stream.opaque = g_opaque.load();
}

// Every service word as its two wire bytes, in blocks that live for the
// whole process: the service word of a frame without a block header is a
// slice of this table, so framing such a packet copies no byte, takes no
// fill space and counts no reference. Each block is filled on the first use
// of one of its words.
class ServiceWordTable {
public:
    // Puts word's two bytes in front of packet.
    void PushFront(SerialScatterGather& packet, std::uint16_t word) {
        const std::uint32_t index = word / kWordsPerBlock;
        hx::mem::MemoryBlock* block = mBlocks[index].load(std::memory_order_acquire);
        if (!block) block = fill(index);
        char* const bytes = block->Payload() + 2 * (word % kWordsPerBlock);
        packet.push_front_slice(mHolders[index], bytes, 2);
    }

private:
    static constexpr std::uint32_t kWordsPerBlock = hx::mem::kMemoryBlockBytes / 2;
    static constexpr std::uint32_t kBlocks = (0x10000 + kWordsPerBlock - 1) / kWordsPerBlock;

    hx::mem::MemoryBlock* fill(std::uint32_t index) {
        std::lock_guard<std::mutex> g(mFillLock);
        hx::mem::MemoryBlock* block = mBlocks[index].load(std::memory_order_relaxed);
        if (block) return block;
        // Built in place and never destroyed: no counted pointer ever holds it.
        block = ::new (static_cast<void*>(mStorage[index])) hx::mem::MemoryBlock;
        for (std::uint32_t i = 0; i < kWordsPerBlock; ++i) {
            const std::uint32_t word = index * kWordsPerBlock + i;
            block->Payload()[2 * i] = static_cast<char>(word & 0xFF);
            block->Payload()[2 * i + 1] = static_cast<char>((word >> 8) & 0xFF);
        }
        mHolders[index] = hx::smart_ptr::Ptr<hx::mem::MemoryBlock>::Uncounted(block);
        mBlocks[index].store(block, std::memory_order_release);
        return block;
    }

    std::mutex mFillLock;
    std::atomic<hx::mem::MemoryBlock*> mBlocks[kBlocks] = {};
    // The uncounted pointer each frame holds its block by, made once with
    // the block (published by mBlocks), so that a frame builds none.
    hx::smart_ptr::Ptr<hx::mem::MemoryBlock> mHolders[kBlocks];
    alignas(hx::mem::MemoryBlock) unsigned char mStorage[kBlocks][sizeof(hx::mem::MemoryBlock)];
};

// Never destroyed: packets framed from it may outlive static destruction.
ServiceWordTable& ServiceWords() {
    static ServiceWordTable* const table = new ServiceWordTable;
    return *table;
}

hx::ErrorID refuse(const SerialScatterGather& packet, const char* what, std::uint32_t value) {
    HX_LOG(hx::LogError) << "dropped a multiplexed frame of " << packet.size() << " bytes: " << what << " " << value
                         << std::endl;
    return hx::sl_DataContentError;
}

}  // namespace

UrpCompressionStreams::UrpCompressionStreams() {
    for (auto& ready : mCompressionReady) ready = false;
}

UrpCompressionStreams::~UrpCompressionStreams() { Reset(); }

void UrpCompressionStreams::SetAllocator(urp::AllocFn alloc, urp::FreeFn free, void* opaque) {
    g_alloc = alloc;
    g_free = free;
    g_opaque = opaque;
}

void UrpCompressionStreams::endLocked(int level) {
    if (!mCompressionReady[level]) return;
    inflateEnd(mInflateStreams[level].get());
    deflateEnd(mDeflateStreams[level].get());
    mCompressionReady[level] = false;
}

void UrpCompressionStreams::Reset() {
    std::lock_guard<std::mutex> g(mFirstUse);
    for (int level = 0; level < urp::kLevels; ++level) endLocked(level);
}

int UrpCompressionStreams::InitializeCompressionStates(PriorityLevel priority) {
    std::lock_guard<std::mutex> g(mFirstUse);
    return initLocked(urp::LevelIndex(priority));
}

int UrpCompressionStreams::initLocked(int level) {
    endLocked(level);
    if (!mDeflateStreams[level]) mDeflateStreams[level].reset(new z_stream);
    if (!mInflateStreams[level]) mInflateStreams[level].reset(new z_stream);
    z_stream& deflater = *mDeflateStreams[level];
    prepare(deflater);
    int result = deflateInit2(&deflater, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        HX_LOG(hx::LogError) << "deflateInit2 returned error: " << result << (deflater.msg ? deflater.msg : "")
                             << ", close the stack!" << std::endl;
        return result;
    }
    z_stream& inflater = *mInflateStreams[level];
    prepare(inflater);
    result = inflateInit2(&inflater, kWindowBits);
    if (result != Z_OK) {
        HX_LOG(hx::LogError) << "inflateInit2 returned error: " << result << (inflater.msg ? inflater.msg : "")
                             << ", close the stack!" << std::endl;
        deflateEnd(&deflater);
        return result;
    }
    mCompressionReady[level] = true;
    return Z_OK;
}

bool UrpCompressionStreams::ready(int level) {
    if (mCompressionReady[level]) return true;
    // Reader and writer may meet on a fresh level: one of them sets it up.
    std::lock_guard<std::mutex> g(mFirstUse);
    return mCompressionReady[level] || initLocked(level) == Z_OK;
}

z_stream_s* UrpCompressionStreams::Deflater(PriorityLevel priority) {
    const int level = urp::LevelIndex(priority);
    return ready(level) ? mDeflateStreams[level].get() : nullptr;
}

z_stream_s* UrpCompressionStreams::Inflater(PriorityLevel priority) {
    const int level = urp::LevelIndex(priority);
    return ready(level) ? mInflateStreams[level].get() : nullptr;
}

// The block header of a message part, service word first.
static void PutBlockHeader(std::uint8_t* header, std::uint16_t word, std::uint32_t stored, std::uint32_t original) {
    header[0] = static_cast<std::uint8_t>(word);
    header[1] = static_cast<std::uint8_t>(word >> 8);
    for (int i = 0; i < 4; ++i) {
        header[urp::kServiceWordBytes + i] = static_cast<std::uint8_t>(stored >> (8 * i));
        header[urp::kServiceWordBytes + 4 + i] = static_cast<std::uint8_t>(original >> (8 * i));
    }
}

// The one non-empty slice of a list whose bytes lie in one slice, else null.
static const hx::mem::MemoryAtom* SoleSlice(const hx::mem::MemoryAtomList& list) {
    const hx::mem::MemoryAtom* atom = list.first_atom();
    while (atom && atom->mLength == 0) atom = atom->mNext.get();
    return atom && atom->mLength == list.size() ? atom : nullptr;
}

// A part of at most kInlinePartBytes deflates into kInlineDeflatedBytes
// whatever its bytes: zlib's bound for stored blocks (n + n/8 + n/64 + 5,
// and 10 bytes of stream header and sync flush) stays below it.
constexpr std::uint32_t kInlinePartBytes = 3072;
constexpr std::uint32_t kInlineDeflatedBytes = 4096;
static_assert(kInlinePartBytes + kInlinePartBytes / 8 + kInlinePartBytes / 64 + 5 + 10 < kInlineDeflatedBytes,
              "room for any deflated part of kInlinePartBytes");

// WriteMessageFrame for a part of at most kInlinePartBytes in one slice (the
// usual message): deflated by one call with the sync flush, whose bytes are
// those of a call without flush followed by one with it (the way
// MemoryAtomList::compress feeds zlib, which longer parts and parts in
// several slices still take). The output lands on the stack behind the
// header's room, all of it (a flush that ran out of room would be continued
// by another flush call, which adds an empty block), and goes in front of
// the data part with the header in one piece: one deflate call and one push.
static hx::ErrorID WriteShortDeflatedPart(SerialScatterGather& packet, z_stream_s* deflater, std::uint16_t word,
                                          const hx::mem::MemoryAtom& slice) {
    const std::uint32_t original = slice.mLength;
    constexpr std::uint32_t kHeaderBytes = urp::kServiceWordBytes + urp::kBlockHeaderBytes;
    std::uint8_t frame[kHeaderBytes + kInlineDeflatedBytes];
    deflater->next_in = reinterpret_cast<Bytef*>(slice.mData);
    deflater->avail_in = original;
    deflater->next_out = frame + kHeaderBytes;
    deflater->avail_out = kInlineDeflatedBytes;
    const int result = deflate(deflater, Z_SYNC_FLUSH);
    const bool whole = deflater->avail_in == 0 && deflater->avail_out > 0;
    const std::uint32_t stored = kInlineDeflatedBytes - deflater->avail_out;
    deflater->next_in = Z_NULL;
    deflater->avail_in = 0;
    deflater->next_out = Z_NULL;
    deflater->avail_out = 0;
    if (result != Z_OK || !whole) {
        HX_LOG(hx::LogError) << "problems (" << result << ") while packaging..." << std::endl;
        HX_LOG(hx::LogError) << "deflating a message part of " << original << " bytes failed, close the stack!"
                             << std::endl;
        return hx::sl_DataContentError;
    }
    PutBlockHeader(frame, word, stored, original);
    packet.push_front(frame, kHeaderBytes + stored);
    return hx::NoError;
}

// WriteUrpFrame for a packet with a message part: the block header and the
// part (deflated or as it is) in front of the data part, the service word in
// front of all. Kept apart so that a data packet's framing stays short.
[[gnu::noinline]] static hx::ErrorID WriteMessageFrame(SerialScatterGather& packet, UrpCompressionStreams& streams, std::uint16_t word) {
    const std::uint32_t original = packet.mMessagePart.size();
    z_stream_s* deflater = nullptr;
    if (original > urp::kUncompressedLimit) {
        deflater = streams.Deflater(packet.GetPriorityLevel());
        if (!deflater) return hx::sl_DataContentError;
        const hx::mem::MemoryAtom* slice = original <= kInlinePartBytes ? SoleSlice(packet.mMessagePart) : nullptr;
        if (slice) return WriteShortDeflatedPart(packet, deflater, word, *slice);
    }
    // The part goes in front of the data part as new atoms (its own
    // deflated bytes, or atoms over its blocks): the part itself stays.
    hx::mem::MemoryAtomList block;
    if (deflater) {
        if (block.compress(deflater, packet.mMessagePart, true, Z_SYNC_FLUSH) != hx::NoError) {
            HX_LOG(hx::LogError) << "deflating a message part of " << original << " bytes failed, close the stack!"
                                 << std::endl;
            return hx::sl_DataContentError;
        }
    } else {
        packet.mMessagePart.peek(block);
    }
    const std::uint32_t stored = block.size();
    packet.push_front(block);
    std::uint8_t header[urp::kServiceWordBytes + urp::kBlockHeaderBytes];
    PutBlockHeader(header, word, stored, original);
    packet.push_front(header, sizeof header);
    return hx::NoError;
}

hx::ErrorID WriteUrpFrame(SerialScatterGather& packet, UrpCompressionStreams& streams) {
    const std::uint16_t word = urp::MakeServiceWord(packet.mServiceId, packet.mAttributeFlag, packet.mSnapshot);
    if (!packet.mMessagePart.empty()) return WriteMessageFrame(packet, streams, word);
    ServiceWords().PushFront(packet, word);
    return hx::NoError;
}

// The service word of a frame whose first slice holds it whole (the usual
// case): read straight from the slice, without an iterator. False when it
// spans slices or the frame is shorter.
static bool PeekServiceWord(const hx::mem::MemoryAtomList& frame, std::uint16_t& word) {
    const hx::mem::MemoryAtom* atom = frame.first_atom();
    while (atom->mLength == 0 && atom->mNext) atom = atom->mNext.get();
    if (atom->mLength < urp::kServiceWordBytes) return false;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(atom->mData);
    word = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

// Service id and both flags from a received service word.
static void RestoreServiceFields(SerialScatterGather& packet, std::uint16_t word) {
    packet.mServiceId = word & 0x3FFFu;
    packet.mAttributeFlag = (word & 0x4000u) != 0;
    packet.mSnapshot = (word & 0x8000u) != 0;
}

hx::ErrorID ReadUrpFrame(SerialScatterGather& packet, UrpCompressionStreams& streams) {
    std::uint16_t peeked = 0;
    if (PeekServiceWord(packet, peeked) && (peeked & 0x3FFFu) != 0) {
        // A packet of a service channel: only its service word is cut.
        packet.pop_front(urp::kServiceWordBytes);
        RestoreServiceFields(packet, peeked);
        return hx::NoError;
    }
    hx::mem::CheckedReader reader(packet);
    std::uint16_t word = 0;
    if (!reader.ReadU16(word)) return refuse(packet, "shorter than its service word, size", packet.size());
    const std::uint16_t serviceId = word & 0x3FFFu;
    std::uint32_t stored = 0;
    std::uint32_t original = 0;
    if (serviceId == 0) {
        if (!reader.ReadU32(stored) || !reader.ReadU32(original))
            return refuse(packet, "service 0 without its block header, size", packet.size());
        if (stored > reader.Remaining()) return refuse(packet, "stored length beyond the frame:", stored);
        if (original > urp::kMaxOriginalLength) return refuse(packet, "original length above the limit:", original);
        if (original <= urp::kUncompressedLimit && stored != original)
            return refuse(packet, "uncompressed part with a stored length of", stored);
    }
    reader.Commit();
    RestoreServiceFields(packet, word);
    if (serviceId != 0) return hx::NoError;
    hx::mem::MemoryAtomList block;
    packet.pop_front(block, stored);
    if (original > urp::kUncompressedLimit) {
        z_stream_s* inflater = streams.Inflater(packet.GetPriorityLevel());
        if (!inflater) return hx::sl_DataContentError;
        if (block.decompress(inflater, original) != hx::NoError)
            return refuse(packet, "message part that does not inflate to its original length", original);
    }
    packet.mMessagePart.push_back(block);
    return hx::NoError;
}

}  // namespace sl
