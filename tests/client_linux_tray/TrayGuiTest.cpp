// The tray user interface on the GTK thread under Xvfb with openbox: its
// pictures against GdkPixbuf's own BMP decoder, the menus it builds, the
// states of icon and menus, the handlers of menus and dialogs turned into
// the interface's signals, the tray's own ticks that emit nothing, the
// chooser of a file or folder to send, and the error boxes.

#include <gdkmm/pixbufloader.h>
#include <gtkmm/checkmenuitem.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/separatormenuitem.h>
#include <gtkmm/window.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ManagedMenu.h"
#include "QuestionDialogs.h"
#include "TrayGui.h"
#include "TrayWidgetFixtures.h"
#include "io/File.h"
#include "io/Path.h"
#include "unix/Settings.h"
#include "unix/XMLSettingsBackend.h"

namespace {

using tray_test::OnGTK;
using tray_test::WaitOnGTK;
typedef std::vector<std::string> Lines;

const char* const kTrayPictures[] = {"assets/state_offline/appIcon_48.bmp", "assets/state_online/appIcon_48.bmp",
                                     "assets/state_normal/appIcon_48.bmp"};

// Notes each signal of the tray with the icon state it found.
class TraySignals : public hx::delegate::comfort::CallBack {
public:
    explicit TraySignals(TrayGui& tray) : mTray(tray) {
        tray.mSignalQuit.connect(this, &TraySignals::Quit);
        tray.mSignalConnectSession.connect(this, &TraySignals::Connect);
        tray.mSignalCloseConnection.connect(this, &TraySignals::Close);
        tray.mSignalShowMy.connect(this, &TraySignals::ShowMy);
        tray.mSignalStopShowMy.connect(this, &TraySignals::StopShowMy);
        tray.mSignalAllowRemoteControl.connect(this, &TraySignals::Allow);
        tray.mSignalDisallowRemoteControl.connect(this, &TraySignals::Disallow);
        tray.mSignalPasswordEntered.connect(this, &TraySignals::Password);
        tray.mSignalPasswordDenied.connect(this, &TraySignals::Denied);
        tray.mSignalChangeZoom.connect(this, &TraySignals::Zoom);
        tray.mSignalShowScreenResponse.connect(this, &TraySignals::ShowScreen);
        tray.mSignalSendFile.connect(this, &TraySignals::SendFile);
        tray.mSignalRecordSession.connect(this, &TraySignals::Record);
    }
    ~TraySignals() { disconnect_all(); }
    Lines Heard() {
        std::lock_guard<std::mutex> g(mMutex);
        return mHeard;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mMutex);
        mHeard.clear();
    }

private:
    void note(const std::string& what) {
        const int icon = static_cast<int>(mTray.GetIconState());
        std::lock_guard<std::mutex> g(mMutex);
        mHeard.push_back(what + " @" + std::to_string(icon));
    }
    void Quit() { note("quit"); }
    void Connect() { note("connect " + mTray.GetSessionId()); }
    void Close() { note("close"); }
    void ShowMy() { note("showmy"); }
    void StopShowMy() { note("stopshowmy"); }
    void Allow() { note("allow"); }
    void Disallow() { note("disallow"); }
    void Password(const std::string& p) { note("password " + p); }
    void Denied() { note("denied"); }
    void Zoom(bool on) { note(std::string("zoom ") + (on ? "1" : "0")); }
    void ShowScreen(bool yes) { note(std::string("showscreen ") + (yes ? "1" : "0")); }
    void SendFile(const std::string& path) { note("send " + path); }
    void Record(bool on) { note(std::string("record ") + (on ? "1" : "0")); }

    TrayGui& mTray;
    std::mutex mMutex;
    Lines mHeard;
};

// The presses and releases of keys and buttons that GTK has dispatched, and
// how many of them met a grab of a popup window of GTK's own. The chooser's
// location entry opens its completion list by itself once the entry's
// folder has loaded (later on a busy machine); the list grabs the pointer
// and keyboard, and a key or click that arrives meanwhile only closes it.
std::atomic<int> gReleasesDispatched{0};
std::atomic<int> gInputTakenByPopup{0};

// True while a popup window of GTK's own grabs the input. GTK thread only.
bool PopupGrabbing() {
    GtkWidget* grab = gtk_grab_get_current();
    return grab && GTK_IS_WINDOW(grab) && gtk_window_get_window_type(GTK_WINDOW(grab)) == GTK_WINDOW_POPUP;
}

// GTK's handler of every event, counting on the way.
void CountInput(GdkEvent* event, gpointer) {
    const bool press = event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS;
    const bool release = event->type == GDK_BUTTON_RELEASE || event->type == GDK_KEY_RELEASE;
    if ((press || release) && PopupGrabbing()) ++gInputTakenByPopup;
    gtk_main_do_event(event);
    if (release) ++gReleasesDispatched;
}

class TrayGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tray_test::StartTrayServices();
        OnGTK([] { gdk_event_handler_set(&CountInput, nullptr, nullptr); });
    }
    void SetUp() override {
        mBackend.Store("EnableZoom", "1");
        mTray.reset(new TrayGui(&mSettings));
        ASSERT_TRUE(mTray->Init());
        mSignals.reset(new TraySignals(*mTray));
    }
    void TearDown() override {
        mSignals.reset();
        mTray.reset();
        // The tray's message boxes belong to no window and outlive it until
        // they are answered; each is modal and takes GTK's grab, so a box a
        // case leaves would take the keys and clicks that a later case in
        // the same process sends to its own windows. They are answered
        // here (a box deletes itself on its answer), and the case ends
        // when none is left.
        OnGTK([] {
            std::vector<Gtk::MessageDialog*> boxes;
            for (Gtk::Window* window : Gtk::Window::list_toplevels())
                if (Gtk::MessageDialog* box = dynamic_cast<Gtk::MessageDialog*>(window)) boxes.push_back(box);
            for (Gtk::MessageDialog* box : boxes) box->response(Gtk::RESPONSE_OK);
        });
        EXPECT_TRUE(ErrorBoxes().empty()) << "a message box stayed after its answer";
    }

    // The items of menu in the order of their rows. Call on the GTK thread.
    static std::vector<Gtk::Widget*> OrderedRows(ManagedMenu& menu) {
        std::vector<std::pair<guint, Gtk::Widget*>> rows;
        for (Gtk::Widget* child : menu.get_children()) {
            guint top = 0;
            gtk_container_child_get(GTK_CONTAINER(menu.gobj()), child->gobj(), "top-attach", &top, nullptr);
            rows.emplace_back(top, child);
        }
        std::sort(rows.begin(), rows.end(),
                  [](const std::pair<guint, Gtk::Widget*>& a, const std::pair<guint, Gtk::Widget*>& b) {
                      return a.first < b.first;
                  });
        std::vector<Gtk::Widget*> out;
        for (const auto& row : rows) out.push_back(row.second);
        return out;
    }
    // The rows of menu: a label's or item's text, "-" for a separator, a
    // tick mark "[x] " or "[ ] " before a check item.
    static Lines Rows(ManagedMenu& menu) {
        Lines rows;
        OnGTK([&] {
            for (Gtk::Widget* child : OrderedRows(menu)) {
                if (dynamic_cast<Gtk::SeparatorMenuItem*>(child)) {
                    rows.push_back("-");
                    continue;
                }
                Gtk::MenuItem* item = dynamic_cast<Gtk::MenuItem*>(child);
                if (!item) continue;
                std::string text;
                if (Gtk::Label* label = dynamic_cast<Gtk::Label*>(item->get_child())) text = label->get_text();
                if (Gtk::CheckMenuItem* check = dynamic_cast<Gtk::CheckMenuItem*>(item))
                    text = (check->get_active() ? "[x] " : "[ ] ") + text;
                if (!item->is_sensitive()) text += " (insensitive)";
                rows.push_back(text);
            }
        });
        return rows;
    }
    static Gtk::Widget* Row(ManagedMenu& menu, unsigned int index) {
        Gtk::Widget* row = nullptr;
        OnGTK([&] {
            const std::vector<Gtk::Widget*> children = OrderedRows(menu);
            if (index < children.size()) row = children[index];
        });
        return row;
    }
    // Ticks or unticks the check item of menu at index as a user's click does.
    static void Tick(ManagedMenu& menu, unsigned int index, bool on) {
        OnGTK([&] {
            const std::vector<Gtk::Widget*> children = OrderedRows(menu);
            ASSERT_LT(index, children.size());
            Gtk::CheckMenuItem* check = dynamic_cast<Gtk::CheckMenuItem*>(children[index]);
            ASSERT_NE(check, nullptr);
            check->set_active(on);
        });
    }
    // The texts of the message boxes on the screen.
    static Lines ErrorBoxes() {
        tray_test::Settle();
        Lines texts;
        OnGTK([&] {
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                Gtk::MessageDialog* box = dynamic_cast<Gtk::MessageDialog*>(window);
                if (box && box->is_visible()) texts.push_back(box->property_text().get_value());
            }
        });
        return texts;
    }

    XMLSettingsBackend mBackend;
    Settings mSettings{&mBackend};
    std::unique_ptr<TrayGui> mTray;
    std::unique_ptr<TraySignals> mSignals;
};

