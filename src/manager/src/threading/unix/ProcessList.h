#pragma once
// The running processes, read from the process file system "/proc".

#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "ErrorID.h"
#include "threading/unix/ProcessInfo.h"

namespace hx {
namespace threading {

// Fills processes with every process (id -1) or the one process id; false
// when "/proc" cannot be read or the one process is not there.
bool GetProcessList(std::set<ProcessInfo>& processes, std::int64_t id);
// The process id with its command text; false and info untouched when its
// command cannot be read.
bool GetProcess(int id, ProcessInfo& info);
// The raw command-line record of process id, NUL separators included.
ErrorID GetProcessCommand(int id, std::string& command);
// The file's lines joined by "\n" (a final line end is dropped); false when
// it cannot be opened.
bool ReadFileContent(const std::string& name, std::string& content);
// True for a non-empty text of the digits 0 to 9 only.
bool IsNumber(const char* text);
// Modules are not listed on this platform: false, list untouched.
bool GetModuleList(std::list<ModuleInfo>& modules, std::int64_t id);

}  // namespace threading
}  // namespace hx
