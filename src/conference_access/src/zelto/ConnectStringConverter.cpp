/*
 * Turns the options of a connect string into properties of a store. Converse loads the text into
 * the parser, declares the known options and writes the values found; options that are absent
 * leave their properties untouched, so InitToDefaults has to run first if values of an earlier
 * string must not linger. KeepParsedOptionsOnly works on the parser state Converse left behind and
 * rebuilds mConnectString from the recognised options alone.
 */
#include "zelto/ConnectStringConverter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "GlobalProperties.h"
#include "stack/StackProperties.h"

namespace zelto {

namespace {

namespace GP = al::GlobalProperties;

// The keys of one side's end splash: URL, time, position, width, height.
struct SplashKeys {
    // These are references, not copies: the strings they name must outlive the static key sets
    // built below.
    const std::string& url;
    const std::string& time;
    const std::string& position;
    const std::string& width;
    const std::string& height;
};

const SplashKeys& AdvisorSplash() {
    static const SplashKeys keys{
        GP::marketing_settings::AdvisorEndSplashUrlPn, GP::marketing_settings::AdvisorEndSplashTimePn,
        GP::marketing_settings::AdvisorEndSplashPositionPn, GP::marketing_settings::AdvisorEndSplashWidthPn,
        GP::marketing_settings::AdvisorEndSplashHeightPn};
    return keys;
}

const SplashKeys& ClientSplash() {
    static const SplashKeys keys{
        GP::marketing_settings::ClientEndSplashUrlPn, GP::marketing_settings::ClientEndSplashTimePn,
        GP::marketing_settings::ClientEndSplashPositionPn, GP::marketing_settings::ClientEndSplashWidthPn,
        GP::marketing_settings::ClientEndSplashHeightPn};
    return keys;
}

// The position in each table is the position of the option's parameter, so the order here must
// match the order of the values in the connect string. Holding addresses means the strings need
// not be constructed yet when the tables are set up.
const std::string* const kVersionKeys[] = {
    &GP::version_data::NewestApplicationVersionOnServerAaPn, &GP::version_data::NewestApplicationVersionOnServerBbPn,
    &GP::version_data::NewestApplicationVersionOnServerCcPn, &GP::version_data::NewestApplicationVersionOnServerDdddPn};
const std::string* const kDateKeys[] = {&GP::server_data::ServerDateDayPn, &GP::server_data::ServerDateMonthPn,
                                        &GP::server_data::ServerDateYearPn, &GP::server_data::ServerDateHourPn,
                                        &GP::server_data::ServerDateMinutePn};

// The options InitParser declares.
const char* const kOptionNames[] = {"SessionId",  "currentVersion", "serverDate",
                                    "serverName", "updateUrl",      "endSplashScreen"};

// The codes 1 and 2 described for prog are the ones ExtractFromConnectString tests, so text and
// code change together.
const char kEndSplashHelp[] =
    "endSplashScreen prog url time pos width heightprog: 1 = gastgeber, 2 = gasturl: url-stringtime: how long the "
    "splash is shown in milliseconds or -1 for endless (clicking always closes the splashpos: 1 - centered "
    "splashscreen positioning     2 - positioning near mouse pointer     3 - random positioning width + height of "
    "the splash-screen";

// All five properties are written each time, so a later splash for the same side replaces the
// earlier one completely and no mixture remains.
void WriteSplash(hx::configuration::PropertyStoreInterface& store, const SplashKeys& keys, const std::string& url,
                 int time, int position, int width, int height) {
    store.SetPropertyAsString(keys.url, url, true);
    store.SetPropertyAsInt(keys.time, time, true);
    store.SetPropertyAsInt(keys.position, position, true);
    store.SetPropertyAsInt(keys.width, width, true);
    store.SetPropertyAsInt(keys.height, height, true);
}

// The integer values of an occurrence's parameters from first on.
template <std::size_t N>
void WriteIntegers(hx::configuration::PropertyStoreInterface& store, const std::string* const (&keys)[N],
                   const hx::CL_CLUSTER& cluster) {
    // Stops at the shorter of keys and values. With four version keys and three values, the first
    // three are written and the fourth keeps what the store held.
    for (std::size_t i = 0; i < N && i < cluster.mValues.size(); ++i)
        store.SetPropertyAsInt(*keys[i], cluster.mValues[i]->mIntValue, true);
}

}  // namespace

ConnectStringConverter::ConnectStringConverter() : mParser(std::vector<std::string>(), nullptr, false) {}

// -1 stands for a version or date part that was not given; 0 would not do, because it is a valid
// hour, minute or version number.
void ConnectStringConverter::InitToDefaults(hx::configuration::PropertyStoreInterface& store) {
    for (const std::string* key : kVersionKeys) store.SetPropertyAsInt(*key, -1, true);
    for (const std::string* key : kDateKeys) store.SetPropertyAsInt(*key, -1, true);
    store.SetPropertyAsString(GP::server_data::SessionIdPn, "", true);
    store.SetPropertyAsString(GP::server_data::ServerNamePn, "", true);
    store.SetPropertyAsString(GP::server_data::UpdateUrlPn, "", true);
    WriteSplash(store, AdvisorSplash(), "", 0, 0, 1, 1);
    WriteSplash(store, ClientSplash(), "", 0, 0, 1, 1);
}

bool ConnectStringConverter::Converse(const std::string& connectString,
                                      hx::configuration::PropertyStoreInterface& store) {
    // The parser is a member used again for each string, so it is cleared first, and InitParser
    // declares the options anew before anything is extracted.
    mParser.clear();
    mParser.init(connectString);
    mConnectString = connectString;
    InitParser();
    ExtractFromConnectString(store);
    // Read back from the store so that a string without SessionId takes over the id the store
    // holds, instead of keeping one from an earlier call.
    store.GetPropertyAsString(GP::server_data::SessionIdPn, mSessionId, true);
    return true;
}

// Needs a preceding Converse, since the occurrences come from mParser. If nothing was recognised,
// mConnectString becomes empty.
void ConnectStringConverter::KeepParsedOptionsOnly() {
    std::vector<std::pair<int, hx::CL_CLUSTER*>> parsed;
    for (const char* name : kOptionNames) {
        int index = 0;
        // The occurrences of one option are numbered from 0, and the first null ends the loop.
        // index receives the position of each, which the sort below needs.
        for (int n = 0; hx::CL_CLUSTER* occurrence = mParser.getArgumentList(name, n, &index); ++n)
            parsed.emplace_back(index, occurrence);
    }
    // Collected option by option, the occurrences would come out grouped by name; sorting by
    // position restores the order they had in the connect string.
    std::sort(parsed.begin(), parsed.end(),
              [](const std::pair<int, hx::CL_CLUSTER*>& a, const std::pair<int, hx::CL_CLUSTER*>& b) {
                  return a.first < b.first;
              });
    std::string kept;
    for (const auto& entry : parsed) {
        std::vector<std::string> values;
        for (const hx::clPtr& value : entry.second->mValues) {
            // Values of type 3 are taken as text and all others are written from mIntValue in
            // decimal, so an integer comes out in its plain form whatever its spelling was.
            if (value->getType() != 3) {
                values.push_back(std::to_string(value->mIntValue));
                continue;
            }
            // The writer writes a parameter as the command list reads it;
            // a string value loses one more closing quote. So a value that
            // ends in a backslash came from a parameter that ended in an
            // escaped quote: that parameter is written.
            std::string parameter = value->mStringValue;
            if (!parameter.empty() && parameter.back() == '\\') parameter += '"';
            values.push_back(parameter);
        }
        // The writer frames each option with blanks: " --name values ".
        std::string option;
        // An option the writer refuses is left out, and the others are still kept.
        if (!sl::AppendOption(option, entry.second->mName, values)) continue;
        if (!kept.empty()) kept += ' ';
        // Cuts off one blank at each end: " --name 5 " has 10 characters, and the 8 from index 1
        // on give "--name 5". The single blank between options is added above.
        kept.append(option, 1, option.size() - 2);
    }
    mConnectString.swap(kept);
}

// The argument types fix the layout of mValues: four integers for kVersionKeys, five for
// kDateKeys. A name added here must also go into kOptionNames, or KeepParsedOptionsOnly drops that
// option.
void ConnectStringConverter::InitParser() {
    mParser.addArgument("SessionId", "Specifies the session id", hx::CL_UNIQUE, hx::cLArgString());
    mParser.addArgument("currentVersion", "Specifies current programm version", hx::CL_UNIQUE, hx::cLArgInteger(),
                        hx::cLArgInteger(), hx::cLArgInteger(), hx::cLArgInteger());
    mParser.addArgument("serverDate", "Specifies the server date", hx::CL_UNIQUE, hx::cLArgInteger(),
                        hx::cLArgInteger(), hx::cLArgInteger(), hx::cLArgInteger(), hx::cLArgInteger());
    mParser.addArgument("serverName", "Specifies the used servers name", hx::CL_UNIQUE, hx::cLArgString());
    mParser.addArgument("updateUrl", "Specifies a download link to an update version", hx::CL_UNIQUE,
                        hx::cLArgString());
    // Declared with 0 instead of CL_UNIQUE because the option may occur several times, for
    // instance once for each side.
    mParser.addArgument("endSplashScreen", kEndSplashHelp, 0, hx::cLArgInteger(), hx::cLArgString(), hx::cLArgInteger(),
                        hx::cLArgInteger(), hx::cLArgInteger(), hx::cLArgInteger());
}

// An option that occurs without values is treated like a missing one: each branch checks the size
// before it reads mValues[0], and WriteIntegers is bounded by it.
void ConnectStringConverter::ExtractFromConnectString(hx::configuration::PropertyStoreInterface& store) {
    if (hx::CL_CLUSTER* id = mParser.getArgumentList("SessionId", 0, nullptr)) {
        if (!id->mValues.empty()) {
            mSessionId = id->mValues[0]->mStringValue;
            store.SetPropertyAsString(GP::server_data::SessionIdPn, mSessionId, true);
        }
    }
    if (hx::CL_CLUSTER* version = mParser.getArgumentList("currentVersion", 0, nullptr))
        WriteIntegers(store, kVersionKeys, *version);
    if (hx::CL_CLUSTER* date = mParser.getArgumentList("serverDate", 0, nullptr))
        WriteIntegers(store, kDateKeys, *date);
    if (hx::CL_CLUSTER* name = mParser.getArgumentList("serverName", 0, nullptr)) {
        if (!name->mValues.empty())
            store.SetPropertyAsString(GP::server_data::ServerNamePn, name->mValues[0]->mStringValue, true);
    }
    if (hx::CL_CLUSTER* url = mParser.getArgumentList("updateUrl", 0, nullptr)) {
        if (!url->mValues.empty())
            store.SetPropertyAsString(GP::server_data::UpdateUrlPn, url->mValues[0]->mStringValue, true);
    }
    for (int n = 0;; ++n) {
        hx::CL_CLUSTER* splash = mParser.getArgumentList("endSplashScreen", n, nullptr);
        if (!splash) break;
        // Six values are read below, up to v[5], so a shorter occurrence is skipped and the search
        // goes on with the next.
        if (splash->mValues.size() < 6) continue;
        const auto& v = splash->mValues;
        // The values 1 u 5000 1 400 300 store URL u, time 5000, position 1, width 400 and height
        // 300 under the Advisor keys; a leading 2 selects the Client keys, and any other number is
        // passed over.
        const int side = v[0]->mIntValue;
        if (side != 1 && side != 2) continue;
        WriteSplash(store, side == 1 ? AdvisorSplash() : ClientSplash(), v[1]->mStringValue, v[2]->mIntValue,
                    v[3]->mIntValue, v[4]->mIntValue, v[5]->mIntValue);
    }
}

}  // namespace zelto
