// The program's shell (the real facade, the control mediator, the settings
// file of the working folder) with an interface driven by lines on its
// standard input, for the session tests against the session-server
// stand-in. It prints, one line each:
//
//   log <line>          a log line of the mediator
//   sessionid <id>      the session id, whenever it changes
//   state <0|1>         offline or online, whenever it changes
//   askpassword         the session wants a password
//   error <id>          an error the mediator shows
//
// Commands, one per line: create, connect <session id>, password <text>,
// send <path>, close, quit. The end of the input quits as well. Options are
// the program's own (--serverList, --serverCAFile, logging).

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "unix/AbstractClientApp.h"
#include "unix/AbstractUi.h"

namespace {

class LineUi : public AbstractUi {
public:
    explicit LineUi(Settings* settings) : AbstractUi(settings) {}
    ~LineUi() override {
        if (mReader.joinable()) mReader.join();
    }

    bool Init() override { return true; }
    bool Show() override {
        mReader = std::thread([this] { read(); });
        print("ready");
        return true;
    }
    void AddLog(const std::string& line) override { print("log " + line); }
    std::string GetSessionId() override {
        std::lock_guard<std::mutex> g(mMutex);
        return mTyped;
    }
    void SetSessionId(const std::string& id) override {
        {
            std::lock_guard<std::mutex> g(mMutex);
            if (id == mSessionId) return;
            mSessionId = id;
        }
        print("sessionid " + id);
    }
    UiState GetState() override {
        std::lock_guard<std::mutex> g(mMutex);
        return mState;
    }
    void SetState(UiState state) override {
        {
            std::lock_guard<std::mutex> g(mMutex);
            if (state == mState) return;
            mState = state;
        }
        print("state " + std::to_string(static_cast<int>(state)));
    }
    void AskPassword() override { print("askpassword"); }
    void ShowError(hx::ErrorID error, const std::string&) override {
        print("error " + std::to_string(static_cast<int>(error)));
    }
    void ShowMessage(const std::string& text, bool error) override { print((error ? "error " : "notice ") + text); }

private:
    void print(const std::string& line) {
        std::lock_guard<std::mutex> g(mPrintMutex);
        std::cout << line << std::endl;
    }
    // The commands; signals reach the mediator on the loop's thread.
    void read() {
        std::string line;
        while (std::getline(std::cin, line)) {
            const std::string::size_type blank = line.find(' ');
            const std::string command = line.substr(0, blank);
            const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            if (command == "create") {
                mSignalCreateSession();
            } else if (command == "connect") {
                {
                    std::lock_guard<std::mutex> g(mMutex);
                    mTyped = rest;
                }
                mSignalConnectSession();
            } else if (command == "password") {
                mSignalPasswordEntered(rest);
            } else if (command == "send") {
                mSignalSendFile(rest);
            } else if (command == "close") {
                mSignalCloseConnection();
            } else if (command == "quit") {
                break;
            }
        }
        mSignalQuit();
    }

    std::mutex mMutex;
    std::mutex mPrintMutex;
    std::string mTyped;
    std::string mSessionId;
    UiState mState = UiOffline;
    std::thread mReader;
};

class LineClientApp : public AbstractClientApp {
public:
    AbstractUi* CreateUi(Settings* settings) override { return new LineUi(settings); }
};

}  // namespace

int main(int argc, char** argv) {
    LineClientApp app;
    app.Init(argc, argv);
    return app.Run(true);
}
