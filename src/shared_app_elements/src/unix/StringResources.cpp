/*
 * Loads two static tables into maps and answers lookups of texts and error descriptions from them.
 * Loading resolves the text ids of each error row at once, so the texts must be in place before
 * the error rows are read. GetString and GetErrorMessage are plain lookups that log a miss.
 * ErrorSentence builds on the same error map but has an answer for numbers without a row too,
 * falling back from fixed reasons to the system's own error text and last to a general sentence.
 */
#include "unix/StringResources.h"

#include <cctype>
#include <cstring>
#include <sstream>

#include "FullLog.h"

namespace {

const char* const kUnknownResource = "Unknown resource";

// The largest number taken for a system error number (errno).
const std::int32_t kLastSystemError = 4095;

// The route detection's failures, in words: the client has no network
// settings menu for the texts of their rows to point to.
const struct {
    hx::ErrorID error;
    const char* reason;
} kUnreachable[] = {
    {hx::sl_NoDirectConnectionPossible, "no connection to it could be made (its name may not be found)"},
    {hx::sl_WrongNetworkSettings, "connection refused"},
    {hx::sl_UnknownNetworkProperties, "no way through the network to it was found"},
};

// The sentence of a session server that could not be reached for reason.
std::string Unreachable(const std::string& server, const std::string& reason) {
    // The blank after the name is added together with the name, so an empty server gives "The
    // session server could not be reached" without a double space.
    return "The session server " + (server.empty() ? std::string() : server + " ") + "could not be reached: " +
           reason + ". Please check that the session server runs and that this computer can reach it, then try again.";
}

// text without blanks at either end.
std::string Trimmed(const std::string& text) {
    // The early return for text of blanks alone guarantees that the search from the end finds
    // something. For " ab\n" first is 1 and the last is 2, so 2 characters are kept.
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

}  // namespace

StringResources::StringResources() { Init(g_TranslatedStringList, ErrorDescTable); }

StringResources::StringResources(const TranslatedStringEntry* strings, const ErrorDescEntry* errors) {
    Init(strings, errors);
}

StringResources::~StringResources() {
    mTexts.clear();
    mErrors.clear();
}

void StringResources::Init(const TranslatedStringEntry* strings, const ErrorDescEntry* errors) {
    for (const TranslatedStringEntry* row = strings; row && row->mLanguage; ++row) {
        if (std::strcmp(row->mLanguage, kLanguage) != 0 || !row->mId) continue;
        mTexts[row->mId] = row->mText ? row->mText : "";
    }
    if (!errors) return;
    // Runs after the texts are loaded, since textOrEmpty looks them up in mTexts. An id missing
    // there leaves "Unknown resource" in the description. A repeated error id overwrites the
    // earlier row, and -1 cannot be described because it ends the table.
    for (const ErrorDescEntry* row = errors; row->mId != -1; ++row) {
        ErrorDesc& desc = mErrors[row->mId];
        desc.mCaption = textOrEmpty(row->mCaptionId);
        desc.mMessage = textOrEmpty(row->mMessageId);
        desc.mDetails = textOrEmpty(row->mDetailsId);
    }
}

std::string StringResources::textOrEmpty(const char* id) const { return id ? GetString(id) : std::string(); }

std::string StringResources::GetString(const std::string& id) const {
    auto it = mTexts.find(id);
    if (it != mTexts.end()) return it->second;
    HX_LOG(hx::LogError) << "Did not found resource " << id << std::endl;
    return kUnknownResource;
}

bool StringResources::GetErrorMessage(hx::ErrorID error, std::string& caption, std::string& message,
                                      std::string& details) const {
    auto it = mErrors.find(static_cast<std::int32_t>(error));
    if (it == mErrors.end()) {
        HX_LOG(hx::LogError) << "Unknown error id " << error << std::endl;
        return false;
    }
    caption = it->second.mCaption;
    message = it->second.mMessage;
    details = it->second.mDetails;
    return true;
}

// The order of the cases matters: the fixed route failures come first, so a table row for the same
// error is not used for them.
std::string StringResources::ErrorSentence(hx::ErrorID error, const std::string& server) const {
    for (const auto& unreachable : kUnreachable)
        if (unreachable.error == error) return Unreachable(server, unreachable.reason);
    const auto row = mErrors.find(static_cast<std::int32_t>(error));
    if (row != mErrors.end()) {
        const std::string message = Trimmed(row->second.mMessage);
        const std::string details = Trimmed(row->second.mDetails);
        if (message.empty() || details.empty()) return message;
        return message + " " + details;
    }
    const std::int32_t code = static_cast<std::int32_t>(error);
    // An error that has a name is not taken for a system number, even when its value lies between
    // 1 and 4095.
    if (!hx::ErrorName(error) && code > 0 && code <= kLastSystemError) {
        // The transport reports a failed connect by the system's number.
        std::string reason = std::strerror(code);
        // Lowers the first letter because the reason follows a colon: "Connection refused" becomes
        // "connection refused". The cast to unsigned char is needed since tolower is undefined for
        // negative values.
        if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        return Unreachable(server, reason);
    }
    std::ostringstream text;
    text << "The last step failed with an unexpected error";
    if (const char* name = hx::ErrorName(error)) text << " (" << name << ")";
    else text << " (error " << code << ")";
    text << ". Please try again; if it fails again, start velmora with --enableLog to see why.";
    return text.str();
}