TEST_F(TrayGuiTest, PicturesMatchGdkPixbufsOwnDecoder) {
    for (const char* path : kTrayPictures) {
        hx::io::File file;
        ASSERT_TRUE(file.Open(path, "rb")) << path;
        std::string bytes(static_cast<std::size_t>(file.Length()), '\0');
        ASSERT_EQ(file.Read(&bytes[0], static_cast<unsigned>(bytes.size())), bytes.size());
        Glib::RefPtr<Gdk::Pixbuf> ours = TrayGui::LoadPixbuf(path);
        ASSERT_TRUE(ours) << path;
        Glib::RefPtr<Gdk::PixbufLoader> loader = Gdk::PixbufLoader::create("bmp");
        loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
        loader->close();
        Glib::RefPtr<Gdk::Pixbuf> theirs = loader->get_pixbuf();
        ASSERT_TRUE(theirs);
        const int width = ours->get_width(), height = ours->get_height();
        ASSERT_EQ(width, theirs->get_width());
        ASSERT_EQ(height, theirs->get_height());
        ASSERT_TRUE(ours->get_has_alpha());
        const int theirChannels = theirs->get_n_channels();
        const std::uint32_t pixelData = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
        int mismatches = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const guint8* o = ours->get_pixels() + y * ours->get_rowstride() + x * 4;
                const guint8* t = theirs->get_pixels() + y * theirs->get_rowstride() + x * theirChannels;
                // The file's rows run bottom-up; its fourth byte is the alpha.
                const unsigned char fileAlpha =
                    static_cast<unsigned char>(bytes[pixelData + ((height - 1 - y) * width + x) * 4 + 3]);
                if (o[0] != t[0] || o[1] != t[1] || o[2] != t[2] || o[3] != fileAlpha) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << path;
    }
    EXPECT_FALSE(TrayGui::LoadPixbuf("assets/no_such_picture.bmp"));
}

TEST_F(TrayGuiTest, InitBuildsTheMenusAndAsksForASessionId) {
    EXPECT_EQ(Rows(*mTray->GetOfflineMenu()), (Lines{"Not Connected (insensitive)", "Connect", "Create Session", "-", "Quit"}));
    EXPECT_EQ(Rows(*mTray->GetOnlineMenu()),
              (Lines{"Connected...", "Users", "Disconnect", "-", "[ ] Show my Desktop",
                     "[ ] Allow Remote Control", "[x] Zoom", "[ ] Record Session", "Send File\u2026", "-", "Quit"}));
    EXPECT_TRUE(WaitOnGTK([this] { return mTray->GetSessionDialog()->is_visible(); }));
    EXPECT_EQ(mTray->GetIconState(), TrayGui::IconOffline);
    std::string tooltip;
    OnGTK([&] { tooltip = mTray->GetStatusIcon()->get_tooltip_text(); });
    EXPECT_EQ(tooltip, "velmora client - offline");
    EXPECT_EQ(mTray->GetState(), AbstractUi::UiOffline);
    EXPECT_TRUE(mTray->Show());
}

TEST_F(TrayGuiTest, StatesChangeIconLabelAndTooltip) {
    OnGTK([this] { mTray->OnConnectAccepted("12345678"); });
    EXPECT_EQ(mSignals->Heard(), Lines{"connect 12345678 @0"});
    mTray->SetState(AbstractUi::UiOnline);
    EXPECT_EQ(Rows(*mTray->GetOnlineMenu()).front(), "Connected to 12345678");
    EXPECT_EQ(mTray->GetIconState(), TrayGui::IconOnline);
    std::string tooltip;
    OnGTK([&] { tooltip = mTray->GetStatusIcon()->get_tooltip_text(); });
    EXPECT_EQ(tooltip, "velmora client - connected to session");
    Gtk::Widget* label = Row(*mTray->GetOnlineMenu(), 0);
    mTray->SetState(AbstractUi::UiOnline);
    EXPECT_EQ(Row(*mTray->GetOnlineMenu(), 0), label) << "a second SetState rebuilt the label";
    // The session's id passed while online (a created session's comes only
    // then) is shown in place; an empty one leaves the label.
    mTray->SetSessionId("87654321");
    EXPECT_EQ(Row(*mTray->GetOnlineMenu(), 0), label);
    EXPECT_EQ(Rows(*mTray->GetOnlineMenu()).front(), "Connected to 87654321");
    EXPECT_EQ(mTray->GetSessionId(), "87654321");
    mTray->SetSessionId("");
    EXPECT_EQ(Rows(*mTray->GetOnlineMenu()).front(), "Connected to 87654321");
    EXPECT_EQ(mTray->GetSessionId(), "87654321") << "an empty id replaced the known one";
    mTray->SetState(AbstractUi::UiOffline);
    EXPECT_EQ(mTray->GetIconState(), TrayGui::IconOffline);
    mTray->SetSessionId("11112222");
    mTray->SetState(AbstractUi::UiOnline);
    EXPECT_EQ(Rows(*mTray->GetOnlineMenu()).front(), "Connected to 11112222");
    // Choosing the row copies the id, so that it can be passed on.
    std::string copied;
    OnGTK([&] {
        dynamic_cast<Gtk::MenuItem*>(Row(*mTray->GetOnlineMenu(), 0))->activate();
        copied = Gtk::Clipboard::get()->wait_for_text();
    });
    EXPECT_EQ(copied, "11112222");
}

