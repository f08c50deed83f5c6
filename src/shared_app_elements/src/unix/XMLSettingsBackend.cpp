#include "XMLSettingsBackend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cstdint>

#include "FullLog.h"
#include "StringHelpers.h"
#include "io/File.h"
#include "xml/XmlDom.h"
#include "xml/XmlWellFormed.h"

namespace {

// The key that holds a secret: never taken from a file others can read.
const char kSecretKey[] = "SessionPassword";

// fileName as the user can find it: relative names below the working folder.
std::string ShownPath(const std::string& fileName) {
    if (fileName.empty() || fileName[0] == '/') return fileName;
    char folder[4096];
    if (!::getcwd(folder, sizeof folder)) return fileName;
    return std::string(folder) + "/" + fileName;
}

bool ReadableByOthers(const std::string& fileName) {
    struct stat info;
    return ::stat(fileName.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// The size of a file opened for a single whole read. A plain disk file's
// comes from its descriptor, one call where File::Length seeks and looks
// four times, and its stream is left unbuffered, since the one read goes
// straight into the caller's buffer (no buffer to allocate and size). The
// load of a small settings file is mostly these system calls. Any other
// file is sized by File::Length.
long WholeReadLength(hx::io::File& file) {
    struct stat info;
    std::FILE* const stream = file.GetStream();
    if (stream && ::fstat(::fileno(stream), &info) == 0 && S_ISREG(info.st_mode)) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
        return static_cast<long>(info.st_size);
    }
    return file.Length();
}

// True when the file can keep value as it is: UTF-8 of characters XML
// allows (no NUL, no control character but tab, line feed and carriage
// return), and not spaces alone, which read back as no text at all.
bool IsStorableValue(const std::string& value) {
    const char* at = value.data();
    const char* const end = at + value.size();
    bool spacesOnly = !value.empty();
    while (at < end) {
        std::uint32_t c;
        if (!hx::next_utf8(at, end, c)) return false;
        if (!hx::xml::IsXmlChar(c)) return false;
        if (c != 0x20) spacesOnly = false;
    }
    return !spacesOnly;
}

}  // namespace

XMLSettingsBackend::XMLSettingsBackend() : mRootName("settings") { Clear(); }

XMLSettingsBackend::~XMLSettingsBackend() {}

void XMLSettingsBackend::Clear() {
    hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLNode> fresh = hx::xml::GetDomXmlParser()->GetXMLFromScratch(mRootName.c_str());
    std::lock_guard<std::mutex> g(mMutex);
    mDocument = fresh;
}

bool XMLSettingsBackend::Load(const std::string& fileName) {
    {
        std::lock_guard<std::mutex> g(mMutex);
        mLoadProblem.clear();
        mLostSecret = false;
    }
    hx::io::File file;
    if (!file.Open(fileName, "rb")) return false;
    const long length = WholeReadLength(file);
    if (length > kMaxFileSize) {
        HX_LOG(hx::LogError) << "XML File size " << length << " to big" << std::endl;
        file.Close();
        std::lock_guard<std::mutex> g(mMutex);
        mLoadProblem = "The settings file " + ShownPath(fileName) + " is larger than " +
                       std::to_string(kMaxFileSize) +
                       " bytes and was not read: velmora runs with its default settings. Please shorten the file "
                       "and start velmora again.";
        // Unread, it may well name a password.
        mLostSecret = true;
        return false;
    }
    std::string text(static_cast<std::size_t>(length < 0 ? 0 : length), '\0');
    const unsigned read = text.empty() ? 0 : file.Read(&text[0], static_cast<unsigned>(text.size()));
    file.Close();
    if (length < 0 || read != text.size()) return false;
    std::string error;
    std::size_t offset = 0;
    if (!hx::xml::IsWellFormedXml(text, &error, &offset)) {
        HX_LOG(hx::LogError) << "settings file " << fileName << " is not well-formed (" << error << " at byte "
                             << offset << "); it is not used" << std::endl;
        const std::string line = std::to_string(
            1 + std::count(text.begin(), text.begin() + static_cast<long>(std::min(offset, text.size())), '\n'));
        std::lock_guard<std::mutex> g(mMutex);
        mLoadProblem = "The settings file " + ShownPath(fileName) + " is not valid XML (" + error + " on line " +
                       line + "): velmora runs with its default settings. Please correct line " + line +
                       " of the file and start velmora again.";
        mLostSecret = text.find(kSecretKey) != std::string::npos;
        return false;
    }
    hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLParser> parser = hx::xml::GetDomXmlParser();
    hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLNode> document = parser->GetXMLFromString(text.c_str());
    if (!document) return false;
    if (document->GetNodes("/*").empty()) {
        // The parser ends a document at an internal DTD subset: such a file
        // would lose its settings, and a save would write no root at all.
        HX_LOG(hx::LogError) << "settings file " << fileName
                             << " has no root element the parser reaches (an internal DTD subset ends it); it is "
                                "not used"
                             << std::endl;
        return false;
    }

    const std::string secretPath = XPath(kSecretKey);
    if (document->GetNode(secretPath.c_str()) && ReadableByOthers(fileName)) {
        // The same settings without the secret: every other child of the root.
        hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLNode> kept = parser->GetXMLFromScratch(mRootName.c_str());
        const std::string others = "/" + mRootName + "/*[name()!='" + kSecretKey + "']";
        const std::string root = "/" + mRootName;
        for (const hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLNode>& node : document->GetNodes(others.c_str()))
            kept->AddNode(root.c_str(), node);
        document = kept;
        HX_LOG(hx::LogError) << "settings file " << fileName << " may be read by other users; its " << kSecretKey
                             << " is ignored (make the file readable by its owner only)" << std::endl;
        const std::string shown = ShownPath(fileName);
        std::lock_guard<std::mutex> g(mMutex);
        mLoadProblem = "The settings file " + shown + " can be read by other users, so its " + kSecretKey +
                       " is not used. Please make the file readable by you alone (chmod 600 " + shown +
                       ") and start velmora again.";
        mLostSecret = true;
    }

    std::lock_guard<std::mutex> g(mMutex);
    mDocument = document;
    mFileName = fileName;
    return true;
}

bool XMLSettingsBackend::Save() {
    std::lock_guard<std::mutex> g(mMutex);
    if (mFileName.empty()) return false;
    return saveLocked(mFileName);
}

bool XMLSettingsBackend::SaveAs(const std::string& fileName) {
    std::lock_guard<std::mutex> g(mMutex);
    if (!saveLocked(fileName)) return false;
    mFileName = fileName;
    return true;
}

bool XMLSettingsBackend::saveLocked(const std::string& fileName) {
    // The document layer writes a new file readable by its owner only and
    // renames it over the old one.
    return mDocument && mDocument->XMLToFile(fileName.c_str(), true);
}

std::string XMLSettingsBackend::XPath(const std::string& key) const { return "/" + mRootName + "/" + key; }

std::string XMLSettingsBackend::GetFileName() const {
    std::lock_guard<std::mutex> g(mMutex);
    return mFileName;
}

std::string XMLSettingsBackend::GetLoadProblem() const {
    std::lock_guard<std::mutex> g(mMutex);
    return mLoadProblem;
}

bool XMLSettingsBackend::LostSecret() const {
    std::lock_guard<std::mutex> g(mMutex);
    return mLostSecret;
}

bool XMLSettingsBackend::IsValidKey(const std::string& key) {
    if (key.empty()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return false;
    }
    return true;
}

bool XMLSettingsBackend::Fetch(const std::string& key, std::string& value) const {
    if (!IsValidKey(key)) return false;
    const std::string path = XPath(key);
    std::lock_guard<std::mutex> g(mMutex);
    if (!mDocument || !mDocument->GetNode(path.c_str())) return false;
    value = mDocument->Get(path.c_str(), "");
    return true;
}

bool XMLSettingsBackend::Store(const std::string& key, const std::string& value) {
    if (!IsValidKey(key)) {
        HX_LOG(hx::LogError) << "refusing to store the setting \"" << key << "\": not a plain element name"
                             << std::endl;
        return false;
    }
    if (!IsStorableValue(value)) {
        // The value itself stays out of the log: it may be a secret.
        HX_LOG(hx::LogError) << "refusing to store the setting \"" << key
                             << "\": its value is no UTF-8 text the settings file can keep (control "
                                "characters other than tab and line ends, or spaces alone)"
                             << std::endl;
        return false;
    }
    const std::string root = "/" + mRootName;
    const std::string path = XPath(key);
    std::lock_guard<std::mutex> g(mMutex);
    // A document with another root takes no settings.
    if (!mDocument || !mDocument->GetNode(root.c_str())) return false;
    return mDocument->Set(path.c_str(), value.c_str());
}

bool XMLSettingsBackend::IsSet(const std::string& key) const {
    if (!IsValidKey(key)) return false;
    const std::string path = XPath(key);
    std::lock_guard<std::mutex> g(mMutex);
    return mDocument && mDocument->GetNode(path.c_str());
}
