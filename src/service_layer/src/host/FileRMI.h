#pragma once
// service::filesystem::FileRMI: the reflected object of one file or
// directory of the sharing host, published as "FileRMI". Its requests follow
// a scripting runtime's file class (browse, copy, move, delete, list, ...),
// their results go back to the requester as that model's events
// ("complete", "ioError", "directoryListing"), and the file's state is
// published in properties that RefreshFlags reads again and announces
// (UpdateProperties, UpdateParent, UpdateIcon). The file-system service that
// made the object gives it its parent and icon objects and the objects of a
// listing.
//
// Threads: objects made for a path share one file worker, on which their
// state is read and their operations run; icons are made on a second, the
// icon worker. A call from any other thread queues itself there and returns
// at once. Objects made by the reflection factory have neither and run
// everything on the calling thread.
//
// Requests that name paths or change files are refused when a peer's channel
// sends them: no local step lets the user agree to a peer touching files.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "remote_objects/IExternizable.h"
#include "ISingleton.h"
#include "reflection/Reflection.h"
#include "host/Icon.h"
#include "io/Path.h"
#include "smart_ptr.h"
#include "threading/ThreadObj.h"

namespace service {
namespace filesystem {

class FileSystemRMI;

// A worker thread made and started on first use, kept until the process
// ends (the process holds a reference of its own).
template <class T>
class OnDemandWorkerThread : public hx::ISingleton<T>, public hx::threading::ThreadObj {
public:
    ~OnDemandWorkerThread() override { FinishThread(500); }

    // The instance, made and started on first use. It starts once fully
    // built, so that its thread never meets a half-made object.
    static T* Get() {
        T* worker = hx::ISingleton<T>::GetSingletonPtr();
        if (worker && worker->GetState() != STATE_CONSTRUCTED) return worker;
        hx::detail::StaticObjectsGuard guard;
        worker = hx::ISingleton<T>::GetDynamicSingletonPtr();
        if (worker->GetState() == STATE_CONSTRUCTED) {
            worker->IncRef();
            worker->Start();
        }
        return worker;
    }
    // Get makes and starts the instance.
    static T* GetDynamicSingletonPtr() = delete;
};

// The thread of every path-built file object: state and operations.
class FaceFileWorkerThread : public OnDemandWorkerThread<FaceFileWorkerThread> {};
// The thread on which file objects make their icons.
class FaceIconWorkerThread : public OnDemandWorkerThread<FaceIconWorkerThread> {};

class FileRMI : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    typedef hx::smart_ptr::Ptr<FileRMI> FilePtr;
    typedef hx::smart_ptr::Ptr<Icon> IconPtr;

    // Indexes of mEventCounter: how often each event method ran.
    enum EventCounter {
        kUpdatePropertiesCount = 0,
        kUpdateIconCount = 1,
        kUpdateParentCount = 2,
        kIOErrorEventCount = 3,
        kEventCount = 4,
        kFileListEventCount = 5
    };

    // The documentation text of the record.
    static const char* const kDocumentation;
    // The event types of the answers.
    static const char* const kCompleteEvent;
    static const char* const kIOErrorEvent;
    static const char* const kDirectoryListingEvent;

    // Without a file or worker: no icon or parent, an empty native path.
    FileRMI();
    // For path, made by fileSystem (may be null), on the file worker. The
    // state is read at once on the file worker or while a server dispatches;
    // elsewhere by the next update or SetPath.
    FileRMI(const std::string& path, FileSystemRMI* fileSystem);
    // The same, registered under name.
    FileRMI(const std::string& name, const std::string& path, FileSystemRMI* fileSystem);
    // A copy of other's values, path, service and worker under name, sharing
    // its icon and parent; counters 0.
    FileRMI(const FileRMI& other, const std::string& name);
    ~FileRMI() override;

    // ---- requests ----

    // Re-targets the object at path and refreshes it ("SetPath").
    virtual void SetFilePath(const std::string& path);
    // Empty on this platform: no event, nothing run.
    virtual void browseForDirectory(const std::string& title);
    virtual void browseForOpen(const std::string& title, std::vector<std::string>& filters);
    virtual void browseForOpenMultiple(const std::string& title, std::vector<std::string>& filters);
    virtual void browseForSave(const std::string& title, std::vector<std::string>& filters);
    virtual void cancel();
    // The file operations, answered with "complete" (after the changed
    // state was announced) or "ioError" with the error's name and id.
    virtual void createDirectory();
    virtual void deleteDirectoryAsync(bool deleteContents);
    virtual void deleteFileAsync();
    virtual void copyToAsync(const std::string& destination, bool overwrite);
    virtual void moveToAsync(const std::string& destination, bool overwrite);
    // "directoryListing" with the service's object of each entry (an empty
    // reference without a service), or "ioError".
    virtual void getDirectoryListingAsync();
    virtual void moveToTrashAsync();
    // Empty on this platform.
    static void createTempDirectory();
    static void createTempFile();
    // A copy of this object under name.
    virtual FilePtr clone(const std::string& name);
    // Forgets the cached state and refreshes.
    virtual void update();
    // Empty on this platform: no event, no command run.
    virtual void cfOpenW_Editor();
    virtual void cfOpenW_FileManager();
    virtual void cfExecute(const std::string& command);

    // Sends "ioError" with code's name and code to the requester.
    void SendIOErrorEvent(hx::ErrorID code);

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

    // Reads the path's state again when it is not cached and announces it
    // with the parent that differs (on the file worker), then makes the icon
    // of an existing path once (on the icon worker).
    virtual void RefreshFlags();
    // Sets the six event counters to 0.
    void ResetEventCounter();
    // How often the event method of index ran.
    std::uint32_t GetEventCounter(EventCounter index) const { return mEventCounter[index].load(); }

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
    std::atomic<std::uint32_t> mEventCounter[6];
    hx::io::Path mFilePath;
    FileSystemRMI* mFileSystem;
    // Live file objects.
    static std::atomic<int> mInstances;

protected:
    // Requests that name paths or change files are refused from a channel
    // (with an error line).
    bool AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const override;

private:
    // The defaults, the native path and, on the file worker or while a
    // server dispatches, the first refresh; counts the instance.
    void BuildFileObject();
    // True when the call may run here: no file worker, or on it.
    bool onFileWorker() const;
    // The path of the object (a file path when it names an existing file).
    void setPath(const std::string& path);
    // Sends "complete" to the requester.
    void sendComplete();

    friend std::ostream& operator<<(std::ostream& os, const FileRMI& file);

    // Guards mFilePath, whose status cache the two workers fill.
    mutable std::mutex mPathLock;
    // Set for objects of the file worker (made for a path, or their copies).
    bool mOnFileWorker;
    // Set while the constructor refreshes: nothing is queued then, since a
    // queued call cannot keep an object alive that nobody counts yet.
    bool mBuilding = false;
};

// The indentation, then `name: <object name>, path: "<path>"`.
std::ostream& operator<<(std::ostream& os, const FileRMI& file);

}  // namespace filesystem
}  // namespace service
