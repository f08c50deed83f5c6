#pragma once
// service_layer::DownloadTarget: the local file a downloaded block lands in.
//
// The place is the folder the user chose, then the folders the peer names
// (relative, one component at a time), then a name. Everything below the
// chosen folder comes from the peer, so it is confined: the peer's folders
// must be plain components (no "..", ".", empty or absolute parts, no NUL),
// the name a single component; each folder is opened with O_NOFOLLOW (a
// symbolic link on the way is refused, never followed) and created with
// mkdirat when missing; the file is created with
// openat(O_CREAT | O_EXCL | O_NOFOLLOW), so an existing entry of any kind
// (a file, a folder, a dangling link) is a collision and the next name of
// the series is tried: report.txt, report-1.txt, report-2.txt;
// data-7.csv -> data-8.csv; a-b -> a-b-1; .profile -> -1.profile.
//
// The object keeps the file and its folder open until Close or Remove, so
// removing a partial file removes exactly the entry it created.

#include <cstdint>
#include <string>

#include "ErrorID.h"

namespace service_layer {

class DownloadTarget {
public:
    // The longest canonical path a target may have.
    static constexpr std::size_t kMaxPathLength = 259;

    DownloadTarget();
    // Closes what is open; removes nothing.
    ~DownloadTarget();
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;

    // Creates the file for a block of size bytes. folder is the user's
    // folder (created when missing); peerFolders the peer's relative path
    // text ("a/b/" or ""); name the file name. Results: NoError;
    // hx_CouldNotCreateFile (a part that is not a plain component, a link
    // on the way, a folder or file that cannot be made); dl_PathNameToLong
    // (canonical path above kMaxPathLength characters); hx_CouldNotWriteFile
    // (not enough free space for size bytes). Nothing is created on a
    // refusal found before the folders are walked.
    hx::ErrorID Create(const std::string& folder, const std::string& peerFolders, const std::string& name,
                       std::uint64_t size);

    // Writes n bytes at offset; hx_CouldNotWriteFile unless all of them went.
    hx::ErrorID Write(std::uint64_t offset, const void* data, std::size_t n);
    // Closes the file, keeping it.
    void Close();
    // Closes and deletes the file.
    void Remove();

    bool IsOpen() const { return mFile >= 0; }
    // The canonical path of the file.
    const std::string& GetPath() const { return mPath; }

    // The name that follows name in the collision series.
    static std::string NextCandidate(const std::string& name);
    // True for a name that is one plain path component.
    static bool IsPlainComponent(const std::string& name);

private:
    int mFolder;
    int mFile;
    std::string mName;
    std::string mPath;
};

}  // namespace service_layer
