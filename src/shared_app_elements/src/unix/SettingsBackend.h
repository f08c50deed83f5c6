#pragma once
// SettingsBackend: the abstract store of the client's settings, one text per
// key. Settings reads and writes typed values through it.

#include <string>

class SettingsBackend {
public:
    virtual ~SettingsBackend() {}
    // Copies the text of key into value and returns true when key is set;
    // value is left alone otherwise.
    virtual bool Fetch(const std::string& key, std::string& value) const = 0;
    // Sets the text of key, creating the key when needed; true when stored.
    virtual bool Store(const std::string& key, const std::string& value) = 0;
    // True when key exists.
    virtual bool IsSet(const std::string& key) const = 0;
};
