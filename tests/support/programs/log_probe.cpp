// A test program that starts the base library with its own command line
// (and so with the logging options given there), writes a verbose and an
// info entry, waits until the info entry is in its log file, and writes
// "log file: <name>" to standard error. Exit status 0, or 3 when the entry
// did not reach the log file it names.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "FullLog.h"
#include "ManagerStartup.h"

namespace {

bool FileHolds(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    hx::InitializeManager(false, argc, argv);
    HX_LOG(hx::LogVerbose) << "probe verbose entry" << std::endl;
    HX_LOG(hx::LogInfo) << "probe info entry" << std::endl;
    const std::string name = hx::FullLog::getLogFileName();
    bool written = name.empty();
    // The log's writer thread polls its queue; the file is all there is to watch.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!written && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        written = FileHolds(name, "probe info entry");
    }
    std::fprintf(stderr, "log file: %s\n", name.c_str());
    hx::ReleaseManager();
    return written ? 0 : 3;
}
