#pragma once
// An independent peer for the negotiation and checksum tests: a Python
// program, written from the wire tables alone (class ids by crcmod's
// CRC-16/USB, entries of 18 little-endian bytes, frames of a 3-byte length,
// payload and inverted CRC-16), that listens on 127.0.0.1 with an ephemeral
// port, plays one script against the connecting stack and reports what it
// received.

#include <cstdio>
#include <string>
#include <vector>

#include "TempDir.h"

namespace stack_test {

inline const char* NegotiationPeerScript() {
    return R"PY(
import socket, sys, time, ast, crcmod.predefined
crc = crcmod.predefined.mkCrcFun('crc-16-usb')

def parts(text):
    p = [int(x) for x in text.split('.')] + [0, 0, 0, 0]
    return p[:4]

def entry(name, version, compatible):
    b = crc(name.encode()).to_bytes(2, 'little')
    for x in parts(version) + parts(compatible):
        b += x.to_bytes(2, 'little')
    return b

def packet(lists):
    out = b''
    for l in lists:
        out += bytes([len(l) & 0xFF])
        for e in l:
            out += entry(*e)
    return out

def frame(payload):
    head = len(payload).to_bytes(3, 'little') + payload
    return head + (crc(head)).to_bytes(2, 'little')

mode = sys.argv[1]
arg = sys.argv[2] if len(sys.argv) > 2 else ''
if mode == 'encode':
    print(packet(ast.literal_eval(arg)).hex())
    sys.exit(0)
if mode == 'frame':
    print(frame(bytes.fromhex(arg)).hex())
    sys.exit(0)

srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(1)
print('PORT', srv.getsockname()[1], flush=True)
srv.settimeout(30)
c, _ = srv.accept()
c.settimeout(30)
send = bytes.fromhex(arg.split(':')[0]) if arg else b''
extra = bytes.fromhex(arg.split(':')[1]) if ':' in arg else b''
if mode == 'whole':
    c.sendall(send)
elif mode == 'bytewise':
    for i in range(len(send)):
        c.sendall(send[i:i+1])
        time.sleep(0.002)
elif mode == 'half':
    c.sendall(send[:len(send) // 2])
    time.sleep(0.3)
    c.shutdown(socket.SHUT_WR)
elif mode == 'silent':
    pass
if extra:
    time.sleep(0.2)
    c.sendall(extra)
got = b''
try:
    while True:
        d = c.recv(65536)
        if not d:
            break
        got += d
except Exception:
    pass
print('RECV', got.hex(), flush=True)
)PY";
}

// Runs the peer script with mode and argument; Port() is valid after Start.
class PythonPeer {
public:
    PythonPeer() { hx_test::WriteFile(mDir.file("peer.py"), NegotiationPeerScript()); }
    ~PythonPeer() { Finish(); }

    bool Start(const std::string& mode, const std::string& arg) {
        const std::string cmd = "/usr/bin/python3 " + mDir.file("peer.py") + " " + mode + " '" + arg + "'";
        mPipe = ::popen(cmd.c_str(), "r");
        if (!mPipe) return false;
        char line[256];
        if (!std::fgets(line, sizeof line, mPipe)) return false;
        return std::sscanf(line, "PORT %u", &mPort) == 1;
    }
    unsigned int Port() const { return mPort; }
    // Waits for the peer's end and returns the hex of what it received.
    std::string Finish() {
        if (!mPipe) return mReceived;
        char buf[1 << 16];
        std::string out;
        while (std::fgets(buf, sizeof buf, mPipe)) out += buf;
        ::pclose(mPipe);
        mPipe = nullptr;
        const std::size_t at = out.find("RECV ");
        if (at != std::string::npos) {
            mReceived = out.substr(at + 5);
            while (!mReceived.empty() && (mReceived.back() == '\n' || mReceived.back() == ' ')) mReceived.pop_back();
        }
        return mReceived;
    }
    // Runs the script's encoder ("encode" with a list literal, "frame" with hex).
    std::string Run(const std::string& mode, const std::string& arg) {
        const std::string cmd = "/usr/bin/python3 " + mDir.file("peer.py") + " " + mode + " '" + arg + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        if (p) ::pclose(p);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    hx_test::TempDir mDir;
    FILE* mPipe = nullptr;
    unsigned int mPort = 0;
    std::string mReceived;
};


}  // namespace stack_test
