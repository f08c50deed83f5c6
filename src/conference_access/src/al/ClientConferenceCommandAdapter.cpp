/*
 * Turns each Do operation into a single call on the matching member of the conference channel,
 * with -1 as the first argument and the operation's own parameters after it in unchanged order.
 * The operations share just the channel pointer, keep no record of what was sent and return
 * nothing. Whatever the server replies comes back separately through the On operations, so a
 * caller that needs to match replies to requests has to keep that state itself.
 */
#include "al/ClientConferenceCommandAdapter.h"

#include "al/ClientConferenceCommandRMI.h"

namespace al {

// The adapter's header only forward-declares the channel template, so the full definition is
// included here and instantiated once for this adapter. It is the counterpart of the extern
// template declaration in the channel's header; removing it can leave the channel's members
// undefined at link time.
template class ClientConferenceCommandRMI<ClientConferenceCommandAdapter>;

void ClientConferenceCommandAdapter::DoEnterSessionRequest(const zelto::SessionSettings& settings,
                                                           const zelto::UserInformation& user) {
    // The null test covers a channel that is not set yet, but cannot detect one that has been
    // destroyed. The owner must therefore reset the pointer with SetConferenceChannel(nullptr)
    // before the channel goes away. No lock is taken between the test and the call, so that reset
    // must not run alongside a Do operation. The same holds for the operations below.
    if (mConferenceChannel) mConferenceChannel->mEnterSessionRequest.Call(-1, settings, user);
}

void ClientConferenceCommandAdapter::DoRegisterEventHandler(zelto::EventId event, bool enable) {
    if (mConferenceChannel) mConferenceChannel->mRegisterEventHandler.Call(-1, event, enable);
}

void ClientConferenceCommandAdapter::DoQuerySessionInformation() {
    if (mConferenceChannel) mConferenceChannel->mQuerySessionInformation.Call(-1);
}

void ClientConferenceCommandAdapter::DoCloseSession() {
    if (mConferenceChannel) mConferenceChannel->mCloseSession.Call(-1);
}

void ClientConferenceCommandAdapter::DoCreateRoom(std::string name, zelto::Handle room, bool flag) {
    // The room handle is an input chosen by the caller; nothing is handed back here, so the caller
    // must keep it to address the room later.
    if (mConferenceChannel) mConferenceChannel->mCreateRoom.Call(-1, name, room, flag);
}

void ClientConferenceCommandAdapter::DoCloseRoom(zelto::Handle room) {
    if (mConferenceChannel) mConferenceChannel->mCloseRoom.Call(-1, room);
}

void ClientConferenceCommandAdapter::DoQueryRoomInformation(zelto::Handle room) {
    if (mConferenceChannel) mConferenceChannel->mQueryRoomInformation.Call(-1, room);
}

void ClientConferenceCommandAdapter::DoRegisterRoomEventHandler(zelto::Handle room, zelto::EventId event) {
    // Unlike DoRegisterEventHandler, this request carries no enable flag, and neither does the one
    // for service points.
    if (mConferenceChannel) mConferenceChannel->mRegisterRoomEventHandler.Call(-1, room, event);
}

void ClientConferenceCommandAdapter::DoCreateServicePoint(zelto::Handle room, std::string name,
                                                          zelto::ServiceTypeId type, zelto::Handle servicePoint) {
    // The room comes first and the new service point last. Both are plain handles, so exchanging
    // them would still compile.
    if (mConferenceChannel) mConferenceChannel->mCreateServicePoint.Call(-1, room, name, type, servicePoint);
}

void ClientConferenceCommandAdapter::DoCloseServicePoint(zelto::Handle servicePoint) {
    if (mConferenceChannel) mConferenceChannel->mCloseServicePoint.Call(-1, servicePoint);
}

void ClientConferenceCommandAdapter::DoQueryServicePointInformation(zelto::Handle servicePoint) {
    if (mConferenceChannel) mConferenceChannel->mQueryServicePointInformation.Call(-1, servicePoint);
}

void ClientConferenceCommandAdapter::DoRegisterServicePointEventHandler(zelto::Handle servicePoint,
                                                                        zelto::EventId event) {
    if (mConferenceChannel) mConferenceChannel->mRegisterServicePointEventHandler.Call(-1, servicePoint, event);
}

void ClientConferenceCommandAdapter::DoRequestTransferToServicePoint(zelto::Handle first, zelto::Handle second,
                                                                     zelto::Handle third) {
    // All three arguments have the same type, so the compiler cannot notice a changed order; it
    // has to agree with the handler on the receiving side.
    if (mConferenceChannel) mConferenceChannel->mRequestTransferToServicePoint.Call(-1, first, second, third);
}

void ClientConferenceCommandAdapter::DoRequestTransferFromServicePoint(zelto::Handle first, zelto::Handle second,
                                                                       zelto::Handle third) {
    if (mConferenceChannel) mConferenceChannel->mRequestTransferFromServicePoint.Call(-1, first, second, third);
}

void ClientConferenceCommandAdapter::DoStartTransferConnection(zelto::Handle first, zelto::Handle second, bool flag) {
    if (mConferenceChannel) mConferenceChannel->mStartTransferConnection.Call(-1, first, second, flag);
}

void ClientConferenceCommandAdapter::DoNotStartTransfer(zelto::Handle transfer) {
    // Do is the prefix of every sender here and the request itself is NotStartTransfer, so this
    // call does send something. It takes one handle, where DoStartTransferConnection takes two and
    // a flag.
    if (mConferenceChannel) mConferenceChannel->mNotStartTransfer.Call(-1, transfer);
}

void ClientConferenceCommandAdapter::DoRequestCancelTransfer(zelto::Handle first, zelto::Handle second) {
    if (mConferenceChannel) mConferenceChannel->mRequestCancelTransfer.Call(-1, first, second);
}

void ClientConferenceCommandAdapter::DoCancelTransferConnection(zelto::Handle transfer) {
    if (mConferenceChannel) mConferenceChannel->mCancelTransferConnection.Call(-1, transfer);
}

void ClientConferenceCommandAdapter::DoNotCancelTransfer(zelto::Handle transfer) {
    // Read the name as Do plus NotCancelTransfer: a request of its own, not the absence of one.
    if (mConferenceChannel) mConferenceChannel->mNotCancelTransfer.Call(-1, transfer);
}

void ClientConferenceCommandAdapter::DoDownloadBlock(zelto::Handle block) {
    if (mConferenceChannel) mConferenceChannel->mDownloadBlock.Call(-1, block);
}

void ClientConferenceCommandAdapter::DoRemoveBlock(zelto::Handle block) {
    if (mConferenceChannel) mConferenceChannel->mRemoveBlock.Call(-1, block);
}

void ClientConferenceCommandAdapter::DoQueryBlockInfo(zelto::Handle block) {
    if (mConferenceChannel) mConferenceChannel->mQueryBlockInfo.Call(-1, block);
}

void ClientConferenceCommandAdapter::DoQueryAvailableBlocks(zelto::Handle servicePoint) {
    if (mConferenceChannel) mConferenceChannel->mQueryAvailableBlocks.Call(-1, servicePoint);
}

void ClientConferenceCommandAdapter::DoQueryAllUsers() {
    // The list of users does not come back from this call; the channel delivers such a list
    // through OnAllUsers.
    if (mConferenceChannel) mConferenceChannel->mQueryAllUsers.Call(-1);
}

void ClientConferenceCommandAdapter::DoQueryUserInformation(zelto::Handle user) {
    if (mConferenceChannel) mConferenceChannel->mQueryUserInformation.Call(-1, user);
}

void ClientConferenceCommandAdapter::DoSendCustomMessage(zelto::Handle target, zelto::MemoryBlock block) {
    if (mConferenceChannel) mConferenceChannel->mSendCustomMessage.Call(-1, target, block);
}

void ClientConferenceCommandAdapter::DoDisconnectUser(zelto::Handle user) {
    // Sends a request about the given user. It is not the counterpart of OnDoDisconnect, which
    // receives a server message with a flag and no handle.
    if (mConferenceChannel) mConferenceChannel->mDisconnectUser.Call(-1, user);
}

}  // namespace al
