#pragma once
// service_layer::ClipboardRMI: the clipboard channel ("class ClipboardRMI",
// class id 0xE14A, service channel 0x214A) of the block-transfer protocol.
// Its calls go out at priority 7, and every block record that arrives on it
// is a ClipboardFormatList: the domain's own class table maps the record
// class id 0xD4E1 to it. The receive handlers stay to the clipboard client.
//
// A ClipboardFormatList describes one clipboard snapshot: the formats it
// holds, when it was taken and how many bytes its compressed content has.
// The content is the bytes of all entries in entry order. Of the
// BlockProperties part a snapshot uses the block and owner handles; a new
// list has size and type 0. Its wire form follows that part:
//
//     u8               entry count (0 to 255)
//     per entry:
//       u32            format (1: plain text)
//       u32 n, n bytes name (empty for plain text)
//       u32            size: the entry's content bytes
//     u32              creation time, seconds since 1970 (system clock)
//     u32              compressed size
//
// A reader refuses a count the packet cannot hold (12 bytes at least per
// entry) before it makes any entry; a list of more than 255 entries cannot
// be written.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "RegisteredDomain.h"
#include "transfer/BlockTransferRMI.h"

namespace service_layer {

class ClipboardRMI : public RegisteredDomain<ClipboardRMI, BlockTransferRMI> {
public:
    // The clipboard format number of plain text.
    static constexpr std::uint32_t kFormatText = 1;

    // One format of a snapshot.
    struct ClipboardContent {
        std::uint32_t mFormat = 0;
        std::string mName;
        std::uint32_t mSize = 0;
        bool operator==(const ClipboardContent& o) const {
            return mFormat == o.mFormat && mName == o.mName && mSize == o.mSize;
        }
    };

    class ClipboardFormatList
        : public sl::BindSerial<ClipboardFormatList, BlockTransferRMI::BlockProperties, false, false> {
    public:
        // The most entries the count byte can express.
        static constexpr std::size_t kMaxEntries = 0xFF;

        // No entries, handles (-1, -1), size and type 0, created now,
        // compressed size 0.
        explicit ClipboardFormatList(sl::SerialDomain* domain);
        ClipboardFormatList(sl::SerialDomain* domain, const hx::smart_ptr::Ptr<sl::TransportProperties>& properties);
        ~ClipboardFormatList() override;

        // Fails the packet for more than kMaxEntries entries.
        int Serialize(sl::SerialScatterGather& packet) const override;
        // A short or overlong list leaves every field as it was.
        int Deserialize(sl::SerialScatterGather& packet) override;
        // The same fields (not the extra bytes), no object id, bound to domain.
        hx::smart_ptr::Ptr<BlockProperties> Clone(sl::SerialDomain* domain) const override;
        // (compressed size + 0x1FFFF) >> 17.
        std::uint32_t GetNumberSegments() const override;
        // The sum of the entry sizes, modulo 2^32.
        std::uint32_t GetContentSize() const;

        std::vector<ClipboardContent> mFormats;
        std::uint32_t mCreationTime;
        std::uint32_t mCompressedSize;
    };
    typedef hx::smart_ptr::Ptr<ClipboardFormatList> ClipboardFormatListPtr;

    // Priority 7; records of class 0xD4E1 become ClipboardFormatList.
    explicit ClipboardRMI(hx::ZeltoHandleManager& manager);
    ~ClipboardRMI() override;
};

// "clip: compressed size: 400, uncompressed size: 1000, cr.time: <t>, no formats: 1"
std::ostream& operator<<(std::ostream& os, const ClipboardRMI::ClipboardFormatList& list);

}  // namespace service_layer
