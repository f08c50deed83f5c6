// The block-transfer domain: the plain record, record arguments, the call
// members and their senders.

#include "transfer/BlockTransferRMI.h"

namespace service_layer {

namespace {

typedef BlockTransferRMI::BlockProperties BlockProperties;

// The plain record travels under the serial base's name and is made
// through the process-wide table; its version names the record itself.
const bool g_blockPropertiesRegistered = BlockProperties::RegisterRecordClass<BlockProperties>(
    "class \"sl::Serial\"", "service_layer::BlockTransferRMI::BlockProperties",
    "class \"service_layer::BlockTransferRMI::BlockProperties\"", "$Revision: 1.14 $", true);

// Size, three handles and the type: the part before its extra bytes.
constexpr std::uint32_t kFixedPartBytes = 36;

// Shifts each byte out by value, lowest first, so the packet order does not depend on the host's
// byte order and at needs no alignment. For example 131072 (0x00020000) becomes 00 00 02 00.
void PutU32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The low word goes first, so the eight bytes together are one little-endian number that GetU64
// can read back.
void PutU64(std::uint8_t* at, std::uint64_t v) {
    PutU32(at, static_cast<std::uint32_t>(v));
    PutU32(at + 4, static_cast<std::uint32_t>(v >> 32));
}
void PutHandle(std::uint8_t* at, const zelto::Handle& h) {
    PutU32(at, h.first);
    PutU32(at + 4, h.second);
}
// Each byte is widened to 32 bits unsigned before its shift. Left as a promoted int, a top byte of
// 0x80 or more would be shifted into the sign bit.
std::uint32_t GetU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
// The high word is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
// undefined.
std::uint64_t GetU64(const std::uint8_t* at) { return GetU32(at) | static_cast<std::uint64_t>(GetU32(at + 4)) << 32; }
zelto::Handle GetHandle(const std::uint8_t* at) { return zelto::Handle(GetU32(at), GetU32(at + 4)); }

// Keeps the first error: a packet that has already failed holds on to its own result code.
void MarkMalformed(sl::SerialScatterGather& packet) {
    if (!packet.Failed()) packet.mResult = hx::sl_DataContentError;
}

}  // namespace

// ---- BlockProperties --------------------------------------------------------

BlockTransferRMI::BlockProperties::BlockProperties(sl::SerialDomain* domain)
    : BindSerial(domain), mSize(0), mBlockType(0) {
    (void)g_blockPropertiesRegistered;
}

BlockTransferRMI::BlockProperties::BlockProperties(sl::SerialDomain* domain,
                                                   const hx::smart_ptr::Ptr<sl::TransportProperties>& properties)
    : BindSerial(domain, properties), mSize(0), mBlockType(0) {}

BlockTransferRMI::BlockProperties::~BlockProperties() { mExtra.clear(); }

// Fills exactly kPartBytes (40) bytes, which out must have room for. The packet order is block,
// related, owner, while the class declares block, owner, related, so the fields are placed one by
// one at fixed offsets that DecodePart must mirror.
void BlockTransferRMI::BlockProperties::PutPart(std::uint8_t* out) const {
    PutU64(out, mSize);
    PutHandle(out + 8, mBlockHandle);
    PutHandle(out + 16, mRelatedHandle);
    PutHandle(out + 24, mOwnerHandle);
    PutU32(out + 32, mBlockType);
    // The count promises that this many extra bytes follow directly, so a caller has to append
    // mExtra right after these 40 bytes.
    PutU32(out + 36, mExtra.size());
}

// text must hold at least kPartBytes bytes, since the split below takes that many without looking.
// With a text of 52 bytes and 5 extra bytes the packet gets 40, then 5, then the remaining 12, so
// a reader can take the part with ReadPart and find the derived fields next.
void BlockTransferRMI::BlockProperties::AppendWithPart(sl::SerialScatterGather& packet,
                                                       const std::string& text) const {
    if (mExtra.empty()) {
        packet << std::pair<const void*, unsigned int>(text.data(), static_cast<unsigned int>(text.size()));
        return;
    }
    // The extra bytes are shared, not copied.
    packet << std::pair<const void*, unsigned int>(text.data(), kPartBytes);
    mExtra.peek(packet);
    if (text.size() > kPartBytes)
        packet << std::pair<const void*, unsigned int>(text.data() + kPartBytes,
                                                       static_cast<unsigned int>(text.size() - kPartBytes));
}

// Writes the same layout as AppendWithPart does for a text of just 40 bytes: the fixed bytes, then
// the extra bytes if there are any.
int BlockTransferRMI::BlockProperties::Serialize(sl::SerialScatterGather& packet) const {
    std::uint8_t part[kPartBytes];
    PutPart(part);
    packet << std::pair<const void*, unsigned int>(part, sizeof part);
    if (!mExtra.empty()) mExtra.peek(packet);
    return packet.mResult;
}

// Does no length check: the caller must have 40 readable bytes at bytes. The count of extra bytes
// is returned as the sender stated it and has to be compared with the packet before use.
BlockTransferRMI::BlockProperties::FixedPart BlockTransferRMI::BlockProperties::DecodePart(
    const std::uint8_t* bytes) {
    FixedPart part;
    part.mSize = GetU64(bytes);
    part.mBlockHandle = GetHandle(bytes + 8);
    part.mRelatedHandle = GetHandle(bytes + 16);
    part.mOwnerHandle = GetHandle(bytes + 24);
    part.mBlockType = GetU32(bytes + 32);
    part.mExtraBytes = GetU32(bytes + kFixedPartBytes);
    return part;
}

std::uint32_t BlockTransferRMI::BlockProperties::DecodeU32(const std::uint8_t* bytes) { return GetU32(bytes); }

void BlockTransferRMI::BlockProperties::EncodeU32(std::uint8_t* bytes, std::uint32_t value) { PutU32(bytes, value); }

void BlockTransferRMI::BlockProperties::ReadPart(sl::SerialScatterGather& packet, Part& part) {
    // Looked at before anything is taken, so a short part leaves the packet
    // as it was.
    std::uint8_t fixed[kPartBytes];
    if (packet.Failed()) return;
    // copy_front only copies, so a packet with fewer than 40 bytes can be refused with its
    // contents still in place.
    if (packet.copy_front(fixed, kPartBytes) != kPartBytes) {
        MarkMalformed(packet);
        return;
    }
    // Assigns through the base type, so only the fixed fields change. They are filled before the
    // extra count is checked, so a caller must test packet.Failed() before it uses part.
    static_cast<FixedPart&>(part) = DecodePart(fixed);
    // At least 40 bytes are known to be there, so the subtraction cannot wrap. Adding instead
    // could: a stated count of 0xFFFFFFF0 plus 40 is 24 in 32 bits and would pass. A packet of 100
    // bytes allows up to 60 extra bytes.
    if (part.mExtraBytes > packet.size() - kPartBytes) {
        MarkMalformed(packet);
        return;
    }
    // From here on the packet is consumed; afterwards it stands at whatever follows the part, such
    // as a derived record's own fields.
    packet.pop_front(kPartBytes);
    if (part.mExtraBytes != 0) packet.pop_front(part.mExtra, part.mExtraBytes);
}

// Clears mExtra as well, so that extra bytes from an earlier value of the record do not stay
// beside the new fields.
void BlockTransferRMI::BlockProperties::AssignFixedPart(const FixedPart& part) {
    mSize = part.mSize;
    mBlockHandle = part.mBlockHandle;
    mRelatedHandle = part.mRelatedHandle;
    mOwnerHandle = part.mOwnerHandle;
    mBlockType = part.mBlockType;
    mExtra.clear();
}

// Takes the extra bytes out of part by moving them, so part should not be used for them
// afterwards.
void BlockTransferRMI::BlockProperties::AssignPart(Part& part) {
    AssignFixedPart(part);
    // Most records carry no extra bytes: then the list stays cleared in place.
    if (!part.mExtra.empty()) mExtra = std::move(part.mExtra);
}

// Decodes into a local part and stores it only after the whole part was read, so the record never
// holds a mix of old and new fields.
int BlockTransferRMI::BlockProperties::Deserialize(sl::SerialScatterGather& packet) {
    Part part;
    ReadPart(packet, part);
    if (!packet.Failed()) AssignPart(part);
    return packet.mResult;
}

// Leaves this record's mExtra as it is, neither copying nor clearing it; in a fresh clone it is
// empty.
void BlockTransferRMI::BlockProperties::CopyPart(const BlockProperties& other) {
    mSize = other.mSize;
    mBlockHandle = other.mBlockHandle;
    mOwnerHandle = other.mOwnerHandle;
    mRelatedHandle = other.mRelatedHandle;
    mBlockType = other.mBlockType;
}

// Uses the domain this record is bound to, not the one a clone is made for. A record without a
// domain gives a null pointer.
hx::smart_ptr::Ptr<sl::TransportProperties> BlockTransferRMI::BlockProperties::CloneProperties() const {
    return mDomain ? mDomain->mTransportProperties : hx::smart_ptr::Ptr<sl::TransportProperties>();
}

// Makes a plain BlockProperties, so a derived record has to override this to keep its class and
// its own fields; CopyPart and CloneProperties are there for such an override.
hx::smart_ptr::Ptr<BlockProperties> BlockTransferRMI::BlockProperties::Clone(sl::SerialDomain* domain) const {
    hx::smart_ptr::Ptr<BlockProperties> clone(new BlockProperties(domain, CloneProperties()));
    clone->CopyPart(*this);
    return clone;
}

std::uint32_t BlockTransferRMI::BlockProperties::GetNumberSegments() const { return 0; }

// ---- record arguments ---------------------------------------------------------

void BlockTransferRMI::RecordArgument::Serialize(sl::SerialScatterGather& packet) const {
    if (packet.Failed()) return;
    // Without a record there is nothing to write, and without a domain nothing can write the
    // object reference, so the packet fails rather than going out with an argument short.
    if (!mRecord || !packet.mDomain) {
        MarkMalformed(packet);
        return;
    }
    packet.mDomain->SerializeDynamicObject(*mRecord, packet);
}

void BlockTransferRMI::RecordArgument::Deserialize(sl::SerialScatterGather& packet) {
    if (packet.Failed()) return;
    sl::SerialDomain* domain = packet.mDomain;
    // Only the full form can be read: the receiver holds no record it could
    // read a short form into. The class id must be the domain's own record
    // class or the plain record, so a peer makes nothing else here.
    std::uint8_t head[7];
    // The seven bytes are the flag (1), the object id (4) and the class id (2). They are only
    // copied, because DeserializeDynamicObject below must still find the whole reference in the
    // packet.
    if (!domain || packet.copy_front(head, sizeof head) != sizeof head || (head[0] & 0x80) == 0) {
        MarkMalformed(packet);
        return;
    }
    // The class id is big-endian, unlike the fields of the record's part: bytes 01 02 give 0x0102,
    // which is 258.
    const std::uint16_t classId = static_cast<std::uint16_t>(head[5] << 8 | head[6]);
    // This test has to come before DeserializeDynamicObject, which makes an object from the class
    // id it reads.
    if (domain->mClassCreators.count(classId) == 0 && classId != BlockProperties::g_id().first) {
        MarkMalformed(packet);
        return;
    }
    BlockPropertiesPtr record;
    domain->DeserializeDynamicObject(record, packet, false);
    // The argument takes the record only after a complete read; on failure mRecord keeps its
    // earlier value.
    if (!packet.Failed()) mRecord = std::move(record);
}

// ---- the domain ---------------------------------------------------------------

BlockTransferRMI::BlockTransferRMI(hx::ZeltoHandleManager& manager, DomainProperty property,
                                   const hx::smart_ptr::Ptr<sl::TransportProperties>& properties)
    : SerialDomain(property, properties, kNoBandwidthLimit),
      mAddLink(this, this, &BlockTransferRMI::OnAddLink),
      mAddLinks(this, this, &BlockTransferRMI::OnAddLinks),
      mRemoveLink(this, this, &BlockTransferRMI::HandleRemoveLink),
      mRemoveLinks(this, this, &BlockTransferRMI::HandleRemoveLinks),
      mRemoveAllLinks(this, this, &BlockTransferRMI::HandleRemoveAllLinks),
      mWriteBlock(this, this, &BlockTransferRMI::HandleWriteBlock),
      mReadBlock(this, this, &BlockTransferRMI::HandleReadBlock),
      mCancelReadBlock(this, this, &BlockTransferRMI::HandleCancelReadBlock),
      mReplyProperties(new sl::TransportProperties(7)),
      mSpareProperties(new sl::TransportProperties(0)),
      mHandleManager(manager) {
    // Every call goes out with the domain's priority unless a sender says otherwise.
    for (sl::Serial* member : {static_cast<sl::Serial*>(&mAddLink), static_cast<sl::Serial*>(&mAddLinks),
                               static_cast<sl::Serial*>(&mRemoveLink), static_cast<sl::Serial*>(&mRemoveLinks),
                               static_cast<sl::Serial*>(&mRemoveAllLinks), static_cast<sl::Serial*>(&mWriteBlock),
                               static_cast<sl::Serial*>(&mReadBlock), static_cast<sl::Serial*>(&mCancelReadBlock)})
        member->mTransportProperties = mTransportProperties;
}

BlockTransferRMI::~BlockTransferRMI() {
    mSpareProperties.reset();
    mReplyProperties.reset();
}

// The order of these calls decides the members' object ids, 1 to 8, so it must stay the same here
// and in Deserialize on every peer. Swapping two lines would make a peer take one call for
// another.
int BlockTransferRMI::Serialize(sl::SerialScatterGather& packet) const {
    BlockTransferRMI& self = const_cast<BlockTransferRMI&>(*this);
    self.SerializeStaticObject(mAddLink, packet);
    self.SerializeStaticObject(mAddLinks, packet);
    self.SerializeStaticObject(mRemoveLink, packet);
    self.SerializeStaticObject(mRemoveLinks, packet);
    self.SerializeStaticObject(mRemoveAllLinks, packet);
    self.SerializeStaticObject(mWriteBlock, packet);
    self.SerializeStaticObject(mReadBlock, packet);
    self.SerializeStaticObject(mCancelReadBlock, packet);
    return packet.mResult;
}

// Reads the members in exactly the order in which Serialize writes them.
int BlockTransferRMI::Deserialize(sl::SerialScatterGather& packet) {
    DeserializeStaticObject(mAddLink, packet);
    DeserializeStaticObject(mAddLinks, packet);
    DeserializeStaticObject(mRemoveLink, packet);
    DeserializeStaticObject(mRemoveLinks, packet);
    DeserializeStaticObject(mRemoveAllLinks, packet);
    DeserializeStaticObject(mWriteBlock, packet);
    DeserializeStaticObject(mReadBlock, packet);
    DeserializeStaticObject(mCancelReadBlock, packet);
    return packet.mResult;
}

void BlockTransferRMI::OnAddLink(RecordArgument& record) { HandleAddLink(record.mRecord); }

// Builds a separate list of record pointers in the received order, so a handler may change that
// list without touching the call's arguments. An empty list still reaches the handler.
void BlockTransferRMI::OnAddLinks(RecordList& records) {
    BlockList list;
    for (RecordArgument& record : records) list.push_back(record.mRecord);
    HandleAddLinks(list);
}

// The lock is held over both the id check and the call. SendWriteBlock already holds it when it
// gets here, so the domain lock must allow the same thread to enter it again.
template <class Member, class... V>
hx::ErrorID BlockTransferRMI::SendCall(Member& member, const V&... values) {
    hx::threading::Lock lock(GetDomainLock());
    // Before the first snapshot the peer could not tell the call apart.
    if (member.mSendId == kNoId) return hx::NoError;
    // The -1 stands for every connected peer instead of a single one.
    return static_cast<hx::ErrorID>(member.Call(-1, values...));
}

hx::ErrorID BlockTransferRMI::SendAddLink(const BlockPropertiesPtr& record) {
    if (!record) return hx::hx_WrongParameter;
    return SendCall(mAddLink, RecordArgument(record));
}

hx::ErrorID BlockTransferRMI::SendAddLinks(const BlockList& records) {
    // The count travels as a signed 16-bit number: 32767 (0x7FFF) still fits, while 32768 (0x8000)
    // would set bit 15 and be refused by the receiver.
    if (records.size() > kMaxListEntries) return hx::hx_WrongParameter;
    RecordList list;
    for (const BlockPropertiesPtr& record : records) {
        // One missing record rejects the whole list before anything is sent, so peers never see
        // part of it.
        if (!record) return hx::hx_WrongParameter;
        // The entries do not count their records, so the caller's list has to keep them alive
        // until SendCall returns.
        list.emplace_back(record);
    }
    return SendCall(mAddLinks, list);
}

hx::ErrorID BlockTransferRMI::SendRemoveLink(const zelto::Handle& block) { return SendCall(mRemoveLink, block); }

hx::ErrorID BlockTransferRMI::SendRemoveLinks(const HandleList& blocks) {
    // The same limit as in SendAddLinks, for the same 16-bit count.
    if (blocks.size() > kMaxListEntries) return hx::hx_WrongParameter;
    return SendCall(mRemoveLinks, blocks);
}

hx::ErrorID BlockTransferRMI::SendRemoveAllLinks(const zelto::Handle& owner) {
    return SendCall(mRemoveAllLinks, owner);
}

hx::ErrorID BlockTransferRMI::SendWriteBlock(const zelto::Handle& handle, const zelto::Handle& block,
                                             hx::ErrorID error, std::int32_t index,
                                             const hx::mem::MemoryAtomList& data,
                                             const hx::smart_ptr::Ptr<sl::TransportProperties>& properties) {
    // Taken here, ahead of the lock in SendCall, so that no other sender can use mWriteBlock while
    // it carries borrowed transport properties.
    hx::threading::Lock lock(GetDomainLock());
    if (!properties) return SendCall(mWriteBlock, handle, block, error, index, data);
    hx::smart_ptr::Ptr<sl::TransportProperties> own = mWriteBlock.mTransportProperties;
    mWriteBlock.mTransportProperties = properties;
    const hx::ErrorID result = SendCall(mWriteBlock, handle, block, error, index, data);
    // Put back whatever the send returned; otherwise later segments sent without properties would
    // go out with this caller's.
    mWriteBlock.mTransportProperties = own;
    return result;
}

hx::ErrorID BlockTransferRMI::SendReadBlock(const zelto::Handle& owner, const zelto::Handle& block,
                                            std::int32_t requested, std::int32_t received) {
    // Both indexes have the same type, as have both handles, so the compiler would not notice a
    // swapped pair; the order here must match that of HandleReadBlock.
    return SendCall(mReadBlock, owner, block, requested, received);
}

hx::ErrorID BlockTransferRMI::SendCancelReadBlock(const zelto::Handle& handle, const zelto::Handle& block) {
    return SendCall(mCancelReadBlock, handle, block);
}

}  // namespace service_layer
