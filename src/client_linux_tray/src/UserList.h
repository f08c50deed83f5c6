#pragma once
// UserList: the participants of the session as a list model, one row per
// participant (his handle, name, whether he shows his desktop and whether
// his desktop is steered), in the order first reported; and the set-up of a
// tree view that shows them read-only. Used on the GTK thread or under the
// GTK lock only.

#include <gtkmm/liststore.h>
#include <gtkmm/treemodelcolumn.h>
#include <gtkmm/treeview.h>

#include <string>

#include "handles/Handle.h"

class UserList {
public:
    class UserViewColumns : public Gtk::TreeModelColumnRecord {
    public:
        UserViewColumns();
        Gtk::TreeModelColumn<zelto::Handle> mHandle;  // not shown
        Gtk::TreeModelColumn<Glib::ustring> mName;
        Gtk::TreeModelColumn<bool> mShowing;
        Gtk::TreeModelColumn<bool> mControl;
    };

    UserList();
    virtual ~UserList();

    // Shows the model in view: "Username", "Showing" and "AC", none editable.
    void Connect(Gtk::TreeView& view);
    // The row of user (both handle words equal), or the model's end.
    Gtk::TreeModel::iterator FindUser(zelto::Handle user);
    // Adds user with name, neither showing nor steered; a listed user is
    // renamed and keeps his state.
    void UserEntered(zelto::Handle user, const std::string& name);
    void UserLeft(zelto::Handle user);
    // Sets the state of user, listing him first under an empty name when he
    // is not listed.
    void UserShowing(zelto::Handle user, bool showing);
    void UserAllowingControl(zelto::Handle user, bool control);
    void ClearUsers();

    UserViewColumns mColumns;
    Glib::RefPtr<Gtk::ListStore> mModel;

private:
    // The row of user, added under an empty name when missing.
    Gtk::TreeModel::iterator listedRow(zelto::Handle user);
};
