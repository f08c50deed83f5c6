#pragma once
// The description of a running process as the process list gives it. Here
// only the id and the command text (the raw content of the process's
// command-line record, so its first NUL ends the program name) are filled.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "smart_ptr.h"

namespace hx {
namespace threading {

class ProcessInfo : public smart_ptr::Obj {
public:
    static const int kNameSize = 260;

    ProcessInfo();
    ProcessInfo(const ProcessInfo& other);
    ProcessInfo& operator=(const ProcessInfo& other);
    ~ProcessInfo() override;

    // Sets the file name to at most kNameSize - 1 bytes of text, NUL-ended.
    void SetFileName(const std::string& text);

    std::int64_t mProcessID;
    std::int64_t mSecondID;
    char mFileName[kNameSize];
    char mApplicationName[kNameSize];
    std::string mTitle;
    std::int32_t mTopLevelWindows;
};

// Sets of processes are ordered by process id.
bool operator<(const ProcessInfo& a, const ProcessInfo& b);
std::ostream& operator<<(std::ostream& os, const ProcessInfo& info);

// A module loaded into a process; nothing lists them on this platform.
struct ModuleInfo {
    std::string mName;
    std::string mPath;
};

}  // namespace threading
}  // namespace hx
