// The block-transfer domain: the plain record, record arguments, the call
// members and their senders.

#include "BlockTransferRMI.h"

namespace service_layer {

namespace {

typedef BlockTransferRMI::BlockProperties BlockProperties;

// The plain record travels under the serial base's name and is made
// through the process-wide table; its version names the record itself.
const bool g_blockPropertiesRegistered = BlockProperties::RegisterRecordClass<BlockProperties>(
    "class \"sl::Serial\"", "service_layer::BlockTransferRMI::BlockProperties",
    "class \"service_layer::BlockTransferRMI::BlockProperties\"", "$Revision: 1.14 $", true);

// The first failure wins: a packet that has already failed keeps its own error code.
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

// The order of the fields is the wire format and must match Deserialize: size, block handle,
// related handle, owner handle, type, extra. The related handle comes before the owner here,
// unlike in CopyPart, where the order does not matter.
int BlockTransferRMI::BlockProperties::Serialize(sl::SerialScatterGather& packet) const {
    packet << static_cast<unsigned long long>(mSize) << mBlockHandle << mRelatedHandle << mOwnerHandle;
    sl::SerialArgument<std::uint32_t>::Write(packet, mBlockType);
    packet << mExtra;
    return packet.mResult;
}

// Reads into locals first and assigns them once the whole packet has been read. A packet that
// fails at any field, even the last, therefore leaves the record as it was instead of half
// overwritten.
int BlockTransferRMI::BlockProperties::Deserialize(sl::SerialScatterGather& packet) {
    unsigned long long size = 0;
    zelto::Handle block, related, owner;
    std::uint32_t type = 0;
    hx::mem::MemoryAtomList extra;
    packet >> size >> block >> related >> owner;
    sl::SerialArgument<std::uint32_t>::Read(packet, type);
    packet >> extra;
    if (packet.Failed()) return packet.mResult;
    mSize = size;
    mBlockHandle = block;
    mRelatedHandle = related;
    mOwnerHandle = owner;
    mBlockType = type;
    mExtra = std::move(extra);
    return packet.mResult;
}

// Copies the size, the three handles and the type. mExtra is left out, so a clone does not carry
// the extra data of its source; a caller that needs it has to copy it separately.
void BlockTransferRMI::BlockProperties::CopyPart(const BlockProperties& other) {
    mSize = other.mSize;
    mBlockHandle = other.mBlockHandle;
    mOwnerHandle = other.mOwnerHandle;
    mRelatedHandle = other.mRelatedHandle;
    mBlockType = other.mBlockType;
}

// Hands out the domain's own properties object, not a copy: a later change of its priority or
// cancel flag shows in every holder. A record without a domain gives a null pointer.
hx::smart_ptr::Ptr<sl::TransportProperties> BlockTransferRMI::BlockProperties::CloneProperties() const {
    return mDomain ? mDomain->mTransportProperties : hx::smart_ptr::Ptr<sl::TransportProperties>();
}

// The clone is bound to the domain passed in, but its transport properties come from the domain of
// this record. The two may differ, for instance when a record is cloned from one connection's
// domain into another's.
hx::smart_ptr::Ptr<BlockProperties> BlockTransferRMI::BlockProperties::Clone(sl::SerialDomain* domain) const {
    hx::smart_ptr::Ptr<BlockProperties> clone(new BlockProperties(domain, CloneProperties()));
    clone->CopyPart(*this);
    return clone;
}

std::uint32_t BlockTransferRMI::BlockProperties::GetNumberSegments() const { return 0; }

// ---- record arguments ---------------------------------------------------------

void BlockTransferRMI::RecordArgument::Serialize(sl::SerialScatterGather& packet) const {
    // A packet that has already failed is left alone. A missing record or a packet without a
    // domain fails the packet, so the receiver is never sent an argument with nothing in it.
    if (packet.Failed()) return;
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
    // Fewer than seven bytes, or a first byte with its top bit clear (0x05, say, where 0x85 would
    // pass), fails the packet before any object is made.
    if (!domain || packet.copy_front(head, sizeof head) != sizeof head || (head[0] & 0x80) == 0) {
        MarkMalformed(packet);
        return;
    }
    // The class id is big-endian in the last two of the seven bytes: 0x01 and 0x02 give 0x0102,
    // which is 258.
    const std::uint16_t classId = static_cast<std::uint16_t>(head[5] << 8 | head[6]);
    if (domain->mClassCreators.count(classId) == 0 && classId != BlockProperties::g_id().first) {
        MarkMalformed(packet);
        return;
    }
    BlockPropertiesPtr record;
    domain->DeserializeDynamicObject(record, packet, false);
    // Taken over on success alone; after a failure the argument keeps the record it held before,
    // which is null for a fresh one.
    if (!packet.Failed()) mRecord = record;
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

// Writes the eight call members in a fixed order that Deserialize repeats. A member that is added,
// removed or moved here needs the same change there, or both sides would pair the wrong calls. The
// cast lets this const method pass its members on as non-const objects.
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

// Same order as Serialize. There is no check between the members; a failure shows in the result
// returned at the end.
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

// Unwraps the arguments into plain record pointers, in the order received. The list shares the
// records with the arguments and does not clone them.
void BlockTransferRMI::OnAddLinks(RecordList& records) {
    BlockList list;
    for (RecordArgument& record : records) list.push_back(record.mRecord);
    HandleAddLinks(list);
}

// Common path of all senders. The domain lock is held over both the id check and the call, so the
// two act as one step. A call made before the member has a send id is dropped and still answers
// NoError, so a caller cannot tell from the result that nothing went out.
template <class Member, class... V>
hx::ErrorID BlockTransferRMI::SendCall(Member& member, const V&... values) {
    hx::threading::Lock lock(GetDomainLock());
    // Before the first snapshot the peer could not tell the call apart.
    if (member.mSendId == kNoId) return hx::NoError;
    return static_cast<hx::ErrorID>(member.Call(-1, values...));
}

// A null record is refused here, before a packet exists; RecordArgument::Serialize would otherwise
// fail the packet.
hx::ErrorID BlockTransferRMI::SendAddLink(const BlockPropertiesPtr& record) {
    if (!record) return hx::hx_WrongParameter;
    return SendCall(mAddLink, RecordArgument(record));
}

// All or nothing: with three records of which the second is null, the result is hx_WrongParameter
// and the first is not sent either. A list of exactly kMaxListEntries still passes, and an empty
// list is sent as an empty call.
hx::ErrorID BlockTransferRMI::SendAddLinks(const BlockList& records) {
    if (records.size() > kMaxListEntries) return hx::hx_WrongParameter;
    RecordList list;
    for (const BlockPropertiesPtr& record : records) {
        if (!record) return hx::hx_WrongParameter;
        list.emplace_back(record);
    }
    return SendCall(mAddLinks, list);
}

hx::ErrorID BlockTransferRMI::SendRemoveLink(const zelto::Handle& block) { return SendCall(mRemoveLink, block); }

// The length limit is the same as for SendAddLinks, but the handles themselves are not checked.
hx::ErrorID BlockTransferRMI::SendRemoveLinks(const HandleList& blocks) {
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
    // Taken before the properties are swapped, and held until they are put back. Without it
    // another thread's write could go out with this caller's priority, or save the borrowed
    // properties as the member's own. SendCall takes the same lock again, so it has to be
    // recursive.
    hx::threading::Lock lock(GetDomainLock());
    // Null properties mean the ones the member already has, which the constructor set to the
    // domain's.
    if (!properties) return SendCall(mWriteBlock, handle, block, error, index, data);
    hx::smart_ptr::Ptr<sl::TransportProperties> own = mWriteBlock.mTransportProperties;
    mWriteBlock.mTransportProperties = properties;
    const hx::ErrorID result = SendCall(mWriteBlock, handle, block, error, index, data);
    // Put back whatever the result was, so that the next write without properties goes out with
    // the member's usual ones.
    mWriteBlock.mTransportProperties = own;
    return result;
}

// Both counts go out as given, without a range check; the owner comes first, then the block.
hx::ErrorID BlockTransferRMI::SendReadBlock(const zelto::Handle& owner, const zelto::Handle& block,
                                            std::int32_t requested, std::int32_t received) {
    return SendCall(mReadBlock, owner, block, requested, received);
}

hx::ErrorID BlockTransferRMI::SendCancelReadBlock(const zelto::Handle& handle, const zelto::Handle& block) {
    return SendCall(mCancelReadBlock, handle, block);
}

}  // namespace service_layer
