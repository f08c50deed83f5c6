/*
 * Three dialogs share one layout helper, and each turns GTK's response code into its own signals.
 * The constructors only fill a dialog; showing it runs on_show(), which prepares the entry where
 * there is one. A button then leads to on_response(), which hides the dialog without destroying
 * it, so the same object can ask again.
 */
#include "QuestionDialogs.h"

#include <gtkmm/box.h>
#include <gtkmm/stock.h>

namespace {

// Puts label (and entry, when there is one) into dialog's content box, the
// label above, and adds OK, the default, then Cancel.
void BuildQuestion(Gtk::Dialog& dialog, Gtk::Label& label, const char* question, Gtk::Entry* entry) {
    label.set_text(question);
    label.show();
    dialog.get_vbox()->add(label);
    if (entry) {
        // Enter in the entry presses the default button, set to OK below, so it arrives as
        // RESPONSE_ACCEPT.
        entry->set_activates_default(true);
        entry->show();
        dialog.get_vbox()->add(*entry);
    }
    dialog.add_button(Gtk::Stock::OK, Gtk::RESPONSE_ACCEPT);
    dialog.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
    dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
}

// The entry of a dialog being shown: its whole text selected, focused.
void FocusEntry(Gtk::Entry& entry) {
    entry.grab_focus();
    // An end of -1 selects up to the last character.
    entry.select_region(0, -1);
}

}  // namespace

SessionEntryDialog::SessionEntryDialog() : Gtk::Dialog("Enter Session ID", true, false) {
    BuildQuestion(*this, mLabel, "Please enter Session ID:", &mEntry);
}

SessionEntryDialog::~SessionEntryDialog() {}

void SessionEntryDialog::on_show() {
    Gtk::Dialog::on_show();
    FocusEntry(mEntry);
}

void SessionEntryDialog::on_response(int response) {
    // Only OK is reported; Cancel just hides the dialog, as closing the window does.
    if (response == Gtk::RESPONSE_ACCEPT) mSignalAccepted.emit(mEntry.get_text());
    hide();
}

AskPasswordDialog::AskPasswordDialog() : Gtk::Dialog("Password required", true, false) {
    mEntry.set_visibility(false);
    BuildQuestion(*this, mLabel, "The session is secured using a password, please enter it:", &mEntry);
}

AskPasswordDialog::~AskPasswordDialog() {}

void AskPasswordDialog::on_show() {
    Gtk::Dialog::on_show();
    FocusEntry(mEntry);
}

void AskPasswordDialog::on_response(int response) {
    // Closing the window gives a response other than these two, so neither signal is emitted.
    if (response == Gtk::RESPONSE_ACCEPT)
        mSignalEntered.emit(mEntry.get_text());
    else if (response == Gtk::RESPONSE_CANCEL)
        mSignalCanceled.emit();
    hide();
}

AskShowScreenDialog::AskShowScreenDialog() : Gtk::Dialog("Show Desktop?", true, false) {
    BuildQuestion(*this, mLabel, "Another member of the session asks you to show your desktop, do you accept?",
                  nullptr);
}

AskShowScreenDialog::~AskShowScreenDialog() {}

void AskShowScreenDialog::on_response(int response) {
    // Accept and Cancel each emit one signal, so an explicit refusal differs from a closed window.
    if (response == Gtk::RESPONSE_ACCEPT)
        mSignalAccepted.emit();
    else if (response == Gtk::RESPONSE_CANCEL)
        mSignalCanceled.emit();
    hide();
}
