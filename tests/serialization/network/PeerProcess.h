#pragma once
// Outside peers as child processes, and tinyproxy as a web proxy.
//
// An outside peer (openssl s_server or s_client, the relay-gateway stand-in,
// a test's own helper program) as a child process: its standard input stays
// open while the fixture lives, its standard output (and error, unless the
// child's errors are to stay the test's) is read as it comes (by a thread of
// the fixture) and waited for line by line. The fixture ends it when it goes:
// by SIGTERM, or by closing its input for a child that ends at the end of
// its input.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "connection_settings/ConnectionSettings.h"
#include "../stack/StackFixtures.h"
#include "network/TcpTransport.h"
#include "TempDir.h"

namespace stack_test {

class PeerProcess {
public:
    // How the fixture ends the child: SIGTERM, or the end of its input.
    enum Ending { kTerminate, kEndOfInput };

    explicit PeerProcess(const std::vector<std::string>& argv, Ending ending = kTerminate, bool readErrors = true)
        : mEnding(ending) {
        // A child that has died makes a write to its input fail (and the
        // test report what the child printed) instead of killing the test.
        ::signal(SIGPIPE, SIG_IGN);
        // Everything the child needs is made before the fork: it only
        // duplicates descriptors and runs the program.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (readErrors) ::dup2(out[1], 2);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        mIn = in[1];
        mOut = out[0];
        // The output is read as it comes, whether the test waits for a line
        // or not: a child that logs each request (tinyproxy, the gateway
        // stand-ins) would otherwise fill the pipe and stop in mid-request
        // once a slow run has made it log enough.
        mReader = std::thread([this] { read(); });
    }
    // A peer that does not end within 5 s of SIGTERM (tinyproxy waits for
    // its open connections), or within 20 s of the end of its input, is
    // killed.
    ~PeerProcess() {
        if (mIn >= 0) ::close(mIn);
        if (mPid > 0) {
            if (mEnding == kTerminate) ::kill(mPid, SIGTERM);
            if (!Exited(mEnding == kTerminate ? 5000 : 20000)) Kill9();
        }
        // A grandchild may still hold the pipe's other end: the reader is
        // told to stop rather than left waiting for its end.
        {
            std::lock_guard<std::mutex> hold(mMutex);
            mStop = true;
        }
        if (mReader.joinable()) mReader.join();
        if (mOut >= 0) ::close(mOut);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The next line that contains text (kPeerWaitMs at most); "" when none came.
    std::string WaitLine(const std::string& text, int timeoutMs = kPeerWaitMs) {
        return waitLine([&](const std::string& line) { return line.find(text) != std::string::npos; }, timeoutMs);
    }
    // The next line that starts with prefix (kPeerWaitMs at most); "" when none came.
    std::string WaitLineStarting(const std::string& prefix, int timeoutMs = kPeerWaitMs) {
        return waitLine([&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; },
                        timeoutMs);
    }
    // The port of the first line holding "prefix<port>" (s_server's
    // "ACCEPT 127.0.0.1:", the stand-in's "PORT ").
    std::uint32_t WaitPort(const std::string& prefix) {
        const std::string line = WaitLine(prefix);
        const std::size_t at = line.find(prefix);
        return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::atoi(line.c_str() + at + prefix.size()));
    }
    // Writes to the process's standard input.
    void Send(const std::string& bytes) {
        if (mIn >= 0 && ::write(mIn, bytes.data(), bytes.size()) < 0) return;
    }
    // Every line WaitLine went through so far.
    std::string Seen() const {
        std::lock_guard<std::mutex> hold(mMutex);
        return mSeen;
    }
    pid_t Pid() const { return mPid; }

