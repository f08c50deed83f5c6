#pragma once
// XMLSettingsBackend: the settings kept in an XML document whose root
// element "settings" holds one child element per key, the element's text
// being the value. The document is read from a file (at most 1 MiB, and
// only when it is well-formed) and written back on request with the XML
// declaration and tab indentation, as a file only its owner may read.
//
// A key must be a plain XML element name (a letter or "_", then letters,
// digits, "_", "-" or "."), so that it cannot address anything but its own
// element: other keys are refused by Store and found by no Fetch. Store
// also refuses a value the file could not give back as it is (no UTF-8, a
// character XML does not allow, spaces alone), so every saved file loads
// again with the same values. A file
// that others may read loses its "SessionPassword" when loaded, with a
// warning that names the file and the key; what a load could not use is
// kept in words for the user (GetLoadProblem). A mutex guards the document, so
// settings may be read and written from any thread.

#include <mutex>
#include <string>

#include "SettingsBackend.h"
#include "smart_ptr.h"

namespace hx {
namespace xml {
class IVlmDomXMLNode;
}
}  // namespace hx

class XMLSettingsBackend : public SettingsBackend {
public:
    // The largest settings file read.
    static constexpr long kMaxFileSize = 1048576;

    // An empty "settings" document; no file name.
    XMLSettingsBackend();
    ~XMLSettingsBackend() override;
    XMLSettingsBackend(const XMLSettingsBackend&) = delete;
    XMLSettingsBackend& operator=(const XMLSettingsBackend&) = delete;

    // Replaces the document by an empty "settings" root; the file name stays.
    void Clear();
    // Reads fileName; on success its document replaces the current one and
    // fileName becomes the file name. False, with everything kept, when the
    // file cannot be opened (silently), is too large, is not well-formed, or
    // holds no root element the parser reaches.
    bool Load(const std::string& fileName);
    // Writes the document to the file name; false when there is none yet.
    bool Save();
    // Writes the document to fileName, which becomes the file name on success.
    bool SaveAs(const std::string& fileName);
    // "/settings/" followed by key.
    std::string XPath(const std::string& key) const;
    std::string GetFileName() const;
    // What the last Load could not use, in words for the user (the file,
    // the reason and how to mend it); empty when it used the whole file or
    // found none.
    std::string GetLoadProblem() const;
    // Whether the last Load left out a "SessionPassword" that the file
    // names (a file others may read, or one that is not well-formed).
    bool LostSecret() const;

    bool Fetch(const std::string& key, std::string& value) const override;
    bool Store(const std::string& key, const std::string& value) override;
    bool IsSet(const std::string& key) const override;

    // True when key is a name Store takes.
    static bool IsValidKey(const std::string& key);

private:
    bool saveLocked(const std::string& fileName);

    mutable std::mutex mMutex;
    std::string mFileName;
    std::string mLoadProblem;
    bool mLostSecret = false;
    const std::string mRootName;
    hx::smart_ptr::Ptr<hx::xml::IVlmDomXMLNode> mDocument;
};
