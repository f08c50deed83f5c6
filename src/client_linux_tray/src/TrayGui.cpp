#include "TrayGui.h"

#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stock.h>

#include <cstring>

#include "FullLog.h"
#include "ManagedMenu.h"
#include "QuestionDialogs.h"
#include "UserList.h"
#include "graphic/Bitmap.h"
#include "graphic/RGBQUAD.h"
#include "linux/GTKMessageLoop.h"
#include "unix/Settings.h"
#include "unix/StringResources.h"

namespace {

const char* const kIconPaths[] = {"assets/state_offline/appIcon_48.bmp", "assets/state_online/appIcon_48.bmp",
                                  "assets/state_normal/appIcon_48.bmp"};
const char* const kTooltips[] = {"velmora client - offline", "velmora client - connected to session",
                                 "velmora client - currently showing"};

const hx::threading::Lockable* GtkLock() { return service_layer::GTKMessageLoop::GetGTKLock(); }

// Seconds after the last interaction when a text cursor stops blinking.
constexpr long kCursorBlinkTimeoutS = 10;

// Sets flag for a scope and clears it after.
class Suppressed {
public:
    explicit Suppressed(bool& flag) : mFlag(flag) { mFlag = true; }
    ~Suppressed() { mFlag = false; }

private:
    bool& mFlag;
};

void DestroyPixbufData(const guint8* pixels) { delete[] pixels; }

void OnDialogResponse(int, Gtk::MessageDialog* dialog) { delete dialog; }

// A message box of type with one OK button; it deletes itself when answered.
// It stays above other windows: a question shown after it (the password
// asked again after a wrong one) must not hide what went wrong.
void ShowMessageDialog(const Glib::ustring& text, Gtk::MessageType type, bool modal) {
    Gtk::MessageDialog* dialog = new Gtk::MessageDialog(text, false, type, Gtk::BUTTONS_OK, modal);
    dialog->set_keep_above(true);
    dialog->signal_response().connect(sigc::bind(sigc::ptr_fun(&OnDialogResponse), dialog), true);
    dialog->show();
}

}  // namespace

TrayGui::TrayGui(Settings* settings)
    : AbstractUi(settings),
      mIconState(IconOffline),
      mGtkLoop(nullptr),
      mUiState(UiOffline),
      mSessionDialog(nullptr),
      mShowScreenDialog(nullptr),
      mPasswordDialog(nullptr),
      mOfflineMenu(nullptr),
      mOnlineMenu(nullptr),
      mShowMyItem(0),
      mRemoteControlItem(0),
      mRecordItem(0),
      mUsersMenu(nullptr),
      mUserView(nullptr),
      mUserList(nullptr),
      mSuppress(false),
      mSendFileDialog(nullptr) {}

TrayGui::~TrayGui() {
    disconnect_all();
    hx::threading::Lock lock(GtkLock());
    // The widgets go on the GTK thread's terms, under its lock. Inner ones
    // first: GTK destroys a menu item's submenu and a container's children
    // with it, and their C++ wrappers, deleted after, would remove or
    // dispose objects that are gone. The user view leaves its row, the
    // users menu its "Users" item, before the online menu goes.
    delete mSessionDialog;
    delete mSendFileDialog;
    delete mShowScreenDialog;
    delete mPasswordDialog;
    delete mUserView;
    delete mUserList;
    delete mUsersMenu;
    delete mOnlineMenu;
    delete mOfflineMenu;
    mStatusIcon.reset();
    mIcons.clear();
}

