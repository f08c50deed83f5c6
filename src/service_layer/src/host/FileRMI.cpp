/*
 * Mirrors one path of the file system as an object that peers can read and send requests to. An
 * operation called on another thread queues itself on the file worker and returns; there it does
 * its work and answers with a completion, a listing or an error. RefreshFlags keeps the mirrored
 * properties current: it reads the status on the file worker, announces properties and parent,
 * then moves to the icon worker for the icon. mPathLock guards mFilePath, while the object's own
 * lock guards the mirrored fields, and both are released before results are announced.
 */
#include "host/FileRMI.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <ostream>
#include <sstream>

#include "reflection/CppTypeInfo.h"
#include "FullLog.h"
#include "LogIndent.h"
#include "remote_objects/SerializationContext.h"
#include "host/FileSystemRMI.h"

namespace service {
namespace filesystem {

const char* const FileRMI::kDocumentation =
    "File implements all interfaces emulating the runtime's filesystem File class as good as \n"
    "possible. See the public reference page of that file class for details.";
// These names go out as the first argument of Event, IOErrorEvent and FileListEvent, where the
// receiver can tell the outcomes apart.
const char* const FileRMI::kCompleteEvent = "complete";
const char* const FileRMI::kIOErrorEvent = "ioError";
const char* const FileRMI::kDirectoryListingEvent = "directoryListing";

// Counts living objects. The default and copy constructors raise it themselves, the two path
// constructors through BuildFileObject, and the destructor lowers it; a new constructor has to
// raise it exactly once.
std::atomic<int> FileRMI::mInstances{0};

namespace {

// Selects the overload that takes a title and filters when the browse methods are registered
// below.
typedef void (FileRMI::*TitleAndFilters)(const std::string&, std::vector<std::string>&);

// The requests a peer may not send: they name paths or change files.
bool ChangesFiles(const std::string& name) {
    // These are the registered names, not the C++ ones: SetFilePath is registered as "SetPath". A
    // request registered under a new name slips past this list unless the list changes with it.
    static const char* const kRefused[] = {"SetPath",         "copyToAsync",          "moveToAsync",
                                           "moveToTrashAsync", "deleteFileAsync",      "deleteDirectoryAsync",
                                           "createDirectory", "getDirectoryListingAsync"};
    for (const char* refused : kRefused)
        if (name == refused) return true;
    return false;
}

// 1 January 2009, 00:00:00: the dates of an object that has read nothing.
std::tm DefaultDate() {
    // Zeroing leaves tm_mon at 0, which is January, and the time at midnight. tm_year counts from
    // 1900, so 109 means 2009.
    std::tm date = std::tm();
    date.tm_mday = 1;
    date.tm_year = 109;
    return date;
}

// True while a server dispatches a call or builds its objects on this thread.
bool WithinServerDispatch() {
    const sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    if (!context || context->mRpcServerStack.empty()) return false;
    // Only the innermost entry decides. If its second value is set the answer is false, even when
    // an outer entry would qualify.
    const sl::SerializationContext::RpcServerEntry& innermost = context->mRpcServerStack.back();
    return innermost.first && !innermost.second;
}

bool OnIconWorker() { return FaceIconWorkerThread::Get()->IsCurrentThread(); }

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> FileWorkerDescription() {
    return FaceFileWorkerThread::Get()->GetDescription();
}

}  // namespace

SL_REFLECTION_BEGIN(service::filesystem::FileRMI, sl::IExternizable, service::filesystem::FileRMI::kDocumentation)
    const std::string& section = sl::TypeInfo::cDefaultSharedSectionName;
    // Registered by hand because the published name differs from the method's name; ChangesFiles
    // compares against the published one.
    record_.AddMethod(sl::MethodInfo::REQUEST, &FileRMI::SetFilePath, "SetPath", section, nullptr);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, browseForDirectory);
    record_.AddMethod(sl::MethodInfo::REQUEST, static_cast<TitleAndFilters>(&FileRMI::browseForOpen), "browseForOpen",
                      section, nullptr);
    record_.AddMethod(sl::MethodInfo::REQUEST, static_cast<TitleAndFilters>(&FileRMI::browseForOpenMultiple),
                      "browseForOpenMultiple", section, nullptr);
    record_.AddMethod(sl::MethodInfo::REQUEST, static_cast<TitleAndFilters>(&FileRMI::browseForSave), "browseForSave",
                      section, nullptr);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, cancel);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, createDirectory);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, deleteDirectoryAsync);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, deleteFileAsync);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, copyToAsync);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, moveToAsync);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, getDirectoryListingAsync);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, moveToTrashAsync);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, createTempDirectory);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, createTempFile);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, clone);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, update);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, cfOpenW_Editor);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, cfOpenW_FileManager);
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, cfExecute);
    SL_REFLECT_METHOD(sl::MethodInfo::RESPONSE, IOErrorEvent);
    SL_REFLECT_METHOD(sl::MethodInfo::RESPONSE, Event);
    SL_REFLECT_METHOD(sl::MethodInfo::RESPONSE, FileListEvent);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, UpdateProperties);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, UpdateIcon);
    SL_REFLECT_METHOD(sl::MethodInfo::EVENT, UpdateParent);
    // The mirrored state. mFilePath is not part of it; peers see the path as mNativePath.
    SL_REFLECT_PROPERTY(mExists);
    SL_REFLECT_PROPERTY(mIcon);
    SL_REFLECT_PROPERTY(mIsDirectory);
    SL_REFLECT_PROPERTY(mIsHidden);
    SL_REFLECT_PROPERTY(mIsPackage);
    SL_REFLECT_PROPERTY(mIsSymbolicLink);
    SL_REFLECT_PROPERTY(mParent);
    SL_REFLECT_PROPERTY(mModificationDate);
    SL_REFLECT_PROPERTY(mCreationDate);
    SL_REFLECT_PROPERTY(mSize);
    SL_REFLECT_PROPERTY(mNativePath);
