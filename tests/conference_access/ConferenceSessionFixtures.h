#pragma once
// Fixtures of the session tests: the session-server stand-in
// (session_server.py --conference, whose logic is conference_server.py) with
// a one-entry server list naming it, and facades in processes of their own
// (programs/conference_client) that reach it through --serverList and
// --serverCAFile. Both are driven by lines and answer with lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../serialization/network/PeerProcess.h"
#include "Command.h"
#include "TempDir.h"
#include "TestPki.h"

namespace conference_test {

// How long a wait for a process's line lasts: a session's first connection
// detects its route first, and a facade process (built with the sanitizers,
// starting GTK) once did not come up within 20 s at a load of 30 on 8 cores.
constexpr int kWaitMs = 60000;

// What a facade process that missed an awaited line was doing: its last
// lines, and the stacks of its threads in a file (when gdb is there).
// HX_CLIENT_LOG=<level> makes every facade process log to its output.
inline std::string ClientProcessState(const stack_test::PeerProcess& process) {
    const std::string seen = process.Seen();
    const std::size_t keep = 4000;
    std::string state = " (pid " + std::to_string(process.Pid()) + ", last lines:\n" +
                        (seen.size() > keep ? seen.substr(seen.size() - keep) : seen) + ")";
    if (!hx_test::RunCommand("command -v gdb").empty()) {
        const std::string file = "/tmp/hx_client_stacks_" + std::to_string(process.Pid()) + ".txt";
        hx_test::RunCommand("gdb -p " + std::to_string(process.Pid()) + " -batch -ex 'thread apply all bt' > " + file +
                            " 2>&1");
        state += " stacks in " + file;
    }
    return state;
}

// The stand-in for server id 2031 with the "good" leaf (localhost).
class StandIn {
public:
    static constexpr int kServerId = 2031;

    // tunnel: the gateway address of the list entry.
    explicit StandIn(hx_test::TempDir& dir, const std::string& tunnel = "")
        : mProcess({"/usr/bin/python3", HX_SESSION_SERVER, "--conference", "--server-id", std::to_string(kServerId),
                    "--cert", TestPki::dir->file("good.der"), "--key", TestPki::dir->file("good.key")}) {
        mPort = std::atoi(mProcess.WaitLine("", kWaitMs).c_str());
        mListFile = dir.file("servers.xml");
        hx_test::WriteFile(mListFile, ListEntry(kServerId, "127.0.0.1", mPort, "localhost", tunnel));
    }
    ~StandIn() { mProcess.Send("quit\n"); }

    // A server list document of one entry.
    static std::string ListEntry(int id, const std::string& address, int port, const std::string& cert,
                                 const std::string& tunnel = "") {
        return "<serverdefinitions><serverlistentry><serverid>" + std::to_string(id) + "</serverid><serveraddress>" +
               address + "</serveraddress><tunneladdress>" + tunnel + "</tunneladdress><portnumber>" +
               std::to_string(port) +
               "</portnumber><certname>" + cert +
               "</certname><appserveraddress></appserveraddress><nextserverid></nextserverid></serverlistentry>"
               "</serverdefinitions>";
    }

    int Port() const { return mPort; }
    const std::string& ListFile() const { return mListFile; }
    // The next line holding text; "" after kWaitMs.
    std::string Wait(const std::string& text) { return mProcess.WaitLine(text, kWaitMs); }
    // A scripted fault; returns once the stand-in did it.
    void Command(const std::string& line) {
        mProcess.Send(line + "\n");
        EXPECT_NE(mProcess.WaitLine("ok " + line), "") << line;
    }
    std::string Seen() const { return mProcess.Seen(); }

private:
    stack_test::PeerProcess mProcess;
    int mPort = 0;
    std::string mListFile;
};

// One facade in a process of its own.
class ClientProcess {
public:
    // extra: further process options; caFile: the trusted CA (the tests' own
    // when empty); display: the X display it uses (the tests' own when empty).
    ClientProcess(const std::string& listFile, const std::vector<std::string>& extra = {},
                  const std::string& caFile = "", const std::string& display = "")
        : mProcess(Arguments(listFile, extra, caFile, display)) {
        mReady = mProcess.WaitLine("ready", kWaitMs) == "ready";
    }
    ~ClientProcess() { mProcess.Send("quit\n"); }

