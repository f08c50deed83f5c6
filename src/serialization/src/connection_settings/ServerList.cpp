// The built-in server list and the map it is parsed into.

#include "connection_settings/ServerList.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <set>
#include <utility>

#include "FullLog.h"
#include "command_line/CommandLineInterface.h"
#include "xml/XmlDom.h"

namespace sl {

// Deployment values are placeholders under the reserved ".invalid" domain and
// documentation addresses: a build for a real deployment replaces them. The
// shapes are fixed: servers 2031 to 2038 form one ring and share their
// application server with 1237 and 1207; 3501 and 2231 tunnel through
// themselves; 1614's certificate carries a name of its own; 5537 is named by
// its address.
const char DefaultServerDefinitions[] =
    " <serverdefinitions>"
    "<serverlistentry><serverid>2220</serverid><serveraddress>s2220.servers.invalid</serveraddress>"
    "<tunneladdress>192.0.2.20</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2220.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>7221</serverid><serveraddress>s7221.servers.invalid</serveraddress>"
    "<tunneladdress>192.0.2.21</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s7221.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>3501</serverid><serveraddress>s3501.servers.invalid</serveraddress>"
    "<tunneladdress>s3501.servers.invalid</tunneladdress><portnumber>2000</portnumber>"
    "<certname>s3501.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2225</serverid><serveraddress>s2225.servers.invalid</serveraddress>"
    "<tunneladdress>192.0.2.25</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2225.servers.invalid</certname><appserveraddress>app2225.servers.invalid</appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2226</serverid><serveraddress>s2226.servers.invalid</serveraddress>"
    "<tunneladdress>192.0.2.26</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2226.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2031</serverid><serveraddress>s2031.ring.invalid</serveraddress>"
    "<tunneladdress>gw2031.ring.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2031.ring.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid>2032</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2033</serverid><serveraddress>s2033.ring.invalid</serveraddress>"
    "<tunneladdress>gw2033.ring.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2033.ring.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid>2034</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2035</serverid><serveraddress>s2035.ring.invalid</serveraddress>"
    "<tunneladdress>gw2035.ring.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2035.ring.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid>2036</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2037</serverid><serveraddress>s2037.ring.invalid</serveraddress>"
    "<tunneladdress>gw2037.ring.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2037.ring.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid>2038</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2032</serverid><serveraddress>s2032.ring.invalid</serveraddress>"
    "<tunneladdress>gw2032.ring.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2032.ring.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid>2033</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2034</serverid><serveraddress>s2034.ring.invalid</serveraddress>"
    "<tunneladdress>gw2034.ring.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2034.ring.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid>2035</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2036</serverid><serveraddress>s2036.ring.invalid</serveraddress>"
    "<tunneladdress>gw2036.ring.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2036.ring.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid>2037</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2038</serverid><serveraddress>s2038.ring.invalid</serveraddress>"
    "<tunneladdress>gw2038.ring.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2038.ring.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid>2031</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>1237</serverid><serveraddress>s1237.servers.invalid</serveraddress>"
    "<tunneladdress>gw1237.servers.invalid</tunneladdress><portnumber>17501</portnumber>"
    "<certname>s1237.servers.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>1207</serverid><serveraddress>s1207.servers.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>7070</portnumber>"
    "<certname>s1207.servers.invalid</certname><appserveraddress>app.ring.invalid</appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2230</serverid><serveraddress>s2230.servers.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2230.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2231</serverid><serveraddress>s2231.servers.invalid</serveraddress>"
    "<tunneladdress>s2231.servers.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2231.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>1614</serverid><serveraddress>s1614.servers.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>16501</portnumber>"
    "<certname>cert1614.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2229</serverid><serveraddress>s2229.servers.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2229.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2324</serverid><serveraddress>s2324.servers.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>17501</portnumber>"
    "<certname>s2324.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>5537</serverid><serveraddress>198.51.100.37</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>16501</portnumber>"
    "<certname>198.51.100.37</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2227</serverid><serveraddress>s2227.servers.invalid</serveraddress>"
    "<tunneladdress>192.0.2.27</tunneladdress><portnumber>16501</portnumber>"
    "<certname>s2227.servers.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "</serverdefinitions> ";

namespace {

// Counts the calls of ParseServerList, including those that yield no map. Relaxed order is enough
// because no other data is published through the counter.
std::atomic<unsigned> g_parseCount{0};

// True when text is a decimal number from 1 to limit.
bool InRange(const std::string& text, long limit) {
    // The digits-only test rejects signs, blanks and trailing text that atol would accept or
    // ignore, and the empty test comes first because an empty text has no offending character. Ten
    // characters are enough for 2147483647, the largest limit used here, and keep the value within
    // a 64-bit long.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::atol(text.c_str());
    // Zero is excluded as well as values above the limit: with the port limit of 65535, "65535"
    // passes while "0" and "65536" do not. For ids this matters because 0 as a next id means that
    // there is no next server.
    return value >= 1 && value <= limit;
}

// The map of a server list document; null when the document is not one.
ServerMapPtr ParseServerList(const std::string& text) {
    // Counted before the parsing, so a text that turns out to be no document still shows in the
    // count.
    g_parseCount.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<ServerMap> map = std::make_shared<ServerMap>();
    hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLParser> parser = hx::xml::GetDomXmlParser();
    hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLNode> document = parser->GetXMLFromString(text.c_str());
    // Null means that the text could not be parsed. A document that parses but has no usable entry
    // gives an empty map instead, and LoadServerList has to check for both.
    if (!document) return nullptr;
    for (const hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLNode>& node :
         document->GetNodes("/serverdefinitions/serverlistentry")) {
        // The empty default makes a missing element fail InRange, so it is skipped in the same way
        // as a malformed one.
        const std::string idText = node->Get("/serverid", "");
        const std::string portText = node->Get("/portnumber", "");
        // An entry without a usable id or port could only mislead detection.
        if (!InRange(idText, 0x7FFFFFFF) || !InRange(portText, 65535)) {
            HX_LOG(hx::LogWarning) << "server list entry without a valid server id and port skipped" << std::endl;
            continue;
        }
        // Cannot overflow, because InRange has limited the text to 0x7FFFFFFF.
        const std::int32_t id = std::atoi(idText.c_str());
        // An empty next id becomes 0 through atoi, which ends the ring in ServerRing. The document
        // supplies neither flag nor public key, so parsed entries get flag 0, an empty key and key
        // length 0, unlike the defaults of the constructor without arguments.
        ServerListEntry entry(std::atoi(node->Get("/nextserverid", "").c_str()), node->Get("/serveraddress", ""),
                              node->Get("/tunneladdress", ""), std::atoi(node->Get("/portnumber", "").c_str()),
                              node->Get("/certname", ""), ServerListEntry::LOCATION_DEFAULT, 0, {}, 0,
                              node->Get("/appserveraddress", ""));
        // A repeated id keeps its first entry.
        map->emplace(id, std::move(entry));
    }
    // The map may be empty here, when no entry was found or each one was skipped.
    return map;
}

}  // namespace

// Makes a blank entry for a lookup to fill, as detectServer does. Port -1 lies outside the 1 to
// 65535 that the parser accepts, so a blank entry can be told from a listed one, and next id 0
// links it to no other server.
ServerListEntry::ServerListEntry()
    : mPortNumber(-1),
      mLocation(LOCATION_DEFAULT),
      mServerFlag(1),
      mPublicKeyLength(162),
      mNextServerId(0) {}

// Takes the strings and the key by value and moves them into place, so a caller passing
// temporaries pays for no extra copy. The next id comes first in the arguments, ahead of the
// addresses. Nothing is checked here: the parser tests the port range before it calls this.
ServerListEntry::ServerListEntry(std::int32_t nextServerId, std::string serverAddress, std::string tunnelAddress,
                                 std::int32_t portNumber, std::string certName, ServerLocation location,
                                 std::int32_t serverFlag, std::vector<std::uint8_t> publicKey,
                                 std::int32_t publicKeyLength, std::string appServerAddress)
    : mServerAddress(std::move(serverAddress)),
      mTunnelAddress(std::move(tunnelAddress)),
      mPortNumber(portNumber),
      mCertName(std::move(certName)),
      mLocation(location),
      mServerFlag(serverFlag),
      mPublicKey(std::move(publicKey)),
      mPublicKeyLength(publicKeyLength),
      mAppServerAddress(std::move(appServerAddress)),
      mNextServerId(nextServerId) {}

// Gives other code the parser without the shared list: each call parses anew, raises the parse
// count and leaves the map of BuildServerList alone. The result is null when the text cannot be
// parsed.
ServerMapPtr ParseServerListDocument(const std::string& text) { return ParseServerList(text); }

// Returns the file named by the serverList option. An empty result stands for "no file given" and
// makes LoadServerList use the built-in definitions; that is also the outcome when there is no
// command line object.
std::string ServerListFile() {
    hx::commandLineInterface* options = hx::commandLineInterface::GlobalInstance(nullptr, 0, nullptr);
    if (!options) return std::string();
    // Held until the return, because found points to data of the shared options object. The
    // returned string is copied out before the lock is released.
    hx::threading::Lock guard(*options);
    // The option is declared here, ahead of the query, so that no other place has to register it
    // first.
    options->addArgument("serverList", "A file with the server list that replaces the built-in one.", hx::CL_UNIQUE,
                         hx::cLArgString(""));
    const hx::CL_CLUSTER* found = options->getArgumentList("serverList", 0, nullptr);
    // Covers an option that is absent, one without values and a null first value; these cases read
    // as "no file given".
    if (!found || found->mValues.empty() || !found->mValues[0].get()) return std::string();
    return found->mValues[0]->mStringValue;
}

namespace {

// Loads the list from the chosen source and does not return null: a failure turns into an empty
// map, so the callers of BuildServerList can look ids up without a null test.
ServerMapPtr LoadServerList() {
    const std::string file = ServerListFile();
    if (file.empty()) {
        ServerMapPtr map = ParseServerList(DefaultServerDefinitions);
        return map ? map : std::make_shared<ServerMap>();
    }
    // Binary mode hands the bytes to the XML parser without any newline translation.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the stream in a failed state, and the parser is not
    // called for it. An empty file does reach the parser, as an empty text.
    ServerMapPtr map = in ? ParseServerList(text.str()) : nullptr;
    // An unreadable file, a text that is no document and a document without a usable entry are
    // treated alike.
    if (!map || map->empty()) {
        // The list asked for replaces the built-in one also when it is
        // unusable: no built-in server is reached instead.
        HX_LOG(hx::LogError) << "the server list file " << file << " holds no usable server list; no server is known"
                             << std::endl;
        return std::make_shared<ServerMap>();
    }
    return map;
}

}  // namespace

// Callers share one map that lives until the program ends. The serverList option is read during
// the first call, so it has to be set before then; a later change of the option or the file has no
// effect on this list.
ServerMapPtr BuildServerList() {
    // Initialised once, under the compiler's guard, by the first caller.
    static const ServerMapPtr map = LoadServerList();
    return map;
}

// Includes the calls made through ParseServerListDocument, so the number can exceed 1 although
// BuildServerList loads its list once.
unsigned ServerListParseCount() { return g_parseCount.load(std::memory_order_relaxed); }

// Returns a pointer into the map instead of a copy, so it is valid just as long as someone keeps
// the map alive and the entry in it. A null map and an unknown id both give null.
const ServerListEntry* FindServerEntry(const ServerMapPtr& map, std::int32_t id) {
    if (!map) return nullptr;
    const auto found = map->find(id);
    return found == map->end() ? nullptr : &found->second;
}

// Follows the next ids from start and returns them in visiting order, start first. In the built-in
// list, start 2036 gives 2036, 2037, 2038, 2031 and on to 2035, eight ids in all, while 1237 has
// no next id and gives a ring of one. An unknown start gives an empty ring, which Detect_new rules
// out beforehand because it divides by the size.
std::vector<std::int32_t> ServerRing(const ServerMap& map, std::int32_t start) {
    std::vector<std::int32_t> ring;
    std::set<std::int32_t> seen;
    std::int32_t id = start;
    for (;;) {
        const auto found = map.find(id);
        // Stops at an id that the map lacks, such as a link to a skipped entry, and at one already
        // visited. The insert tests and records in one step; without it a closed ring would loop
        // forever. The repeat need not be the start: links 1 to 2, 2 to 3 and 3 to 2 give 1, 2, 3.
        if (found == map.end() || !seen.insert(id).second) break;
        ring.push_back(id);
        id = found->second.mNextServerId;
        // Next id 0 marks the end of a chain that does not close.
        if (id == 0) break;
    }
    return ring;
}

}  // namespace sl
