#pragma once
// service_layer::BlockTransferRMI: the serial domain of the block-transfer
// protocol. One side offers blocks of bytes (a file, a directory listing, a
// clipboard snapshot) with AddLink and withdraws them with RemoveLink; a
// peer downloads an offered block in segments of 131072 bytes, one segment
// in flight: ReadBlock asks for segment i (and acknowledges i - 1), WriteBlock
// answers with it, CancelReadBlock stops a download. Offered blocks are
// described by BlockProperties records, which travel as dynamic objects of
// the domain; the file and clipboard channels derive their own records.
//
// The domain is abstract: a channel class names the channel and its record
// class, a client implements the eight receive handlers. Handlers run under
// the domain lock on the thread that delivers the channel's packets.
//
// Call packets: the member's object id (6 bytes, big-endian, 1 to 8 in the
// order below), then the arguments, little-endian:
//
//   1 AddLink          record
//   2 AddLinks         i16 count, count records
//   3 RemoveLink       block handle (8)
//   4 RemoveLinks      i16 count, count handles (8 each)
//   5 RemoveAllLinks   owner handle (8)
//   6 WriteBlock       handle (8), block handle (8), u32 error, i32 index,
//                      u32 n, n data bytes
//   7 ReadBlock        owner handle (8), block handle (8), i32 requested,
//                      i32 received
//   8 CancelReadBlock  handle (8), block handle (8)
//
// A handle is its first word, then its second (4 + 4). AddLink, AddLinks and
// RemoveLinks carry the attribute flag in their packets.
//
// A record is a dynamic-object reference, then the record's own part:
//
//   full form (a record sent for the first time)
//     0   1   0x80
//     1   4   object id bits 47-16, big-endian (bits 47-32 always 0)
//     5   2   class id, big-endian
//   short form (sent before)
//     0   1   0x00
//
// The BlockProperties part (40 bytes plus the extra bytes; handles in the
// order block, related, owner):
//
//     0   8   mSize
//     8   8   mBlockHandle
//    16   8   mRelatedHandle
//    24   8   mOwnerHandle
//    32   4   mBlockType
//    36   4   n, then n bytes of mExtra
//
// Peer input: a record must arrive in the full form with a class id the
// receiving domain maps (its own record class, or the plain record through
// the process-wide table); a list count with bit 15 set, or one the packet
// cannot hold, and every short field mark the packet malformed, so the
// domain drops it, logs one line and runs no handler.

#include <cstdint>
#include <list>
#include <string>

#include "serial/BindSerial.h"
#include "serial/SerialDomain.h"
#include "serial/SerialRemoteCall.h"
#include "serial/SerializableList.h"
#include "mem/MemoryAtomList.h"
#include "handles/Handle.h"
#include "handles/ZeltoHandleManager.h"

namespace service_layer {

class BlockTransferRMI : public sl::SerialDomain {
public:
    // Bytes per segment of a block's content.
    static constexpr std::uint32_t kSegmentSize = 0x20000;
    // The most entries a list of AddLinks or RemoveLinks may carry.
    static constexpr std::size_t kMaxListEntries = 0x7FFF;

    // The description of one offered block. Reference-counted: always held
    // through hx::smart_ptr::Ptr.
    class BlockProperties : public sl::BindSerial<BlockProperties, sl::Serial, true, false> {
    public:
        enum BlockType : std::uint32_t {
            BlockTypeFile = 1,       // a file's bytes
            BlockTypeDirectory = 2   // the item handles of a directory
        };

        // Handles (-1, -1), size and type 0, no extra bytes; shares the
        // domain's transport properties.
        explicit BlockProperties(sl::SerialDomain* domain);
        // The same with the given transport properties.
        BlockProperties(sl::SerialDomain* domain, const hx::smart_ptr::Ptr<sl::TransportProperties>& properties);
        ~BlockProperties() override;

        // The part drawn at the top of this file.
        int Serialize(sl::SerialScatterGather& packet) const override;
        // Reads it back; a short part leaves the record as it was.
        int Deserialize(sl::SerialScatterGather& packet) override;

        // A new record of the same class with the fields copied (not the
        // extra bytes), no object id, bound to domain and sharing the
        // transport properties of this record's domain.
        virtual hx::smart_ptr::Ptr<BlockProperties> Clone(sl::SerialDomain* domain) const;
        // The number of 131072-byte segments the block transfers; 0 for a
        // plain record.
        virtual std::uint32_t GetNumberSegments() const;

