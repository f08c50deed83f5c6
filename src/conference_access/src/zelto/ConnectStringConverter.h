#pragma once
// zelto::ConnectStringConverter: reads a connect string, the line of
// options through which the session server hands over data about the
// session and the server, and copies its values into a property store
// under the settings keys (al::GlobalProperties), in internal access.
//
//   option           parameters                  stored under
//   SessionId        string                      server_data::SessionIdPn, and the session id here
//   currentVersion   4 integers                  version_data::NewestApplicationVersionOnServer Aa, Bb, Cc, Dddd
//   serverDate       5 integers                  server_data::ServerDate Day, Month, Year, Hour, Minute
//   serverName       string                      server_data::ServerNamePn
//   updateUrl        string                      server_data::UpdateUrlPn
//   endSplashScreen  integer, string, 4 integers per occurrence: 1 the advisor's end-splash keys,
//                                                2 the client's, any other value nothing
//
// All but endSplashScreen keep their last occurrence. Other options fail
// nothing and store nothing. The text is the server's: its parser never
// opens an include file or runs a built-in option, and values are stored
// as they came (the URLs too; whoever opens them checks them).

#include <string>

#include "command_line/CommandLineInterface.h"
#include "configuration/PropertyStore.h"

namespace zelto {

class ConnectStringConverter {
public:
    // Empty session id, parser and connect string.
    ConnectStringConverter();
    ConnectStringConverter(const ConnectStringConverter&) = delete;
    ConnectStringConverter& operator=(const ConnectStringConverter&) = delete;

    // Writes the defaults: versions and date -1, the session id, server
    // name, update URL and end-splash URLs "", end-splash times and
    // positions 0, widths and heights 1.
    void InitToDefaults(hx::configuration::PropertyStoreInterface& store);
    // Parses connectString, keeps it, stores its values, then reads the
    // session id back from store. Always true.
    bool Converse(const std::string& connectString, hx::configuration::PropertyStoreInterface& store);
    std::string GetSessionId() const { return mSessionId; }
    // The last text given to Converse, or what KeepParsedOptionsOnly left of it.
    std::string GetConnectString() const { return mConnectString; }
    // Replaces the kept text with the options parsed from it, rebuilt by the
    // option writer (sl::AppendOption) in the order they were parsed: each
    // with the parameters it declares, as parsed (numbers in decimal). Words
    // before the first option, other options, surplus parameters and an
    // occurrence that did not parse are not kept.
    void KeepParsedOptionsOnly();
    // Declares the options of the table above.
    void InitParser();
    // Copies the parsed values into store.
    void ExtractFromConnectString(hx::configuration::PropertyStoreInterface& store);

private:
    std::string mSessionId;
    hx::commandLineInterface mParser;
    std::string mConnectString;
};

}  // namespace zelto
