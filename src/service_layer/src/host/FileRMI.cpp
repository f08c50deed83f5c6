#include "host/FileRMI.h"

#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <sstream>

#include "CppTypeInfo.h"
#include "FullLog.h"
#include "host/FileSystemRMI.h"

namespace service {
namespace filesystem {

const char* const FileRMI::kDocumentation =
    "File implements all interfaces emulating the runtime's filesystem File class as good as \n"
    "possible. See the public reference page of that file class for details.";

namespace {

typedef void (FileRMI::*TitleAndFilters)(const std::string&, std::vector<std::string>&);

// The requests a peer may not send: they name paths or change files.
bool ChangesFiles(const std::string& name) {
    static const char* const kRefused[] = {"copyToAsync",     "moveToAsync",         "moveToTrashAsync",
                                           "deleteFileAsync", "deleteDirectoryAsync", "createDirectory",
                                           "getDirectoryListingAsync"};
    for (const char* refused : kRefused)
        if (name == refused) return true;
    return false;
}

}  // namespace

SL_REFLECTION_BEGIN(service::filesystem::FileRMI, sl::IExternizable, service::filesystem::FileRMI::kDocumentation)
    const std::string& section = sl::TypeInfo::cDefaultSharedSectionName;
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

FileRMI::FileRMI()
    : mExists(false),
      mIsDirectory(false),
      mIsHidden(false),
      mIsPackage(false),
      mIsSymbolicLink(false),
      mModificationDate(),
      mCreationDate(),
      mSize(0),
      mFileSystem(nullptr) {}

FileRMI::FileRMI(const std::string& path, FileSystemRMI* fileSystem) : FileRMI() {
    mFileSystem = fileSystem;
    setPath(path);
    RefreshFlags();
}

FileRMI::FileRMI(const std::string& name, const std::string& path, FileSystemRMI* fileSystem)
    : FileRMI(path, fileSystem) {
    SetPath(name);
}

FileRMI::FileRMI(const FileRMI& other, const std::string& name) : FileRMI() {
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
    mFilePath = other.mFilePath;
    mFileSystem = other.mFileSystem;
    SetPath(name);
}

FileRMI::~FileRMI() { disconnect_all(); }

void FileRMI::setPath(const std::string& path) {
    // A path that names an existing file is kept as a file path, so that the
    // file operations reach the file itself; every other path is a
    // directory path.
    struct stat status;
    const bool isFile = ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
    hx::threading::WriterLock hold(this);
    mFilePath = hx::io::Path(path, isFile);
    mNativePath = mFilePath.GetCanonicalPath_wo_Separator();
}

// ---- requests ----

void FileRMI::SetFilePath(const std::string& path) {
    if (mFileSystem) mFileSystem->OnPathChanged(path, this);
    setPath(path);
    RefreshFlags();
}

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

void FileRMI::createDirectory() {
    const hx::ErrorID error = CreateDirectory();
    if (!error) RefreshFlags();
    announce(error);
}

void FileRMI::deleteDirectoryAsync(bool deleteContents) {
    const hx::ErrorID error = DeleteDirectory(deleteContents);
    if (!error) RefreshFlags();
    announce(error);
}

void FileRMI::deleteFileAsync() {
    const hx::ErrorID error = DeleteFile();
    if (!error) RefreshFlags();
    announce(error);
}

void FileRMI::copyToAsync(const std::string& destination, bool overwrite) { announce(CopyTo(destination, overwrite)); }

void FileRMI::moveToAsync(const std::string& destination, bool overwrite) { announce(MoveTo(destination, overwrite)); }

void FileRMI::moveToTrashAsync() { announce(MoveToTrash()); }

void FileRMI::getDirectoryListingAsync() {
    std::vector<FilePtr> entries;
    const hx::ErrorID error = ListDirectory(entries);
    if (error) {
        announce(error);
        return;
    }
    RemoteInvoke(&FileRMI::FileListEvent, std::string("directoryListing"), false, false, entries);
}

FileRMI::FilePtr FileRMI::clone(const std::string& name) { return FilePtr(new FileRMI(*this, name)); }

void FileRMI::update() {
    mFilePath.InvalidCache();
    RefreshFlags();
}

void FileRMI::announce(hx::ErrorID error) {
    if (!error) {
        RemoteInvoke(&FileRMI::Event, std::string("complete"), false, false);
        return;
    }
    std::ostringstream text;
    text << error;
    RemoteInvoke(&FileRMI::IOErrorEvent, std::string("ioError"), false, false, text.str(), static_cast<int>(error));
}

// ---- the operations ----

hx::ErrorID FileRMI::CreateDirectory() {
    return mFilePath.CreatePath() == 0 ? hx::NoError : hx::hx_CouldNotCreateFile;
}

hx::ErrorID FileRMI::DeleteDirectory(bool deleteContents) {
    mFilePath.RefreshFlags();
    const std::uint32_t flags = mFilePath.GetFileAttributeFlags();
    if (!(flags & hx::io::Path::kExists)) return hx::hx_DoesNotExists;
    if (!(flags & hx::io::Path::kDirectory)) return hx::hx_IsNoDirectory;
    if (!deleteContents) {
        std::deque<std::string> entries;
        if (mFilePath.ListDirectory(entries) != hx::NoError) return hx::hx_CouldNotOpenDirectory;
        if (!entries.empty()) return hx::hx_DirNotEmpty;
    }
    int removed = 0;
    return mFilePath.Remove(&removed, 0) == 0 ? hx::NoError : hx::hx_CouldNotWriteFile;
}

hx::ErrorID FileRMI::DeleteFile() {
    mFilePath.RefreshFlags();
    const std::uint32_t flags = mFilePath.GetFileAttributeFlags();
    if (!(flags & hx::io::Path::kExists)) return hx::hx_DoesNotExists;
    if (flags & hx::io::Path::kDirectory) return hx::hx_IsNoFile;
    int removed = 0;
    return mFilePath.Remove(&removed, 0) == 0 ? hx::NoError : hx::hx_CouldNotWriteFile;
}

hx::ErrorID FileRMI::CopyTo(const std::string& destination, bool overwrite) {
    return mFilePath.CopyTo(destination, overwrite);
}

hx::ErrorID FileRMI::MoveTo(const std::string& destination, bool overwrite) {
    return mFilePath.MoveTo(destination, overwrite);
}

hx::ErrorID FileRMI::MoveToTrash() { return mFilePath.MoveToTrash(); }

hx::ErrorID FileRMI::ListDirectory(std::vector<FilePtr>& entries) {
    std::deque<std::string> names;
    const hx::ErrorID error = mFilePath.ListDirectory(names);
    if (error) return error;
    std::string directory = mFilePath.GetCanonicalPath_wo_Separator();
    if (directory.empty() || directory.back() != '/') directory += '/';
    for (const std::string& name : names) {
        const std::string path = directory + name;
        FilePtr entry = mFileSystem ? mFileSystem->GetFileObject(path) : FilePtr(new FileRMI(path, nullptr));
        if (entry) entries.push_back(entry);
    }
    return hx::NoError;
}

// ---- responses and events ----

void FileRMI::IOErrorEvent(const std::string&, bool, bool, const std::string&, int) { ++mIOErrorEvents; }

void FileRMI::Event(const std::string&, bool, bool) { ++mEvents; }

void FileRMI::FileListEvent(const std::string&, bool, bool, const std::vector<FilePtr>&) { ++mFileListEvents; }

void FileRMI::UpdateProperties(const std::string& nativePath, bool exists, bool isDirectory, bool isHidden,
                               bool isPackage, bool isSymbolicLink, std::tm modificationDate, std::tm creationDate,
                               unsigned long long size) {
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
    ++mPropertiesEvents;
}

void FileRMI::UpdateIcon(const IconPtr& icon) {
    hx::threading::WriterLock hold(this);
    if (mFileSystem && mIcon != icon) {
        IconPtr old = mIcon, taken = icon;
        mFileSystem->TrackIcon(old);
        mFileSystem->TrackIcon(taken);
    }
    mIcon = icon;
    ++mIconEvents;
}

void FileRMI::UpdateParent(const FilePtr& parent) {
    hx::threading::WriterLock hold(this);
    mParent = parent;
    ++mParentEvents;
}

void FileRMI::RefreshFlags() {
    std::string nativePath;
    bool exists, isDirectory, isHidden, isSymbolicLink;
    std::tm modified, created;
    unsigned long long size;
    {
        hx::threading::ReaderLock hold(this);
        mFilePath.RefreshFlags();
        const std::uint32_t flags = mFilePath.GetFileAttributeFlags();
        nativePath = mFilePath.GetCanonicalPath_wo_Separator();
        exists = (flags & hx::io::Path::kExists) != 0;
        isDirectory = (flags & hx::io::Path::kDirectory) != 0;
        const std::string file = mFilePath.GetFile();
        isHidden = !file.empty() && file[0] == '.';
        struct stat status;
        isSymbolicLink = ::lstat(nativePath.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
        modified = mFilePath.GetModificationDate();
        created = mFilePath.GetCreationDate();
        const std::int64_t length = mFilePath.Length();
        size = length > 0 ? static_cast<unsigned long long>(length) : 0;
    }
    AllInvoke(&FileRMI::UpdateProperties, nativePath, exists, isDirectory, isHidden, false, isSymbolicLink, modified,
              created, size);
    if (!mFileSystem) return;
    FilePtr parent = mFileSystem->GetDirectoryObject(mFilePath.GetParent().GetCanonicalPath());
    bool parentChanged;
    {
        hx::threading::ReaderLock hold(this);
        parentChanged = parent != mParent;
    }
    if (parentChanged) AllInvoke(&FileRMI::UpdateParent, parent);
    if (!exists) return;
    hx::smart_ptr::Ptr<hx::io::Icon> platformIcon = mFilePath.GetIcon();
    IconPtr icon = mFileSystem->GetIconObject(platformIcon);
    bool iconChanged;
    {
        hx::threading::ReaderLock hold(this);
        iconChanged = icon != mIcon;
    }
    if (iconChanged) AllInvoke(&FileRMI::UpdateIcon, icon);
}

void FileRMI::ResetEventCounter() {
    mIOErrorEvents = 0;
    mEvents = 0;
    mFileListEvents = 0;
    mPropertiesEvents = 0;
    mIconEvents = 0;
    mParentEvents = 0;
}

bool FileRMI::AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const {
    if ((method->mAttributes & sl::MethodInfo::REQUEST) && ChangesFiles(method->mFuncName)) {
        HX_LOG(hx::LogError) << "file object: refused '" << method->mFuncName << "' on '" << GetPath()
                             << "' from channel " << channel << ", only local callers may touch files" << std::endl;
        return false;
    }
    return sl::IExternizable::AcceptsCallFrom(method, channel);
}

}  // namespace filesystem
}  // namespace service
