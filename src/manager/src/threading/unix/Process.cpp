/*
 * Stores the program, arguments and flags for a child process and spawns it through ACE; the
 * strings are copied into members first, and the argument vector points into those copies.
 */
#include "threading/unix/Process.h"

#include "FullLog.h"
#include "io/Path.h"

namespace hx {
namespace threading {

ProcessOptions::ProcessOptions() : mFlags(0), mValue(0) {}

int ProcessOptions::Configure(const char* program, const char* args, int value, unsigned, unsigned flags,
                              const char*) {
    mProgram = program ? program : io::Path::mProcessPathWithName;
    mArguments = args ? args : io::Path::mCommandLineArgs;
    mValue = value;
    mFlags = flags;
    // All of args goes in as one element, however many words it holds; the null ends the vector.
    const char* argv[] = {mProgram.c_str(), mArguments.c_str(), nullptr};
    return command_line(argv);
}

// Sets ACE's child id directly, so nothing is spawned.
Process::Process(std::int64_t pid) { child_id_ = static_cast<pid_t>(pid); }

Process::~Process() { disconnect_all(); }

std::int64_t Process::ExecuteProcess(ProcessOptions& options) { return static_cast<std::int64_t>(spawn(options)); }

ErrorID Process::ExecuteAsService(ProcessOptions&) {
    HX_LOG(LogError) << "Not supported" << std::endl;
    return hx_NotSupportedFeature;
}

}  // namespace threading
}  // namespace hx
