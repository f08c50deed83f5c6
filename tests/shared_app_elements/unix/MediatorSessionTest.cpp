// The receive path end to end: the session-server stand-in and two
// clients, each the program's shell with the real facade and a line-driven
// interface (programs/mediator_client) in a folder and home of its own, on
// an X display of its own. Anna creates a session, Ben joins it; a file and
// a folder Anna sends land in Ben's downloads folder under the session id,
// identical and with nothing else beside them; clipboard text goes both
// ways.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "../../conference_access/ConferenceSessionFixtures.h"
#include "Command.h"
#include "TempDir.h"
#include "TestPki.h"
#include "XServer.h"

namespace {

using conference_test::StandIn;

const int kSessionWaitMs = 60000;

// One client in dir, which is its working folder (with its settings.xml)
// and its home, on display.
class MediatorSessionClient {
public:
    MediatorSessionClient(const std::string& dir, const std::string& display, const std::string& listFile,
                          const std::string& user)
        : mDir(dir), mProcess(Arguments(dir, display, listFile, user)) {
        mReady = !mProcess.WaitLine("ready", kSessionWaitMs).empty();
    }
    ~MediatorSessionClient() { mProcess.Send("quit\n"); }

    bool Ready() const { return mReady; }
    void Send(const std::string& line) { mProcess.Send(line + "\n"); }
    // The next line holding text; "" after the wait.
    std::string Wait(const std::string& text) { return mProcess.WaitLine(text, kSessionWaitMs); }
    // Whether a line holding text came, before or after this call: the
    // lines of one step do not come in a fixed order.
    bool Saw(const std::string& text) {
        return mProcess.Seen().find(text) != std::string::npos || !Wait(text).empty();
    }
    std::string Seen() const { return mProcess.Seen(); }
    // Everything the client wrote so far, also the lines no wait went
    // through: the report of a sanitizer that ended the other client shows
    // where a step failed on this one. Waits a second for more at most.
    std::string All() {
        mProcess.WaitLine("\n", 1000);
        return mProcess.Seen();
    }

private:
    static std::vector<std::string> Arguments(const std::string& dir, const std::string& display,
                                              const std::string& listFile, const std::string& user) {
        hx_test::WriteFile(dir + "/settings.xml", "<settings><Username>" + user +
                                                      "</Username><AutoShareClipboard>1</AutoShareClipboard>"
                                                      "<AutoShowWindows>0</AutoShowWindows></settings>");
        return {"/usr/bin/env", "-C", dir, "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/.config", "DISPLAY=" + display,
                HX_MEDIATOR_CLIENT, "--serverList", listFile, "--serverCAFile", TestPki::dir->file("testca.pem")};
    }

    std::string mDir;
    stack_test::PeerProcess mProcess;
    bool mReady = false;
};

class MediatorSessionTest : public TestPki {
protected:
    hx_test::TempDir mDir;
};

TEST_F(MediatorSessionTest, FilesAndFoldersAPartnerSendsLandInTheSessionsFolder) {
    StandIn server(mDir);
    const std::string annaHome = mDir.file("anna"), benHome = mDir.file("ben");
    hx_test::RunCommand("mkdir -p " + hx_test::ShellQuote(annaHome + "/docs/sub") + " " + hx_test::ShellQuote(benHome));
    // A file of several segments, and a folder with a nested one.
    hx_test::RunCommand("head -c 300000 /dev/urandom > " + hx_test::ShellQuote(annaHome + "/random.bin"));
    hx_test::WriteFile(annaHome + "/docs/a.txt", "first\n");
    hx_test::WriteFile(annaHome + "/docs/sub/b.txt", "second\n");

    hx_test::XvfbProcess annaScreen, benScreen;
    MediatorSessionClient anna(annaHome, annaScreen.display(), server.ListFile(), "Anna");
    ASSERT_TRUE(anna.Ready()) << anna.Seen();
    anna.Send("create");
    ASSERT_TRUE(anna.Saw("state 1")) << anna.Seen();
    const std::string idLine = anna.Wait("sessionid ");
    ASSERT_FALSE(idLine.empty()) << anna.Seen();
    const std::string id = idLine.substr(idLine.find("sessionid ") + 10);

    MediatorSessionClient ben(benHome, benScreen.display(), server.ListFile(), "Ben");
    ASSERT_TRUE(ben.Ready()) << ben.Seen();
    ben.Send("connect " + id);
    ASSERT_TRUE(ben.Saw("state 1")) << ben.All() << anna.All();
    ASSERT_TRUE(ben.Saw("log OnEnteredSession")) << ben.All() << anna.All();

    const std::string received = benHome + "/Downloads/velmora/" + id;
    anna.Send("send " + annaHome + "/random.bin");
    ASSERT_TRUE(ben.Saw("log Received " + received + "/random.bin")) << ben.All() << anna.All();
    EXPECT_EQ(hx_test::RunCommand("cmp " + hx_test::ShellQuote(annaHome + "/random.bin") + " " +
                                  hx_test::ShellQuote(received + "/random.bin") + " && echo same"),
              "same\n");

    anna.Send("send " + annaHome + "/docs");
    ASSERT_TRUE(ben.Saw("log Received " + received + "/docs/sub/b.txt")) << ben.All() << anna.All();
    ASSERT_TRUE(ben.Saw("log Received " + received + "/docs/a.txt")) << ben.All() << anna.All();
    EXPECT_EQ(hx_test::ReadFile(received + "/docs/a.txt"), "first\n");
    EXPECT_EQ(hx_test::ReadFile(received + "/docs/sub/b.txt"), "second\n");
    // Nothing else was written in the downloads folder.
    EXPECT_EQ(hx_test::RunCommand("cd " + hx_test::ShellQuote(benHome + "/Downloads") + " && find . | sort"),
              ".\n./velmora\n./velmora/" + id + "\n./velmora/" + id + "/docs\n./velmora/" + id + "/docs/a.txt\n./velmora/" +
                  id + "/docs/sub\n./velmora/" + id + "/docs/sub/b.txt\n./velmora/" + id + "/random.bin\n");

    // Clipboard text, one way and then the other.
    struct Way {
        const std::string& from;
        const std::string& to;
        const char* text;
    } ways[] = {{annaScreen.display(), benScreen.display(), "clip from Anna"},
                {benScreen.display(), annaScreen.display(), "clip from Ben"}};
    for (const Way& way : ways) {
        // xclip stays as the selection's owner; its output must not keep the
        // command's pipe open.
        hx_test::RunCommand("printf %s " + hx_test::ShellQuote(way.text) + " | DISPLAY=" + way.from +
                            " xclip -selection clipboard >/dev/null 2>&1");
        std::string seen;
        for (int i = 0; i < 300 && seen != way.text; ++i) {
            if (i) ::usleep(100000);
            seen = hx_test::RunCommand("DISPLAY=" + way.to + " xclip -o -selection clipboard 2>/dev/null");
        }
        EXPECT_EQ(seen, way.text) << anna.Seen() << ben.Seen();
    }
}

}  // namespace
