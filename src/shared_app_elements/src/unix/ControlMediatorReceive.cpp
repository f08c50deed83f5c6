// The control mediator's receive path: blocks partners offer on the
// session's file and clipboard connections (see ControlMediator.h).

#include "ControlMediator.h"

#include "transfer/DownloadTarget.h"
#include "FullLog.h"
#include "UserStateAccessorInterface.h"
#include "io/Path.h"
#include "unix/Settings.h"
#include "unix/UserDirectories.h"
#include "zelto/FlatInterfaceFacade.h"

namespace {

// Event 55 is registered per connection in listenForOffers(); 65, 67 and 68 are registered once
// for the whole facade in registerReceiveEvents().
const zelto::EventId kBlockOffered = 55;
const zelto::EventId kBlockInfo = 65;
const zelto::EventId kDownloadEnded = 67;
const zelto::EventId kFolderListed = 68;
const zelto::ServiceTypeId kFileService = 7;
const zelto::ServiceTypeId kClipboardService = 5;
const std::uint32_t kFolderBlock = 2;
const char kReceiveFolderName[] = "velmora";

// The last component of a folder's name: the offering side names a folder
// by its own path.
std::string LastComponent(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // For "/home/a/docs/" the trailing slash is gone by now, the last one left is at index 7, and
    // "docs" is returned. A name of "/" alone keeps its slash in the loop and comes out empty.
    const std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool IsPlain(const std::string& name) { return service_layer::DownloadTarget::IsPlainComponent(name); }

}  // namespace

// ---- registrations ----

void ControlMediator::registerReceiveEvents() {
    if (mRegisteredReceiveEvents) return;
    // The handlers get this object back through a raw context pointer, so they have to be removed
    // before it is destroyed.
    mFacade.BlockServices_RegisterBlockInfoEventHandler(kBlockInfo, &OnBlockInfoStatic, this);
    mFacade.RegisterMemoryBlockEventHandler(kDownloadEnded, &OnDownloadEndedStatic, this);
    mFacade.RegisterHandleListEventHandler(kFolderListed, &OnFolderListedStatic, this);
    mRegisteredReceiveEvents = true;
}

void ControlMediator::unregisterReceiveEvents() {
    if (!mRegisteredReceiveEvents) return;
    mFacade.BlockServices_RegisterBlockInfoEventHandler(kBlockInfo, nullptr, nullptr);
    mFacade.RegisterMemoryBlockEventHandler(kDownloadEnded, nullptr, nullptr);
    mFacade.RegisterHandleListEventHandler(kFolderListed, nullptr, nullptr);
    mRegisteredReceiveEvents = false;
}

void ControlMediator::listenForOffers() {
    // Dropping the old registrations first also empties the records of running downloads and kept
    // offers, so a new pair of connections starts from nothing.
    stopListeningForOffers();
    // The order is relied on elsewhere: slot 0 is the file connection, slot 1 the clipboard
    // connection. A slot is filled only after its registration succeeded, so a none slot means
    // nothing is received there.
    const zelto::Handle connections[2] = {mFileTransferControl.GetConnection(), mClipboardControl.GetConnection()};
    for (int i = 0; i < 2; ++i) {
        if (connections[i].IsNone()) continue;
        const zelto::DoubleHandleEventHandler handler = &OnBlockOfferedStatic;
        if (mFacade.BlockServices_RegisterConnectionEventHandler(connections[i], kBlockOffered, handler, this) == 0)
            mOfferConnections[i] = connections[i];
        else
            HX_LOG(hx::LogError) << "could not listen for blocks offered on a connection" << std::endl;
    }
}

void ControlMediator::stopListeningForOffers() {
    for (zelto::Handle& connection : mOfferConnections) {
        if (connection.IsNone()) continue;
        const zelto::DoubleHandleEventHandler none = nullptr;
        mFacade.BlockServices_RegisterConnectionEventHandler(connection, kBlockOffered, none, nullptr);
        connection = zelto::Handle();
    }
    // Downloads still running end on a closed connection; their ends are
    // no longer awaited.
    mTakenBlocks.clear();
    mFolderItems.clear();
    mFoldersListing.clear();
    mFileDownloads.clear();
    mClipboardFetch = zelto::Handle();
    // mReceivedWhole is not cleared here: it has to outlast leaving and rejoining, and
    // receiveFileBlock() empties it when the session id changes.
    mKeptOffers.clear();
}

// ---- facade events, moved to the loop's thread ----

void ControlMediator::OnBlockOfferedStatic(zelto::FlatInterfaceFacade*, zelto::Handle connection,
                                           zelto::Handle block, zelto::EventId, hx::ErrorID, void* context) {
    ControlMediator* self = static_cast<ControlMediator*>(context);
    if (!self) return;
    // Post() returning true means the loop took the work over; otherwise the event is handled at
    // once on the calling thread. The three handlers below follow the same pattern.
    if (self->mDispatch.Post([self, connection, block] { self->onBlockOffered(connection, block); })) return;
    self->onBlockOffered(connection, block);
}

void ControlMediator::OnBlockInfoStatic(zelto::FlatInterfaceFacade*, zelto::Handle block,
                                        const zelto::BlockInformation& info, zelto::EventId, hx::ErrorID error,
                                        void* context) {
    ControlMediator* self = static_cast<ControlMediator*>(context);
    if (!self) return;
    // The lambda holds its own copy of info, because the posted work can run after the facade's
    // call, and the reference with it, has ended.
    if (self->mDispatch.Post([self, block, info, error] { self->onBlockInfo(block, info, error); })) return;
    self->onBlockInfo(block, info, error);
}

void ControlMediator::OnDownloadEndedStatic(zelto::FlatInterfaceFacade*, zelto::Handle block, zelto::Handle,
                                            const zelto::MemoryBlock&, zelto::EventId, hx::ErrorID error,
                                            void* context) {
    ControlMediator* self = static_cast<ControlMediator*>(context);
    if (!self) return;
    if (self->mDispatch.Post([self, block, error] { self->onDownloadEnded(block, error); })) return;
    self->onDownloadEnded(block, error);
}

void ControlMediator::OnFolderListedStatic(zelto::FlatInterfaceFacade*, zelto::Handle folder,
                                           const zelto::HandleList& items, zelto::EventId, hx::ErrorID error,
                                           void* context) {
    ControlMediator* self = static_cast<ControlMediator*>(context);
    if (!self) return;
    if (self->mDispatch.Post([self, folder, items, error] { self->onFolderListed(folder, items, error); })) return;
    self->onFolderListed(folder, items, error);
}

// ---- the work ----

void ControlMediator::onBlockOffered(zelto::Handle connection, zelto::Handle block) {
    // Emptied slots hold the none handle, so without the second test a none connection would match
    // one of them in the next line.
    if (!mInSession.load() || connection.IsNone()) return;
    if (connection != mOfferConnections[0] && connection != mOfferConnections[1]) return;
    // What the block is comes with its description.
    const int result = mFacade.BlockServices_QueryBlockInfo(connection, block);
    if (result != 0)
        HX_LOG(hx::LogError) << "could not ask for the description of an offered block: " << result << std::endl;
}

// Event 65 answers two kinds of question: about blocks offered directly, and about items of a
// folder asked for by onFolderListed(). An entry in mFolderItems tells them apart and names the
// local folder the item belongs in.
void ControlMediator::onBlockInfo(zelto::Handle block, const zelto::BlockInformation& info, hx::ErrorID error) {
    if (!mInSession.load()) return;
    const auto item = mFolderItems.find(block);
    if (item != mFolderItems.end()) {
        // Copied, since erasing the entry destroys the string. The entry goes whatever the answer
        // was.
        const std::string folder = item->second;
        mFolderItems.erase(item);
        if (error != 0) {
            HX_LOG(hx::LogError) << "an item of a received folder has no description: " << error << std::endl;
            return;
        }
        // An item does not pass through partnersOfferOrKept(): if its owner is not in the session
        // now, it is refused and not kept for later.
        if (info.mServiceType == kFileService && isPartnersBlock(info)) receiveFileBlock(info, folder);
        return;
    }
    if (error != 0) return;
    if (info.mServiceType == kClipboardService) {
        OnNewClipboardAvailable(info);
    } else if (info.mServiceType == kFileService && info.mRelatedHandle.IsNone()) {
        // Items of an offered folder are received through its item list.
        OnNewFileAvailable(info);
    }
}

void ControlMediator::OnNewFileAvailable(zelto::BlockInformation info) {
    log("OnNewFileAvaiable");
    if (!mInSession.load() || !partnersOfferOrKept(info)) return;
    const std::string folder = GetReceiveFolder();
    if (folder.empty()) {
        HX_LOG(hx::LogError) << "no folder to receive \"" << info.mName << "\" into" << std::endl;
        return;
    }
    receiveFileBlock(info, folder);
}

// Starts the download of one file or the listing of one folder. For a direct offer, folder is the
// session's receive folder; for a folder's item it is the local copy of the parent, so nested
// folders are walked by onFolderListed() and onBlockInfo() leading back here. An item "b.txt" of
// the offered folder "/home/a/docs" ends as "docs/b.txt" below the receive folder.
void ControlMediator::receiveFileBlock(const zelto::BlockInformation& info, const std::string& folder) {
    const zelto::Handle connection = mOfferConnections[0];
    if (connection.IsNone()) return;
    const bool isFolder = info.mBlockType == kFolderBlock;
    // A file that arrived whole in this session, before the user left it
    // and joined again, is not received again. A folder is listed again:
    // that writes nothing, and its items are judged one by one.
    const std::string sessionId = session().GetAccessId();
    if (sessionId != mReceivedSession) {
        mReceivedWhole.clear();
        mReceivedSession = sessionId;
    }
    const FileBlock described(info.mBlockHandle, info.mName, info.mSize);
    if (!isFolder && mReceivedWhole.count(described)) return;
    // insert() reports false for a handle taken before, which stops a second offer of the same
    // block. The handle stays taken after a refused name or a failed download too, until
    // stopListeningForOffers() clears the set.
    if (!mTakenBlocks.insert(info.mBlockHandle).second) return;
    // A file's name is taken only as one plain component; a folder is
    // named by the offering side's path, of which its last component counts.
    const std::string name = isFolder ? LastComponent(info.mName) : info.mName;
    if (!IsPlain(name)) {
        HX_LOG(hx::LogError) << "refused a received " << (isFolder ? "folder" : "file") << " named \"" << info.mName
                             << "\": not a plain name" << std::endl;
        return;
    }
    const std::string target = folder + "/" + name;
    const int result = mFacade.FileServices_DownloadBlockToLocalFile(connection, info.mBlockHandle, target,
                                                                     hx::smart_ptr::Ptr<hx::UserToken>());
    if (result != 0) {
        HX_LOG(hx::LogError) << "could not receive \"" << target << "\": " << result << std::endl;
        return;
    }
    // The map chosen decides which event finishes the block: 68 for a folder in onFolderListed(),
    // 67 for a file in onDownloadEnded(). A file's description is stored beside its target so that
    // it can go into mReceivedWhole at the end.
    if (isFolder) mFoldersListing[info.mBlockHandle] = target;
    else mFileDownloads[info.mBlockHandle] = std::make_pair(described, target);
    log("Receiving " + target);
}

void ControlMediator::onFolderListed(zelto::Handle folder, const zelto::HandleList& items, hx::ErrorID error) {
    const auto listing = mFoldersListing.find(folder);
    if (listing == mFoldersListing.end()) return;
    const std::string local = listing->second;
    mFoldersListing.erase(listing);
    if (error != 0) {
        HX_LOG(hx::LogError) << "could not receive the folder \"" << local << "\": " << error << std::endl;
        return;
    }
    // The folder itself, also when it is empty.
    hx::io::Path(local, false).CreatePath();
    const zelto::Handle connection = mOfferConnections[0];
    for (const zelto::Handle& item : items) {
        if (mTakenBlocks.count(item) || mFolderItems.count(item)) continue;
        // Entered before the query, so that the answer finds its folder however early it comes;
        // withdrawn again if the query is refused.
        mFolderItems[item] = local;
        if (mFacade.BlockServices_QueryBlockInfo(connection, item) != 0) {
            mFolderItems.erase(item);
            HX_LOG(hx::LogError) << "could not ask for an item of the folder \"" << local << "\"" << std::endl;
        }
    }
}

void ControlMediator::OnNewClipboardAvailable(zelto::BlockInformation info) {
    log("OnNewClipboardAvaiable");
    // Ownership is settled before the setting is read, so an offer kept for a late owner is judged
    // by the setting in force when it is replayed.
    if (!mInSession.load() || !partnersOfferOrKept(info)) return;
    // A partner's clipboard reaches the local one only when the user chose it.
    if (!autoShareClipboard()) return;
    const zelto::Handle connection = mOfferConnections[1];
    if (connection.IsNone()) return;
    // Only the latest fetch is remembered: when block B is offered while A is still being fetched,
    // A's end no longer matches in onDownloadEnded() and only B is applied.
    mClipboardFetch = info.mBlockHandle;
    // The query's answer for a single block does not tell whether the fetch
    // started (the facade answers zelto_InvalidHandle for every such
    // query); event 67 tells how it ended.
    mFacade.BlockServices_QueryBlockData(connection, info.mBlockHandle);
}

// Event 67 ends file downloads and clipboard fetches alike. A handle found in mFileDownloads is a
// file; otherwise it has to be the pending clipboard block, or it is ignored.
void ControlMediator::onDownloadEnded(zelto::Handle block, hx::ErrorID error) {
    const auto file = mFileDownloads.find(block);
    if (file != mFileDownloads.end()) {
        const FileBlock described = file->second.first;
        const std::string target = file->second.second;
        mFileDownloads.erase(file);
        if (error != 0) {
            HX_LOG(hx::LogError) << "could not receive \"" << target << "\": " << error << std::endl;
            return;
        }
        // A file that ends after the session id changed is not recorded, as the set belongs to
        // mReceivedSession.
        if (session().GetAccessId() == mReceivedSession) mReceivedWhole.insert(described);
        log("Received " + target);
        return;
    }
    if (block.IsNone() || block != mClipboardFetch) return;
    mClipboardFetch = zelto::Handle();
    if (error != 0) {
        HX_LOG(hx::LogError) << "could not fetch a partner's clipboard: " << error << std::endl;
        return;
    }
    if (!autoShareClipboard() || mOfferConnections[1].IsNone()) return;
    const int result = mFacade.ClipboardService_ApplyClipboardData(mOfferConnections[1], block);
    if (result != 0) HX_LOG(hx::LogError) << "could not apply a partner's clipboard: " << result << std::endl;
}

// ---- helpers ----

bool ControlMediator::isPartnersBlock(const zelto::BlockInformation& info) {
    UserStateAccessorInterface& all = users();
    if (info.mOwnerHandle != all.GetLocalUserHandle() && all.IsUserInSession(info.mOwnerHandle)) return true;
    HX_LOG(hx::LogError) << "ignored a block \"" << info.mName << "\" offered by nobody else in the session"
                         << std::endl;
    return false;
}

// True only for a block to receive now. False covers two cases: refused, with a log entry, when
// the owner is the local user or none, and put aside in mKeptOffers when the owner is a handle not
// known in the session yet.
bool ControlMediator::partnersOfferOrKept(const zelto::BlockInformation& info) {
    UserStateAccessorInterface& all = users();
    if (info.mOwnerHandle == all.GetLocalUserHandle() || all.IsUserInSession(info.mOwnerHandle)) return isPartnersBlock(info);
    // Offered before its owner's entry reached the user list (a partner
    // that sends at once after joining): kept until a user enters.
    if (info.mOwnerHandle.IsNone()) return isPartnersBlock(info);
    // At kKeptOffers entries the oldest, at the front, makes room for the new one.
    if (mKeptOffers.size() == kKeptOffers) mKeptOffers.erase(mKeptOffers.begin());
    mKeptOffers.push_back(info);
    return false;
}

void ControlMediator::receiveKeptOffers() {
    if (mKeptOffers.empty() || !mInSession.load()) return;
    std::vector<zelto::BlockInformation> kept;
    // The swap empties the member before the loop, because offers whose owner is still unknown are
    // pushed back into it; pushing into the vector being walked could invalidate the loop's
    // iterators.
    kept.swap(mKeptOffers);
    for (const zelto::BlockInformation& info : kept) {
        if (!users().IsUserInSession(info.mOwnerHandle)) {
            mKeptOffers.push_back(info);
        } else if (info.mServiceType == kClipboardService) {
            OnNewClipboardAvailable(info);
        } else {
            OnNewFileAvailable(info);
        }
    }
}

bool ControlMediator::autoShareClipboard() {
    // IsSet() comes first because Get() logs an error for a missing key; an unset key counts as
    // off.
    return mSettings->IsSet("AutoShareClipboard") && mSettings->Get<bool>("AutoShareClipboard");
}

// With the downloads directory "/home/u/Downloads" and the session id "abc" the result is
// "/home/u/Downloads/velmora/abc". An empty result tells the caller that there is no place to
// receive into.
std::string ControlMediator::GetReceiveFolder() {
    const std::string sessionId = session().GetAccessId();
    if (!IsPlain(sessionId)) return std::string();
    const std::string downloads = user_dirs::SpecialDirectory("DOWNLOAD", "Downloads");
    if (downloads.empty()) return std::string();
    return (downloads == "/" ? std::string() : downloads) + "/" + kReceiveFolderName + "/" + sessionId;
}
