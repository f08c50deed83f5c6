#pragma once
// The tray's three question dialogs. Each is built once, hidden, with its
// title, modal and without a separator: a label, an entry below it where
// the question needs one, and the stock OK (the default) and Cancel
// buttons. An answer is reported through the dialog's signals, emitted
// before the dialog hides itself, so a handler runs while it is still
// visible; closing through the window frame hides it and reports nothing.
// Entries keep their text between questions. Used on the GTK thread only.

#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <sigc++/signal.h>

// Asks for the id of the session to join.
class SessionEntryDialog : public Gtk::Dialog {
public:
    SessionEntryDialog();
    ~SessionEntryDialog() override;

    // OK (or Enter in the entry): the entry's text, unchecked.
    sigc::signal<void, const Glib::ustring&> mSignalAccepted;

protected:
    void on_response(int response) override;
    // Selects the entry's text and gives it the focus: what was typed last
    // stays, and what the user types now replaces it.
    void on_show() override;

    Gtk::Entry mEntry;
    Gtk::Label mLabel;
};

// Asks for the password of a protected session; the entry shows no
// character of it.
class AskPasswordDialog : public Gtk::Dialog {
public:
    AskPasswordDialog();
    ~AskPasswordDialog() override;

    // OK (or Enter in the entry): the entry's text.
    sigc::signal<void, const Glib::ustring&> mSignalEntered;
    sigc::signal<void> mSignalCanceled;

protected:
    void on_response(int response) override;
    // Selects the entry's text and gives it the focus: what was typed last
    // stays, and what the user types now replaces it.
    void on_show() override;

    Gtk::Entry mEntry;
    Gtk::Label mLabel;
};

// Asks whether to show the desktop to a partner who asked for it.
class AskShowScreenDialog : public Gtk::Dialog {
public:
    AskShowScreenDialog();
    ~AskShowScreenDialog() override;

    sigc::signal<void> mSignalAccepted;
    sigc::signal<void> mSignalCanceled;

protected:
    void on_response(int response) override;

    Gtk::Label mLabel;
};
