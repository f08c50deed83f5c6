#pragma once
// The scripted session server (session_server.py) as a process of its own,
// on an ephemeral port of 127.0.0.1, with the certificate and key of a
// TestPki leaf; its report is read once it has ended.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Command.h"
#include "TempDir.h"
#include "TestPki.h"

namespace stack_test {

class SessionServer {
public:
    // Plays script (a JSON object) to each connection.
    explicit SessionServer(const std::string& script, const std::string& leaf = "good") {
        const std::string file = mDir.file("script.json");
        hx_test::WriteFile(file, script);
        start("--script " + hx_test::ShellQuote(file), leaf);
    }
    // The relay mode for connections connections; more: further arguments
    // ("--children <port>", "--password <text>").
    struct Relay {
        int connections;
        std::string more;
    };
    explicit SessionServer(const Relay& relay, const std::string& leaf = "good") {
        start("--relay " + std::to_string(relay.connections) + " " + relay.more, leaf);
    }
    ~SessionServer() {
        if (mPipe) ::pclose(mPipe);
    }
    std::uint32_t Port() const { return mPort; }

    // Waits for the server's report (it ends when its connections have).
    const std::multimap<std::string, std::string>& Report() {
        if (!mDone && mPipe) {
            char line[1024];
            while (std::fgets(line, sizeof line, mPipe)) {
                std::string text(line);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                if (text == "end") break;
                const std::size_t blank = text.find(' ');
                mReport.emplace(text.substr(0, blank), blank == std::string::npos ? "" : text.substr(blank + 1));
            }
            mDone = true;
        }
        return mReport;
    }
    std::string Get(const std::string& name) {
        auto it = Report().find(name);
        return it == Report().end() ? std::string("<none>") : it->second;
    }
    std::vector<std::string> All(const std::string& name) {
        std::vector<std::string> out;
        auto range = Report().equal_range(name);
        for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
        return out;
    }
    std::string Dump() {
        std::string out;
        for (const auto& e : Report()) out += e.first + "=" + e.second + "; ";
        return out;
    }

private:
    void start(const std::string& arguments, const std::string& leaf) {
        const std::string command = "/usr/bin/python3 " + hx_test::ShellQuote(HX_SESSION_SERVER) + " " + arguments +
                                    " --cert " + hx_test::ShellQuote(TestPki::dir->file(leaf + ".der")) +
                                    " --key " + hx_test::ShellQuote(TestPki::dir->file(leaf + ".key"));
        mPipe = ::popen(command.c_str(), "r");
        char line[256] = {0};
        if (mPipe && std::fgets(line, sizeof line, mPipe)) mPort = static_cast<std::uint32_t>(std::atoi(line));
    }

    hx_test::TempDir mDir;
    FILE* mPipe = nullptr;
    std::uint32_t mPort = 0;
    bool mDone = false;
    std::multimap<std::string, std::string> mReport;
};

}  // namespace stack_test