    bool Ready() const { return mReady; }
    // Runs a command; its result (-1000 when no answer came).
    int Do(const std::string& line) {
        mProcess.Send(line + "\n");
        const std::string command = line.substr(0, line.find(' '));
        const std::string answer = WaitKeepingOthers("ok " + command + " ");
        if (answer.empty()) return -1000;
        return std::atoi(answer.c_str() + answer.rfind(' ') + 1);
    }
    // Runs a command that answers with a line holding prefix before its
    // "ok"; returns that line ("" when none came).
    std::string Ask(const std::string& line, const std::string& prefix) {
        mProcess.Send(line + "\n");
        const std::string answer = WaitKeepingOthers(prefix);
        WaitKeepingOthers("ok " + line.substr(0, line.find(' ')) + " ");
        return answer;
    }
    // The next line holding text, the lines a command's wait passed over
    // first; "" after kWaitMs.
    std::string Wait(const std::string& text) {
        std::string line;
        return TakeKept(text, line) ? line : mProcess.WaitLine(text, kWaitMs);
    }
    // Waits for "event <id> ..." and returns its handle and error ("h e").
    std::string Event(int id) {
        const std::string prefix = "event " + std::to_string(id) + " ";
        const std::string line = Wait(prefix);
        return line.empty() ? "<none>" + ClientProcessState(mProcess) : line.substr(line.find(prefix) + prefix.size());
    }
    std::string Seen() const { return mProcess.Seen(); }

    // Creates a session and returns its id (from the session information).
    std::string Create(const std::string& user, const std::string& password = "-") {
        EXPECT_EQ(Do("create " + user + " " + password), 0);
        EXPECT_EQ(Event(4), "ffffffff,ffffffff 0");
        EXPECT_EQ(Event(0), "1000000,1 0");
        EXPECT_EQ(Do("session"), 0);
        const std::string line = Wait("session 8 ");
        return line.size() >= 18 ? line.substr(10, 8) : std::string();
    }

private:
    // Waits for a command's line. The event a command causes can come
    // before its answer (the facade's threads print while the command
    // returns), so the lines passed over are kept for Wait and Event.
    std::string WaitKeepingOthers(const std::string& text) {
        const std::size_t from = mProcess.Seen().size();
        const std::string found = mProcess.WaitLine(text, kWaitMs);
        std::string passed = mProcess.Seen().substr(from);
        if (!found.empty()) passed.erase(passed.size() - found.size() - 1);
        for (std::size_t at = 0, end; (end = passed.find('\n', at)) != std::string::npos; at = end + 1)
            mKept.push_back(passed.substr(at, end - at));
        return found;
    }
    // Takes the oldest kept line holding text.
    bool TakeKept(const std::string& text, std::string& line) {
        for (auto it = mKept.begin(); it != mKept.end(); ++it) {
            if (it->find(text) == std::string::npos) continue;
            line = *it;
            mKept.erase(it);
            return true;
        }
        return false;
    }

    static std::vector<std::string> Arguments(const std::string& listFile, const std::vector<std::string>& extra,
                                              const std::string& caFile, const std::string& display) {
        // llvmpipe rasterises a viewer on the drawing thread: its own worker
        // threads share state that ThreadSanitizer cannot see it guard.
        std::vector<std::string> args = {"/usr/bin/env", "LP_NUM_THREADS=0"};
        if (!display.empty()) args.push_back("DISPLAY=" + display);
        for (const std::string& a : {std::string(HX_CONFERENCE_CLIENT), std::string("--serverList"), listFile,
                                     std::string("--serverCAFile"),
                                     caFile.empty() ? TestPki::dir->file("testca.pem") : caFile})
            args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        const char* log = std::getenv("HX_CLIENT_LOG");
        if (log && *log && std::find(extra.begin(), extra.end(), "--enableLog") == extra.end()) {
            args.push_back("--enableLog");
            args.push_back("4");
            args.push_back(log);
        }
        return args;
    }

    stack_test::PeerProcess mProcess;
    bool mReady = false;
    std::deque<std::string> mKept;
};

}  // namespace conference_test
