#pragma once
// TrayGui: the user interface of the tray client: an icon in the desktop's
// notification area (a GTK status icon) whose picture and tooltip tell
// offline, online and showing, an offline and an online popup menu (the
// latter with the session's participants in a submenu), three question
// dialogs, the chooser of a file or folder to send and modal error boxes. It turns menu choices and dialog answers
// into the AbstractUi signals and shows what the mediator reports.
//
// Every widget lives on the GTK thread of service_layer::GTKMessageLoop;
// each operation below takes that loop's recursive lock (the GTK lock)
// while it touches a widget, so it may be called from any thread. A
// suppress flag keeps the tray's own ticks (OnMeShowing,
// OnMeGettingControlled, OnMeRecording) from coming back as user commands.

#include <gdkmm/pixbuf.h>
#include <gtkmm/statusicon.h>
#include <gtkmm/treeview.h>

#include <map>
#include <string>

#include "delegate/SignalObserver.h"
#include "unix/AbstractUi.h"

namespace service_layer {
class GTKMessageLoop;
}
class ManagedMenu;
class SessionEntryDialog;
class AskPasswordDialog;
class AskShowScreenDialog;
class UserList;
namespace Gtk {
class FileChooserDialog;
}

class TrayGui : public AbstractUi, public hx::delegate::comfort::CallBack {
public:
    // The chooser's answer that sends a folder: the selected one, else the
    // one it shows. Not one of GTK's accepting answers, which the chooser
    // would turn into entering the folder.
    static constexpr int kSendFolderResponse = 1;

    enum IconState {
        IconOffline = 0,  // "assets/state_offline/appIcon_48.bmp"
        IconOnline = 1,   // "assets/state_online/appIcon_48.bmp"
        IconShowing = 2   // "assets/state_normal/appIcon_48.bmp"
    };

    explicit TrayGui(Settings* settings);
    ~TrayGui() override;

    // Builds icon, menus, dialogs and user list and asks for a session id;
    // false when no status icon can be made.
    bool Init() override;
    // Makes the icon visible; true.
    bool Show() override;
    void AddLog(const std::string&) override {}
    void ClearLog() override {}
    void SetStatus(unsigned int, const std::string&) override {}
    std::string GetSessionId() override;
    // Replaces the stored session id (an empty id is ignored); the online
    // label shows it at once while online, else from the next change to
    // online on.
    void SetSessionId(const std::string& id) override;
    UiState GetState() override;
    void SetState(UiState state) override;
    void AskPassword() override;
    void UserEntered(zelto::Handle user, const std::string& name) override;
    void UserLeft(zelto::Handle user) override;
    void UserShowing(zelto::Handle user, bool showing) override;
    void UserAllowingControl(zelto::Handle user, bool allowing) override;
    void ClearUsers() override;
    // An error box with the error's sentence (StringResources::ErrorSentence);
    // none when it is empty (a cancel of the user's own).
    void ShowError(hx::ErrorID error, const std::string& server) override;
    // A box with text: an error box, or an information box for a notice.
    // Boxes stay above the other windows, so that a dialog shown after
    // one does not hide it.
    void ShowMessage(const std::string& text, bool error) override;
    void OnMeShowing(bool showing) override;
    void OnMeGettingControlled(bool controlled) override;
    void OnMeRecording(bool recording) override;
    void AskShowScreen() override;

    void SetIconState(IconState state);
    IconState GetIconState();
    // The picture at path (embedded "assets/" files first) as a pixbuf with
    // alpha; empty when it cannot be read.
    static Glib::RefPtr<Gdk::Pixbuf> LoadPixbuf(const std::string& path);
    void DisallowRemoteControl() { mSignalDisallowRemoteControl(); }

    // ---- GTK handlers (on the GTK thread) ----
    void OnStatusIconPopup(unsigned int button, unsigned int activateTime);
    void OnConnect();
    void OnConnectAccepted(const Glib::ustring& id);
    void OnCreateSession();
    // Copies the session's id to the clipboard (the online menu's first row).
    void OnCopySessionId();
    // Opens the chooser (or raises the open one).
    void OnSendFile();
    // Sends the chosen file (OK) or folder (kSendFolderResponse) and
    // destroys the chooser, whatever the answer.
    void OnSendFileResponse(int response);
    void OnDisconnect();
    void OnQuit();
    void OnShowMyToggled(bool on);
    void OnAllowRemoteControlToggled(bool on);
    void OnZoomToggled(bool on);
    void OnRecordToggled(bool on);
    void OnPasswordEntered(const Glib::ustring& password);
    void OnPasswordCanceled();
    void OnShowScreenAccepted();
    void OnShowScreenCanceled();

    // ---- for tests ----
    Glib::RefPtr<Gtk::StatusIcon> GetStatusIcon() { return mStatusIcon; }
    ManagedMenu* GetOfflineMenu() { return mOfflineMenu; }
    ManagedMenu* GetOnlineMenu() { return mOnlineMenu; }
    SessionEntryDialog* GetSessionDialog() { return mSessionDialog; }
    AskPasswordDialog* GetPasswordDialog() { return mPasswordDialog; }
    AskShowScreenDialog* GetShowScreenDialog() { return mShowScreenDialog; }
    // The open chooser of "Send File…"; null while none is open.
    Gtk::FileChooserDialog* GetSendFileDialog() { return mSendFileDialog; }
    // The tooltip shown for state.
    std::string GetTooltip(IconState state);

private:
    std::map<unsigned int, Glib::RefPtr<Gdk::Pixbuf>> mIcons;
    std::map<unsigned int, std::string> mTooltips;
    IconState mIconState;
    service_layer::GTKMessageLoop* mGtkLoop;
    Glib::RefPtr<Gtk::StatusIcon> mStatusIcon;
    UiState mUiState;
    SessionEntryDialog* mSessionDialog;
    AskShowScreenDialog* mShowScreenDialog;
    AskPasswordDialog* mPasswordDialog;
    std::string mSessionId;
    ManagedMenu* mOfflineMenu;
    ManagedMenu* mOnlineMenu;
    unsigned int mShowMyItem;
    unsigned int mRemoteControlItem;
    unsigned int mRecordItem;
    ManagedMenu* mUsersMenu;
    Gtk::TreeView* mUserView;
    UserList* mUserList;
    bool mSuppress;
    // Made when "Send File…" is chosen, destroyed with its answer.
    Gtk::FileChooserDialog* mSendFileDialog;
};
