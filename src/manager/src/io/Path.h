#pragma once
// A file-system path: a root prefix ("/" or empty) and a list of components,
// each directory component ending with "/", then the file name when the path
// names a file. A path set from a text keeps that text (the prefix and
// the components joined) and splits it into components only when one is
// needed, so reading a path and writing it again copies it whole; the
// components then sit in one vector, reserved once. The split is made
// once, from whichever const query needs it first, under a lock. The path
// caches the entry's attributes (flags, size, two dates), read lazily from
// the file system, and holds the process-wide well-known folders that the
// library's start-up fills through Init.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "smart_ptr.h"

namespace hx {
namespace io {

class Icon;
}  // namespace io
namespace mem {
class MemoryAtomList;
}  // namespace mem
namespace io {

class Path {
public:
    // Bits of GetFileAttributeFlags.
    enum AttributeFlag : std::uint32_t {
        kExists = 0x01,
        kRegularFile = 0x02,  // the mode's regular-file bit
        kDirectory = 0x04,    // the mode's directory bit
        kReadOnly = 0x10,     // the owner may not write
        kExecutable = 0x20    // some execute bit is set
    };

    Path();
    Path(const std::string& path, bool isFile);
    // Copies the path and its attribute cache (not the icon).
    Path(const Path& other);
    Path& operator=(const Path& other);
    ~Path();

    // Replaces the whole path; see the class comment for the form.
    void Set(const std::string& path, bool isFile);
    // The same from the n characters at text.
    void Set(const char* text, std::size_t n, bool isFile);
    // Replaces the file name, or appends name as the file name.
    void SetFile(const std::string& name);
    // Appends name as the file name (isFile) or as a directory component.
    void AppendDir(const std::string& name, bool isFile);
    // Appends other's components (its prefix is ignored) and takes its file flag.
    void AppendPath(const Path& other);
    // Removes and returns the last component (a file name loses its separator).
    std::string PopBack();

    // Prefix and all components.
    std::string GetPath() const;
    // Appends GetPath() to out, for writers that build a larger text.
    void AppendPathTo(std::string& out) const;
    // Appends the wire form: the names-a-file flag byte, then GetPath as a
    // 32-bit length and its bytes.
    void Serialize(mem::MemoryAtomList& out) const;
    // Takes one wire form from the front of in and sets the path from it;
    // sl_DataContentError, with in and the path unchanged, when it is short.
    ErrorID Deserialize(mem::MemoryAtomList& in);
    // GetPath without the file name when the path names a file.
    std::string GetDirectory() const;
    // The last component without a trailing separator.
    std::string GetFile() const;
    // The text after the last "." of GetFile; empty without one.
    std::string GetEnding() const;
    // This path without its last component, as a directory path.
    Path GetParent() const;
    // The absolute path with ".", "..", "./" and empty components resolved
    // lexically; relative paths are taken from the working directory.
    std::string GetCanonicalPath() const;
    // GetCanonicalPath without the trailing separator of a directory below the root.
    std::string GetCanonicalPath_wo_Separator() const;
    // A text ending with "/" in canonical form without it; other texts unchanged.
    static std::string StripFinalSeparator(const std::string& path);
    // The path of target relative to this one into out; hx_WrongParameter
    // when the two have different roots.
    ErrorID GetRelativePathTo(const Path& target, std::string& out) const;

    bool IsAbsolute() const { return mAbsolute; }
    bool IsFile() const { return mIsFile; }
    // A network path; never on this platform.
    bool IsUNC() const;
    // True when directory components end with "/" and a file name does not.
    bool CheckPathFormat() const;
    // True when path is empty or ends with "/".
    static bool CheckPathFormat(const std::string& path);
    // "*" and "?" matching of name against pattern.
    static bool FileEqualsWildcard(const std::string& name, const std::string& pattern);
    // The separators of paths: "/".
    static const std::string& GetSeparatorChars();

    // The entry's size; 0 for a directory, -1 when absent.
    std::int64_t Length() const;
    // Status-change and modification time of the entry, as UTC calendar times.
    const std::tm& GetCreationDate() const;
    const std::tm& GetModificationDate() const;
    // The AttributeFlag bits of the entry; 0 when absent.
    std::uint32_t GetFileAttributeFlags() const;
    // Reads the entry's attributes again.
    void RefreshFlags() const;
    // Forgets the cached attributes.
    void InvalidCache() const;
    // True while the attributes are cached: read since the path was set or
    // the cache last dropped.
    bool IsCacheValid() const { return mCacheValid; }
    // True when GetIcon has made the icon since the cache was last dropped.
    bool HasIcon() const { return static_cast<bool>(mIcon); }