bool TrayGui::Init() {
    mGtkLoop = service_layer::GTKMessageLoop::GetDynamicSingletonPtr();
    hx::threading::Lock lock(static_cast<const hx::threading::Lockable*>(mGtkLoop));
    Suppressed suppressed(mSuppress);
    mIconState = IconOffline;
    for (unsigned int state = IconOffline; state <= IconShowing; ++state) {
        mIcons[state] = LoadPixbuf(kIconPaths[state]);
        mTooltips[state] = kTooltips[state];
    }
    mStatusIcon = Gtk::StatusIcon::create(Gtk::Stock::HOME);
    if (!mStatusIcon) {
        HX_LOG(hx::LogError) << "Could not get Status Icon" << std::endl;
        return false;
    }

    mOfflineMenu = new ManagedMenu;
    mOfflineMenu->AddLabelItem("Not Connected");
    mOfflineMenu->AddItem("Connect", sigc::mem_fun(*this, &TrayGui::OnConnect));
    // Opens a new session for a partner to join with the id the online
    // menu then shows.
    mOfflineMenu->AddItem("Create Session", sigc::mem_fun(*this, &TrayGui::OnCreateSession));
    mOfflineMenu->AddSeparator();
    mOfflineMenu->AddItem("Quit", sigc::mem_fun(*this, &TrayGui::OnQuit));

    mUsersMenu = new ManagedMenu;

    const bool zoom = mSettings && mSettings->Get<bool>("EnableZoom");
    mOnlineMenu = new ManagedMenu;
    // The row that shows the session's id copies it when chosen, so that
    // the user can pass it on.
    mOnlineMenu->AddItem("Connected...", sigc::mem_fun(*this, &TrayGui::OnCopySessionId));
    mOnlineMenu->AddSubMenu("Users", *mUsersMenu);
    mOnlineMenu->AddItem("Disconnect", sigc::mem_fun(*this, &TrayGui::OnDisconnect));
    mOnlineMenu->AddSeparator();
    mShowMyItem = mOnlineMenu->AddCheckItem("Show my Desktop", false, sigc::mem_fun(*this, &TrayGui::OnShowMyToggled));
    mRemoteControlItem = mOnlineMenu->AddCheckItem("Allow Remote Control", false,
                                                   sigc::mem_fun(*this, &TrayGui::OnAllowRemoteControlToggled));
    mOnlineMenu->AddCheckItem("Zoom", zoom, sigc::mem_fun(*this, &TrayGui::OnZoomToggled));
    // Rows 0-6 keep their places; the later commands follow Zoom.
    mRecordItem = mOnlineMenu->AddCheckItem("Record Session", false, sigc::mem_fun(*this, &TrayGui::OnRecordToggled));
    mOnlineMenu->AddItem("Send File\u2026", sigc::mem_fun(*this, &TrayGui::OnSendFile));
    mOnlineMenu->AddSeparator();
    mOnlineMenu->AddItem("Quit", sigc::mem_fun(*this, &TrayGui::OnQuit));

    // The session dialog is open from the start with its entry focused.
    // GTK 2 blinks a cursor for ever by default, which redraws the entry
    // twice a second in a client left alone; unless the user's settings
    // chose otherwise, the blinking stops 10 s after the last interaction,
    // as newer GTK versions do.
    GtkSettings* settings = gtk_settings_get_default();
    gint blinkTimeout = 0;
    if (settings) g_object_get(settings, "gtk-cursor-blink-timeout", &blinkTimeout, nullptr);
    if (settings && blinkTimeout == G_MAXINT)
        gtk_settings_set_long_property(settings, "gtk-cursor-blink-timeout", kCursorBlinkTimeoutS, "velmora");
    mSessionDialog = new SessionEntryDialog;
    mSessionDialog->mSignalAccepted.connect(sigc::mem_fun(*this, &TrayGui::OnConnectAccepted));
    mSessionDialog->show();

    mShowScreenDialog = new AskShowScreenDialog;
    mShowScreenDialog->mSignalAccepted.connect(sigc::mem_fun(*this, &TrayGui::OnShowScreenAccepted));
    mShowScreenDialog->mSignalCanceled.connect(sigc::mem_fun(*this, &TrayGui::OnShowScreenCanceled));
    mPasswordDialog = new AskPasswordDialog;
    mPasswordDialog->mSignalEntered.connect(sigc::mem_fun(*this, &TrayGui::OnPasswordEntered));
    mPasswordDialog->mSignalCanceled.connect(sigc::mem_fun(*this, &TrayGui::OnPasswordCanceled));

    mUserView = new Gtk::TreeView;
    mUserView->show();
    mUserList = new UserList;
    mUserList->Connect(*mUserView);
    mUsersMenu->AddWidget(*mUserView);

    mStatusIcon->signal_popup_menu().connect(sigc::mem_fun(*this, &TrayGui::OnStatusIconPopup), true);
    SetIconState(IconOffline);
    return true;
}

bool TrayGui::Show() {
    hx::threading::Lock lock(GtkLock());
    if (mStatusIcon) mStatusIcon->set_visible(true);
    return true;
}

std::string TrayGui::GetSessionId() {
    hx::threading::Lock lock(GtkLock());
    return mSessionId;
}

void TrayGui::SetSessionId(const std::string& id) {
    hx::threading::Lock lock(GtkLock());
    // An empty id (the session's is not known yet while connecting) keeps
    // the one typed: a password asked again starts a new attempt with it.
    if (id.empty() || id == mSessionId) return;
    mSessionId = id;
    // The session's id arrives after the interface went online (always so
    // for a session this client created): the label shows it, so that the
    // user can tell a partner which session to join.
    if (mUiState == UiOnline && mOnlineMenu && !id.empty()) mOnlineMenu->EditItemLabel(0, "Connected to " + id);
}

AbstractUi::UiState TrayGui::GetState() {
    hx::threading::Lock lock(GtkLock());
    return mUiState;
}