SL_REFLECTION_END()

// ---- construction ----

FileRMI::FileRMI()
    : mExists(false),
      mIsDirectory(false),
      mIsHidden(false),
      mIsPackage(false),
      mIsSymbolicLink(false),
      mModificationDate(DefaultDate()),
      mCreationDate(DefaultDate()),
      mSize(0),
      mEventCounter{},
      mFileSystem(nullptr),
      mOnFileWorker(false) {
    // mOnFileWorker is false here, so onFileWorker answers true on any thread and the operations
    // run directly on the caller's thread.
    ++mInstances;
}

FileRMI::FileRMI(const std::string& path, FileSystemRMI* fileSystem)
    : sl::IExternizable(FileWorkerDescription()),
      mExists(false),
      mIsDirectory(false),
      mIsHidden(false),
      mIsPackage(false),
      mIsSymbolicLink(false),
      mSize(0),
      mEventCounter{},
      mFileSystem(fileSystem),
      mOnFileWorker(true) {
    // The path has to be set first, because BuildFileObject derives mNativePath from it.
    setPath(path);
    BuildFileObject();
}

FileRMI::FileRMI(const std::string& name, const std::string& path, FileSystemRMI* fileSystem)
    : sl::IExternizable(name, FileWorkerDescription()),
      mExists(false),
      mIsDirectory(false),
      mIsHidden(false),
      mIsPackage(false),
      mIsSymbolicLink(false),
      mSize(0),
      mEventCounter{},
      mFileSystem(fileSystem),
      mOnFileWorker(true) {
    setPath(path);
    BuildFileObject();
}