    // Waits for the child's end (timeoutMs at most); true, with its wait
    // status in status, once it has ended.
    bool Exited(int timeoutMs, int* status = nullptr) {
        if (mPid <= 0) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int s = 0;
            if (::waitpid(mPid, &s, WNOHANG) == mPid) {
                if (status) *status = s;
                mPid = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            ::usleep(2000);
        }
    }
    // Kills the child with SIGKILL and reaps it.
    void Kill9() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
        mPid = -1;
    }

private:
    // The next line for which matches is true; "" when none came in time.
    template <class Matches>
    std::string waitLine(const Matches& matches, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> hold(mMutex);
        for (;;) {
            const std::size_t newline = mBuffer.find('\n');
            if (newline != std::string::npos) {
                const std::string line = mBuffer.substr(0, newline);
                mBuffer.erase(0, newline + 1);
                mSeen += line + "\n";
                if (matches(line)) return line;
                continue;
            }
            if (mEnded) {
                // The last line may lack its line end.
                if (mBuffer.empty()) return std::string();
                mBuffer += '\n';
                continue;
            }
            if (mArrived.wait_until(hold, end) == std::cv_status::timeout && mBuffer.find('\n') == std::string::npos &&
                !mEnded)
                return std::string();
        }
    }

    // The reader thread: appends the child's output to mBuffer until the
    // child closes it or the fixture stops the reader.
    void read() {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mMutex);
                if (mStop) return;
            }
            pollfd p{mOut, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(mOut, chunk, sizeof chunk);
            std::lock_guard<std::mutex> hold(mMutex);
            if (n <= 0) {
                mEnded = true;
                mArrived.notify_all();
                return;
            }
            mBuffer.append(chunk, static_cast<std::size_t>(n));
            mArrived.notify_all();
        }
    }

    Ending mEnding;
    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    mutable std::mutex mMutex;
    std::condition_variable mArrived;
    std::string mBuffer;  // read, not yet gone through by WaitLine
    std::string mSeen;
    bool mEnded = false;  // the child closed its output
    bool mStop = false;
    std::thread mReader;
};

// Waits (20 s at most) until the web proxy on 127.0.0.1:port answers the
// curl command line with any status.
inline void WaitUntilProxyAnswers(std::uint32_t port) {
    stack_test::Eventually([&] {
        const std::string code = hx_test::RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' -x 127.0.0.1:" +
                                                     std::to_string(port) + " http://127.0.0.1:1/ 2>/dev/null");
        return !code.empty() && code != "000";
    });
}

// tinyproxy on a free port of 127.0.0.1 that lets CONNECT reach port, with
// BasicAuth when user is not empty; ready once the curl command line gets
// through it.
class Tinyproxy {
public:
    Tinyproxy(std::uint32_t port, const std::string& user = "", const std::string& password = "") {
        mPort = sl::detail::TcpTransport::GetFreePort();
        std::ofstream conf(mDir.file("tinyproxy.conf"));
        conf << "Port " << mPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
             << "Allow 127.0.0.1\nConnectPort " << port << "\n";
        if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
        conf.close();
        mProcess.reset(new PeerProcess({"tinyproxy", "-d", "-c", mDir.file("tinyproxy.conf")}));
        WaitUntilProxyAnswers(mPort);
    }
    std::uint32_t Port() const { return mPort; }

private:
    hx_test::TempDir mDir;
    std::uint32_t mPort = 0;
    std::unique_ptr<PeerProcess> mProcess;
};

