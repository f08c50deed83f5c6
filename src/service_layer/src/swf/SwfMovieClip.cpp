/*
 * Builds an SWF movie, and binary data sections inside it, as streams stacked on a parent stream.
 * Content passes through a stream's optional compressor into its mOutputList and from there to the
 * parent, while offsets are summed and patches and errors are relayed up the same chain. Lengths
 * that are known only at the end are written provisionally and overwritten in place on Close.
 * Inside deflated data this needs stored blocks and a corrected Adler-32 trailer. A section must
 * be closed before its clip, because its Close still appends to the clip.
 */
#include "swf/SwfMovieClip.h"

#include "FullLog.h"
#include "swf/SwfRecords.h"
#include "swf/SwfTags.h"

namespace swf {

using hx::ErrorID;
using hx::mem::MemoryAtomList;

namespace {

void AppendBytes(MemoryAtomList& list, const std::string& bytes) {
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace

SwfMovieClip::SwfMovieClip()
    : mLastCharacterId(0), mNextDepth(0), mLengthOffset(-1), mClipStart(-1), mPatchLength(false),
      mIdsExhaustedLogged(false), mParent(nullptr) {}

SwfMovieClip::~SwfMovieClip() {}

ErrorID SwfMovieClip::Create(SwfStreamInterface& parent, int version, int rate, int level, bool flag10, bool flag08,
                             bool flag04, bool flag02, bool flag01, const hx::Point& size, std::uint32_t rgb,
                             bool setLength) {
    // The base Create comes first because the header's first letter depends on whether a
    // compressor exists. mParent must be set before EncodeHeader, which flushes and asks for
    // offsets.
    SwfStreamInterface::Create(level);
    mLastCharacterId = 0;
    mNextDepth = 0;
    mLengthOffset = -1;
    mClipStart = -1;
    mIdsExhaustedLogged = false;
    mParent = &parent;
    mPatchLength = setLength;
    EncodeHeader(version, rate, size);
    EncodeFileAttributes(*this, flag10, flag08, flag04, flag02, flag01);
    EncodeBackgroundColor(*this, rgb);
    return hx::NoError;
}

void SwfMovieClip::EncodeHeader(int version, int rate, const hx::Point& size) {
    if (mPatchLength) {
        Flush(true);
        mClipStart = GetOutputOffset();
    }
    // The file header is never deflated: it goes straight to the output.
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(mCompressor ? 'C' : 'F'), 'W', 'S',
                                    static_cast<std::uint8_t>(version)};
    // These 8 bytes bypass AppendContent, so they are counted by hand; Close writes mAppendedBytes
    // as the movie length, which includes the header.
    if (!AdmitBytes(8)) return;
    mOutputList.push_back(header, 4);
    AppendU32(mOutputList, kLengthPlaceholder);
    if (mPatchLength) {
        Flush(true);
        // The length field is the last thing written: for a clip starting at 1000 the offset is
        // now 1008, and the field lies at 1004.
        mLengthOffset = GetOutputOffset() - 4;
    }
    MemoryAtomList& staging = StagingList();
    // The frame size is given in twips, 20 to a pixel, so 800 pixels become 16000.
    RECT(hx::Rect(0, 0, size.x * 20, size.y * 20)).AppendTo(staging);
    // The rate is an 8.8 fixed-point number: 12 frames per second become 0x0C00. Only the low byte
    // of rate is kept.
    AppendU16(staging, static_cast<std::uint16_t>((rate & 0xFF) << 8));
    AppendU16(staging, 1);
    AppendContent(staging);
}

// Output moves up one level before the parent is flushed, so a forced flush carries it through the
// whole chain. Without a parent it stays in mOutputList.
void SwfMovieClip::Flush(bool force) {
    SwfStreamInterface::Flush(force);
    if (!mParent) return;
    if (!mOutputList.empty()) mParent->AppendContent(mOutputList);
    mParent->Flush(force);
}

// Input still waiting in the compressor is not counted, so the position is exact only after
// Flush(true).
std::int32_t SwfMovieClip::GetOutputOffset() const {
    return (mParent ? mParent->GetOutputOffset() : 0) + static_cast<std::int32_t>(mOutputList.size());
}

// The offset is absolute and bytes held in this clip are not searched, so callers flush them to
// the parent first.
void SwfMovieClip::InsertContent(std::uint32_t offset, MemoryAtomList& bytes) {
    if (mParent) mParent->InsertContent(offset, bytes);
}

void SwfMovieClip::RecordError(ErrorID error) {
    SwfStreamInterface::RecordError(error);
    if (mParent) mParent->RecordError(error);
}

// Ids run from 1 to 65535; 0 is the failure value that callers must check before writing a tag.
std::uint16_t SwfMovieClip::NextCharacterId() {
    if (mLastCharacterId == 0xFFFF) {
        if (!mIdsExhaustedLogged) {
            HX_LOG(hx::LogError) << "swf movie clip: all 65535 character ids are given out, nothing more is defined"
                                 << std::endl;
            mIdsExhaustedLogged = true;
        }
        return 0;
    }
    return ++mLastCharacterId;
}

// Writes bytes that can be overwritten later and returns their absolute offset, or -1 when there
// is no parent, the stream is stopped or the bytes are not found. ReplacePlaceholder ignores a
// negative offset.
std::int64_t SwfMovieClip::WritePlaceholder(const std::string& bytes) {
    if (!mParent || IsStopped()) return -1;
    // Everything before reaches its final place, and the deflate stream (if
    // any) passes the placeholder in a stored block.
    DisableCompression();
    Flush(true);
    AppendContent(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    AddPlaceholderPiece(bytes, -1);
    // This moves the bytes into mOutputList but not yet to the parent. The list was emptied by the
    // flush above, so the search cannot hit earlier content; it is needed because block framing
    // may precede the bytes. With the parent at 5000 and a match at 5, the offset is 5005.
    FlushPending(true);
    const int at = MemoryAtomList::find_first_of(mOutputList.begin(), mOutputList.end(), bytes);
    std::int64_t fileOffset = -1;
    if (at >= 0) {
        fileOffset = static_cast<std::int64_t>(mParent->GetOutputOffset()) + at;
    } else {
        HX_LOG(hx::LogError) << "swf movie clip: the placeholder is not in the output" << std::endl;
        RecordError(hx::dl_CompressionError);
    }
    // The piece just recorded gets its offset, by which ReplacePlaceholder finds it. A new piece
    // then starts for the input that follows, with 1, the Adler-32 of no data.
    if (!mAdlerPieces.empty()) {
        mAdlerPieces.back().fileOffset = fileOffset;
        mAdlerPieces.push_back({1, 0, false, -1, std::string()});
    }
    Flush(true);
    EnableCompression();
    return fileOffset;
}

// The new bytes must be as long as the placeholder, since they overwrite it in place. The recorded
// piece is changed too, so that Close can work out the checksum of the patched input.
void SwfMovieClip::ReplacePlaceholder(std::int64_t fileOffset, const std::string& bytes) {
    if (!mParent || fileOffset < 0) return;
    for (AdlerPiece& piece : mAdlerPieces)
        if (piece.placeholder && piece.fileOffset == fileOffset && piece.bytes.size() == bytes.size())
            piece.bytes = bytes;
    MemoryAtomList list;
    AppendBytes(list, bytes);
    mParent->InsertContent(static_cast<std::uint32_t>(fileOffset), list);
}

ErrorID SwfMovieClip::Close() {
    if (IsClosed()) return GetError();
    static const std::uint8_t kEnd[2] = {0, 0};
    AppendContent(kEnd, 2);
    if (mPatchLength && mLengthOffset >= 0) {
        Flush(true);
        MemoryAtomList length;
        // The count is read after the End tag was appended, so the length includes it.
        AppendU32(length, mAppendedBytes);
        InsertContent(static_cast<std::uint32_t>(mLengthOffset), length);
    }
    const bool patched = !mAdlerPieces.empty();
    SwfStreamInterface::Close();
    if (patched && mOutputList.size() >= 4) {
        // The trailer is the Adler-32 of the input as deflated; the input now
        // holds the replaced placeholders.
        if (CombinePieces(false) != mFinalAdler) {
            HX_LOG(hx::LogError) << "swf movie clip: the deflated input does not add up, trailer left" << std::endl;
            RecordError(hx::dl_CompressionError);
        } else {
            // The pieces with the original placeholders matched the compressor's own checksum, so
            // the split is right and the sum can be repeated with the replaced bytes. Zlib stores
            // it high byte first; a stale value would make an inflater reject the stream.
            const unsigned long adler = CombinePieces(true);
            const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                             static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
            MemoryAtomList::iterator at = mOutputList.begin();
            at += mOutputList.size() - 4;
            at.write(trailer, 4);
        }
    }
    mAdlerPieces.clear();
    if (mParent && !mOutputList.empty()) mParent->AppendContent(mOutputList);
    return GetError();
}

SwfBinaryData::SwfBinaryData()
    : mCharacterId(0), mParentClip(nullptr), mHeaderOffset(-1), mStreaming(false), mHeaderBytes(0) {}

SwfBinaryData::~SwfBinaryData() {}

// The result must have the same size for any length, because Close overwrites the provisional
// header with the final one.
std::string SwfBinaryData::Header(std::uint32_t length) const {
    MemoryAtomList list;
    AppendRecordHeader(list, kTagDefineBinaryData, length, true);
    AppendU16(list, mCharacterId);
    AppendU32(list, 0);
    std::string bytes(list.size(), '\0');
    list.copy(&bytes[0]);
    return bytes;
}

ErrorID SwfBinaryData::Create(SwfMovieClip& clip, int level, bool streaming) {
    SwfStreamInterface::Create(level);
    mParentClip = &clip;
    mCharacterId = clip.NextCharacterId();
    mStreaming = streaming;
    mHeaderOffset = -1;
    mHeaderBytes = 0;
    if (mCharacterId == 0) {
        Stop();  // no id: no tag, and nothing it is given is written
        return hx::NoError;
    }
    if (!streaming) return hx::NoError;
    const std::string placeholder = Header(1234);
    mHeaderOffset = clip.WritePlaceholder(placeholder);
    // The header went out through the clip, so it is added to this section's own count here; Close
    // relies on that when it derives the tag length.
    if (AdmitBytes(kHeaderBytes)) mHeaderBytes = kHeaderBytes;
    return hx::NoError;
}

void SwfBinaryData::Flush(bool force) {
    SwfStreamInterface::Flush(force);
    if (!mParentClip) return;
    // A section that is not streamed keeps its output until Close, when its size is known. A
    // streamed one passes it on when forced or once enough has collected.
    if (mStreaming && !IsStopped() && (force || mOutputList.size() > kPendingLimit))
        mParentClip->AppendContent(mOutputList);
    mParentClip->Flush(force);
}

std::int32_t SwfBinaryData::GetOutputOffset() const {
    return (mParentClip ? mParentClip->GetOutputOffset() : 0) + static_cast<std::int32_t>(mOutputList.size());
}

void SwfBinaryData::RecordError(ErrorID error) {
    SwfStreamInterface::RecordError(error);
    if (mParentClip) mParentClip->RecordError(error);
}

// The list is left untouched for a streamed or compressed section, whose plain bytes are not held
// here.
void SwfBinaryData::GetContent(MemoryAtomList& list) const {
    if (!mStreaming && !mCompressor) mOutputList.copy(list);
}

ErrorID SwfBinaryData::Close() {
    if (IsClosed()) return GetError();
    SwfStreamInterface::Close();
    if (!mParentClip || mCharacterId == 0) return GetError();
    if (mStreaming) {
        if (!mOutputList.empty()) mParentClip->AppendContent(mOutputList);
        // The tag length leaves out the 6-byte record header but includes the id and the reserved
        // field: 1000 data bytes after a 12-byte header give 1012 - 6 = 1006.
        mParentClip->ReplacePlaceholder(mHeaderOffset, Header(mAppendedBytes - 6));
        return GetError();
    }
    MemoryAtomList& staging = mParentClip->StagingList();
    // The 6 extra bytes are the 2-byte id and the 4-byte reserved field.
    AppendRecordHeader(staging, kTagDefineBinaryData, mOutputList.size() + 6);
    AppendU16(staging, mCharacterId);
    AppendU32(staging, 0);
    mParentClip->AppendContent(staging);
    MemoryAtomList data;
    mOutputList.peek(data);  // the section keeps its bytes for GetContent
    mParentClip->AppendContent(data);
    return GetError();
}

}  // namespace swf