// Copies the mirrored state and the path without reading the disk again. The event counters start
// at zero, as they count calls on this object and not on the one copied.
FileRMI::FileRMI(const FileRMI& other, const std::string& name)
    : sl::IExternizable(other, name), mEventCounter{}, mFileSystem(other.mFileSystem), mOnFileWorker(other.mOnFileWorker) {
    // Keeps an update of other from landing halfway through the copy, so the fields come from one
    // state.
    hx::threading::ReaderLock hold(&other);
    mExists = other.mExists;
    mIcon = other.mIcon;
    mIsDirectory = other.mIsDirectory;
    mIsHidden = other.mIsHidden;
    mIsPackage = other.mIsPackage;
    mIsSymbolicLink = other.mIsSymbolicLink;
    mParent = other.mParent;
    mModificationDate = other.mModificationDate;
    mCreationDate = other.mCreationDate;
    mSize = other.mSize;
    mNativePath = other.mNativePath;
    {
        // other's path lock is taken inside its object lock. Code that held the path lock and then
        // waited for the object lock could deadlock with this.
        std::lock_guard<std::mutex> path(other.mPathLock);
        mFilePath = other.mFilePath;
    }
    // BuildFileObject does not run for a copy, so the instance is counted here.
    ++mInstances;
}

FileRMI::~FileRMI() {
    // Connections end while the members still exist, so no slot can reach a half-destroyed object.
    disconnect_all();
    --mInstances;
}

// The common end of both path constructors. It gives the fields their starting values and reads
// the status at once only within a server dispatch or on the file worker; otherwise the flags stay
// false and the dates at their default until a later refresh.
void FileRMI::BuildFileObject() {
    mModificationDate = DefaultDate();
    mCreationDate = DefaultDate();
    ResetEventCounter();
    {
        std::lock_guard<std::mutex> path(mPathLock);
        // Filled in at once, so that the object shows its path even when no status has been read
        // yet.
        mNativePath = mFilePath.GetCanonicalPath_wo_Separator();
    }
    if (WithinServerDispatch() || onFileWorker()) {
        // While this is set RefreshFlags queues nothing on either worker, since a queued call
        // could reach an object whose constructor is still running.
        mBuilding = true;
        RefreshFlags();
        mBuilding = false;
    }
    ++mInstances;
}

void FileRMI::setPath(const std::string& path) {
    // A path that names an existing file is kept as a file path, so that the
    // file operations reach the file itself; every other path is a
    // directory path.
    struct stat status;
    // stat follows symbolic links, so a link to a directory counts as a directory. An existing
    // /tmp/a.txt gives isFile true; if it is missing, stat fails and the path is kept as a
    // directory path. The call runs before the lock is taken, so a slow file system does not hold
    // up other users of the path.
    const bool isFile = ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
    std::lock_guard<std::mutex> hold(mPathLock);
    mFilePath.Set(path, isFile);
}

bool FileRMI::onFileWorker() const {
    // An object not bound to the file worker counts any thread as the right one; a bound one
    // compares the current thread.
    return !mOnFileWorker || FaceFileWorkerThread::Get()->IsCurrentThread();
}

FileRMI::FilePtr FileRMI::clone(const std::string& name) { return FilePtr(new FileRMI(*this, name)); }

// ---- reading and refreshing ----

void FileRMI::SetFilePath(const std::string& path) {
    if (!onFileWorker()) {
        // The queue gets its own string, because the caller's reference may be gone by the time
        // the worker runs the call. The other queued operations with a path argument do the same.
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::SetFilePath, std::string(path));
        return;
    }
    // The service is told while mFilePath still holds the old path; after setPath the object could
    // no longer say where it came from.
    if (mFileSystem) mFileSystem->OnPathChanged(path, this);
    setPath(path);
    RefreshFlags();
}

void FileRMI::update() {
    if (!onFileWorker()) {
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::update);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        // Without this RefreshFlags would find the cache valid and skip reading the status.
        mFilePath.InvalidCache();
    }
    RefreshFlags();
}