        // Orders records by block handle: first words, then second words,
        // both unsigned.
        struct SmallestBlockHandle {
            bool operator()(const hx::smart_ptr::Ptr<BlockProperties>& a,
                            const hx::smart_ptr::Ptr<BlockProperties>& b) const {
                return a->mBlockHandle < b->mBlockHandle;
            }
        };

        // Fills the registration statics of Bound (a BindSerial class):
        // its registered text, its name and its version record (type 8, the
        // revision as both texts); processWide enters the factory in the
        // process-wide table.
        template <class Bound>
        static bool RegisterRecordClass(const char* registered, const char* name, const char* versionClass,
                                        const char* revision, bool processWide) {
            Bound::g_id() = sl::Serial::ReportClass(registered, &Bound::CreateObject, processWide);
            Bound::g_name() = name;
            Bound::g_version().Init(sl::ClassVersion::TYPE_SERIAL_CLASS, versionClass, revision, revision);
            return true;
        }

        std::uint64_t mSize;
        zelto::Handle mBlockHandle;
        zelto::Handle mOwnerHandle;
        zelto::Handle mRelatedHandle;
        std::uint32_t mBlockType;
        hx::mem::MemoryAtomList mExtra;

    protected:
        // The part's bytes without the extra bytes.
        static constexpr std::uint32_t kPartBytes = 40;
        // Writes those bytes (the extra bytes' count last) at out.
        void PutPart(std::uint8_t* out) const;
        // Appends text, whose first kPartBytes bytes PutPart has filled and
        // whose rest a derived record's own fields, with the extra bytes
        // between the two: in one piece when there are none.
        void AppendWithPart(sl::SerialScatterGather& packet, const std::string& text) const;
        // The fixed fields of the part as a reader takes them, before any of
        // them is stored, with the count of extra bytes that follow.
        struct FixedPart {
            unsigned long long mSize = 0;
            zelto::Handle mBlockHandle, mRelatedHandle, mOwnerHandle;
            std::uint32_t mBlockType = 0;
            std::uint32_t mExtraBytes = 0;
        };
        // The whole part: the fixed fields and the extra bytes.
        struct Part : FixedPart {
            hx::mem::MemoryAtomList mExtra;
        };
        // Decodes the kPartBytes bytes at bytes.
        static FixedPart DecodePart(const std::uint8_t* bytes);
        // Read and write the little-endian 32-bit value at bytes.
        static std::uint32_t DecodeU32(const std::uint8_t* bytes);
        static void EncodeU32(std::uint8_t* bytes, std::uint32_t value);
        // Takes the part from the packet; a short part takes nothing and
        // marks the packet malformed.
        static void ReadPart(sl::SerialScatterGather& packet, Part& part);
        // Stores a part taken whole.
        void AssignPart(Part& part);
        // Stores the fixed fields of a part that has no extra bytes.
        void AssignFixedPart(const FixedPart& part);
        // Copies size, handles and type from other.
        void CopyPart(const BlockProperties& other);
        // The transport properties a clone of this record shares.
        hx::smart_ptr::Ptr<sl::TransportProperties> CloneProperties() const;
    };
    typedef hx::smart_ptr::Ptr<BlockProperties> BlockPropertiesPtr;
    typedef sl::SerializableList<std::list<BlockPropertiesPtr>> BlockList;
    typedef sl::SerializableList<std::list<zelto::Handle>> HandleList;

    // One record as a call argument (see the top of this file).
    struct RecordArgument {
        RecordArgument() {}
        // Refers to record without counting it: a sender's argument lives
        // only while its call is written, and record outlives it.
        explicit RecordArgument(const BlockPropertiesPtr& record)
            : mRecord(BlockPropertiesPtr::Uncounted(record.get())) {}
        // A missing record fails the packet.
        void Serialize(sl::SerialScatterGather& packet) const;
        void Deserialize(sl::SerialScatterGather& packet);
        BlockPropertiesPtr mRecord;
    };
    typedef sl::SerializableList<std::list<RecordArgument>> RecordList;

    // The domain with the given property and own transport properties (the
    // call members share them) and no bandwidth accounting; manager issues
    // the handles of offered blocks and must outlive the domain.
    BlockTransferRMI(hx::ZeltoHandleManager& manager, DomainProperty property,
                     const hx::smart_ptr::Ptr<sl::TransportProperties>& properties);
    ~BlockTransferRMI() override;