TEST_F(TrayGuiTest, MenuChoicesAndDialogAnswersBecomeSignals) {
    mTray->SetState(AbstractUi::UiOnline);
    mSignals->Clear();
    ManagedMenu& online = *mTray->GetOnlineMenu();
    Tick(online, 4, true);
    Tick(online, 4, false);
    Tick(online, 5, true);
    Tick(online, 5, false);
    Tick(online, 6, false);
    Tick(online, 7, true);
    Tick(online, 7, false);
    OnGTK([this] {
        mTray->OnDisconnect();
        mTray->OnQuit();
        mTray->OnPasswordEntered("s3cret");
        mTray->OnPasswordCanceled();
        mTray->OnShowScreenAccepted();
        mTray->OnShowScreenCanceled();
    });
    // The icon turns before the command goes out.
    EXPECT_EQ(mSignals->Heard(), (Lines{"showmy @2", "stopshowmy @1", "allow @1", "disallow @1", "zoom 0 @1",
                                        "record 1 @1", "record 0 @1", "close @1", "quit @1", "password s3cret @1", "denied @1", "showscreen 1 @1",
                                        "showscreen 0 @1"}));
}

TEST_F(TrayGuiTest, TheTraysOwnTicksEmitNothing) {
    mTray->SetState(AbstractUi::UiOnline);
    mSignals->Clear();
    mTray->OnMeShowing(true);
    EXPECT_EQ(mTray->GetIconState(), TrayGui::IconShowing);
    mTray->OnMeGettingControlled(true);
    EXPECT_EQ(mTray->GetIconState(), TrayGui::IconShowing);
    mTray->OnMeRecording(true);
    Lines rows = Rows(*mTray->GetOnlineMenu());
    EXPECT_EQ(rows.at(4), "[x] Show my Desktop");
    EXPECT_EQ(rows.at(5), "[x] Allow Remote Control");
    EXPECT_EQ(rows.at(7), "[x] Record Session");
    EXPECT_TRUE(mSignals->Heard().empty());
    // The user unticking it afterwards is a command again.
    Tick(*mTray->GetOnlineMenu(), 4, false);
    EXPECT_EQ(mSignals->Heard(), Lines{"stopshowmy @1"});
    mTray->OnMeShowing(false);
    EXPECT_EQ(mTray->GetIconState(), TrayGui::IconOnline);
    mTray->OnMeRecording(false);
    EXPECT_EQ(Rows(*mTray->GetOnlineMenu()).at(7), "[ ] Record Session");
    EXPECT_EQ(mSignals->Heard(), Lines{"stopshowmy @1"});
}


// A click on the button of dialog that gives response.
void ClickTrayDialogButton(Gtk::Dialog& dialog, int response) {
    int x = 0, y = 0;
    OnGTK([&] {
        for (Gtk::Widget* child : dialog.get_action_area()->get_children())
            if (gtk_dialog_get_response_for_widget(dialog.gobj(), child->gobj()) == response)
                tray_test::ScreenMiddle(*child, x, y);
    });
    ASSERT_NE(x + y, 0) << "no button for response " << response;
    tray_test::ClickAt(x, y);
}