void TrayGui::SetState(UiState state) {
    hx::threading::Lock lock(GtkLock());
    if (state != mUiState) {
        if (state == UiOffline) {
            SetIconState(IconOffline);
        } else if (state == UiOnline) {
            if (mOnlineMenu) mOnlineMenu->EditItemLabel(0, "Connected to " + mSessionId);
            SetIconState(IconOnline);
        }
    }
    mUiState = state;
}

void TrayGui::AskPassword() {
    hx::threading::Lock lock(GtkLock());
    if (mPasswordDialog) mPasswordDialog->show();
}

void TrayGui::AskShowScreen() {
    hx::threading::Lock lock(GtkLock());
    if (mShowScreenDialog) mShowScreenDialog->show();
}

void TrayGui::UserEntered(zelto::Handle user, const std::string& name) {
    hx::threading::Lock lock(GtkLock());
    if (mUserList) mUserList->UserEntered(user, name);
}

void TrayGui::UserLeft(zelto::Handle user) {
    hx::threading::Lock lock(GtkLock());
    if (mUserList) mUserList->UserLeft(user);
}

void TrayGui::UserShowing(zelto::Handle user, bool showing) {
    hx::threading::Lock lock(GtkLock());
    if (mUserList) mUserList->UserShowing(user, showing);
}

void TrayGui::UserAllowingControl(zelto::Handle user, bool allowing) {
    hx::threading::Lock lock(GtkLock());
    if (mUserList) mUserList->UserAllowingControl(user, allowing);
}

void TrayGui::ClearUsers() {
    hx::threading::Lock lock(GtkLock());
    if (mUserList) mUserList->ClearUsers();
}

void TrayGui::ShowError(hx::ErrorID error, const std::string& server) {
    const std::string sentence = StringResources::GetDynamicSingletonPtr()->ErrorSentence(error, server);
    // A row without a message (a cancel the user made) shows no box.
    if (!sentence.empty()) ShowMessage(sentence, true);
}

void TrayGui::ShowMessage(const std::string& text, bool error) {
    // What the user was told is in the log too.
    HX_LOG(error ? hx::LogError : hx::LogInfo) << "message box: " << text << std::endl;
    hx::threading::Lock lock(GtkLock());
    ShowMessageDialog(text, error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO, true);
}

void TrayGui::OnMeShowing(bool showing) {
    SetIconState(showing ? IconShowing : IconOnline);
    hx::threading::Lock lock(GtkLock());
    Suppressed suppressed(mSuppress);
    if (mOnlineMenu) mOnlineMenu->EditCheckItem(mShowMyItem, showing);
}

void TrayGui::OnMeGettingControlled(bool controlled) {
    hx::threading::Lock lock(GtkLock());
    Suppressed suppressed(mSuppress);
    if (mOnlineMenu) mOnlineMenu->EditCheckItem(mRemoteControlItem, controlled);
}

void TrayGui::OnMeRecording(bool recording) {
    hx::threading::Lock lock(GtkLock());
    Suppressed suppressed(mSuppress);
    if (mOnlineMenu) mOnlineMenu->EditCheckItem(mRecordItem, recording);
}

void TrayGui::SetIconState(IconState state) {
    hx::threading::Lock lock(GtkLock());
    if (mStatusIcon) {
        const auto icon = mIcons.find(state);
        if (icon != mIcons.end() && icon->second) mStatusIcon->set(icon->second);
        else mStatusIcon->set(Gtk::Stock::HOME);
        const auto tip = mTooltips.find(state);
        mStatusIcon->set_tooltip_text(tip != mTooltips.end() ? tip->second : std::string());
    }
    mIconState = state;
}

TrayGui::IconState TrayGui::GetIconState() {
    hx::threading::Lock lock(GtkLock());
    return mIconState;
}

std::string TrayGui::GetTooltip(IconState state) {
    hx::threading::Lock lock(GtkLock());
    const auto tip = mTooltips.find(state);
    return tip != mTooltips.end() ? tip->second : std::string();
}

Glib::RefPtr<Gdk::Pixbuf> TrayGui::LoadPixbuf(const std::string& path) {
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(path, 1, 1, false));
    hx::threading::Lock lock(static_cast<const hx::threading::Lockable&>(*bitmap));
    const int width = bitmap->GetWidth();
    const int height = bitmap->GetHeight();
    std::uint32_t* pixels = bitmap->GetPixels();
    if (!pixels || width <= 0 || height <= 0) return Glib::RefPtr<Gdk::Pixbuf>();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    hx::RGBQUAD::FlipBGRAToRGBAArea(pixels, static_cast<int>(count));
    guint8* copy = new guint8[count * 4];
    std::memcpy(copy, pixels, count * 4);
    return Gdk::Pixbuf::create_from_data(copy, Gdk::COLORSPACE_RGB, true, 8, width, height, width * 4,
                                         sigc::ptr_fun(&DestroyPixbufData));
}