// Runs in up to three passes. A call from a foreign thread with a stale cache queues itself on the
// file worker and returns. The file worker reads the status, announces properties and parent, and
// queues the method again on the icon worker. That pass skips the status and fetches the icon.
// With a valid cache the status part is skipped on any thread.
void FileRMI::RefreshFlags() {
    const bool onWorker = onFileWorker();
    const bool onIconWorker = OnIconWorker();
    bool cached;
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        cached = mFilePath.IsCacheValid();
    }
    // The icon worker never reads the status, even if the cache was dropped in the meantime; it
    // goes on with the flags the path holds.
    if (!cached && !onIconWorker) {
        if (!onWorker) {
            // During construction the reading is left out rather than queued, and the fields keep
            // their starting values.
            if (!mBuilding) FaceFileWorkerThread::Get()->Execute(this, &FileRMI::RefreshFlags);
            return;
        }
        // One reading of the status gives every value.
        std::string nativePath, parentPath;
        std::uint32_t flags;
        std::tm modified, created;
        unsigned long long size;
        {
            // One hold of the lock covers the reading and all values taken from it, so size, dates
            // and flags describe the same moment and the same path.
            std::lock_guard<std::mutex> hold(mPathLock);
            mFilePath.RefreshFlags();
            size = static_cast<unsigned long long>(mFilePath.Length());
            created = mFilePath.GetCreationDate();
            modified = mFilePath.GetModificationDate();
            // The bits are split up in the call below: flags of 0x05 announce an existing
            // directory (0x01 and 0x04) with the other three values false.
            flags = mFilePath.GetFileAttributeFlags();
            nativePath = mFilePath.GetCanonicalPath_wo_Separator();
            // The root has no parent. parentPath then stays empty and the parent step below is
            // skipped.
            if (nativePath != "/") parentPath = mFilePath.GetParent().GetCanonicalPath_wo_Separator();
        }
        // Hidden, package and link are bits this platform's paths never set.
        AllInvoke(&FileRMI::UpdateProperties, nativePath, (flags & 0x01) != 0, (flags & 0x04) != 0,
                  (flags & 0x08) != 0, (flags & 0x80) != 0, (flags & 0x40) != 0, modified, created, size);
        if (!parentPath.empty() && mFileSystem) {
            // Fetched with neither lock held, so the service is free to use this object while it
            // looks up the directory.
            const FilePtr parent = mFileSystem->GetDirectoryObject(parentPath);
            bool changed;
            {
                // The comparison gets its own short lock, because UpdateParent takes the writer
                // lock on this same object and runs within the announcement below.
                hx::threading::ReaderLock hold(this);
                changed = parent != mParent;
            }
            // An unchanged parent is not sent again, which spares peers a message on each refresh.
            if (changed) AllInvoke(&FileRMI::UpdateParent, parent);
        }
    }

    // The icon, once per path status, on the icon worker.
    bool exists, hasIcon;
    {
        // Read anew rather than taken from above, since a call with a valid cache arrives here
        // without having read any flags.
        std::lock_guard<std::mutex> hold(mPathLock);
        exists = (mFilePath.GetFileAttributeFlags() & hx::io::Path::kExists) != 0;
        hasIcon = mFilePath.HasIcon();
    }
    // A path that already has its icon stops here, which ends the chain of passes. So does a
    // missing file, and so does an object without a service to turn the platform's icon into an
    // icon object.
    if (!exists || hasIcon || !mFileSystem) return;
    if (onIconWorker) {
        hx::smart_ptr::Ptr<hx::io::Icon> platformIcon;
        {
            std::lock_guard<std::mutex> hold(mPathLock);
            // The platform icon is fetched under the path lock, but GetIconObject is called after
            // its release.
            platformIcon = mFilePath.GetIcon();
        }
        const IconPtr icon = mFileSystem->GetIconObject(platformIcon);
        bool changed;
        {
            hx::threading::ReaderLock hold(this);
            changed = icon != mIcon;
        }
        // Sent only for a different icon object; the reader lock is gone by now, as UpdateIcon
        // needs the writer lock.
        if (changed) AllInvoke(&FileRMI::UpdateIcon, icon);
    } else if (onWorker && !mBuilding) {
        // Only the file worker passes the icon on. A foreign thread that found a valid cache
        // leaves without queueing anything.
        FaceIconWorkerThread::Get()->Execute(this, &FileRMI::RefreshFlags);
    }
}