TEST_F(TrayGuiTest, TheDialogsAnswerThroughTheSignals) {
    OnGTK([this] { mTray->GetSessionDialog()->hide(); });
    Gtk::Dialog& password = *mTray->GetPasswordDialog();
    Gtk::Dialog& question = *mTray->GetShowScreenDialog();

    mTray->AskPassword();
    tray_test::FocusForTyping(password);
    tray_test::XdoTool("type --delay 20 s3cret");
    tray_test::XdoTool("key Return");
    ASSERT_TRUE(WaitOnGTK([&] { return mSignals->Heard().size() == 1; }));
    mTray->AskPassword();
    tray_test::FocusForTyping(password);
    ClickTrayDialogButton(password, Gtk::RESPONSE_CANCEL);
    ASSERT_TRUE(WaitOnGTK([&] { return mSignals->Heard().size() == 2; }));
    // Closing through the frame answers nothing.
    mTray->AskPassword();
    tray_test::FocusForTyping(password);
    std::string title;
    OnGTK([&] { title = password.get_title(); });
    hx_test::CommandOutput("wmctrl -c " + hx_test::ShellQuote(title));
    ASSERT_TRUE(WaitOnGTK([&] { return !password.is_visible(); }));

    mTray->AskShowScreen();
    tray_test::FocusForTyping(question);
    ClickTrayDialogButton(question, Gtk::RESPONSE_ACCEPT);
    ASSERT_TRUE(WaitOnGTK([&] { return mSignals->Heard().size() == 3; }));
    mTray->AskShowScreen();
    tray_test::FocusForTyping(question);
    ClickTrayDialogButton(question, Gtk::RESPONSE_CANCEL);
    ASSERT_TRUE(WaitOnGTK([&] { return mSignals->Heard().size() == 4; }));
    tray_test::Settle();
    EXPECT_EQ(mSignals->Heard(), (Lines{"password s3cret @0", "denied @0", "showscreen 1 @0", "showscreen 0 @0"}));
}

const char kWrongKeySentence[] =
    "You entered a wrong session key. Please enter the password again; the creator of the session can tell you the "
    "right one.";
const char kUnexpectedSentence[] =
    "The last step failed with an unexpected error (sl_GeneralException). Please try again; if it fails again, "
    "start velmora with --enableLog to see why.";

TEST_F(TrayGuiTest, ErrorsOpenBoxesWithTheirMessage) {
    mTray->ShowError(static_cast<hx::ErrorID>(45), "");
    mTray->ShowError(static_cast<hx::ErrorID>(45), "");
    mTray->ShowError(static_cast<hx::ErrorID>(0), "");
    mTray->ShowError(static_cast<hx::ErrorID>(0x200CA), "");
    mTray->ShowError(static_cast<hx::ErrorID>(0x20000), "");
    Lines boxes;
    ASSERT_TRUE(WaitOnGTK([] { return true; }));
    boxes = ErrorBoxes();
    std::sort(boxes.begin(), boxes.end());
    EXPECT_EQ(boxes, (Lines{kUnexpectedSentence, kWrongKeySentence, kWrongKeySentence}));
}

// Gives the chooser location (a "/" opens its location entry, shown or
// not, and puts the focus there) and presses Return. The location is
// pasted over the entry's text, not typed: the entry's inline completion,
// which loads each folder as it is typed, races with keys typed at
// xdotool's pace and garbles the text. Each key waits for what the one
// before did: the entry focused, then holding the location.
void PasteChooserLocation(Gtk::FileChooserDialog& chooser, const std::string& location) {
    OnGTK([&] { Gtk::Clipboard::get()->set_text(location); });
    GtkWindow* window = GTK_WINDOW(chooser.Gtk::Dialog::gobj());
    auto entry = [window]() -> GtkEntry* {
        GtkWidget* focus = gtk_window_get_focus(window);
        return focus && std::string(G_OBJECT_TYPE_NAME(focus)) == "GtkFileChooserEntry" ? GTK_ENTRY(focus) : nullptr;
    };
    tray_test::XdoTool("key slash");
    ASSERT_TRUE(WaitOnGTK([&] { return entry() != nullptr; })) << "the location entry has no focus";
    tray_test::XdoTool("key ctrl+a ctrl+v");
    std::string text;
    ASSERT_TRUE(WaitOnGTK([&] {
        GtkEntry* focused = entry();
        return focused && (text = gtk_entry_get_text(focused)) == location;
    })) << text;
    tray_test::XdoTool("key Return");
}

// Sends input (a key or a click, from xdotool) and waits until GTK has
// dispatched it or answered (read on the GTK thread) holds. A popup of
// GTK's own that is open first is closed by Escape, as a user closes it;
// input that a popup opened meanwhile took is sent again.
void SendPastPopups(const std::function<void()>& send, const std::function<bool()>& answered) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool popup = false;
        OnGTK([&] { popup = PopupGrabbing(); });
        if (popup) {
            tray_test::XdoTool("key Escape");
            ASSERT_TRUE(WaitOnGTK([] { return !PopupGrabbing(); })) << "Escape left GTK's popup open";
        }
        const int releases = gReleasesDispatched, taken = gInputTakenByPopup;
        send();
        bool done = false;
        ASSERT_TRUE(WaitOnGTK([&] { return (done = answered()) || gReleasesDispatched > releases; }))
            << "GTK did not dispatch the input";
        if (done || gInputTakenByPopup == taken) return;
    }
    FAIL() << "GTK's popups took the input five times";
}

