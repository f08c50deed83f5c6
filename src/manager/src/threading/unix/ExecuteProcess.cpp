#include "threading/unix/ExecuteProcess.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "FullLog.h"

namespace hx {
namespace threading {

namespace {

// Waits for child pid; its wait status, or -1 when it cannot be had.
int WaitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool ExitedCleanly(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// In a child of a possibly threaded process: only exec and _exit from here.
[[noreturn]] void ExecInChild(const char* program, char* const* argv) {
    ::execvp(program, argv);
    ::_exit(1);
}

bool Run(const std::string& program, const std::vector<std::string>& words, bool wait) {
    // Built before the fork: the child must not allocate.
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (wait) ExecInChild(program.c_str(), argv.data());
        // Not waited for: an intermediate child starts the program and ends
        // at once, so the program belongs to init and never stays a zombie.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) ExecInChild(program.c_str(), argv.data());
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    const int status = WaitForChild(child);
    if (!wait) return ExitedCleanly(status);
    if (!ExitedCleanly(status)) {
        HX_LOG(LogError) << "Kid process returned an error" << std::endl;
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (const char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace detail

bool ExecuteProcess(const std::string& program, bool wait, const std::list<std::string>& args) {
    // A program started without any argument vector may misread its
    // arguments; it gets at least its own name.
    std::vector<std::string> words(args.begin(), args.end());
    if (words.empty()) words.push_back(program);
    return Run(program, words, wait);
}

bool ExecuteProcess(const char*, const char* commandLine, std::int64_t*, unsigned, unsigned, const char*, bool wait,
                    int, const char*) {
    const std::vector<std::string> words = detail::SplitCommandLine(commandLine ? commandLine : "");
    if (words.empty()) {
        HX_LOG(LogError) << "No valid app" << std::endl;
        return false;
    }
    return Run(words.front(), words, wait);
}

}  // namespace threading
}  // namespace hx
