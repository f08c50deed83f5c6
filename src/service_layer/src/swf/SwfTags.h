#pragma once
// Encoders of the SWF control and definition tags a recording writes: each
// builds one complete tag in the stream's staging list and appends it. The
// record header and the integer forms are drawn in SwfRecords.h.
//
// SetBackgroundColor (9):  43 02 | u8 red | u8 green | u8 blue
// FileAttributes (69):     44 11 | u32 flags, low byte from the five flags
//                          0x10, 0x08, 0x04, 0x02, 0x01 in argument order
//                          (0x10 metadata, 0x08 AVM2 code, 0x01 network)
// PlaceObject3 (70):       u8 flags1 | u8 flags2 | u16 depth
//                          [string ClassName] [u16 CharacterId] [u16 Ratio]
//                          [string Name] [u16 ClipDepth] [u8 BlendMode]
//   flags1: 0x80 clip actions, 0x40 clip depth, 0x20 name, 0x10 ratio,
//           0x08 colour transform, 0x04 matrix, 0x02 character, 0x01 move
//   flags2: 0x10 image, 0x08 class name, 0x04 cache as bitmap,
//           0x02 blend mode, 0x01 filter list
//   name "s1", character 3, depth 1: 89 11 22 00 01 00 03 00 73 31 00
// SymbolClass (76):        u16 count | count x (u16 CharacterId, string Name)
//   a new encoder: 0F 13 01 00 00 00 "rec_player" 00
// DoABC (82), the setup script, 7110 fixed bytes:
//   BF 14 C0 1B 00 00 | u32 flags 1 (lazy) | "frame1" 00 | ABC 46.16, 7093 bytes
// DefineBitsJPEG2 (21), long header always:
//   7F 05 | u32 length = data + 2 | u16 CharacterId | JPEG (FF D8 ...)
// DefineBitsLossless2 (36), long header always:
//   3F 09 | u32 length | u16 CharacterId | u8 format | u16 width | u16 height
//   format 3 (palette): u8 table size = entries - 1, length = data + 8
//   format 5 (ARGB):    length = data + 7
//   then the zlib data (format 3: RGBA table, then one index byte per pixel)

#include <cstdint>
#include <string>
#include <vector>

#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"
#include "smart_ptr.h"

namespace swf {

class SwfStreamInterface;

// The document class of the setup script, bound to the main timeline.
extern const char* const kDocumentClass;

// Writes one FileAttributes tag.
void EncodeFileAttributes(SwfStreamInterface& stream, bool flag10, bool flag08, bool flag04, bool flag02,
                          bool flag01);
// Writes one SetBackgroundColor tag of rgb (0xRRGGBB).
void EncodeBackgroundColor(SwfStreamInterface& stream, std::uint32_t rgb);

class SwfPlaceObject3 {
public:
    struct SwfPlaceObject3Data {
        bool hasClipActions = false;
        bool hasClipDepth = false;
        bool hasName = false;
        bool hasRatio = false;
        bool hasColorTransform = false;
        bool hasMatrix = false;
        bool hasCharacter = false;
        std::uint8_t move = 0;
        bool hasImage = false;
        bool hasClassName = false;
        bool hasCacheAsBitmap = false;
        bool hasBlendMode = false;
        std::uint8_t hasFilterList = 0;
        std::uint16_t depth = 0;
        std::string className;
        std::uint16_t characterId = 0;
        std::uint16_t ratio = 0;
        std::string name;
        std::uint16_t clipDepth = 0;
        std::uint8_t blendMode = 0;

        // Appends the complete tag to list and returns it.
        hx::mem::MemoryAtomList& Serialize(hx::mem::MemoryAtomList& list) const;
    };

    // The first placement takes depth 1.
    SwfPlaceObject3() : mNextDepth(1) {}

    // Places characterId (under name) at the next depth.
    void AddShape(SwfStreamInterface& stream, std::uint16_t characterId);
    void AddShape(SwfStreamInterface& stream, std::uint16_t characterId, const std::string& name);

    std::int32_t GetNextDepth() const { return mNextDepth; }

private:
    void Place(SwfStreamInterface& stream, SwfPlaceObject3Data& data);

    std::int32_t mNextDepth;
};

// Symbol links (character id, class name) and the setup script.
class SwfActionEncoder {
public:
    struct Link : public hx::smart_ptr::Obj {
        Link(std::uint16_t id, const std::string& name) : characterId(id), className(name) {}
        ~Link() override {}
        std::uint16_t characterId;
        std::string className;
    };

    // Holds the link (0, kDocumentClass) that binds the main timeline.
    SwfActionEncoder();

    // Records the link of className to characterId.
    void LinkByteArray(const std::string& className, std::uint16_t characterId);
    // Writes the SymbolClass tag of every recorded link and forgets them.
    void EncodeSymbolLinks(SwfStreamInterface& stream);
    // Appends the 7110 bytes of the setup script tag.
    static void EncodeSetupCommand(SwfStreamInterface& stream);

    std::size_t GetLinkCount() const { return mLinks.size(); }

private:
    std::vector<hx::smart_ptr::Ptr<Link>> mLinks;
};

// The header records of the bitmap definition tags; Serialize appends the
// long record header and the fields before the data.
struct BitmapTagHeader {
    std::int32_t tagCode = 0;
    std::uint32_t bodyLength = 0;
    bool longHeader = true;
    std::uint16_t characterId = 0;
    bool lossless = false;
    std::uint8_t format = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t colorTableSize = 0;

    void Serialize(hx::mem::MemoryAtomList& list) const;
};

struct DefineBitsJPEG2 : BitmapTagHeader {
    DefineBitsJPEG2(std::uint32_t dataLength, std::uint16_t id);
};

struct DefineBitsLossless2_w_Palette : BitmapTagHeader {
    // colorCount: table entries, 1 to 256.
    DefineBitsLossless2_w_Palette(const hx::Point& size, std::uint32_t colorCount, std::uint32_t dataLength,
                                  std::uint16_t id);
};

struct DefineBitsLossless2_wo_Palette : BitmapTagHeader {
    DefineBitsLossless2_wo_Palette(const hx::Point& size, std::uint32_t dataLength, std::uint16_t id);
};

}  // namespace swf
