#pragma once
// A file-system service for the file-object tests: it hands out the file
// objects a test filed for paths (none for other paths), keeps one icon
// object per platform icon, and records every call with its thread. The
// file workers may still hold calls that reach the service: drain them
// (DrainFileWorkers) before the service ends.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "host/FileRMI.h"
#include "host/FileSystemRMI.h"
#include "host/Icon.h"
#include "io/Icon.h"
#include "smart_ptr.h"

namespace hx_test {

class RecordingFileSystem : public service::filesystem::FileSystemRMI {
public:
    typedef hx::smart_ptr::Ptr<service::filesystem::FileRMI> FilePtr;
    typedef hx::smart_ptr::Ptr<service::filesystem::Icon> IconPtr;

    struct Call {
        std::string name;      // the operation
        std::string argument;  // its path, or "icon"/"none" for TrackIcon
        std::thread::id thread;
    };

    // Files file as the service's object for path (null: none).
    void File(const std::string& path, const FilePtr& file) {
        std::lock_guard<std::mutex> hold(mMutex);
        mFiles[path] = file;
    }

    FilePtr GetFileObject(const std::string& path) override { return lookUp("GetFileObject", path); }
    FilePtr GetDirectoryObject(const std::string& path) override { return lookUp("GetDirectoryObject", path); }
    IconPtr GetIconObject(hx::smart_ptr::Ptr<hx::io::Icon>& icon) override {
        record("GetIconObject", "");
        std::lock_guard<std::mutex> hold(mMutex);
        IconPtr& made = mIcons[icon.get()];
        if (!made && icon) made = IconPtr(new service::filesystem::Icon(icon));
        return made;
    }
    void TrackIcon(IconPtr& icon) override { record("TrackIcon", icon ? "icon" : "none"); }
    void OnPathChanged(const std::string& path, service::filesystem::FileRMI*) override {
        record("OnPathChanged", path);
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> hold(mMutex);
        return mCalls;
    }
    // The calls of operation name.
    std::vector<Call> Calls(const std::string& name) {
        std::vector<Call> found;
        for (const Call& call : Calls())
            if (call.name == name) found.push_back(call);
        return found;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> hold(mMutex);
        mCalls.clear();
    }

private:
    void record(const std::string& name, const std::string& argument) {
        std::lock_guard<std::mutex> hold(mMutex);
        mCalls.push_back(Call{name, argument, std::this_thread::get_id()});
    }
    FilePtr lookUp(const std::string& name, const std::string& path) {
        record(name, path);
        std::lock_guard<std::mutex> hold(mMutex);
        const auto found = mFiles.find(path);
        return found == mFiles.end() ? FilePtr() : found->second;
    }

    std::mutex mMutex;
    std::map<std::string, FilePtr> mFiles;
    std::map<const hx::io::Icon*, IconPtr> mIcons;
    std::vector<Call> mCalls;
};

// Waits until the calls queued on the file and icon workers so far, and
// those they queued in turn, have run; false when a worker did not answer.
inline bool DrainFileWorkers() {
    using service::filesystem::FaceFileWorkerThread;
    using service::filesystem::FaceIconWorkerThread;
    for (int round = 0; round < 2; ++round) {
        if (!RunOnThread(*FaceFileWorkerThread::Get(), [] {})) return false;
        if (!RunOnThread(*FaceIconWorkerThread::Get(), [] {})) return false;
    }
    return true;
}

}  // namespace hx_test
