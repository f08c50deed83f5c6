/*
 * Builds the 40 remote calls of the conference channel and gives them their place on the wire. The
 * constructor ties each call to its receive handler and lists the calls in mMembers, the one table
 * that Serialize and Deserialize both walk, so the order of that table settles which object number
 * a call gets. AcceptIncoming then looks at the number at the front of an incoming call and turns
 * the packet away if no received object has it. Registration of the class happens at program
 * start, and the constructor asks for it again without causing a second one.
 */
#include "al/ConferenceCommandRMI.h"

#include "FullLog.h"

namespace al {

bool RegisterConferenceCommandClass() {
    // A local static is initialised on the first call only, even when several threads arrive
    // together, so Register runs once and later calls return the stored result.
    static const bool registered =
        ConferenceCommandRMI::Register("class ConferenceCommandRMI", "$Revision: 1.3 $", "$Revision: 1.3 $");
    return registered;
}

namespace {

// At program start, before the program's entry runs.
const bool g_conferenceCommandRegisteredAtStart = RegisterConferenceCommandClass();

}  // namespace

// Handlers are bound as pointers to pure virtual methods, so a call made through one reaches the
// derived class's override. The order of mMembers is part of the protocol: mCreateRoom sits at
// index 8 and is therefore object 9, and a call inserted before it would push it to 10 while the
// peer still uses 9. A new call needs a matching kMemberCount as well. Too many entries do not
// compile, but too few leave null pointers at the end, which Serialize and Deserialize would
// dereference.
ConferenceCommandRMI::ConferenceCommandRMI()
    : RegisteredDomain(2, sl::SerialDomain::kNoBandwidthLimit),
      mEnterSessionRequest(this, this, &ConferenceCommandRMI::HandleRpcEnterSessionRequest),
      mEnterSessionAnswer(this, this, &ConferenceCommandRMI::HandleRpcEnterSessionAnswer),
      mRegisterEventHandler(this, this, &ConferenceCommandRMI::HandleRpcRegisterEventHandler),
      mSendSingleHandleEvent(this, this, &ConferenceCommandRMI::HandleRpcSendSingleHandleEvent),
      mSendDoubleHandleEvent(this, this, &ConferenceCommandRMI::HandleRpcSendDoubleHandleEvent),
      mQuerySessionInformation(this, this, &ConferenceCommandRMI::HandleRpcQuerySessionInformation),
      mSendSessionInformation(this, this, &ConferenceCommandRMI::HandleRpcSendSessionInformation),
      mCloseSession(this, this, &ConferenceCommandRMI::HandleRpcCloseSession),
      mCreateRoom(this, this, &ConferenceCommandRMI::HandleRpcCreateRoom),
      mCloseRoom(this, this, &ConferenceCommandRMI::HandleRpcCloseRoom),
      mQueryRoomInformation(this, this, &ConferenceCommandRMI::HandleRpcQueryRoomInformation),
      mSendRoomInformation(this, this, &ConferenceCommandRMI::HandleRpcSendRoomInformation),
      mRegisterRoomEventHandler(this, this, &ConferenceCommandRMI::HandleRpcRegisterRoomEventHandler),
      mCreateServicePoint(this, this, &ConferenceCommandRMI::HandleRpcCreateServicePoint),
      mSendServicePointType(this, this, &ConferenceCommandRMI::HandleRpcSendServicePointType),
      mCloseServicePoint(this, this, &ConferenceCommandRMI::HandleRpcCloseServicePoint),
      mQueryServicePointInformation(this, this, &ConferenceCommandRMI::HandleRpcQueryServicePointInformation),
      mSendServicePointInformation(this, this, &ConferenceCommandRMI::HandleRpcSendServicePointInformation),
      mRegisterServicePointEventHandler(this, this, &ConferenceCommandRMI::HandleRpcRegisterServicePointEventHandler),
      mRequestTransferToServicePoint(this, this, &ConferenceCommandRMI::HandleRpcRequestTransferToServicePoint),
      mRequestTransferFromServicePoint(this, this, &ConferenceCommandRMI::HandleRpcRequestTransferFromServicePoint),
      mStartTransferConnection(this, this, &ConferenceCommandRMI::HandleRpcStartTransferConnection),
      mNotStartTransfer(this, this, &ConferenceCommandRMI::HandleRpcNotStartTransfer),
      mRequestCancelTransfer(this, this, &ConferenceCommandRMI::HandleRpcRequestCancelTransfer),
      mCancelTransferConnection(this, this, &ConferenceCommandRMI::HandleRpcCancelTransferConnection),
      mNotCancelTransfer(this, this, &ConferenceCommandRMI::HandleRpcNotCancelTransfer),
      mDownloadBlock(this, this, &ConferenceCommandRMI::HandleRpcDownloadBlock),
      mRemoveBlock(this, this, &ConferenceCommandRMI::HandleRpcRemoveBlock),
      mQueryBlockInfo(this, this, &ConferenceCommandRMI::HandleRpcQueryBlockInfo),
      mSendBlockInfo(this, this, &ConferenceCommandRMI::HandleRpcSendBlockInfo),
      mQueryAvailableBlocks(this, this, &ConferenceCommandRMI::HandleRpcQueryAvailableBlocks),
      mSendAvailableBlocks(this, this, &ConferenceCommandRMI::HandleRpcSendAvailableBlocks),
      mQueryAllUsers(this, this, &ConferenceCommandRMI::HandleRpcQueryAllUsers),
      mSendAllUsers(this, this, &ConferenceCommandRMI::HandleRpcSendAllUsers),
      mQueryUserInformation(this, this, &ConferenceCommandRMI::HandleRpcQueryUserInformation),
      mSendUserInformation(this, this, &ConferenceCommandRMI::HandleRpcSendUserInformation),
      mSendCustomMessage(this, this, &ConferenceCommandRMI::HandleRpcSendCustomMessage),
      mSendMemoryBlock(this, this, &ConferenceCommandRMI::HandleRpcSendMemoryBlock),
      mDisconnectUser(this, this, &ConferenceCommandRMI::HandleRpcDisconnectUser),
      mDoDisconnect(this, this, &ConferenceCommandRMI::HandleRpcDoDisconnect),
      mMembers{{&mEnterSessionRequest,
                &mEnterSessionAnswer,
                &mRegisterEventHandler,
                &mSendSingleHandleEvent,
                &mSendDoubleHandleEvent,
                &mQuerySessionInformation,
                &mSendSessionInformation,
                &mCloseSession,
                &mCreateRoom,
                &mCloseRoom,
                &mQueryRoomInformation,
                &mSendRoomInformation,
                &mRegisterRoomEventHandler,
                &mCreateServicePoint,
                &mSendServicePointType,
                &mCloseServicePoint,
                &mQueryServicePointInformation,
                &mSendServicePointInformation,
                &mRegisterServicePointEventHandler,
                &mRequestTransferToServicePoint,
                &mRequestTransferFromServicePoint,
                &mStartTransferConnection,
                &mNotStartTransfer,
                &mRequestCancelTransfer,
                &mCancelTransferConnection,
                &mNotCancelTransfer,
                &mDownloadBlock,
                &mRemoveBlock,
                &mQueryBlockInfo,
                &mSendBlockInfo,
                &mQueryAvailableBlocks,
                &mSendAvailableBlocks,
                &mQueryAllUsers,
                &mSendAllUsers,
                &mQueryUserInformation,
                &mSendUserInformation,
                &mSendCustomMessage,
                &mSendMemoryBlock,
                &mDisconnectUser,
                &mDoDisconnect}} {
    // Matters for a channel built by another file's start-up code, which may run before the global
    // above is initialised.
    RegisterConferenceCommandClass();
}

// The destructor body runs before the members are destroyed, so the call objects still exist while
// the connections are closed. The derived part is already gone at this point, so its handler
// overrides can no longer be reached.
ConferenceCommandRMI::~ConferenceCommandRMI() { disconnect_all(); }

int ConferenceCommandRMI::Serialize(sl::SerialScatterGather& packet) const {
    // Array order is the numbering order, so the loop must not skip or reorder entries. It stops
    // at the first nonzero result and returns it unchanged: if the third member fails, members 4
    // to 40 are not visited.
    for (const sl::Serial* member : mMembers) {
        const int result = SerializeMember(*member, packet);
        if (result != 0) return result;
    }
    return 0;
}

int ConferenceCommandRMI::Deserialize(sl::SerialScatterGather& packet) {
    // Walks the same table in the same order as Serialize, which is what pairs the k-th entry in
    // the snapshot with the k-th member here. A peer whose table differs would have its numbers
    // attached to the wrong calls.
    for (sl::Serial* member : mMembers) {
        const int result = DeserializeStaticObject(*member, packet);
        if (result != 0) return result;
    }
    return 0;
}

bool ConferenceCommandRMI::AcceptIncoming(const sl::SerialScatterGather& packet) {
    // A snapshot does not begin with a call's object id, so it has to pass before the bytes below
    // are read as one.
    if (packet.mSnapshot) return true;
    unsigned char bytes[6];
    // A packet shorter than its id is logged and dropped by the domain.
    if (packet.copy_front(bytes, sizeof bytes) < sizeof bytes) return true;
    std::uint64_t id = 0;
    // Folds the bytes in with the most significant first: 00 00 00 00 00 09 gives 9, and 00 00 00
    // 00 01 02 gives 258. Six bytes fill 48 bits, so the 64-bit id cannot overflow.
    for (unsigned char b : bytes) id = id << 8 | b;
    // Id 0 is turned away without a lookup, like an id that is not found.
    if (id != 0 && mReceivedObjects.Find(id) != nullptr) return true;
    LogDroppedPacket(id, "a conference command no member has");
    return false;
}

}  // namespace al