// squid on a free port of 127.0.0.1 that asks for the given authentication
// schemes ("basic", "digest", "ntlm", "ntlm-named" (NTLM refusing an empty
// user name, recording each log-on's names), "negotiate" (a helper that
// accepts nobody), in the order it offers them; none: no authentication) with one
// account, user and password (NTLM takes any account); deny lists request
// methods it refuses ("CONNECT", "POST", "GET"); ready once the curl
// command line gets through it.
class Squid {
public:
    Squid(const std::vector<std::string>& schemes, const std::string& user, const std::string& password,
          const std::vector<std::string>& deny = {}) {
        mPort = sl::detail::TcpTransport::GetFreePort();
        const std::string dir = mDir.path();
        // squid drops to its own user, which must reach its files here.
        ::chmod(dir.c_str(), 0755);
        std::ofstream conf(mDir.file("squid.conf"));
        conf << "http_port 127.0.0.1:" << mPort << "\npid_filename " << dir << "/squid.pid\ncache_log " << dir
             << "/cache.log\naccess_log none\ncache deny all\ncache_mem 8 MB\nshutdown_lifetime 0 seconds\n"
             << "coredump_dir " << dir << "\nnetdb_filename none\ncache_effective_user proxy\n";
        for (const std::string& scheme : schemes) {
            if (scheme == "basic") {
                // The account as basic_ncsa_auth reads it: the user and a
                // SHA-512 crypt hash of the password (the output's line end
                // ends the line).
                const std::string hash =
                    hx_test::RunCommand("printf '%s\\n' " + hx_test::ShellQuote(password) +
                                        " | openssl passwd -6 -stdin 2>/dev/null");
                std::ofstream(mDir.file("basic")) << user << ":" << hash;
                conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << dir << "/basic\n"
                     << "auth_param basic realm tunnel\n";
            } else if (scheme == "digest") {
                std::ofstream(mDir.file("digest")) << user << ":" << password << "\n";
                conf << "auth_param digest program /usr/lib/squid/digest_file_auth " << dir << "/digest\n"
                     << "auth_param digest realm tunnel\n";
            } else if (scheme == "ntlm") {
                conf << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n";
            } else if (scheme == "ntlm-named") {
#ifdef HX_NTLM_NAMED_AUTH
                std::ofstream(mDir.file("ntlm_users")).close();
                ::chmod(mDir.file("ntlm_users").c_str(), 0666);
                conf << "auth_param ntlm program " << HX_NTLM_NAMED_AUTH << " " << dir
                     << "/ntlm_users\nauth_param ntlm children 2\n";
#endif
            } else if (scheme == "negotiate") {
                std::ofstream(mDir.file("negotiate")) << "#!/bin/sh\nwhile read line; do echo 'BH no'; done\n";
                ::chmod(mDir.file("negotiate").c_str(), 0755);
                conf << "auth_param negotiate program " << dir << "/negotiate\nauth_param negotiate children 1\n";
            }
        }
        for (const std::string& method : deny)
            conf << "acl deny_" << method << " method " << method << "\nhttp_access deny deny_" << method << "\n";
        if (schemes.empty()) {
            conf << "http_access allow all\n";
        } else {
            conf << "acl known proxy_auth REQUIRED\nhttp_access allow known\nhttp_access deny all\n";
        }
        conf.close();
        ::chmod(mDir.file("basic").c_str(), 0644);
        ::chmod(mDir.file("digest").c_str(), 0644);
        mProcess.reset(new PeerProcess({"squid", "-N", "-f", mDir.file("squid.conf")}));
        WaitUntilProxyAnswers(mPort);
    }
    std::uint32_t Port() const { return mPort; }
    // The "<domain>\\<user>" lines of the NTLM log-ons "ntlm-named" saw.
    std::string NtlmUsers() const {
        std::ifstream in(mDir.file("ntlm_users"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    hx_test::TempDir mDir;
    std::uint32_t mPort = 0;
    std::unique_ptr<PeerProcess> mProcess;
};

// One proxy set-up of the tunnels' proxy tests: tinyproxy's BasicAuth user
// and password, the route's login, password and auth_type, and whether
// the tunnel opens.
struct ProxyCase {
    std::string user, password, login, passwd;
    std::int32_t auth;
    bool opens;
};

// No credentials asked or given; the right ones with Basic and with any
// scheme; none or wrong ones for a proxy that asks.
inline std::vector<ProxyCase> ProxyCases(const std::string& user) {
    return {
        {"", "", "", "", 0, true},
        {user, "pa.ss-word_1", user, "pa.ss-word_1", 1, true},
        {user, "pa.ss-word_1", user, "pa.ss-word_1", 7, true},
        {user, "secret", "", "", 1, false},
        {user, "secret", user, "wrong", 1, false},
    };
}

// Points route at the proxy on 127.0.0.1:port with the case's credentials.
inline void UseProxy(sl::CONNECTION_SETTINGS& route, std::uint32_t port, const ProxyCase& c) {
    route.network_settings.proxy_addr = "127.0.0.1";
    route.network_settings.proxy_port = port;
    route.network_settings.proxy_login = c.login;
    route.network_settings.proxy_passwd = c.passwd;
    route.network_settings.auth_type = c.auth;
}

}  // namespace stack_test