// ---- empty members ----

void FileRMI::browseForDirectory(const std::string&) {}
void FileRMI::browseForOpen(const std::string&, std::vector<std::string>&) {}
void FileRMI::browseForOpenMultiple(const std::string&, std::vector<std::string>&) {}
void FileRMI::browseForSave(const std::string&, std::vector<std::string>&) {}
void FileRMI::cancel() {}
void FileRMI::createTempDirectory() {}
void FileRMI::createTempFile() {}
void FileRMI::cfOpenW_Editor() {}
void FileRMI::cfOpenW_FileManager() {}
void FileRMI::cfExecute(const std::string&) {}

// ---- the operations: each runs on the file worker ----

void FileRMI::sendComplete() { RemoteInvoke(&FileRMI::Event, std::string(kCompleteEvent), false, false); }

// Sends the code twice, as streamed text and as a number, so that a receiver can show the one and
// compare the other.
void FileRMI::SendIOErrorEvent(hx::ErrorID code) {
    std::ostringstream text;
    text << code;
    RemoteInvoke(&FileRMI::IOErrorEvent, std::string(kIOErrorEvent), false, false, text.str(),
                 static_cast<int>(code));
}

void FileRMI::createDirectory() {
    if (!onFileWorker()) {
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::createDirectory);
        return;
    }
    int code;
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        // Refreshes the path's own cache, not this object's fields: the decision below must rest
        // on the present state of the disk, not on an earlier reading.
        mFilePath.RefreshFlags();
        const std::uint32_t flags = mFilePath.GetFileAttributeFlags();
        // An existing file is no directory: creating nothing is no success.
        if ((flags & hx::io::Path::kExists) && !(flags & hx::io::Path::kDirectory))
            code = hx::hx_IsNoDirectory;
        else
            code = mFilePath.CreatePath();
        // The cached status dates from before the directory was made. Dropping it makes
        // RefreshFlags read again and announce the new state.
        if (!code) mFilePath.InvalidCache();
    }
    if (code) {
        SendIOErrorEvent(static_cast<hx::ErrorID>(code));
        return;
    }
    // The properties go out before the completion, so they are already on their way when a peer is
    // told that the directory exists. The delete operations keep the same order.
    RefreshFlags();
    sendComplete();
}

void FileRMI::copyToAsync(const std::string& destination, bool overwrite) {
    if (!onFileWorker()) {
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::copyToAsync, std::string(destination),
                                                                overwrite);
        return;
    }
    hx::ErrorID code;
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        // The path lock is held for the whole copy, so other users of this path wait until it
        // ends. The source does not change, hence no refresh afterwards.
        code = mFilePath.CopyTo(destination, overwrite);
    }
    if (code)
        SendIOErrorEvent(code);
    else
        sendComplete();
}

void FileRMI::moveToAsync(const std::string& destination, bool overwrite) {
    if (!onFileWorker()) {
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::moveToAsync, std::string(destination),
                                                                overwrite);
        return;
    }
    hx::ErrorID code;
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        // The path object follows a rename; the file object keeps its path.
        hx::io::Path moved(mFilePath);
        // The rename works on the local copy, so mFilePath still names the original place
        // afterwards.
        code = moved.MoveTo(destination, overwrite);
    }
    if (code)
        SendIOErrorEvent(code);
    else
        sendComplete();
}

