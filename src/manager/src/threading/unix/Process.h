#pragma once
// A child process started through ACE, with the options that describe it.
// ProcessOptions adds to ACE's options the values the callers configure;
// Process is an ACE process that can also receive signals.

#include <ace/Process.h>

#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "delegate/SignalObserver.h"

namespace hx {
namespace threading {

class ProcessOptions : public ACE_Process_Options {
public:
    ProcessOptions();

    // Stores program (or io::Path::mProcessPathWithName when null), args (or
    // io::Path::mCommandLineArgs when null), value and flags, and gives ACE
    // the two as the argument vector; returns ACE's result.
    int Configure(const char* program, const char* args, int value, unsigned unused, unsigned flags,
                  const char* unused2);

    unsigned mFlags;
    std::string mProgram;
    std::string mArguments;
    std::int32_t mValue;
};

class Process : public ACE_Process, public delegate::comfort::CallBack {
public:
    // A process object for the running process pid.
    explicit Process(std::int64_t pid = -1);
    ~Process() override;

    // Spawns the process the options describe; its id, or -1.
    std::int64_t ExecuteProcess(ProcessOptions& options);
    // Not supported here: logs and returns hx_NotSupportedFeature.
    ErrorID ExecuteAsService(ProcessOptions& options);
};

}  // namespace threading
}  // namespace hx