// ---- GTK handlers ----

void TrayGui::OnStatusIconPopup(unsigned int button, unsigned int activateTime) {
    ManagedMenu* menu = mUiState == UiOffline ? mOfflineMenu : mUiState == UiOnline ? mOnlineMenu : nullptr;
    if (menu && mStatusIcon) mStatusIcon->popup_menu_at_position(*menu, button, activateTime);
}

void TrayGui::OnConnect() {
    if (mSessionDialog) mSessionDialog->show();
}

void TrayGui::OnConnectAccepted(const Glib::ustring& id) {
    mSessionId = id;
    mSignalConnectSession();
}

void TrayGui::OnCreateSession() { mSignalCreateSession(); }

void TrayGui::OnCopySessionId() {
    if (!mSessionId.empty()) Gtk::Clipboard::get()->set_text(mSessionId);
}

void TrayGui::OnSendFile() {
    if (mSendFileDialog) {
        mSendFileDialog->present();
        return;
    }
    // A file is sent with "Send" (or by activating it); a folder with "Send
    // Folder". The chooser lives only while it asks: GTK's file system
    // watches and folder loads end with it.
    mSendFileDialog = new Gtk::FileChooserDialog("Send File", Gtk::FILE_CHOOSER_ACTION_OPEN);
    // The buttons are added through GTK itself: gtkmm's wrappers of them
    // would be deleted while GTK finalizes the dialog, and each leaves a
    // word of data behind on the finalized object.
    GtkDialog* dialog = mSendFileDialog->Gtk::Dialog::gobj();
    gtk_dialog_add_button(dialog, GTK_STOCK_CANCEL, Gtk::RESPONSE_CANCEL);
    gtk_dialog_add_button(dialog, "Send _Folder", kSendFolderResponse);
    gtk_dialog_add_button(dialog, "_Send", Gtk::RESPONSE_OK);
    mSendFileDialog->set_default_response(Gtk::RESPONSE_OK);
    mSendFileDialog->set_local_only(true);
    // It opens in the home folder, not in the recently used files, where
    // no location can be given.
    mSendFileDialog->set_current_folder(Glib::get_home_dir());
    mSendFileDialog->signal_response().connect(sigc::mem_fun(*this, &TrayGui::OnSendFileResponse));
    mSendFileDialog->show();
}

void TrayGui::OnSendFileResponse(int response) {
    Gtk::FileChooserDialog* chooser = mSendFileDialog;
    if (!chooser) return;
    std::string path;
    if (response == Gtk::RESPONSE_OK) {
        path = chooser->get_filename();
    } else if (response == kSendFolderResponse) {
        // The folder selected, else the folder shown. GTK answers
        // get_filename() from the location entry while that has or last had
        // the focus, even when it is empty and a folder is selected in the
        // list; the preview names the list's selected row in any case.
        const auto isFolder = [](const std::string& p) {
            return !p.empty() && Glib::file_test(p, Glib::FILE_TEST_IS_DIR);
        };
        path = chooser->get_filename();
        if (!isFolder(path)) path = chooser->get_preview_filename();
        if (!isFolder(path)) path = chooser->get_current_folder();
    }
    // GTK holds the dialog while it emits the answer; it goes after.
    mSendFileDialog = nullptr;
    delete chooser;
    if (!path.empty()) mSignalSendFile(path);
}

void TrayGui::OnDisconnect() { mSignalCloseConnection(); }

void TrayGui::OnQuit() { mSignalQuit(); }

void TrayGui::OnShowMyToggled(bool on) {
    if (mSuppress) return;
    SetIconState(on ? IconShowing : IconOnline);
    if (on) mSignalShowMy();
    else mSignalStopShowMy();
}

void TrayGui::OnAllowRemoteControlToggled(bool on) {
    if (mSuppress) return;
    if (on) mSignalAllowRemoteControl();
    else mSignalDisallowRemoteControl();
}

void TrayGui::OnZoomToggled(bool on) {
    if (mSuppress) return;
    mSignalChangeZoom(on);
}

void TrayGui::OnRecordToggled(bool on) {
    if (mSuppress) return;
    mSignalRecordSession(on);
}

void TrayGui::OnPasswordEntered(const Glib::ustring& password) { mSignalPasswordEntered(std::string(password)); }

void TrayGui::OnPasswordCanceled() { mSignalPasswordDenied(); }

void TrayGui::OnShowScreenAccepted() { mSignalShowScreenResponse(true); }

void TrayGui::OnShowScreenCanceled() { mSignalShowScreenResponse(false); }
