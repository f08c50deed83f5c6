/*
 * Puts a remote-control client behind the stream-service interface and decides who may steer this
 * side. That decision rests on two values, the granted controller and the receiving flag, both
 * guarded by mGrantLock. The client is told of a change while the lock is still held, so its
 * allowance follows the order in which grants, starts and stops took effect. Sending uses neither
 * value and goes straight to the client.
 */
#include "ServiceProviderForRemoteControl.h"

#include "PeerConnection.h"

namespace al {

namespace {

// A default-constructed handle is the "nobody" value, so a grant that was never set and one that
// was withdrawn look the same.
bool IsNone(const zelto::Handle& handle) { return handle == zelto::Handle(); }

}  // namespace

ServiceProviderForRemoteControl::ServiceProviderForRemoteControl(sl::RPC_Server* rpcServer, ServerPtr server,
                                                                 zelto::Handle handle,
                                                                 hx::ZeltoHandleManager& handles)
    : ProviderWithoutProperties<StreamServiceProviderInterface>(rpcServer),
      mClient(service_layer::RemoteControlPeerClient::Create(false, server)),
      mHandleManager(handles),
      mReceiving(false) {
    mNodeHandle = handle;
}

ServiceProviderForRemoteControl::~ServiceProviderForRemoteControl() { mClient.reset(); }

hx::ErrorID ServiceProviderForRemoteControl::AddPeerConnection(PeerConnection& connection,
                                                               ServiceDirection direction) {
    // Received calls are queued to the thread that built the client.
    PeerConnection::ThreadInfoPtr thread(new hx::threading::ThreadInfo(mClient->GetThreadInfo()));
    connection.Attach(*mClient, direction, thread);
    // The own handle is read again at each attachment, so a changed one reaches the client with
    // the next connection. The client's domain lock guards the write to its field.
    hx::threading::Lock lock(mClient->GetDomainLock());
    mClient->mOwnHandle = mHandleManager.GetOwnHandle();
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteControl::RemovePeerConnection(PeerConnection& connection,
                                                                  ServiceDirection direction) {
    connection.Detach(*mClient, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteControl::StartSending() {
    mClient->StartRemoteControling();
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteControl::StopSending() {
    mClient->StopRemoteControling();
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteControl::StartReceiving() {
    hx::threading::Lock lock(&mGrantLock);
    // The flag and the allowance change under one lock, so a GrantControl on another thread runs
    // entirely before or after both.
    mReceiving = true;
    ApplyGrant();
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteControl::StopReceiving() {
    hx::threading::Lock lock(&mGrantLock);
    // The grant itself is kept: a later StartReceiving allows the same controller again without a
    // new GrantControl.
    mReceiving = false;
    mClient->DenyRemoteControl();
    return hx::NoError;
}

void ServiceProviderForRemoteControl::GrantControl(const zelto::Handle& controller) {
    hx::threading::Lock lock(&mGrantLock);
    mGrantedController = controller;
    // While not receiving, the grant is only stored. For example, granting A and then starting
    // allows A; granting B after that allows B at once.
    if (mReceiving) ApplyGrant();
}

zelto::Handle ServiceProviderForRemoteControl::GetGrantedController() const {
    hx::threading::Lock lock(&mGrantLock);
    return mGrantedController;
}

bool ServiceProviderForRemoteControl::IsReceiving() const {
    hx::threading::Lock lock(&mGrantLock);
    return mReceiving;
}

void ServiceProviderForRemoteControl::ApplyGrant() {
    if (IsNone(mGrantedController))
        mClient->DenyRemoteControl();
    else
        mClient->AllowRemoteControl(mGrantedController);
}

}  // namespace al
