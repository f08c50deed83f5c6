/*
 * Describes one process as a copyable, ordered and printable value, with its names in fixed-size,
 * zero-terminated buffers that start out empty.
 */
#include "threading/unix/ProcessInfo.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace hx {
namespace threading {

ProcessInfo::ProcessInfo() : mProcessID(0), mSecondID(0), mFileName(), mApplicationName(), mTopLevelWindows(0) {}

// The Obj base is default-constructed and the assignment below leaves it alone, so a copy takes
// over only the descriptive fields.
ProcessInfo::ProcessInfo(const ProcessInfo& other) : smart_ptr::Obj() { *this = other; }

ProcessInfo& ProcessInfo::operator=(const ProcessInfo& other) {
    mProcessID = other.mProcessID;
    mSecondID = other.mSecondID;
    std::memcpy(mFileName, other.mFileName, sizeof mFileName);
    std::memcpy(mApplicationName, other.mApplicationName, sizeof mApplicationName);
    mTitle = other.mTitle;
    mTopLevelWindows = other.mTopLevelWindows;
    return *this;
}

ProcessInfo::~ProcessInfo() {}

void ProcessInfo::SetFileName(const std::string& text) {
    // One byte is kept for the terminator: a text exactly as long as the buffer loses its last
    // byte, and longer ones are cut silently.
    const std::size_t n = std::min(text.size(), sizeof mFileName - 1);
    std::memcpy(mFileName, text.data(), n);
    mFileName[n] = '\0';
}

// Only the id counts, so a sorted set would treat two entries with equal ids as duplicates,
// whatever their titles.
bool operator<(const ProcessInfo& a, const ProcessInfo& b) { return a.mProcessID < b.mProcessID; }

std::ostream& operator<<(std::ostream& os, const ProcessInfo& info) {
    return os << "process: " << info.mProcessID << ", appName: " << info.mApplicationName << ", title: \""
              << info.mTitle << "\", file name: \"" << info.mFileName << "\", has " << info.mTopLevelWindows
              << " top level windows.";
}

}  // namespace threading
}  // namespace hx