// A click on the chooser's button that gives response, until answered
// holds (read on the GTK thread) or the click reached the button. The
// button is found through GTK itself: a gtkmm wrapper made for it here
// would be deleted while GTK finalizes the dialog, leaving data behind.
void ClickChooserButton(Gtk::FileChooserDialog& chooser, int response, const std::function<bool()>& answered) {
    SendPastPopups(
        [&] {
            int x = 0, y = 0;
            OnGTK([&] {
                GtkDialog* dialog = chooser.Gtk::Dialog::gobj();
                GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(dialog)));
                for (GList* child = children; child; child = child->next) {
                    GtkWidget* button = GTK_WIDGET(child->data);
                    if (gtk_dialog_get_response_for_widget(dialog, button) != response) continue;
                    gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
                    GtkAllocation area;
                    gtk_widget_get_allocation(button, &area);
                    x += area.x + area.width / 2;
                    y += area.y + area.height / 2;
                }
                g_list_free(children);
            });
            ASSERT_NE(x + y, 0) << "no button for response " << response;
            tray_test::ClickAt(x, y);
        },
        answered);
}

TEST_F(TrayGuiTest, TheChooserSendsAFileOrAFolderAndGoesWithItsAnswer) {
    OnGTK([this] { mTray->GetSessionDialog()->hide(); });
    hx_test::TempDir dir;
    const std::string folder = dir.file("to send");
    const std::string file = folder + "/report 1.bin";
    ASSERT_EQ(hx::io::CreatePath(folder, false), 0);
    hx_test::WriteFile(file, std::string(1000, 'x'));
    Gtk::FileChooserDialog* chooser = nullptr;
    auto open = [&] {
        OnGTK([&] {
            mTray->OnSendFile();
            chooser = mTray->GetSendFileDialog();
        });
        ASSERT_NE(chooser, nullptr);
        tray_test::FocusForTyping(*chooser);
    };
    const auto closed = [this] { return mTray->GetSendFileDialog() == nullptr; };
    auto gone = [&] { return WaitOnGTK(closed); };

    // Escape and Cancel send nothing; the chooser goes either way.
    open();
    SendPastPopups([] { tray_test::XdoTool("key Escape"); }, closed);
    ASSERT_TRUE(gone()) << "Escape left the chooser";
    open();
    ClickChooserButton(*chooser, Gtk::RESPONSE_CANCEL, closed);
    ASSERT_TRUE(gone()) << "Cancel left the chooser";
    tray_test::Settle();
    EXPECT_TRUE(mSignals->Heard().empty());

    // A file's location given and Return: the file.
    open();
    PasteChooserLocation(*chooser, file);
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 1; })) << "the file was not sent";
    EXPECT_TRUE(gone());

    // A folder: the chooser shows it and "Send Folder" sends it (GTK's
    // accepting answers would only enter a folder).
    open();
    OnGTK([&] { chooser->set_current_folder(folder); });
    std::string shown;
    ASSERT_TRUE(WaitOnGTK([&] { return (shown = chooser->get_current_folder()) == folder; })) << shown;
    ClickChooserButton(*chooser, TrayGui::kSendFolderResponse, closed);
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 2; })) << "the folder was not sent";
    EXPECT_TRUE(gone());
    EXPECT_EQ(mSignals->Heard(), (Lines{"send " + file + " @0", "send " + folder + " @0"}));

    // Chosen twice, one chooser; the tray's end takes an open one with it.
    open();
    Gtk::FileChooserDialog* first = chooser;
    open();
    EXPECT_EQ(chooser, first);
}

