#pragma once
// service::filesystem::FileRMI: the reflected object of one file or
// directory of the sharing host, published as "FileRMI". Its requests follow
// a scripting runtime's file class (browse, copy, move, delete, list, ...),
// their results come back as that model's events ("complete", "ioError",
// "directoryListing"), and the file's state is published in properties that
// RefreshFlags reads again and announces (UpdateProperties, UpdateParent,
// UpdateIcon). The file-system service that made the object gives it its
// parent and icon objects and the objects of a listing.
//
// Here the operations run on the calling thread. Requests that name paths
// or change files are refused when a peer's channel sends them: no local
// step lets the user agree to a peer touching files.

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "IExternizable.h"
#include "Reflection.h"
#include "host/Icon.h"
#include "io/Path.h"
#include "smart_ptr.h"

namespace service {
namespace filesystem {

class FileSystemRMI;

class FileRMI : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    typedef hx::smart_ptr::Ptr<FileRMI> FilePtr;
    typedef hx::smart_ptr::Ptr<Icon> IconPtr;

    // The documentation text of the record.
    static const char* const kDocumentation;

    // Without a file: no icon or parent, an empty native path, counters 0.
    FileRMI();
    // For path, made by fileSystem (may be null); reads the state at once.
    FileRMI(const std::string& path, FileSystemRMI* fileSystem);
    // The same, registered under name.
    FileRMI(const std::string& name, const std::string& path, FileSystemRMI* fileSystem);
    // A copy of other's values, path and service under name; counters 0.
    FileRMI(const FileRMI& other, const std::string& name);
    ~FileRMI() override;

    // ---- requests ----

    // Re-targets the object at path and refreshes it ("SetPath").
    virtual void SetFilePath(const std::string& path);
    // Empty on this platform.
    virtual void browseForDirectory(const std::string& title);
    virtual void browseForOpen(const std::string& title, std::vector<std::string>& filters);
    virtual void browseForOpenMultiple(const std::string& title, std::vector<std::string>& filters);
    virtual void browseForSave(const std::string& title, std::vector<std::string>& filters);
    virtual void cancel();
    // The file operations: "complete" (after a refresh where the state
    // changed) or "ioError" with the error.
    virtual void createDirectory();
    virtual void deleteDirectoryAsync(bool deleteContents);
    virtual void deleteFileAsync();
    virtual void copyToAsync(const std::string& destination, bool overwrite);
    virtual void moveToAsync(const std::string& destination, bool overwrite);
    // "directoryListing" with one file object per entry, or "ioError".
    virtual void getDirectoryListingAsync();
    virtual void moveToTrashAsync();
    // Empty on this platform.
    static void createTempDirectory();
    static void createTempFile();
    // A copy of this object under name.
    virtual FilePtr clone(const std::string& name);
    // Forgets the cached state and refreshes.
    virtual void update();
    // Empty on this platform.
    virtual void cfOpenW_Editor();
    virtual void cfOpenW_FileManager();
    virtual void cfExecute(const std::string& command);

    // ---- the operations' results, without announcing them ----

    hx::ErrorID CreateDirectory();
    hx::ErrorID DeleteDirectory(bool deleteContents);
    hx::ErrorID DeleteFile();
    hx::ErrorID CopyTo(const std::string& destination, bool overwrite);
    hx::ErrorID MoveTo(const std::string& destination, bool overwrite);
    hx::ErrorID MoveToTrash();
    hx::ErrorID ListDirectory(std::vector<FilePtr>& entries);

    // ---- responses and events: each counts itself ----

    virtual void IOErrorEvent(const std::string& type, bool bubbles, bool cancelable, const std::string& text,
                              int error);
    virtual void Event(const std::string& type, bool bubbles, bool cancelable);
    virtual void FileListEvent(const std::string& type, bool bubbles, bool cancelable,
                               const std::vector<FilePtr>& files);
    // Stores the nine values.
    virtual void UpdateProperties(const std::string& nativePath, bool exists, bool isDirectory, bool isHidden,
                                  bool isPackage, bool isSymbolicLink, std::tm modificationDate, std::tm creationDate,
                                  unsigned long long size);
    virtual void UpdateIcon(const IconPtr& icon);
    virtual void UpdateParent(const FilePtr& parent);

    // Reads the path's state again and announces it; announces a parent
    // and (for an existing path) an icon that differ from the ones held.
    virtual void RefreshFlags();
    // Sets the six event counters to 0.
    void ResetEventCounter();

    bool mExists;
    IconPtr mIcon;
    bool mIsDirectory;
    bool mIsHidden;
    bool mIsPackage;
    bool mIsSymbolicLink;
    FilePtr mParent;
    std::tm mModificationDate;
    std::tm mCreationDate;
    unsigned long long mSize;
    std::string mNativePath;
    // Not reflected.
    hx::io::Path mFilePath;
    FileSystemRMI* mFileSystem;
    std::atomic<int> mIOErrorEvents{0};
    std::atomic<int> mEvents{0};
    std::atomic<int> mFileListEvents{0};
    std::atomic<int> mPropertiesEvents{0};
    std::atomic<int> mIconEvents{0};
    std::atomic<int> mParentEvents{0};

protected:
    // Requests that name paths or change files are refused from a channel
    // (with an error line).
    bool AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const override;

private:
    // Sets the path (a directory path) and the native path.
    void setPath(const std::string& path);
    // Announces "complete" after error-free operations, else "ioError".
    void announce(hx::ErrorID error);
};

}  // namespace filesystem
}  // namespace service
