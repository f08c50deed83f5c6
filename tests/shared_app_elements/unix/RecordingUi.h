/*
 * Turns calls on the AbstractUi interface into text a test can compare. Most overrides build a
 * line and hand it to note(), which appends it to mCalls; AddLog writes to mLog instead, and
 * GetState leaves no line. Tests read copies through Calls() and Log() or count exact matches, so
 * they can poll while other threads call in. One mutex guards both lists, the session id and the
 * state, and it is not recursive, so note() must run before a method takes the lock itself.
 */
#pragma once
// ui_test::RecordingUi: a user interface for the mediator's tests. It notes
// every call it receives as one line of text ("SetState 1", "UserEntered
// <name-of-handle> Ann", ...), keeps the session id and state it is given,
// and emits its signals when a test asks, on the calling thread. Handles
// are named through mNamer when set.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "unix/AbstractUi.h"

namespace ui_test {

class RecordingUi : public AbstractUi {
public:
    typedef std::function<std::string(const zelto::Handle&)> Namer;

    explicit RecordingUi(Settings* settings = nullptr) : AbstractUi(settings) {}

    // note() returns nothing, so the comma operator supplies the true that the caller gets.
    bool Init() override { return note("Init"), true; }
    bool Show() override { return note("Show"), true; }
    void AddLog(const std::string& line) override {
        std::lock_guard<std::mutex> g(mMutex);
        mLog.push_back(line);
    }
    void ClearLog() override { note("ClearLog"); }
    void SetStatus(unsigned int state, const std::string& text) override {
        note("SetStatus " + std::to_string(state) + " " + text);
    }
    std::string GetSessionId() override {
        note("GetSessionId");
        std::lock_guard<std::mutex> g(mMutex);
        return mSessionId;
    }
    // The line is noted under one lock and the id is stored under a second. A thread that polls
    // Calls() can therefore see "SetSessionId" an instant before the new id; SetState behaves the
    // same way.
    void SetSessionId(const std::string& id) override {
        note("SetSessionId " + id);
        std::lock_guard<std::mutex> g(mMutex);
        mSessionId = id;
    }
    UiState GetState() override {
        std::lock_guard<std::mutex> g(mMutex);
        return mState;
    }
    void SetState(UiState state) override {
        note("SetState " + std::to_string(static_cast<int>(state)));
        std::lock_guard<std::mutex> g(mMutex);
        mState = state;
    }
    void AskPassword() override { note("AskPassword"); }
    void UserEntered(zelto::Handle user, const std::string& name) override {
        note("UserEntered " + nameOf(user) + " " + name);
    }
    void UserLeft(zelto::Handle user) override { note("UserLeft " + nameOf(user)); }
    void UserShowing(zelto::Handle user, bool showing) override {
        note("UserShowing " + nameOf(user) + (showing ? " 1" : " 0"));
    }
    void UserAllowingControl(zelto::Handle user, bool allowing) override {
        note("UserAllowingControl " + nameOf(user) + (allowing ? " 1" : " 0"));
    }
    void ClearUsers() override { note("ClearUsers"); }
    // The text is dropped and only the number is noted, so tests match on the error id alone.
    void ShowError(hx::ErrorID error, const std::string&) override {
        note("ShowError " + std::to_string(static_cast<int>(error)));
    }
    void ShowMessage(const std::string& text, bool error) override {
        note(std::string(error ? "ShowMessage error " : "ShowMessage ") + text);
    }
    void OnMeShowing(bool showing) override { note(std::string("OnMeShowing ") + (showing ? "1" : "0")); }
    void OnMeGettingControlled(bool controlled) override {
        note(std::string("OnMeGettingControlled ") + (controlled ? "1" : "0"));
    }
    void OnMeRecording(bool recording) override { note(std::string("OnMeRecording ") + (recording ? "1" : "0")); }
    void AskShowScreen() override { note("AskShowScreen"); }

    // ---- what the test reads ----
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mCalls;
    }
    std::vector<std::string> Log() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mLog;
    }
    // Matches whole lines, not parts: "SetState 1" does not count "SetState 10".
    int Count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : Calls()) n += c == call ? 1 : 0;
        return n;
    }
    int LogCount(const std::string& line) const {
        int n = 0;
        for (const std::string& l : Log()) n += l == line ? 1 : 0;
        return n;
    }
    // Empties both lists but keeps the session id, the state and mNamer, so a test can drop its
    // setup calls and go on.
    void Clear() {
        std::lock_guard<std::mutex> g(mMutex);
        mCalls.clear();
        mLog.clear();
    }
    // Sets the id without a line in mCalls, unlike SetSessionId, so the setup does not disturb
    // counts.
    void PresetSessionId(const std::string& id) {
        std::lock_guard<std::mutex> g(mMutex);
        mSessionId = id;
    }

    // Read without the lock, so set it before other threads make calls. It runs before note()
    // locks the mutex.
    Namer mNamer;

private:
    // Without a namer the handle's two numbers are joined, so the pair 3 and 7 gives "3:7".
    std::string nameOf(const zelto::Handle& h) const {
        if (mNamer) return mNamer(h);
        return std::to_string(h.first) + ":" + std::to_string(h.second);
    }
    void note(const std::string& call) {
        std::lock_guard<std::mutex> g(mMutex);
        mCalls.push_back(call);
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
    std::vector<std::string> mLog;
    std::string mSessionId;
    UiState mState = UiOffline;
};

}  // namespace ui_test