void FileRMI::moveToTrashAsync() {
    if (!onFileWorker()) {
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::moveToTrashAsync);
        return;
    }
    hx::ErrorID code;
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        // A copy again, as in moveToAsync, so that mFilePath does not follow the file into the
        // trash.
        hx::io::Path trashed(mFilePath);
        code = trashed.MoveToTrash();
    }
    if (code)
        SendIOErrorEvent(code);
    else
        sendComplete();
}

void FileRMI::deleteFileAsync() {
    if (!onFileWorker()) {
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::deleteFileAsync);
        return;
    }
    int code;
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        // An old cache could let a file that has since vanished, or been replaced by a directory,
        // pass the checks below.
        mFilePath.RefreshFlags();
        const std::uint32_t flags = mFilePath.GetFileAttributeFlags();
        // The checks give the peer a precise reason: a missing path and a path that is no regular
        // file get different codes, and Remove is not tried for either.
        if (!(flags & hx::io::Path::kExists)) {
            code = hx::hx_DoesNotExists;
        } else if (!(flags & hx::io::Path::kRegularFile)) {
            code = hx::hx_IsNoFile;
        } else {
            errno = 0;
            int removed = 0;
            code = mFilePath.Remove(&removed, 0);
            // Only a successful removal drops the cache; the refresh below then reads the status
            // anew and announces the file as gone.
            if (!code) mFilePath.InvalidCache();
        }
    }
    if (code) {
        SendIOErrorEvent(static_cast<hx::ErrorID>(code));
        return;
    }
    RefreshFlags();
    sendComplete();
}

// Removes a directory, and with deleteContents also what is in it. Without that flag, a directory
// that lists two entries is refused with hx_DirNotEmpty and nothing is removed.
void FileRMI::deleteDirectoryAsync(bool deleteContents) {
    if (!onFileWorker()) {
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::deleteDirectoryAsync, deleteContents);
        return;
    }
    int code;
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        mFilePath.RefreshFlags();
        const std::uint32_t flags = mFilePath.GetFileAttributeFlags();
        if (!(flags & hx::io::Path::kExists)) {
            code = hx::hx_DoesNotExists;
        } else if (flags & hx::io::Path::kRegularFile) {
            code = hx::hx_IsNoDirectory;
        } else {
            // Filled only when deleteContents is false; otherwise the condition below ends before
            // the listing and Remove is called straight away.
            std::deque<std::string> entries;
            // A listing that fails counts as an empty one.
            if (!deleteContents && mFilePath.ListDirectory(entries) == hx::NoError && !entries.empty()) {
                code = hx::hx_DirNotEmpty;
            } else {
                errno = 0;
                int removed = 0;
                code = mFilePath.Remove(&removed, 0);
                if (!code) mFilePath.InvalidCache();
            }
        }
    }
    if (code) {
        SendIOErrorEvent(static_cast<hx::ErrorID>(code));
        return;
    }
    RefreshFlags();
    sendComplete();
}

void FileRMI::getDirectoryListingAsync() {
    if (!onFileWorker()) {
        FaceFileWorkerThread::Get()->Execute(this, &FileRMI::getDirectoryListingAsync);
        return;
    }
    std::deque<std::string> names;
    hx::ErrorID code;
    std::string directory;
    {
        std::lock_guard<std::mutex> hold(mPathLock);
        code = mFilePath.ListDirectory(names);
        // Taken under the same lock as the listing, so that SetFilePath cannot slip in between and
        // pair the names with another directory.
        directory = mFilePath.GetCanonicalPath_wo_Separator();
    }
    if (code) {
        SendIOErrorEvent(code);
        return;
    }
    // Entry paths are built by plain joining. "/home" becomes "/home/" and gives "/home/a" for the
    // entry a, while "/" already ends in a slash and is left alone, giving "/a" and not "//a".
    if (directory.empty() || directory.back() != '/') directory += '/';
    std::vector<FilePtr> entries;
    entries.reserve(names.size());
    // Without a service no entry has an object: one empty reference each.
    for (const std::string& name : names)
        entries.push_back(mFileSystem ? mFileSystem->GetFileObject(directory + name) : FilePtr());
    // All entries go out in one response, in the order of the listing. An empty directory sends an
    // empty list and no error.
    RemoteInvoke(&FileRMI::FileListEvent, std::string(kDirectoryListingEvent), false, false, entries);
}

