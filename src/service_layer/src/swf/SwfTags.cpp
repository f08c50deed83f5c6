/*
 * Turns tag values into the bytes of SWF tags. The control tags are built in the stream's shared
 * staging list and passed to AppendContent, which empties that list for the next tag; the setup
 * script goes to the stream directly, and the bitmap headers only fill a list the caller supplies.
 * A body of variable length is built in a list of its own first, because the record header in
 * front of it needs its size. Placements and symbol links keep state between calls: the next depth
 * and the links still to be written.
 */
#include "swf/SwfTags.h"

#include "swf/SwfRecords.h"
#include "swf/SwfSetupScript.h"
#include "swf/SwfStream.h"

namespace swf {

using hx::mem::MemoryAtomList;

const char* const kDocumentClass = "rec_player";

void EncodeFileAttributes(SwfStreamInterface& stream, bool flag10, bool flag08, bool flag04, bool flag02,
                          bool flag01) {
    // Flags 0x08 and 0x01 alone, for example, give 0x09; the upper 24 bits stay 0.
    const std::uint32_t flags = (flag10 ? 0x10u : 0u) | (flag08 ? 0x08u : 0u) | (flag04 ? 0x04u : 0u) |
                                (flag02 ? 0x02u : 0u) | (flag01 ? 0x01u : 0u);
    MemoryAtomList& staging = stream.StagingList();
    AppendRecordHeader(staging, kTagFileAttributes, 4);
    AppendU32(staging, flags);
    stream.AppendContent(staging);
}

void EncodeBackgroundColor(SwfStreamInterface& stream, std::uint32_t rgb) {
    MemoryAtomList& staging = stream.StagingList();
    AppendRecordHeader(staging, kTagSetBackgroundColor, 3);
    // The bytes go out one by one, red first, because AppendU32 would write the low byte first and
    // add a fourth. Bits 24 to 31 of rgb are dropped.
    AppendU8(staging, static_cast<std::uint8_t>(rgb >> 16));
    AppendU8(staging, static_cast<std::uint8_t>(rgb >> 8));
    AppendU8(staging, static_cast<std::uint8_t>(rgb));
    stream.AppendContent(staging);
}

MemoryAtomList& SwfPlaceObject3::SwfPlaceObject3Data::Serialize(MemoryAtomList& list) const {
    // move and hasFilterList are numbers, not bools, so they are masked to their lowest bit; a
    // move of 2 would otherwise set the character flag.
    const std::uint8_t flags1 = static_cast<std::uint8_t>(
        (hasClipActions ? 0x80 : 0) | (hasClipDepth ? 0x40 : 0) | (hasName ? 0x20 : 0) | (hasRatio ? 0x10 : 0) |
        (hasColorTransform ? 0x08 : 0) | (hasMatrix ? 0x04 : 0) | (hasCharacter ? 0x02 : 0) | (move & 0x01));
    const std::uint8_t flags2 = static_cast<std::uint8_t>((hasImage ? 0x10 : 0) | (hasClassName ? 0x08 : 0) |
                                                          (hasCacheAsBitmap ? 0x04 : 0) | (hasBlendMode ? 0x02 : 0) |
                                                          (hasFilterList & 0x01));
    MemoryAtomList body;
    AppendU8(body, flags1);
    AppendU8(body, flags2);
    AppendU16(body, depth);
    // The class name goes with has class name, or with has image together
    // with has character.
    if (hasClassName || (hasImage && hasCharacter)) AppendString(body, className);
    // A reader finds the optional fields only through the flags, so each condition here has to
    // agree with its flag bit and the order is fixed.
    if (hasCharacter) AppendU16(body, characterId);
    if (hasRatio) AppendU16(body, ratio);
    if (hasName) AppendString(body, name);
    if (hasClipDepth) AppendU16(body, clipDepth);
    if (hasBlendMode) AppendU8(body, blendMode);
    // With character 3 and name "s1" the body is 2 flag bytes, 2 of depth, 2 of id and 3 of name:
    // 9 bytes.
    AppendRecordHeader(list, kTagPlaceObject3, body.size());
    list.push_back(body);
    return list;
}

void SwfPlaceObject3::Place(SwfStreamInterface& stream, SwfPlaceObject3Data& data) {
    // Depth and the character flag are set here, whatever the caller left in data; move stays as
    // given, 0 from both AddShape forms.
    data.depth = static_cast<std::uint16_t>(mNextDepth);
    data.hasCharacter = true;
    stream.AppendContent(data.Serialize(stream.StagingList()));
    ++mNextDepth;
}

void SwfPlaceObject3::AddShape(SwfStreamInterface& stream, std::uint16_t characterId) {
    SwfPlaceObject3Data data;
    data.characterId = characterId;
    Place(stream, data);
}

void SwfPlaceObject3::AddShape(SwfStreamInterface& stream, std::uint16_t characterId, const std::string& name) {
    SwfPlaceObject3Data data;
    data.characterId = characterId;
    data.hasName = true;
    data.name = name;
    Place(stream, data);
}

SwfActionEncoder::SwfActionEncoder() { mLinks.push_back(new Link(0, kDocumentClass)); }

void SwfActionEncoder::LinkByteArray(const std::string& className, std::uint16_t characterId) {
    mLinks.push_back(new Link(characterId, className));
}

void SwfActionEncoder::EncodeSymbolLinks(SwfStreamInterface& stream) {
    MemoryAtomList links;
    for (const hx::smart_ptr::Ptr<Link>& link : mLinks) {
        // Links go out in the order they were recorded, so the document class comes first.
        AppendU16(links, link->characterId);
        AppendString(links, link->className);
    }
    MemoryAtomList& staging = stream.StagingList();
    // The 2 extra bytes are the count. A new encoder has 2 + 11 bytes of links, so the length is
    // 15.
    AppendRecordHeader(staging, kTagSymbolClass, links.size() + 2);
    AppendU16(staging, static_cast<std::uint16_t>(mLinks.size()));
    staging.push_back(links);
    stream.AppendContent(staging);
    // The document class link is added by the constructor alone, so links recorded after this go
    // out without it.
    mLinks.clear();
}

void SwfActionEncoder::EncodeSetupCommand(SwfStreamInterface& stream) {
    stream.AppendContent(g_setupCommandTag, static_cast<std::int32_t>(kSetupCommandTagSize));
}

void BitmapTagHeader::Serialize(MemoryAtomList& list) const {
    // bodyLength also covers the image data, which the caller appends after this header.
    AppendRecordHeader(list, tagCode, bodyLength, longHeader);
    AppendU16(list, characterId);
    if (!lossless) return;
    AppendU8(list, format);
    AppendU16(list, width);
    AppendU16(list, height);
    if (format == 3) AppendU8(list, colorTableSize);
}

DefineBitsJPEG2::DefineBitsJPEG2(std::uint32_t dataLength, std::uint16_t id) {
    tagCode = kTagDefineBitsJPEG2;
    bodyLength = dataLength + 2;
    characterId = id;
}

DefineBitsLossless2_w_Palette::DefineBitsLossless2_w_Palette(const hx::Point& size, std::uint32_t colorCount,
                                                             std::uint32_t dataLength, std::uint16_t id) {
    tagCode = kTagDefineBitsLossless2;
    bodyLength = dataLength + 8;
    characterId = id;
    lossless = true;
    format = 3;
    width = static_cast<std::uint16_t>(size.x);
    height = static_cast<std::uint16_t>(size.y);
    // Storing entries minus one lets 256 entries fit a byte as 255.
    colorTableSize = static_cast<std::uint8_t>(colorCount - 1);
}

DefineBitsLossless2_wo_Palette::DefineBitsLossless2_wo_Palette(const hx::Point& size, std::uint32_t dataLength,
                                                               std::uint16_t id) {
    // The 7 bytes are id 2, format 1, width 2 and height 2; the palette form has one more for its
    // table size.
    tagCode = kTagDefineBitsLossless2;
    bodyLength = dataLength + 7;
    characterId = id;
    lossless = true;
    format = 5;
    width = static_cast<std::uint16_t>(size.x);
    height = static_cast<std::uint16_t>(size.y);
}

}  // namespace swf
