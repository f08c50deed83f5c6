/*
 * Opens and closes block connections through the facade and mounts the local clipboard, files and
 * directories on them as blocks. An attach stores the connection handle, the mount methods copy it
 * out and do nothing when it is none, and a detach clears it, so attaching has to come before
 * offering. For the clipboard, event 83 leads through the static handler to
 * MountCurrentClipboard() when the mode is automatic. One mutex guards the state of each control
 * and is held just long enough to copy or store it.
 */
#include "GenericTransferControl.h"

#include "FullLog.h"
#include "unix/UserToken.h"
#include "zelto/FlatInterfaceFacade.h"

namespace {

const zelto::EventId kLocalClipboardChanged = 83;

}  // namespace

// ---- GenericTransferControl ----

bool GenericTransferControl::AttachToServicePoint(zelto::Handle servicePoint) {
    zelto::Handle connection;
    const int result = mFacade.BlockServices_StartConnectionToServicePoint(servicePoint, connection);
    if (result != 0) {
        HX_LOG(hx::LogError) << "Could not connect to block SP" << std::endl;
        return false;
    }
    // One thread cannot lock a std::mutex twice, so the lock waits until the facade call is over:
    // an event delivered during the call would need it in GetSharingMode().
    std::lock_guard<std::mutex> g(mMutex);
    mConnection = connection;
    return true;
}

bool GenericTransferControl::DetachFromServicePoint() {
    zelto::Handle connection;
    {
        std::lock_guard<std::mutex> g(mMutex);
        connection = mConnection;
        // Closed or refused, the connection is of no further use.
        mConnection = zelto::Handle();
    }
    if (mFacade.BlockServices_CancelConnectionToServicePoint(connection) != 0) {
        HX_LOG(hx::LogError) << "Could not detach from block SP" << std::endl;
        return false;
    }
    return true;
}

zelto::Handle GenericTransferControl::GetConnection() const {
    std::lock_guard<std::mutex> g(mMutex);
    return mConnection;
}

// ---- ClipboardControl ----

ClipboardControl::~ClipboardControl() { Unregister(); }

bool ClipboardControl::AttachToServicePoint(zelto::Handle servicePoint) {
    // The facade keeps the first handler of an event: a second attach is
    // refused here and the first registration goes on serving this control.
    if (mFacade.RegisterEventHandler(kLocalClipboardChanged, &OnLocalClipboardChangedStatic, this, false) == 0) {
        std::lock_guard<std::mutex> g(mMutex);
        // Set only when this control's own registration was accepted, so Unregister() leaves a
        // handler registered by another control alone.
        mRegistered = true;
    }
    return GenericTransferControl::AttachToServicePoint(servicePoint);
}

// The event registration stays, and a clipboard change while detached ends in
// MountCurrentClipboard() at the none connection. The lock has a block of its own because the base
// method takes the same mutex.
bool ClipboardControl::DetachFromServicePoint() {
    {
        std::lock_guard<std::mutex> g(mMutex);
        // The block belonged to the closed connection.
        mClipboardBlock = zelto::Handle();
    }
    return GenericTransferControl::DetachFromServicePoint();
}

void ClipboardControl::Unregister() {
    {
        std::lock_guard<std::mutex> g(mMutex);
        if (!mRegistered) return;
        mRegistered = false;
    }
    const zelto::SingleHandleEventHandler none = nullptr;
    mFacade.RegisterEventHandler(kLocalClipboardChanged, none, nullptr, false);
}

void ClipboardControl::SetSharingMode(int mode) {
    std::lock_guard<std::mutex> g(mMutex);
    mSharingMode = mode;
}

int ClipboardControl::GetSharingMode() const {
    std::lock_guard<std::mutex> g(mMutex);
    return mSharingMode;
}

// Works in three steps: copy the handles under the lock, withdraw the old block and mount the new
// one without it, then lock again to store the result. A failed mount stores none, so the next
// call has no old block to withdraw.
void ClipboardControl::MountCurrentClipboard() {
    zelto::Handle connection, previous;
    {
        std::lock_guard<std::mutex> g(mMutex);
        connection = mConnection;
        previous = mClipboardBlock;
    }
    if (connection.IsNone()) return;
    if (!previous.IsNone()) mFacade.BlockServices_UnmountBlock(connection, previous);
    zelto::Handle block;
    const int result = mFacade.ClipboardService_MountLocalClipboard(connection, zelto::Handle(), block);
    {
        std::lock_guard<std::mutex> g(mMutex);
        // A detach in the meantime dropped the connection and its blocks.
        if (mConnection == connection) mClipboardBlock = result == 0 ? block : zelto::Handle();
    }
    if (result != 0)
        HX_LOG(hx::LogError) << "Error " << static_cast<hx::ErrorID>(result) << " mounting the clipboard" << std::endl;
}

void ClipboardControl::OnLocalClipboardChanged(zelto::Handle, zelto::EventId, hx::ErrorID) {
    if (GetSharingMode() == SharingMode_Automatic) MountCurrentClipboard();
}

void ClipboardControl::OnLocalClipboardChangedStatic(zelto::FlatInterfaceFacade*, zelto::Handle handle,
                                                     zelto::EventId event, hx::ErrorID error, void* context) {
    if (context) static_cast<ClipboardControl*>(context)->OnLocalClipboardChanged(handle, event, error);
}

// ---- FileTransferControl ----

void FileTransferControl::MountFile(const std::string& path) {
    const zelto::Handle connection = GetConnection();
    if (connection.IsNone()) return;
    // The handle is dropped on return, so offering a file does not withdraw one offered earlier,
    // unlike the clipboard.
    zelto::Handle block;
    mFacade.FileServices_MountLocalFile(connection, path, zelto::Handle(), block, hx::smart_ptr::Ptr<hx::UserToken>());
}

void FileTransferControl::MountDirectory(const std::string& path) {
    const zelto::Handle connection = GetConnection();
    if (connection.IsNone()) return;
    zelto::Handle block;
    mFacade.FileServices_MountLocalDirectory(connection, path, zelto::Handle(), block,
                                             hx::smart_ptr::Ptr<hx::UserToken>());
}
