#pragma once
// sl::RPCServerBios: the basic methods every RPC server answers, filed under
// "RpcServer": the naming prefix under which the server knows the caller,
// whether a type or an object exists, remote log lines, the report of a call
// that found no destination, the ping, and the event that the application
// has finished its start. Its properties publish the platform name and
// version, the table of error names and the log-level constants.
//
// Log lines from peers are written with control characters escaped and cut
// at kMaxLogText bytes, so a peer cannot forge or flood local log lines;
// forwarding the local log to the peer is off until RedirectLog(true), and a
// line that Write2Log wrote is never forwarded back.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "FullLog.h"
#include "remote_objects/IExternizable.h"
#include "reflection/Reflection.h"

namespace sl {

class RPCServerBios : public IExternizable {
    SL_REFLECTED_CLASS()
public:
    // "RpcServer": the instance name of every server's Bios object.
    static const std::string BiosSingletonInstanceName;
    // The process-wide map from error id to its name.
    static const std::map<std::int32_t, std::string>* const cZeltoErrorIDs;
    static const unsigned int RPC_EXCEPTION;
    static const unsigned int RPC_ERROR;
    static const unsigned int RPC_WARNING;
    static const unsigned int RPC_PROFILE;
    static const unsigned int RPC_INFO;
    static const unsigned int RPC_VERBOSE;
    // The longest peer text Write2Log writes, in bytes.
    static constexpr std::size_t kMaxLogText = 4096;

    RPCServerBios();
    ~RPCServerBios() override;

    // "c" and id in decimal (c-2 for -2).
    static std::string PrefixFromId(std::int32_t id);

    // Requests of peers, answered to the caller.
    void RequestNamingPrefix();
    void RequestHasType(const std::string& typeName);
    void RequestHasInstance(const std::string& path);
    // A log line from the peer, written into the local log.
    void Write2Log(hx::LOGGING_LEVEL level, const std::string& text);
    // Sends Write2Log to the peer.
    void SendWrite2Log(hx::LOGGING_LEVEL level, const std::string& text);
    // Forwards the local log to the peer (on) or stops doing so.
    void RedirectLog(bool on);
    void OnZeltoApplicationInitReady(bool ready);

    // Answers and reports; received, they do nothing.
    void ResponseNamingPrefix(const std::string& prefix);
    void ResponseHasType(const std::string& typeName, bool found);
    void ResponseHasInstance(const std::string& path, const std::string& xmlTypeName, bool found);
    void MissingDestinationEvent(const std::string& object, const std::string& method, hx::ErrorID error);
    void Ping();

    // The peer text as Write2Log writes it: control characters escaped
    // (\r, \n, \t, \xNN), cut at kMaxLogText bytes.
    static std::string SanitizePeerText(const std::string& text);

    std::string mApplicationInfo;
    std::vector<int> mVersionInformation;
    bool mZeltoApplicationInitReady;

protected:
    // Answers and reports come from the peer the request went to, which is
    // no subscription: they are taken from any channel.
    bool AcceptsCallFrom(const MethodInfo* method, std::int32_t channel) const override;

private:
    // The slot of the log event while forwarding is on.
    void forwardLogLine(hx::LOGGING_LEVEL level, const std::string& text);

    std::mutex mWrittenMutex;
    // Bodies of the lines Write2Log wrote that the log has not yet handed to
    // its hooks; bounded.
    std::deque<std::string> mWritten;
};

}  // namespace sl
