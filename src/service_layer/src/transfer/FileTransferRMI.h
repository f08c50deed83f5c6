#pragma once
// service_layer::FileTransferRMI: the file-transfer channel ("class
// FileTransferRMI", class id 0xD7CD, service channel 0x17CD) of the
// block-transfer protocol. Its calls go out at priority 8, and every block
// record that arrives on it is a NetFileInfo: the domain's own class table
// maps the record class id 0xD4E1 to it. The receive handlers stay to the
// file-transfer client.
//
// NetFileInfo describes an offered file or directory. Its wire form follows
// the BlockProperties part (BlockTransferRMI.h):
//
//     u32 m, m bytes   mName: the file's name, or a directory's path text
//     u8               mPath's flag: 1 when the path ends in a file name
//     u32 k, k bytes   mPath's text: where the receiver places the item
//
// A file block's content is the file; a directory block's content is its
// items' block handles, 8 bytes each (first word, second word), in listing
// order, and its size is 8 times the number of items.

#include <string>

#include "RegisteredDomain.h"
#include "transfer/BlockTransferRMI.h"
#include "io/Path.h"

namespace service_layer {

class FileTransferRMI : public RegisteredDomain<FileTransferRMI, BlockTransferRMI> {
public:
    class NetFileInfo : public sl::BindSerial<NetFileInfo, BlockTransferRMI::BlockProperties, false, false> {
    public:
        // Handles (-1, -1), no extra bytes, empty name and path.
        explicit NetFileInfo(sl::SerialDomain* domain);
        NetFileInfo(sl::SerialDomain* domain, const hx::smart_ptr::Ptr<sl::TransportProperties>& properties);
        ~NetFileInfo() override;

        int Serialize(sl::SerialScatterGather& packet) const override;
        // A short record leaves every field as it was.
        int Deserialize(sl::SerialScatterGather& packet) override;
        hx::smart_ptr::Ptr<BlockProperties> Clone(sl::SerialDomain* domain) const override;
        // (mSize + 0x1FFFF) >> 17.
        std::uint32_t GetNumberSegments() const override;

        std::string mName;
        hx::io::Path mPath;

    private:
        // Most records, extra bytes aside, fit in this many bytes.
        static constexpr std::uint32_t kOneCopyBytes = 512;
        // Reads a record that has no extra bytes and lies wholly within the
        // first kOneCopyBytes bytes of the packet from one copy of them;
        // false, taking nothing and changing nothing, for any other, which
        // the field-by-field reader then takes (or refuses).
        bool ReadFromOneCopy(sl::SerialScatterGather& packet);
    };
    typedef hx::smart_ptr::Ptr<NetFileInfo> NetFileInfoPtr;

    // Priority 8; records of class 0xD4E1 become NetFileInfo.
    explicit FileTransferRMI(hx::ZeltoHandleManager& manager);
    ~FileTransferRMI() override;
};

}  // namespace service_layer
