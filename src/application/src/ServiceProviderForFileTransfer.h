#pragma once
// al::ServiceProviderForFileTransfer: the provider of session service type
// 7, files and directories that one participant offers (mounts) as blocks
// and another downloads. It owns the file-transfer client, attaches its
// channel (0x17CD) to peer connections, turns the facade's block
// operations into client calls and reports what happens to blocks through
// the block base's signals:
//
//   event  when                              signals (block = the block)
//   55     a peer's block became known       single (block, 55, 0);
//                                            double (T, T, block, 55, 0, false)
//   57     a peer withdrew its block         single (block, 57, 0);
//                                            double (T, T, block, 57, 0, false)
//   67     a file download ended             single (block, 67, e);
//                                            memory (block, none, empty, 67, e, false)
//   68     a directory download ended        list (T, directory, items, 68, e, false)
//   72     a local file or directory mounted single (new block, 72, 0)
//   74     a local block unmounted           single (block, 74, 0)
//
// T is mTransferHandle; e is 0 for success and zelto_ObsoleteErrorCode
// (50) for any failure. Paths and sizes go to the client unchanged; the
// client confines downloads to their target folder.
//
// Threads: operations run on the caller's thread; received block-transfer
// packets, and with them the handlers and the events they raise, run on
// the file-transfer worker thread shared by all clients. The activity
// state gates nothing here.

#include <string>
#include <vector>

#include "transfer/FileTransferClient.h"
#include "ServiceProviderInterface.h"
#include "TransferProviderSupport.h"
#include "delegate/SignalObserver.h"
#include "handles/ZeltoHandleManager.h"

namespace al {

class ServiceProviderForFileTransfer : public ProviderWithoutProperties<BlockServiceProviderInterface>,
                                       public hx::delegate::comfort::CallBack {
public:
    typedef service_layer::FileTransferClient FileTransferClient;
    typedef service_layer::FileTransferRMI::NetFileInfoPtr NetFileInfoPtr;

    // An inactive provider with service handle serviceHandle and a client
    // over manager; its client's signals are connected by InitEvents.
    ServiceProviderForFileTransfer(sl::RPC_Server* rpcServer, const zelto::Handle& serviceHandle,
                                   hx::ZeltoHandleManager& manager);
    // Disconnects the handlers first, so a client emitting on its worker
    // thread never reaches a provider being destroyed.
    ~ServiceProviderForFileTransfer() override;

    // Connects the client's four signals to the handlers below; once.
    void InitEvents() override;

    // Sending side: the client writes into the connection's top sink;
    // receiving side: the connection delivers the channel to the client on
    // the file-transfer worker thread. Other directions do nothing. 0.
    hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) override;


    // Offers the file path under the relative folder name (empty for
    // none), writes the new block's handle into block and raises 72; 0.
    // A file the client cannot offer answers the client's code and raises
    // nothing: no peer will ever see that block.
    hx::ErrorID MountFileBlock(const std::string& path, const std::string& name, const zelto::Handle& related,
                               zelto::Handle& block, UserTokenPtr token) override;
    // The same for a directory and its content.
    hx::ErrorID MountDirectoryBlock(const std::string& path, const std::string& name, const zelto::Handle& related,
                                    zelto::Handle& block, UserTokenPtr token) override;
    // Withdraws an offered block and raises 74; 0.
    hx::ErrorID UnmountBlock(zelto::Handle block) override;
    // Queues the download of a peer's block into the file path, or into
    // the folder a path ending in "/" names, under the block's own name;
    // 0. Its end raises 67 or 68. A block no peer offers answers the
    // client's code, since no end will ever be raised for it.
    hx::ErrorID StartBlockDownload(const std::string& path, zelto::Handle block, UserTokenPtr token) override;
    // Cancels a download with dl_FileCanceled, telling the owner; 0.
    hx::ErrorID CancelBlockDownload(zelto::Handle block) override;
    // Downloaded files need no applying: 2.
    hx::ErrorID ApplyDownloadedBlock(zelto::Handle block) override;
    // Replaces blocks with the local block handles, then the remote ones; 0.
    hx::ErrorID GetAvailableBlocks(std::vector<zelto::Handle>& blocks) override;
    // Fills information for a block the client holds (0), or answers
    // zelto_InvalidHandle (1) and leaves it as it was.
    hx::ErrorID GetBlockInfo(zelto::Handle block, zelto::BlockInformation& information) override;

    // Handlers of the client's signals.
    void FileLinked(NetFileInfoPtr info, FileTransferClient* client);
    void FileUnlinked(NetFileInfoPtr info, FileTransferClient* client);
    void FileDownloadFinished(hx::ErrorID error, NetFileInfoPtr info, FileTransferClient* client);
    void DirectoryDownloadFinished(hx::ErrorID error, zelto::Handle directory, std::vector<zelto::Handle> items,
                                   FileTransferClient* client);

    // The channel of the client: its class id's low 14 bits.
    std::uint16_t GetChannelId() const { return mChannelId; }

    FileTransferClient mClient;

private:
    std::uint16_t mChannelId;
};

}  // namespace al
