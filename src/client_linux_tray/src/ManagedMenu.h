#pragma once
// ManagedMenu: a popup menu that creates and owns its items and places them
// one per row in the order added, so an item's index is its row. Its owner
// changes a label or a tick later by that index. Used on the GTK thread or
// under the GTK lock only.

#include <gtkmm/checkmenuitem.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <sigc++/slot.h>

#include <vector>

class ManagedMenu : public Gtk::Menu {
public:
    ManagedMenu();
    ~ManagedMenu() override;

    // An insensitive item showing label.
    void AddLabelItem(const Glib::ustring& label);
    // An item calling slot when chosen.
    void AddItem(const Glib::ustring& label, const sigc::slot<void>& slot);
    // A check item, ticked as given (without calling slot); every later
    // change of its tick calls slot with the new tick. Returns its index.
    unsigned int AddCheckItem(const Glib::ustring& label, bool ticked, const sigc::slot<void, bool>& slot);
    // An item opening submenu (not owned). Returns its index.
    unsigned int AddSubMenu(const Glib::ustring& label, Gtk::Menu& submenu);
    // An item without label holding widget (not owned).
    void AddWidget(Gtk::Widget& widget);
    // Returns its index.
    unsigned int AddSeparator();

    // Makes the item at index an insensitive item showing label; the other
    // rows stay where they are.
    void EditLabelItem(unsigned int index, const Glib::ustring& label);
    // Shows label on the item at index, keeping what choosing it does.
    void EditItemLabel(unsigned int index, const Glib::ustring& label);
    // Sets the tick of the check item at index (which calls its slot when
    // the tick changes); an index past the end or of another kind of item
    // is ignored.
    void EditCheckItem(unsigned int index, bool ticked);
    // Removes and deletes every item; the next item takes row 0.
    void Clear();

    // Calls slot with item's tick.
    void OnCheckItemToggled(Gtk::CheckMenuItem* item, sigc::slot<void, bool> slot);

private:
    // Shows item, places it in the next row and keeps it; returns its index.
    unsigned int place(Gtk::MenuItem* item);

    unsigned int mRowCount;
    std::vector<Gtk::MenuItem*> mItems;
};
