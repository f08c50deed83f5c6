#pragma once
// Settings: typed access to the client's settings over a SettingsBackend
// (not owned). Values are kept as texts: a flag as "1" or "0", a number in
// decimal, a text unchanged. A text reads back whole, without the white
// space around it; a flag reads true only for the number 1 (after optional
// white space); a missing key reads as the type's default and logs that it
// was not found.

#include <map>
#include <sstream>
#include <string>

#include "SettingsBackend.h"

class Settings {
public:
    explicit Settings(SettingsBackend* backend) : mBackend(backend) {}

    // The setting key as a T; T's default when key is not set.
    template <class T>
    T Get(std::string key) const;
    // Stores value as text under key; whether it was stored is not reported.
    template <class T>
    void Set(const std::string& key, const T& value);
    bool IsSet(const std::string& key) const { return mBackend->IsSet(key); }
    // Marks key as named by the settings file but not usable, for reason (in
    // words for the user). Marked once at start, before other threads read.
    void SetUnusable(const std::string& key, const std::string& reason) { mUnusable[key] = reason; }
    // Why key could not be used; empty when it could.
    std::string GetUnusable(const std::string& key) const {
        const auto found = mUnusable.find(key);
        return found == mUnusable.end() ? std::string() : found->second;
    }

private:
    // The text of key; false, after the log line, when key is not set.
    bool fetch(const std::string& key, std::string& text) const;

    SettingsBackend* mBackend;
    std::map<std::string, std::string> mUnusable;
};

template <class T>
T Settings::Get(std::string key) const {
    T value = T();
    std::string text;
    if (!fetch(key, text)) return value;
    std::istringstream stream(text);
    T read;
    if (stream >> read) value = read;
    return value;
}

template <>
std::string Settings::Get<std::string>(std::string key) const;
template <>
bool Settings::Get<bool>(std::string key) const;

template <class T>
void Settings::Set(const std::string& key, const T& value) {
    std::ostringstream stream;
    stream << value;
    mBackend->Store(key, stream.str());
}

template <>
void Settings::Set<std::string>(const std::string& key, const std::string& value);
template <>
void Settings::Set<bool>(const std::string& key, const bool& value);
