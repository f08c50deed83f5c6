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
// While it arrives the file has a temporary name in the same folder
// (".report.txt.part", TemporaryName), so a half file never looks like a
// whole one; Commit gives it the first free name of the series, never
// replacing an entry (rename without replace). A target dropped before
// its Commit (Remove, or the object's end) deletes the temporary file: a
// failed or cancelled download leaves nothing.
//
// The object keeps the file and its folder open until Commit or Remove, so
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
    // Deletes a file not committed.
    ~DownloadTarget();
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;

    // Creates the file for a block of size bytes, under its temporary
    // name. folder is the user's folder (created when missing);
    // peerFolders the peer's relative path text ("a/b/" or ""); name the
    // file name. Results: NoError;
    // hx_CouldNotCreateFile (a part that is not a plain component, a link
    // on the way, a folder or file that cannot be made); dl_PathNameToLong
    // (canonical path above kMaxPathLength characters); hx_CouldNotWriteFile
    // (not enough free space for size bytes). Nothing is created on a
    // refusal found before the folders are walked.
    hx::ErrorID Create(const std::string& folder, const std::string& peerFolders, const std::string& name,
                       std::uint64_t size);

    // Writes n bytes at offset; hx_CouldNotWriteFile unless all of them went.
    hx::ErrorID Write(std::uint64_t offset, const void* data, std::size_t n);
    // The file is whole: closes it and renames it to the first free name of
    // the series from the name given to Create. NoError; dl_PathNameToLong
    // or hx_CouldNotCreateFile, after which the temporary file is deleted.
    hx::ErrorID Commit();
    // Closes and deletes the file, unless it was committed.
    void Remove();

    bool IsOpen() const { return mFile >= 0; }
    // The canonical path of the file: its temporary name until Commit.
    const std::string& GetPath() const { return mPath; }

    // The temporary name of a file that is to be named name: hidden, marked
    // as partial, and short enough for the file system whatever name is.
    static std::string TemporaryName(const std::string& name);
    // The name that follows name in the collision series.
    static std::string NextCandidate(const std::string& name);
    // True for a name that is one plain path component.
    static bool IsPlainComponent(const std::string& name);

private:
    void Close();

    int mFolder;
    int mFile;
    // The temporary name in mFolder, and the name the file is to get.
    std::string mTemporary;
    std::string mName;
    // mPath's folder part, ending in "/".
    std::string mPrefix;
    std::string mPath;
};

}  // namespace service_layer