// The user folders GTK reads its settings from and writes them to are the
// test process's own, not the user's (named by the environment the process
// was started with): a chooser closed here saves its mode in them, and a
// mode saved in the user's folders by some earlier run does not decide how
// this chooser opens.
TEST_F(TrayGuiTest, GtkKeepsItsSettingsInFoldersOfItsOwnNotInTheUsers) {
    std::map<std::string, std::string> started;
    {
        std::istringstream environment(hx_test::ReadFile("/proc/self/environ"));
        for (std::string entry; std::getline(environment, entry, '\0');)
            if (entry.find('=') != std::string::npos)
                started[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    std::map<std::string, std::string> used;
    OnGTK([&] {
        used["XDG_CONFIG_HOME"] = g_get_user_config_dir();
        used["XDG_DATA_HOME"] = g_get_user_data_dir();
        used["XDG_CACHE_HOME"] = g_get_user_cache_dir();
    });
    const std::string home = started["HOME"] + "/";
    for (const auto& folder : used) {
        SCOPED_TRACE(folder.first + " " + folder.second);
        EXPECT_NE(folder.second, started[folder.first]);
        EXPECT_NE(folder.second.rfind(home, 0), 0u) << "under the user's home " << home;
        EXPECT_TRUE(hx_test::Exists(folder.second));
    }

    Gtk::FileChooserDialog* chooser = nullptr;
    OnGTK([&] {
        mTray->GetSessionDialog()->hide();
        mTray->OnSendFile();
        chooser = mTray->GetSendFileDialog();
    });
    ASSERT_NE(chooser, nullptr);
    tray_test::FocusForTyping(*chooser);
    const auto closed = [this] { return mTray->GetSendFileDialog() == nullptr; };
    SendPastPopups([] { tray_test::XdoTool("key Escape"); }, closed);
    ASSERT_TRUE(WaitOnGTK(closed)) << "Escape left the chooser";
    EXPECT_TRUE(hx_test::Exists(used["XDG_CONFIG_HOME"] + "/gtk-2.0/gtkfilechooser.ini"));
}

// GTK's own error boxes in the chooser run a main loop of their own until
// the user answers them. Meanwhile the mediator's calls into the tray (each
// takes the GTK lock) return, and work posted to the GTK thread runs.
TEST_F(TrayGuiTest, TheMediatorsCallsReturnWhileAChooserErrorBoxWaitsForItsAnswer) {
    OnGTK([this] { mTray->GetSessionDialog()->hide(); });
    Gtk::FileChooserDialog* chooser = nullptr;
    OnGTK([&] {
        mTray->OnSendFile();
        chooser = mTray->GetSendFileDialog();
    });
    ASSERT_NE(chooser, nullptr);
    tray_test::FocusForTyping(*chooser);
    // The process's visible windows, found without the GTK thread.
    const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null";
    const auto windows = [&] {
        std::set<std::string> found;
        std::istringstream ids(hx_test::RunCommand(search));
        for (std::string id; ids >> id;) found.insert(id);
        return found;
    };
    const std::set<std::string> before = windows();
    // A file in a folder that does not exist: GTK answers with its box.
    PasteChooserLocation(*chooser, "/no-such-folder-here/none.txt");
    std::set<std::string> now;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((now = windows()).size() <= before.size() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(now.size(), before.size()) << "GTK showed no error box";
    std::string box;
    for (const std::string& id : now)
        if (!before.count(id)) box = id;

    // The calls the mediator makes, from a thread of its own.
    std::atomic<bool> returned{false};
    std::thread mediator([&] {
        mTray->SetState(AbstractUi::UiOnline);
        mTray->UserEntered(zelto::Handle(0x0200000Au, 1), "Ann");
        mTray->OnMeRecording(true);
        returned = true;
    });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!returned && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool returnedWhileOpen = returned.load();
    bool postedRan = false;
    if (returnedWhileOpen) OnGTK([&] { postedRan = true; });
    // Answered, the box goes and the calls that waited (without the mend) return.
    tray_test::Activate(box);
    tray_test::XdoTool("key --window " + box + " Return");
    mediator.join();
    EXPECT_TRUE(returnedWhileOpen) << "the mediator's calls waited for the error box's answer";
    EXPECT_TRUE(postedRan);
    EXPECT_EQ(mTray->GetState(), AbstractUi::UiOnline);
    ASSERT_TRUE(WaitOnGTK([&] { return windows().count(box) == 0; })) << "the error box stayed";
    EXPECT_TRUE(mSignals->Heard().empty());
}

// A folder selected in the chooser's list is sent by "Send Folder", also
// while the focus is in the (empty) location entry, where GTK answers
// get_filename() from the entry alone.
TEST_F(TrayGuiTest, SendFolderSendsTheFolderSelectedInTheList) {
    OnGTK([this] { mTray->GetSessionDialog()->hide(); });
    hx_test::TempDir dir;
    const std::string shown = dir.path();
    const std::string selected = dir.file("selected");
    ASSERT_EQ(hx::io::CreatePath(selected, false), 0);
    hx_test::WriteFile(dir.file("plain.txt"), "x");
    Gtk::FileChooserDialog* chooser = nullptr;
    OnGTK([&] {
        mTray->OnSendFile();
        chooser = mTray->GetSendFileDialog();
        chooser->set_current_folder(shown);
    });
    ASSERT_NE(chooser, nullptr);
    tray_test::FocusForTyping(*chooser);
    std::string now;
    ASSERT_TRUE(WaitOnGTK([&] { return (now = chooser->get_current_folder()) == shown; })) << now;
    // The location entry shown and focused (GTK remembers the entry for the
    // next chooser; Ctrl+L shows it, or hides it when it has the focus);
    // then the folder is selected in the list.
    auto entryFocused = [&] {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser->Gtk::Dialog::gobj()));
        return focus && std::string(G_OBJECT_TYPE_NAME(focus)) == "GtkFileChooserEntry";
    };
    bool focused = false;
    for (int tries = 0; tries < 3 && !focused; ++tries) {
        OnGTK([&] { focused = entryFocused(); });
        if (!focused) tray_test::XdoTool("key ctrl+l");
        tray_test::Settle();
    }
    ASSERT_TRUE(WaitOnGTK(entryFocused)) << "the location entry has no focus";
    ASSERT_TRUE(WaitOnGTK([&] {
        chooser->select_filename(selected);
        return chooser->get_preview_filename() == selected;
    }));
    ClickChooserButton(*chooser, TrayGui::kSendFolderResponse,
                       [this] { return mTray->GetSendFileDialog() == nullptr; });
    ASSERT_TRUE(WaitOnGTK([this] { return mSignals->Heard().size() == 1; })) << "nothing was sent";
    EXPECT_EQ(mSignals->Heard(), Lines{"send " + selected + " @0"});
}

// The counts of a box's picture (raw 8-bit RGB) that show it was drawn: the
// red of the error sign and the near-black of its text.
struct ErrorBoxInk {
    long red = 0, dark = 0;
};
ErrorBoxInk CountErrorBoxInk(const std::string& rgb) {
    ErrorBoxInk ink;
    for (std::size_t at = 0; at + 3 <= rgb.size(); at += 3) {
        const int r = static_cast<unsigned char>(rgb[at]), g = static_cast<unsigned char>(rgb[at + 1]),
                  b = static_cast<unsigned char>(rgb[at + 2]);
        ink.red += r > 200 && g < 100 && b < 100;
        ink.dark += r + g + b < 150;
    }
    return ink;
}

// The boxes as the X server and the window manager see them: found among the
// process's visible windows with xdotool, marked modal, and pictured one by
// one after being raised (they open in the same place, one over the other).
TEST_F(TrayGuiTest, ErrorBoxesFoundOnTheScreenArePicturedWithTheirMessage) {
    OnGTK([this] { mTray->GetSessionDialog()->hide(); });
    mTray->ShowError(static_cast<hx::ErrorID>(45), "");
    mTray->ShowError(static_cast<hx::ErrorID>(0), "");
    mTray->ShowError(static_cast<hx::ErrorID>(0x20000), "");
    mTray->ShowError(static_cast<hx::ErrorID>(45), "");
    // The message of each box by its X window, from the GTK side.
    std::map<std::string, std::string> messages;
    ASSERT_TRUE(WaitOnGTK([&] {
        messages.clear();
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            Gtk::MessageDialog* box = dynamic_cast<Gtk::MessageDialog*>(window);
            if (box && box->get_window() && box->get_window()->is_viewable())
                messages[tray_test::WindowId(*box)] = box->property_text().get_value();
        }
        return messages.size() == 3;
    }));
    const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null";
    std::set<std::string> found;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (found.size() < messages.size() && std::chrono::steady_clock::now() < end) {
        found.clear();
        std::istringstream ids(hx_test::RunCommand(search));
        for (std::string id; ids >> id;) found.insert(id);
        if (found.size() < messages.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::set<std::string> expected;
    for (const auto& box : messages) expected.insert(box.first);
    ASSERT_EQ(found, expected) << "xdotool found other windows than the three boxes";

    hx_test::TempDir dir;
    std::map<std::string, std::string> pictureOf;  // message -> picture of its first box
    for (const std::string& id : found) {
        EXPECT_NE(hx_test::CommandOutput("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL"),
                  std::string::npos)
            << messages[id] << ": not modal";
        tray_test::Activate(id);
        // Pictures until the raised box has been drawn again, 20 s at most.
        std::string picture;
        ErrorBoxInk ink;
        const auto drawn = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            tray_test::Settle();
            picture = tray_test::Picture(dir, id, "box" + id);
            ink = CountErrorBoxInk(hx_test::CommandOutput("/usr/bin/convert " + picture + " -depth 8 rgb:-"));
        } while ((ink.red <= 50 || ink.dark <= 100) && std::chrono::steady_clock::now() < drawn);
        EXPECT_GT(ink.red, 50) << messages[id] << ": no error sign in its picture";
        EXPECT_GT(ink.dark, 100) << messages[id] << ": no text in its picture";
        const auto same = pictureOf.find(messages[id]);
        if (same == pictureOf.end()) pictureOf[messages[id]] = picture;
        else EXPECT_EQ(tray_test::DifferentPixels(same->second, picture), 0) << "two boxes of " << messages[id];
    }
    // The other message makes another picture (here a narrower box).
    ASSERT_EQ(pictureOf.size(), 2u);
    EXPECT_NE(hx_test::CommandOutput("/usr/bin/identify -format %w " + pictureOf[kUnexpectedSentence]),
              hx_test::CommandOutput("/usr/bin/identify -format %w " + pictureOf[kWrongKeySentence]));
}

}  // namespace