    // The file's icon, made with Icon::Create on first use and kept with the
    // attribute cache.
    smart_ptr::Ptr<Icon> GetIcon() const;

    // Creates the missing folders of the path (not a file); 0 or an errno value.
    int CreatePath() const;
    int CreatePathWithNetConnect() const { return CreatePath(); }
    // Appends the names of the directory's entries, unsorted, to out.
    ErrorID ListDirectory(std::deque<std::string>& out) const;
    // A file's size, or the total size of the files below a directory.
    std::uint64_t DirectorySize() const;
    // Deletes the entry, a directory with everything in it, without following
    // symbolic links; adds the entries removed to *count. Returns 0, an errno
    // value, or dl_PathNameToLong when depth is above 31 (callers pass 0).
    int Remove(int* count, int depth) const;
    // Copies the file to destination (into it when it is a directory).
    ErrorID CopyTo(const std::string& destination, bool overwrite) const;
    // Renames the entry to destination (into it when it is a directory).
    ErrorID MoveTo(const std::string& destination, bool overwrite);
    // Moves the entry into the user's trash, beside its trash information.
    ErrorID MoveToTrash();

    // Appends "/" to out; returns 0.
    static int ListRootDirectories(std::deque<std::string>& out);
    // The working directory; an empty path when it cannot be read.
    static Path GetCurrentDirectory();
    // A 36-character text of lower-case hexadecimal groups 8-4-4-4-12 from
    // the clock, the process and the thread; takes at least 2 ms.
    static std::string GenerateUUID();
    // Creates a new empty file mTempDirectory + GenerateUUID() + ".tmp",
    // only for the caller (0600), and stores its name in out; false when none
    // could be created.
    static bool GetTemporaryFileName(std::string& out);
    // Sets mLogFileName to the canonical form of path as a file path.
    static void setLogFileName(const std::string& path);
    // Fills the well-known folders and the command line; called by start-up.
    static void Init();
    static void Exit() {}

    static std::string mUserDirectory;
    static std::string mApplicationStorageDirectory;
    static std::string mDocumentsDirectory;
    static std::string mDesktopDirectory;
    static std::string mTempDirectory;
    static std::string mInternetCacheDirectory;
    static std::string mCommandLine;
    static std::string mApplicationDirectory;
    static std::string mLogFileName;
    static std::string mProcessPathWithName;
    static std::string mCommandLineArgs;

private:
    // The status of the entry into the cache; the file flag follows it.
    void readStatus() const;
    void ensureCache() const {
        if (!mCacheValid) RefreshFlags();
    }
    void changed();
    // The components, split from mText on first use.
    const std::vector<std::string>& components() const;
    // The components for a change; the kept text is dropped.
    std::vector<std::string>& editComponents();
    // Takes other's components when it has split them.
    void copySplit(const Path& other);
    // The target of CopyTo and MoveTo: destination, or destination/GetFile()
    // when destination is an existing directory.
    std::string transferTarget(const std::string& destination) const;

    std::string mPrefix;
    // The whole path text while mHasText.
    std::string mText;
    bool mHasText;
    // Valid while mSplit; at least one of mText and mComponents is.
    mutable std::vector<std::string> mComponents;
    mutable std::atomic<bool> mSplit;
    bool mAbsolute;
    // The attribute cache is filled from const queries; the file flag is
    // corrected by what the entry turns out to be.
    mutable bool mIsFile;
    mutable bool mCacheValid;
    mutable std::int64_t mLength;
    mutable std::uint32_t mAttributeFlags;
    // Filled by the icons; dropped with the rest of the cache.
    mutable smart_ptr::Ptr<Icon> mIcon;
    mutable std::tm mModificationDate;
    mutable std::tm mCreationDate;
};

std::ostream& operator<<(std::ostream& os, const Path& path);

// CreatePath of Path(path, isFile).
int CreatePath(const std::string& path, bool isFile);

}  // namespace io
}  // namespace hx
