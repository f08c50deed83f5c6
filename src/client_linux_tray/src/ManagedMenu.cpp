/*
 * Builds a menu row by row: the Add methods create an item and hand it to place(), which shows it,
 * keeps the pointer and attaches it in the next row. The vector and mRowCount grow together, so
 * the Edit methods can use a row number directly as a position in mItems. Clear() resets both,
 * which makes indexes returned earlier stale.
 */
#include "ManagedMenu.h"

#include <gtkmm/separatormenuitem.h>
#include <sigc++/functors/mem_fun.h>
#include <sigc++/adaptors/bind.h>

ManagedMenu::ManagedMenu() : mRowCount(0) {}

ManagedMenu::~ManagedMenu() {
    for (Gtk::MenuItem* item : mItems) delete item;
    mItems.clear();
}

unsigned int ManagedMenu::place(Gtk::MenuItem* item) {
    item->show();
    mItems.push_back(item);
    // The numbers are the left, right, top and bottom edges: with mRowCount 4 the item spans
    // column 0 to 1 and row 4 to 5, and 4 is returned.
    attach(*item, 0, 1, mRowCount, mRowCount + 1);
    return mRowCount++;
}

void ManagedMenu::AddLabelItem(const Glib::ustring& label) {
    Gtk::MenuItem* item = new Gtk::MenuItem(label);
    item->set_sensitive(false);
    place(item);
}

void ManagedMenu::AddItem(const Glib::ustring& label, const sigc::slot<void>& slot) {
    Gtk::MenuItem* item = new Gtk::MenuItem(label);
    item->signal_activate().connect(slot, true);
    place(item);
}

unsigned int ManagedMenu::AddCheckItem(const Glib::ustring& label, bool ticked, const sigc::slot<void, bool>& slot) {
    Gtk::CheckMenuItem* item = new Gtk::CheckMenuItem(label);
    item->set_active(ticked);
    const unsigned int index = place(item);
    // Connected after set_active(), so the initial tick does not reach slot.
    item->signal_toggled().connect(sigc::bind(sigc::mem_fun(*this, &ManagedMenu::OnCheckItemToggled), item, slot),
                                   true);
    return index;
}

unsigned int ManagedMenu::AddSubMenu(const Glib::ustring& label, Gtk::Menu& submenu) {
    Gtk::MenuItem* item = new Gtk::MenuItem(label);
    item->set_submenu(submenu);
    return place(item);
}

void ManagedMenu::AddWidget(Gtk::Widget& widget) {
    Gtk::MenuItem* item = new Gtk::MenuItem();
    item->add(widget);
    place(item);
}

unsigned int ManagedMenu::AddSeparator() { return place(new Gtk::SeparatorMenuItem()); }

void ManagedMenu::EditLabelItem(unsigned int index, const Glib::ustring& label) {
    if (index >= mItems.size()) return;
    // The row keeps its item and takes the new text: deleting a menu item
    // leaks an allocation of the C++ wrapper of its label in gtkmm, once
    // per call, and the state changes call this often.
    mItems[index]->set_label(label);
    mItems[index]->set_sensitive(false);
}

void ManagedMenu::EditItemLabel(unsigned int index, const Glib::ustring& label) {
    if (index < mItems.size()) mItems[index]->set_label(label);
}

void ManagedMenu::EditCheckItem(unsigned int index, bool ticked) {
    if (index >= mItems.size()) return;
    // The cast gives null for a row of another kind. When the tick does change, the slot runs
    // inside this call.
    if (Gtk::CheckMenuItem* item = dynamic_cast<Gtk::CheckMenuItem*>(mItems[index])) item->set_active(ticked);
}

void ManagedMenu::Clear() {
    for (Gtk::MenuItem* item : mItems) {
        // The item must still exist when it leaves the menu, so the delete follows.
        remove(*item);
        delete item;
    }
    mItems.clear();
    mRowCount = 0;
}

// The toggled signal carries no arguments, so item comes bound and its tick is read after the
// change.
void ManagedMenu::OnCheckItemToggled(Gtk::CheckMenuItem* item, sigc::slot<void, bool> slot) { slot(item->get_active()); }
