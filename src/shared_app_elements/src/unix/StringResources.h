#pragma once
// StringResources: the process-wide table of user-visible texts, keyed by
// their IDS_ identifiers, and of error descriptions (caption, message,
// details), keyed by error id. Both are compiled in as static tables
// (g_TranslatedStringList, ErrorDescTable) and loaded into two maps once,
// when the instance is made; from then on the maps are only read, so
// lookups take no lock. A description holds copies of its texts, resolved
// at load time.

#include <cstdint>
#include <map>
#include <string>

#include "ErrorID.h"
#include "ISingleton.h"

class StringResources : public hx::ISingleton<StringResources> {
public:
    // One row of the translated string list; the list ends with a row of nulls.
    struct TranslatedStringEntry {
        const char* mLanguage;  // every row the client uses is "en-GB"
        const char* mId;
        const char* mText;  // UTF-8, may hold line breaks
    };
    // One row of the error table; the table ends with the row whose id is -1.
    struct ErrorDescEntry {
        std::int32_t mId;  // an hx::ErrorID value
        const char* mCaptionId;  // null: no text
        const char* mMessageId;
        const char* mDetailsId;
        std::uint32_t mFlags;  // carried, never read
    };
    struct ErrorDesc {
        std::string mCaption;
        std::string mMessage;
        std::string mDetails;
    };

    // Loads the client's own tables.
    StringResources();
    // Loads the given tables instead (for tests).
    StringResources(const TranslatedStringEntry* strings, const ErrorDescEntry* errors);
    ~StringResources() override;

    // The text of id; "Unknown resource" (and a log line) when id is unknown.
    std::string GetString(const std::string& id) const;
    // True with the description of error in the three out-parameters; false
    // (and a log line) when error has none, the out-parameters untouched.
    bool GetErrorMessage(hx::ErrorID error, std::string& caption, std::string& message, std::string& details) const;
    // What the user reads of error: the message of its row followed by its
    // details (empty for a row without a message, a cancel the user made);
    // for an error without a row a sentence that names it. A server that
    // could not be reached (a system error of the connect, ECONNREFUSED,
    // ETIMEDOUT ..., or a failed route detection) is named with server
    // ("host:port", may be empty) and the reason. Never a bare number.
    std::string ErrorSentence(hx::ErrorID error, const std::string& server) const;

private:
    // Only rows of this language are loaded.
    static constexpr const char* kLanguage = "en-GB";

    void Init(const TranslatedStringEntry* strings, const ErrorDescEntry* errors);
    // GetString for a text id of the error table; empty for a null id.
    std::string textOrEmpty(const char* id) const;

    std::map<std::string, std::string> mTexts;
    std::map<std::int32_t, ErrorDesc> mErrors;
};

// The client's tables (TranslatedStrings.cpp, ErrorDescTable.cpp).
extern const StringResources::TranslatedStringEntry g_TranslatedStringList[];
extern const StringResources::ErrorDescEntry ErrorDescTable[];
