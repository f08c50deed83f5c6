/*
 * Turns the numeric directory names under "/proc" into a set of process records. Listing goes
 * through GetProcess for each id, which reads the command-line record as a file; a failed read
 * drops that one process, not the whole listing.
 */
#include "threading/unix/ProcessList.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "io/unix/PosixHandles.h"

namespace hx {
namespace threading {

bool GetProcessList(std::set<ProcessInfo>& processes, std::int64_t id) {
    processes.clear();
    if (id != -1) {
        ProcessInfo info;
        // Checked before the cast, which would otherwise turn 4294967297 into process 1.
        if (id < INT_MIN || id > INT_MAX || !GetProcess(static_cast<int>(id), info)) return false;
        processes.insert(info);
        return true;
    }
    io::UniqueDir proc(::opendir("/proc"));
    if (!proc) return false;
    io::ForEachDirEntry(proc.get(), [&](const char* name) {
        if (!IsNumber(name)) return;
        // strtol reports overflow through errno and does not clear it on success.
        errno = 0;
        const long pid = std::strtol(name, nullptr, 10);
        if (errno != 0 || pid > INT_MAX) return;
        ProcessInfo info;
        // A process can end between the directory walk and this read.
        if (GetProcess(static_cast<int>(pid), info)) processes.insert(info);
    });
    return true;
}

bool GetProcess(int id, ProcessInfo& info) {
    std::string command;
    if (GetProcessCommand(id, command) != NoError) return false;
    info.SetFileName(command);
    info.mProcessID = id;
    info.mTopLevelWindows = 0;
    return true;
}

ErrorID GetProcessCommand(int id, std::string& command) {
    return ReadFileContent("/proc/" + std::to_string(id) + "/cmdline", command) ? NoError : hx_CouldNotReadFile;
}

bool ReadFileContent(const std::string& name, std::string& content) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::string joined;
    std::string line;
    bool first = true;
    // Splits at "\n" only, so NULs stay; "a\nb\n" becomes "a\nb", and an empty file succeeds with
    // empty content.
    while (std::getline(in, line)) {
        if (!first) joined += '\n';
        joined += line;
        first = false;
    }
    content = joined;
    return true;
}

bool IsNumber(const char* text) {
    // Without this test an empty text would skip the loop and count as a number.
    if (!text || !*text) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

bool GetModuleList(std::list<ModuleInfo>&, std::int64_t) { return false; }

}  // namespace threading
}  // namespace hx
