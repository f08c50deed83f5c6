// The clipboard channel and its format list.

#include "transfer/ClipboardRMI.h"

#include <ctime>
#include <ostream>

namespace service_layer {

namespace {

// Clipboard snapshots travel as format lists that this code writes, reads, copies and prints.
// Serialize and Deserialize mirror each other field by field after the part they share with the
// base record, so the order in one must match the other. Deserialize collects what it read in
// locals and takes it over once the whole record has been read. The constructors stamp the current
// time, which Clone and Deserialize then replace. The channel's constructor enters the list in its
// own class table, so records arriving there are built as this type.
typedef ClipboardRMI::ClipboardFormatList ClipboardFormatList;

// Format, name length and size: the least bytes of one entry on the wire.
constexpr std::uint32_t kLeastEntryBytes = 12;
// Creation time and compressed size after the entries.
constexpr std::uint32_t kTrailerBytes = 8;

// Evaluated during static initialization. The && registers the record class only once the channel
// class has been registered, and the constructor names the variable so that it counts as used.
const bool g_clipboardRegistered =
    ClipboardRMI::Register("class ClipboardRMI", "$Revision: 1.8 $", "Revision: 1.0 $") &&
    BlockTransferRMI::BlockProperties::RegisterRecordClass<ClipboardFormatList>(
        "class \"BlockTransferRMI::BlockProperties\"", "ClipboardRMI::ClipboardFormatList",
        "class \"ClipboardRMI::ClipboardFormatList\"", "$Revision: 1.8 $", false);

std::uint32_t Now() { return static_cast<std::uint32_t>(std::time(nullptr)); }

}  // namespace

ClipboardRMI::ClipboardFormatList::ClipboardFormatList(sl::SerialDomain* domain)
    : BindSerial(domain), mCreationTime(Now()), mCompressedSize(0) {}

ClipboardRMI::ClipboardFormatList::ClipboardFormatList(sl::SerialDomain* domain,
                                                       const hx::smart_ptr::Ptr<sl::TransportProperties>& properties)
    : BindSerial(domain, properties), mCreationTime(Now()), mCompressedSize(0) {}

ClipboardRMI::ClipboardFormatList::~ClipboardFormatList() {}

int ClipboardRMI::ClipboardFormatList::Serialize(sl::SerialScatterGather& packet) const {
    // Checked before the first byte is written, since the count goes out as one byte: 256 entries
    // would be announced as 0. An error the packet already carries is kept.
    if (mFormats.size() > kMaxEntries) {
        if (!packet.Failed()) packet.mResult = hx::sl_DataContentError;
        return packet.mResult;
    }
    BlockProperties::Serialize(packet);
    sl::SerialArgument<std::uint8_t>::Write(packet, static_cast<std::uint8_t>(mFormats.size()));
    for (const ClipboardContent& entry : mFormats) {
        sl::SerialArgument<std::uint32_t>::Write(packet, entry.mFormat);
        packet << entry.mName;
        sl::SerialArgument<std::uint32_t>::Write(packet, entry.mSize);
    }
    sl::SerialArgument<std::uint32_t>::Write(packet, mCreationTime);
    sl::SerialArgument<std::uint32_t>::Write(packet, mCompressedSize);
    return packet.mResult;
}

int ClipboardRMI::ClipboardFormatList::Deserialize(sl::SerialScatterGather& packet) {
    Part part;
    ReadPart(packet, part);
    std::uint8_t count = 0;
    sl::SerialArgument<std::uint8_t>::Read(packet, count);
    if (packet.Failed()) return packet.mResult;
    // With a count of 10 the packet must hold at least 10 * 12 + 8 = 128 bytes. This bounds the
    // vector made next by what has really arrived.
    if (static_cast<std::uint64_t>(count) * kLeastEntryBytes + kTrailerBytes > packet.size()) {
        packet.mResult = hx::sl_DataContentError;
        return packet.mResult;
    }
    std::vector<ClipboardContent> formats(count);
    for (ClipboardContent& entry : formats) {
        sl::SerialArgument<std::uint32_t>::Read(packet, entry.mFormat);
        packet >> entry.mName;
        sl::SerialArgument<std::uint32_t>::Read(packet, entry.mSize);
    }
    std::uint32_t created = 0, compressed = 0;
    sl::SerialArgument<std::uint32_t>::Read(packet, created);
    sl::SerialArgument<std::uint32_t>::Read(packet, compressed);
    if (packet.Failed()) return packet.mResult;
    // From here on nothing can fail, so the object changes as a whole or not at all.
    AssignPart(part);
    mFormats.swap(formats);
    mCreationTime = created;
    mCompressedSize = compressed;
    return packet.mResult;
}

hx::smart_ptr::Ptr<BlockTransferRMI::BlockProperties> ClipboardRMI::ClipboardFormatList::Clone(
    sl::SerialDomain* domain) const {
    hx::smart_ptr::Ptr<ClipboardFormatList> clone(new ClipboardFormatList(domain, CloneProperties()));
    clone->CopyPart(*this);
    clone->mFormats = mFormats;
    // The constructor has set the clone's creation time to now; the snapshot's own time must
    // replace it.
    clone->mCreationTime = mCreationTime;
    clone->mCompressedSize = mCompressedSize;
    return clone;
}

std::uint32_t ClipboardRMI::ClipboardFormatList::GetNumberSegments() const {
    // Rounds up to segments of 131072 bytes: 0 gives 0, 1 and 131072 give 1, 131073 gives 2. The
    // sum is made in 64 bits because a size close to 2^32 would wrap in 32.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(mCompressedSize) + 0x1FFFF) >> 17);
}

std::uint32_t ClipboardRMI::ClipboardFormatList::GetContentSize() const {
    std::uint32_t total = 0;
    for (const ClipboardContent& entry : mFormats) total += entry.mSize;
    return total;
}

std::ostream& operator<<(std::ostream& os, const ClipboardRMI::ClipboardFormatList& list) {
    return os << std::dec << "clip: compressed size: " << list.mCompressedSize
              << ", uncompressed size: " << list.GetContentSize() << ", cr.time: " << list.mCreationTime
              << ", no formats: " << list.mFormats.size();
}

ClipboardRMI::ClipboardRMI(hx::ZeltoHandleManager& manager)
    : RegisteredDomain(manager, 0, hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(7))) {
    (void)g_clipboardRegistered;
    mClassCreators[ClipboardFormatList::g_id().first] = &ClipboardFormatList::CreateObject;
}

ClipboardRMI::~ClipboardRMI() {}

}  // namespace service_layer