    // The domain's state is the numbering of its eight call members.
    int Serialize(sl::SerialScatterGather& packet) const override;
    int Deserialize(sl::SerialScatterGather& packet) override;

    // ---- sending, under the domain lock, to every connected peer ----
    // NoError also when the member has no object id yet (no snapshot has
    // gone out): then nothing is sent. hx_WrongParameter for a missing
    // record or a list of more than kMaxListEntries entries; otherwise the
    // domain's result (sl_WrongState without a peer).

    hx::ErrorID SendAddLink(const BlockPropertiesPtr& record);
    hx::ErrorID SendAddLinks(const BlockList& records);
    hx::ErrorID SendRemoveLink(const zelto::Handle& block);
    hx::ErrorID SendRemoveLinks(const HandleList& blocks);
    hx::ErrorID SendRemoveAllLinks(const zelto::Handle& owner);
    // With properties the packet carries them instead of the member's.
    hx::ErrorID SendWriteBlock(const zelto::Handle& handle, const zelto::Handle& block, hx::ErrorID error,
                               std::int32_t index, const hx::mem::MemoryAtomList& data,
                               const hx::smart_ptr::Ptr<sl::TransportProperties>& properties =
                                   hx::smart_ptr::Ptr<sl::TransportProperties>());
    hx::ErrorID SendReadBlock(const zelto::Handle& owner, const zelto::Handle& block, std::int32_t requested,
                              std::int32_t received);
    hx::ErrorID SendCancelReadBlock(const zelto::Handle& handle, const zelto::Handle& block);

    // ---- receive handlers, in member order ----

    virtual void HandleAddLink(BlockPropertiesPtr& record) = 0;
    virtual void HandleAddLinks(BlockList& records) = 0;
    virtual void HandleRemoveLink(zelto::Handle& block) = 0;
    virtual void HandleRemoveLinks(HandleList& blocks) = 0;
    virtual void HandleRemoveAllLinks(zelto::Handle& owner) = 0;
    virtual void HandleWriteBlock(zelto::Handle& handle, zelto::Handle& block, hx::ErrorID& error,
                                  std::int32_t& index, hx::mem::MemoryAtomList& data) = 0;
    virtual void HandleReadBlock(zelto::Handle& owner, zelto::Handle& block, std::int32_t& requested,
                                 std::int32_t& received) = 0;
    virtual void HandleCancelReadBlock(zelto::Handle& handle, zelto::Handle& block) = 0;

    // The handle source of the conference.
    hx::ZeltoHandleManager& GetHandleManager() const { return mHandleManager; }

    // ---- members ----

    sl::SerialRemoteCall_1<BlockTransferRMI, RecordArgument, sl::SerialRemoteCallBase::kFlagged> mAddLink;
    sl::SerialRemoteCall_1<BlockTransferRMI, RecordList, sl::SerialRemoteCallBase::kFlagged> mAddLinks;
    sl::SerialRemoteCall_1<BlockTransferRMI, zelto::Handle> mRemoveLink;
    sl::SerialRemoteCall_1<BlockTransferRMI, HandleList, sl::SerialRemoteCallBase::kFlagged> mRemoveLinks;
    sl::SerialRemoteCall_1<BlockTransferRMI, zelto::Handle> mRemoveAllLinks;
    sl::SerialRemoteCall_5<BlockTransferRMI, zelto::Handle, zelto::Handle, hx::ErrorID, std::int32_t,
                           hx::mem::MemoryAtomList>
        mWriteBlock;
    sl::SerialRemoteCall_4<BlockTransferRMI, zelto::Handle, zelto::Handle, std::int32_t, std::int32_t> mReadBlock;
    sl::SerialRemoteCall_2<BlockTransferRMI, zelto::Handle, zelto::Handle> mCancelReadBlock;
    // Priority 7: the file client's answers for blocks it does not hold.
    hx::smart_ptr::Ptr<sl::TransportProperties> mReplyProperties;
    // Priority 0; not used.
    hx::smart_ptr::Ptr<sl::TransportProperties> mSpareProperties;
    hx::ZeltoHandleManager& mHandleManager;

private:
    // Hand the records of AddLink and AddLinks to their handlers.
    void OnAddLink(RecordArgument& record);
    void OnAddLinks(RecordList& records);
    // Sends member with values unless it has no object id yet.
    template <class Member, class... V>
    hx::ErrorID SendCall(Member& member, const V&... values);
};

}  // namespace service_layer