// ---- responses and events ----

void FileRMI::IOErrorEvent(const std::string&, bool, bool, const std::string&, int) {
    // The three responses keep nothing of their arguments here; they just count how often they
    // ran.
    ++mEventCounter[kIOErrorEventCount];
}

void FileRMI::Event(const std::string&, bool, bool) { ++mEventCounter[kEventCount]; }

void FileRMI::FileListEvent(const std::string&, bool, bool, const std::vector<FilePtr>&) {
    ++mEventCounter[kFileListEventCount];
}

void FileRMI::UpdateProperties(const std::string& nativePath, bool exists, bool isDirectory, bool isHidden,
                               bool isPackage, bool isSymbolicLink, std::tm modificationDate, std::tm creationDate,
                               unsigned long long size) {
    // The writer lock spans all fields, so a reader under the lock never sees the size of one
    // reading beside the dates of another.
    hx::threading::WriterLock hold(this);
    mNativePath = nativePath;
    mExists = exists;
    mIsDirectory = isDirectory;
    mIsHidden = isHidden;
    mIsPackage = isPackage;
    mIsSymbolicLink = isSymbolicLink;
    mModificationDate = modificationDate;
    mCreationDate = creationDate;
    mSize = size;
    ++mEventCounter[kUpdatePropertiesCount];
}

void FileRMI::UpdateIcon(const IconPtr& icon) {
    // The service follows the icons its objects hold, when told by a thread
    // that may change them.
    if (mFileSystem && (WithinServerDispatch() || onFileWorker() || OnIconWorker())) {
        // The old icon is fetched under a short reader lock, and the service is told of both icons
        // after its release, before mIcon is replaced.
        IconPtr old, taken = icon;
        {
            hx::threading::ReaderLock hold(this);
            old = mIcon;
        }
        mFileSystem->TrackIcon(old);
        mFileSystem->TrackIcon(taken);
    }
    hx::threading::WriterLock hold(this);
    mIcon = icon;
    ++mEventCounter[kUpdateIconCount];
}

void FileRMI::UpdateParent(const FilePtr& parent) {
    hx::threading::WriterLock hold(this);
    mParent = parent;
    ++mEventCounter[kUpdateParentCount];
}

void FileRMI::ResetEventCounter() {
    // Each counter is cleared on its own, so a call counted during the loop may survive in one
    // counter and be lost in another.
    for (std::atomic<std::uint32_t>& counter : mEventCounter) counter = 0;
}

bool FileRMI::AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const {
    // Only the listed requests are refused here. Others, such as update or clone, as well as
    // events and responses, go on to the check of the base class.
    if ((method->mAttributes & sl::MethodInfo::REQUEST) && ChangesFiles(method->mFuncName)) {
        HX_LOG(hx::LogError) << "file object: refused '" << method->mFuncName << "' on '" << GetPath()
                             << "' from channel " << channel << ", only local callers may touch files" << std::endl;
        return false;
    }
    return sl::IExternizable::AcceptsCallFrom(method, channel);
}

std::ostream& operator<<(std::ostream& os, const FileRMI& file) {
    // The lock is held until the line is written. std::mutex is not recursive, so code that
    // already holds this object's path lock must not stream it.
    std::lock_guard<std::mutex> hold(file.mPathLock);
    return os << hx::tab << "name: " << file.GetObjectName() << ", path: \"" << file.mFilePath << "\"";
}

}  // namespace filesystem
}  // namespace service
