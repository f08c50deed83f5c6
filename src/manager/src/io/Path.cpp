#include "io/Path.h"

#include <cstring>
#include <mutex>
#include <ostream>

#include "Wildcard.h"
#include "io/Icon.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"

namespace hx {
namespace io {

std::string Path::mUserDirectory;
std::string Path::mApplicationStorageDirectory;
std::string Path::mDocumentsDirectory;
std::string Path::mDesktopDirectory;
std::string Path::mTempDirectory;
std::string Path::mInternetCacheDirectory;
std::string Path::mCommandLine;
std::string Path::mApplicationDirectory;
std::string Path::mLogFileName;
std::string Path::mProcessPathWithName;
std::string Path::mCommandLineArgs;

namespace {

const char kSeparator = '/';

bool EndsWithSeparator(const std::string& text) { return !text.empty() && text.back() == kSeparator; }

// Appends to out the pieces of the n characters at text, each ending after
// a separator; a rest after the last separator is the final piece. "a//b"
// gives "a/", "/", "b". The vector grows once, by the number of pieces.
void SplitAtSeparators(const char* text, std::size_t n, std::vector<std::string>& out) {
    const char* const end = text + n;
    std::size_t pieces = 0;
    for (const char* c = text; c != end; ++c) pieces += *c == kSeparator;
    if (n != 0 && end[-1] != kSeparator) ++pieces;
    out.reserve(out.size() + pieces);
    while (text != end) {
        const void* const sep = std::memchr(text, kSeparator, static_cast<std::size_t>(end - text));
        const char* const stop = sep ? static_cast<const char*>(sep) + 1 : end;
        out.emplace_back(text, stop);
        text = stop;
    }
}

bool IsParentReference(const std::string& c) { return c.compare(0, 2, "..") == 0 && (c.size() == 2 || c[2] == kSeparator); }

// Resolves ".", "./", "/" and ".." lexically. Components are split at inner
// separators first, so a name appended with slashes in it cannot smuggle a
// ".." past the walk; ".." at the top removes only itself.
std::vector<std::string> CanonicalComponents(const std::vector<std::string>& components) {
    std::vector<std::string> pieces;
    for (const std::string& c : components) SplitAtSeparators(c.data(), c.size(), pieces);
    std::vector<std::string> out;
    for (const std::string& c : pieces) {
        if (c == "/" || c == "." || c.compare(0, 2, "./") == 0) continue;
        if (c[0] == '.' && IsParentReference(c)) {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// Appends prefix and components to text, growing it once.
void AppendJoined(const std::string& prefix, const std::vector<std::string>& components, std::string& text) {
    std::size_t n = text.size() + prefix.size();
    for (const std::string& c : components) n += c.size();
    text.reserve(n);
    text += prefix;
    for (const std::string& c : components) text += c;
}

std::string Join(const std::string& prefix, const std::vector<std::string>& components) {
    std::string text;
    AppendJoined(prefix, components, text);
    return text;
}

}  // namespace

Path::Path()
    : mHasText(true), mSplit(true), mAbsolute(false), mIsFile(false), mCacheValid(false), mLength(-1),
      mAttributeFlags(0), mModificationDate(), mCreationDate() {}

Path::Path(const std::string& path, bool isFile) : Path() { Set(path, isFile); }

Path::Path(const Path& other)
    : mPrefix(other.mPrefix), mText(other.mText), mHasText(other.mHasText), mSplit(false),
      mAbsolute(other.mAbsolute), mIsFile(other.mIsFile), mCacheValid(other.mCacheValid), mLength(other.mLength),
      mAttributeFlags(other.mAttributeFlags), mModificationDate(other.mModificationDate),
      mCreationDate(other.mCreationDate) {
    copySplit(other);
}

Path& Path::operator=(const Path& other) {
    if (this != &other) {
        mPrefix = other.mPrefix;
        mText = other.mText;
        mHasText = other.mHasText;
        copySplit(other);
        mAbsolute = other.mAbsolute;
        mIsFile = other.mIsFile;
        mCacheValid = other.mCacheValid;
        mLength = other.mLength;
        mAttributeFlags = other.mAttributeFlags;
        mIcon = nullptr;
        mModificationDate = other.mModificationDate;
        mCreationDate = other.mCreationDate;
    }
    return *this;
}

Path::~Path() {}

void Path::InvalidCache() const {
    mCacheValid = false;
    mLength = -1;
    mIcon = nullptr;
}

smart_ptr::Ptr<Icon> Path::GetIcon() const {
    if (!mIcon) mIcon = Icon::Create(*this);
    return mIcon;
}

void Path::changed() { InvalidCache(); }

const std::vector<std::string>& Path::components() const {
    if (!mSplit.load(std::memory_order_acquire)) {
        // Split once, under a lock all paths share (taken once per path set
        // from a text, and only when a component is asked for), so threads
        // that read one path at the same time see one split.
        static std::mutex splitLock;
        std::lock_guard<std::mutex> lock(splitLock);
        if (!mSplit.load(std::memory_order_relaxed)) {
            mComponents.clear();
            SplitAtSeparators(mText.data() + mPrefix.size(), mText.size() - mPrefix.size(), mComponents);
            mSplit.store(true, std::memory_order_release);
        }
    }
    return mComponents;
}

void Path::copySplit(const Path& other) {
    // An unsplit source has its text, which this copy splits itself when
    // it needs to; its components are not read while another thread may be
    // making them.
    const bool split = other.mSplit.load(std::memory_order_acquire);
    if (split)
        mComponents = other.mComponents;
    else
        mComponents.clear();
    mSplit.store(split, std::memory_order_relaxed);
}

std::vector<std::string>& Path::editComponents() {
    components();
    mHasText = false;
    mText.clear();
    return mComponents;
}

void Path::Set(const std::string& path, bool isFile) { Set(path.data(), path.size(), isFile); }

void Path::Set(const char* text, std::size_t n, bool isFile) {
    changed();
    mPrefix.clear();
    mIsFile = isFile && n != 0;
    mAbsolute = n != 0 && text[0] == kSeparator;
    if (mAbsolute) mPrefix = "/";
    // The text is kept as it will be joined again: a directory path whose
    // last component lacks the separator gets it.
    const std::size_t skip = mAbsolute ? 1 : 0;
    mText.assign(text, n);
    if (n > skip && !mIsFile && text[n - 1] != kSeparator) mText += kSeparator;
    mHasText = true;
    mComponents.clear();
    mSplit.store(false, std::memory_order_relaxed);
}

void Path::SetFile(const std::string& name) {
    changed();
    std::vector<std::string>& parts = editComponents();
    if (mIsFile && !parts.empty()) {
        parts.back() = name;
    } else {
        parts.push_back(name);
        mIsFile = true;
    }
}

void Path::AppendDir(const std::string& name, bool isFile) {
    if (isFile) {
        changed();
        editComponents().push_back(name);
        mIsFile = true;
    } else if (!name.empty()) {
        // An empty name would add a bare separator, which means nothing.
        changed();
        editComponents().push_back(EndsWithSeparator(name) ? name : name + kSeparator);
    }
}

void Path::AppendPath(const Path& other) {
    changed();
    // Copied first: other may be this path.
    const std::vector<std::string> added = other.components();
    std::vector<std::string>& parts = editComponents();
    parts.insert(parts.end(), added.begin(), added.end());
    mIsFile = other.mIsFile;
}

std::string Path::PopBack() {
    if (components().empty()) return std::string();
    changed();
    std::vector<std::string>& parts = editComponents();
    std::string last = std::move(parts.back());
    parts.pop_back();
    if (mIsFile) {
        mIsFile = false;
        if (EndsWithSeparator(last)) last.pop_back();
    }
    return last;
}

std::string Path::GetPath() const { return mHasText ? mText : Join(mPrefix, mComponents); }

void Path::AppendPathTo(std::string& out) const {
    if (mHasText)
        out += mText;
    else
        AppendJoined(mPrefix, mComponents, out);
}

void Path::Serialize(mem::MemoryAtomList& out) const {
    const std::uint8_t isFile = mIsFile ? 1 : 0;
    out.push_back(&isFile, 1);
    out << GetPath();
}

ErrorID Path::Deserialize(mem::MemoryAtomList& in) {
    mem::CheckedReader reader(in);
    std::uint8_t isFile = 0;
    std::uint32_t length = 0;
    if (!reader.Read(&isFile, 1) || !reader.ReadLength(length)) return sl_DataContentError;
    // Usual paths are read through a buffer on the stack; ReadLength has
    // checked that the bytes of a longer one are there before it is sized.
    char small[256];
    std::string large;
    char* text = small;
    if (length > sizeof small) {
        large.resize(length);
        text = &large[0];
    }
    if (length && !reader.Read(text, length)) return sl_DataContentError;
    reader.Commit();
    Set(text, length, isFile != 0);
    return NoError;
}

std::string Path::GetDirectory() const {
    const std::vector<std::string>& parts = components();
    if (!mIsFile || parts.empty()) return GetPath();
    std::string text = mPrefix;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) text += parts[i];
    return text;
}

std::string Path::GetFile() const {
    const std::vector<std::string>& parts = components();
    if (parts.empty()) return std::string();
    std::string last = parts.back();
    if (EndsWithSeparator(last)) last.pop_back();
    return last;
}

std::string Path::GetEnding() const {
    const std::string file = GetFile();
    const std::string::size_type dot = file.rfind('.');
    return dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

Path Path::GetParent() const {
    Path parent(*this);
    if (parent.components().empty()) return parent;
    parent.editComponents().pop_back();
    parent.mIsFile = false;
    parent.InvalidCache();
    return parent;
}

std::string Path::GetCanonicalPath() const {
    if (!mAbsolute) {
        Path base = GetCurrentDirectory();
        // Without a working directory the components are resolved on their own.
        if (base.mAbsolute) {
            base.AppendPath(*this);
            return base.GetCanonicalPath();
        }
    }
    return Join(mPrefix, CanonicalComponents(components()));
}

std::string Path::GetCanonicalPath_wo_Separator() const {
    std::string text = GetCanonicalPath();
    if (text.size() > 1 && EndsWithSeparator(text)) text.pop_back();
    return text;
}

std::string Path::StripFinalSeparator(const std::string& path) {
    if (!EndsWithSeparator(path)) return path;
    return Path(path, false).GetCanonicalPath_wo_Separator();
}

ErrorID Path::GetRelativePathTo(const Path& target, std::string& out) const {
    out.clear();
    Path to(target.GetCanonicalPath(), target.mIsFile);
    Path from(GetCanonicalPath(), mIsFile);
    if (to.mPrefix != from.mPrefix) return hx_WrongParameter;
    std::string fileName;
    if (from.mIsFile) from.PopBack();
    if (to.mIsFile) fileName = to.PopBack();
    const std::vector<std::string>& fromParts = from.components();
    std::vector<std::string>& toParts = to.editComponents();
    std::size_t common = 0;
    while (common < fromParts.size() && common < toParts.size() && fromParts[common] == toParts[common]) ++common;
    // The common components of to are replaced by one "../" for each of
    // from's components past them.
    std::vector<std::string> relative(fromParts.size() - common, "../");
    relative.insert(relative.end(), toParts.begin() + common, toParts.end());
    toParts.swap(relative);
    to.mPrefix.clear();
    to.mAbsolute = false;
    // The canonical target's own name: the given text may end in "..".
    if (target.mIsFile && !fileName.empty()) to.AppendDir(fileName, true);
    out = to.GetPath();
    return NoError;
}

bool Path::IsUNC() const { return mPrefix.size() > 1 && mPrefix.compare(0, 2, "\\\\") == 0; }

bool Path::CheckPathFormat() const {
    const std::vector<std::string>& parts = components();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool fileName = mIsFile && i + 1 == parts.size();
        if (EndsWithSeparator(parts[i]) == fileName) return false;
    }
    return true;
}

bool Path::CheckPathFormat(const std::string& path) { return path.empty() || EndsWithSeparator(path); }

bool Path::FileEqualsWildcard(const std::string& name, const std::string& pattern) {
    return basic_service::EqualsWildcard(name, pattern);
}

const std::string& Path::GetSeparatorChars() {
    static const std::string separators(1, kSeparator);
    return separators;
}

std::int64_t Path::Length() const {
    ensureCache();
    return mLength;
}

const std::tm& Path::GetCreationDate() const {
    ensureCache();
    return mCreationDate;
}

const std::tm& Path::GetModificationDate() const {
    ensureCache();
    return mModificationDate;
}

std::uint32_t Path::GetFileAttributeFlags() const {
    ensureCache();
    return mAttributeFlags;
}

void Path::RefreshFlags() const {
    mAttributeFlags = 0;
    mLength = -1;
    readStatus();
    mCacheValid = true;
}

std::string Path::transferTarget(const std::string& destination) const {
    const Path dest(destination, false);
    if (dest.GetFileAttributeFlags() & kDirectory) {
        std::string target = destination;
        if (!EndsWithSeparator(target)) target += kSeparator;
        return target + GetFile();
    }
    return destination;
}

void Path::setLogFileName(const std::string& path) { mLogFileName = Path(path, true).GetCanonicalPath(); }

int Path::ListRootDirectories(std::deque<std::string>& out) {
    out.push_back("/");
    return 0;
}

std::ostream& operator<<(std::ostream& os, const Path& path) { return os << path.GetPath(); }

int CreatePath(const std::string& path, bool isFile) { return Path(path, isFile).CreatePath(); }

}  // namespace io
}  // namespace hx
