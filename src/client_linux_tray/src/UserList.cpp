/*
 * Keeps the rows in one Gtk::ListStore shared with the attached view, so edits here appear there
 * without a refresh. A row is appended only after a linear search for its handle fails, which
 * keeps handles unique. State may come before the name: UserShowing(h, true) lists h unnamed, and
 * a later UserEntered(h, "Ann") fills in the name and leaves true standing.
 */
#include "UserList.h"

UserList::UserViewColumns::UserViewColumns() {
    add(mHandle);
    add(mName);
    add(mShowing);
    add(mControl);
}

// The store takes its column types from mColumns, so mColumns must stay declared before mModel.
UserList::UserList() : mModel(Gtk::ListStore::create(mColumns)) {}

UserList::~UserList() {}

// Call once per view, since each call appends three more columns.
void UserList::Connect(Gtk::TreeView& view) {
    view.set_model(mModel);
    view.append_column("Username", mColumns.mName);
    // Check columns appended without an editable flag only display.
    view.append_column("Showing", mColumns.mShowing);
    view.append_column("AC", mColumns.mControl);
}

Gtk::TreeModel::iterator UserList::FindUser(zelto::Handle user) {
    const Gtk::TreeModel::Children rows = mModel->children();
    for (Gtk::TreeModel::iterator it = rows.begin(); it != rows.end(); ++it) {
        const zelto::Handle listed = (*it)[mColumns.mHandle];
        if (listed == user) return it;
    }
    return rows.end();
}

void UserList::UserEntered(zelto::Handle user, const std::string& name) {
    Gtk::TreeModel::iterator row = FindUser(user);
    const bool added = row == mModel->children().end();
    if (added) row = mModel->append();
    (*row)[mColumns.mName] = name;
    if (added) {
        (*row)[mColumns.mHandle] = user;
        (*row)[mColumns.mShowing] = false;
        (*row)[mColumns.mControl] = false;
    }
}

void UserList::UserLeft(zelto::Handle user) {
    Gtk::TreeModel::iterator row = FindUser(user);
    if (row != mModel->children().end()) mModel->erase(row);
}

Gtk::TreeModel::iterator UserList::listedRow(zelto::Handle user) {
    Gtk::TreeModel::iterator row = FindUser(user);
    if (row != mModel->children().end()) return row;
    // The second search finds the row just appended, so the setters can dereference the result
    // without testing for the end.
    UserEntered(user, std::string());
    return FindUser(user);
}

void UserList::UserShowing(zelto::Handle user, bool showing) { (*listedRow(user))[mColumns.mShowing] = showing; }

void UserList::UserAllowingControl(zelto::Handle user, bool control) {
    (*listedRow(user))[mColumns.mControl] = control;
}

void UserList::ClearUsers() { mModel->clear(); }
