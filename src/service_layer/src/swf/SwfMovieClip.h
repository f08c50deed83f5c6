#pragma once
// swf::SwfMovieClip: a complete SWF movie written into another stream, and
// swf::SwfBinaryData: a stream whose content becomes one DefineBinaryData
// tag of a clip.
//
// A clip, as written (multi-byte values little-endian):
//   "CWS" (compressing) or "FWS" | u8 version | u32 FileLength   never deflated
//   RECT frame size in twips | u16 rate (8.8, whole rate in the high byte)
//   | u16 frame count 1 | FileAttributes | SetBackgroundColor
//   | the tags of its users | End (00 00)
// FileLength is 20000000 (00 2D 31 01) unless the length is set at close:
// then it is the clip's length before compression, header included.
// 1024 x 768 at rate 10, closed at once: 34 bytes
//   46 57 53 09 22 00 00 00 80 00 02 80 00 00 01 E0 00 00 0A 01 00
//   44 11 0B 00 00 00 43 02 91 A7 B2 00 00
//
// DefineBinaryData (87):
//   short header (15C0 | length, body up to 62 bytes) or long (FF 15 | u32)
//   | u16 CharacterId | u32 reserved 0 | data
// A streaming section writes its header at once as a placeholder,
//   FF 15 D2 04 00 00 | u16 CharacterId | 00 00 00 00   (length 1234)
// and overwrites it at its close with the length appended bytes - 6.
//
// Under a deflating clip the placeholder passes the clip's deflate stream at
// level 0 in a stored block, followed by a full flush, so that no later data
// refers back to it; its file offset is where its 12 bytes stand in that
// block. The clip's close rebuilds the zlib trailer (Adler-32) over the
// replaced bytes and writes it in place.
//
// Character ids count from 1 and depths from 0 in every clip, also one
// begun again after its close. A clip takes no lock; its owner serialises
// all calls.

#include <cstdint>
#include <string>

#include "graphic/Rect.h"
#include "swf/SwfStream.h"

namespace swf {

class SwfMovieClip : public SwfStreamInterface {
public:
    // The FileLength of a clip whose length is not set at close.
    static constexpr std::uint32_t kLengthPlaceholder = 20000000;

    SwfMovieClip();
    ~SwfMovieClip() override;

    // Begins a movie on parent: header, frame size (pixels), rate (whole
    // frames per second), FileAttributes from the five flags and the
    // background colour (0xRRGGBB). level -1 writes "FWS", 0 or more
    // deflates all after the first 8 bytes ("CWS"). With setLength the
    // FileLength is set at close. Returns 0.
    hx::ErrorID Create(SwfStreamInterface& parent, int version, int rate, int level, bool flag10, bool flag08,
                       bool flag04, bool flag02, bool flag01, const hx::Point& size, std::uint32_t rgb,
                       bool setLength);
    // Flushes, hands the output to the parent and flushes it alike.
    void Flush(bool force) override;
    // Appends End, sets the length when asked, ends the stream and hands
    // the rest to the parent. The stream's error.
    hx::ErrorID Close() override;
    // The parent's offset plus the bytes held here.
    std::int32_t GetOutputOffset() const override;
    // Passed to the parent unchanged (offsets are absolute).
    void InsertContent(std::uint32_t offset, hx::mem::MemoryAtomList& bytes) override;
    // Records the error here and in the parent, up to the file stream.
    void RecordError(hx::ErrorID error) override;

    // The next character id (1, 2, ...); 0 once 65535 were given out (logged once).
    std::uint16_t NextCharacterId();
    // The next depth (0, 1, ...).
    std::uint16_t NextDepth() { return mNextDepth++; }
    std::uint16_t GetLastCharacterId() const { return mLastCharacterId; }
    std::uint16_t GetNextDepth() const { return mNextDepth; }
    SwfStreamInterface* GetParent() const { return mParent; }

    // For a streaming section: writes bytes (a placeholder of fixed length)
    // so that they stand unchanged in the file, followed by a full flush, and
    // returns their absolute file offset (-1 on failure).
    std::int64_t WritePlaceholder(const std::string& bytes);
    // Overwrites the placeholder at fileOffset with bytes of the same length.
    void ReplacePlaceholder(std::int64_t fileOffset, const std::string& bytes);

private:
    void EncodeHeader(int version, int rate, const hx::Point& size);

    std::uint16_t mLastCharacterId;
    std::uint16_t mNextDepth;
    std::int32_t mLengthOffset;
    std::int32_t mClipStart;
    bool mPatchLength;
    bool mIdsExhaustedLogged;
    SwfStreamInterface* mParent;
};

class SwfBinaryData : public SwfStreamInterface {
public:
    // Bytes of the placeholder header of a streaming section.
    static constexpr std::uint32_t kHeaderBytes = 12;

    SwfBinaryData();
    ~SwfBinaryData() override;

    // Opens the section on clip: takes the clip's next character id; a
    // streaming section writes its placeholder header into the clip at once.
    hx::ErrorID Create(SwfMovieClip& clip, int level, bool streaming);
    // Flushes its own buffer; a streaming section hands its output to the
    // clip when forced or past kPendingLimit held bytes; then flushes the clip.
    void Flush(bool force) override;
    // Writes the tag (non-streaming) or the rest of the data and the final
    // header (streaming). The stream's error.
    hx::ErrorID Close() override;
    std::int32_t GetOutputOffset() const override;
    void RecordError(hx::ErrorID error) override;

    // Copies the held output of a non-streaming section without compressor.
    void GetContent(hx::mem::MemoryAtomList& list) const;

    std::uint16_t GetCharacterId() const { return mCharacterId; }
    bool IsStreaming() const { return mStreaming; }
    // Appended bytes taken by the placeholder header: 12 streaming, else 0.
    std::uint32_t GetHeaderBytes() const { return mHeaderBytes; }
    // The file offset of the placeholder header; -1 when not streaming.
    std::int64_t GetHeaderOffset() const { return mHeaderOffset; }

private:
    std::string Header(std::uint32_t length) const;

    std::uint16_t mCharacterId;
    SwfMovieClip* mParentClip;
    std::int64_t mHeaderOffset;
    bool mStreaming;
    std::uint32_t mHeaderBytes;
};

}  // namespace swf
