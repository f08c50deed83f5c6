#include "unix/StringResources.h"

#include <cstring>

#include "FullLog.h"

namespace {

const char* const kUnknownResource = "Unknown resource";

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
