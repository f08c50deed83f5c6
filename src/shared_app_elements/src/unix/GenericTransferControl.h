#pragma once
// The transfer controls through which the mediator offers local data on a
// session's block service points:
// - GenericTransferControl holds one block connection to one service point;
// - ClipboardControl offers the local clipboard, again after each change of
//   it while automatic sharing is on, withdrawing the block offered before;
// - FileTransferControl offers local files and directories.
// Detaching forgets the connection, so nothing is offered on a connection
// that was closed. The clipboard control takes facade event 83 (the local
// clipboard changed) on the facade's own delivery thread; a small lock
// keeps its state consistent, and no facade call is made under it.

#include <mutex>
#include <string>

#include "ErrorID.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"

namespace zelto {
class FlatInterfaceFacade;
}

class GenericTransferControl {
public:
    explicit GenericTransferControl(zelto::FlatInterfaceFacade& facade) : mFacade(facade) {}
    virtual ~GenericTransferControl() {}
    GenericTransferControl(const GenericTransferControl&) = delete;
    GenericTransferControl& operator=(const GenericTransferControl&) = delete;

    // Opens a block connection to servicePoint; false, logged, when refused.
    virtual bool AttachToServicePoint(zelto::Handle servicePoint);
    // Closes the connection and forgets it; false, logged, when refused.
    virtual bool DetachFromServicePoint();
    // The open connection; none when not attached.
    zelto::Handle GetConnection() const;

protected:
    zelto::FlatInterfaceFacade& mFacade;
    mutable std::mutex mMutex;
    zelto::Handle mConnection;  // guarded by mMutex
};

class ClipboardControl : public GenericTransferControl {
public:
    enum SharingMode {
        SharingMode_Manual = 0,
        SharingMode_Automatic = 1  // each change of the local clipboard is offered
    };

    explicit ClipboardControl(zelto::FlatInterfaceFacade& facade)
        : GenericTransferControl(facade), mSharingMode(SharingMode_Manual), mRegistered(false) {}
    // Removes the event-83 registration this control holds.
    ~ClipboardControl() override;

    // Registers for event 83 (a refusal is ignored: the first handler
    // stays), then attaches.
    bool AttachToServicePoint(zelto::Handle servicePoint) override;
    bool DetachFromServicePoint() override;
    // Removes the event-83 registration, if this control holds it.
    void Unregister();
    void SetSharingMode(int mode);
    int GetSharingMode() const;

    // Offers the current local clipboard on the connection, withdrawing the
    // block offered before; nothing while detached.
    void MountCurrentClipboard();
    // Event 83: offers the clipboard while sharing automatically.
    void OnLocalClipboardChanged(zelto::Handle handle, zelto::EventId event, hx::ErrorID error);
    static void OnLocalClipboardChangedStatic(zelto::FlatInterfaceFacade* facade, zelto::Handle handle,
                                              zelto::EventId event, hx::ErrorID error, void* context);

private:
    int mSharingMode;               // guarded by mMutex
    zelto::Handle mClipboardBlock;  // guarded by mMutex
    bool mRegistered;               // guarded by mMutex
};

class FileTransferControl : public GenericTransferControl {
public:
    explicit FileTransferControl(zelto::FlatInterfaceFacade& facade) : GenericTransferControl(facade) {}

    // Offer the local file or directory at path on the connection; nothing
    // while detached. The facade announces the block to the session.
    void MountFile(const std::string& path);
    void MountDirectory(const std::string& path);
};
