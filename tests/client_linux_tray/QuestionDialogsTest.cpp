// The tray's question dialogs on the GTK thread under Xvfb with openbox,
// answered with real X input: typing and Return, clicks on their buttons,
// closing through the window manager; and pictures of the password entry.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/buttonbox.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuestionDialogs.h"
#include "TrayWidgetFixtures.h"

namespace {

using tray_test::OnGTK;
using tray_test::WaitOnGTK;

// What a dialog's signals delivered, and whether the dialog was visible then.
struct DialogAnswers {
    std::vector<std::string> texts;  // "accepted:<text>", "entered:<text>", "canceled"
    std::vector<bool> visibleThen;
};

class QuestionDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tray_test::StartTrayServices(); }

    // The OK or Cancel button of dialog (by its response).
    static Gtk::Button* ButtonOf(Gtk::Dialog& dialog, int response) {
        for (Gtk::Widget* child : dialog.get_action_area()->get_children()) {
            if (gtk_dialog_get_response_for_widget(dialog.gobj(), child->gobj()) == response)
                return dynamic_cast<Gtk::Button*>(child);
        }
        return nullptr;
    }
    // Shows dialog and waits until it is on the screen with the focus.
    static void ShowAndFocus(Gtk::Dialog& dialog) {
        OnGTK([&] { dialog.show(); });
        tray_test::FocusForTyping(dialog);
    }
    static void ClickButton(Gtk::Dialog& dialog, int response) {
        int x = 0, y = 0;
        OnGTK([&] {
            Gtk::Button* button = ButtonOf(dialog, response);
            ASSERT_NE(button, nullptr);
            tray_test::ScreenMiddle(*button, x, y);
        });
        tray_test::ClickAt(x, y);
    }
    static bool Hidden(Gtk::Dialog& dialog) {
        return WaitOnGTK([&] { return !dialog.is_visible(); });
    }
    // Shows dialog and answers it by a click on the button of response.
    static void AnswerByClick(Gtk::Dialog& dialog, int response) {
        ShowAndFocus(dialog);
        ClickButton(dialog, response);
        ASSERT_TRUE(Hidden(dialog)) << "the click on " << response << " did not answer the dialog";
    }
    // Shows dialog and closes it through the window manager, as a click on
    // the frame's close button does.
    static void CloseByFrame(Gtk::Dialog& dialog) {
        ShowAndFocus(dialog);
        std::string title;
        OnGTK([&] { title = dialog.get_title(); });
        hx_test::CommandOutput("wmctrl -c " + hx_test::ShellQuote(title));
        ASSERT_TRUE(Hidden(dialog)) << "closing through the frame did not hide the dialog";
    }
};

TEST_F(QuestionDialogsTest, EachDialogIsBuiltAsAsked) {
    struct DialogRow {
        std::string title, label;
        bool entry;
    };
    const std::vector<DialogRow> rows = {
        {"Enter Session ID", "Please enter Session ID:", true},
        {"Password required", "The session is secured using a password, please enter it:", true},
        {"Show Desktop?", "Another member of the session asks you to show your desktop, do you accept?", false}};
    OnGTK([&] {
        std::unique_ptr<Gtk::Dialog> dialogs[] = {std::unique_ptr<Gtk::Dialog>(new SessionEntryDialog),
                                                  std::unique_ptr<Gtk::Dialog>(new AskPasswordDialog),
                                                  std::unique_ptr<Gtk::Dialog>(new AskShowScreenDialog)};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Gtk::Dialog& dialog = *dialogs[i];
            SCOPED_TRACE(rows[i].title);
            EXPECT_EQ(dialog.get_title(), rows[i].title);
            EXPECT_TRUE(dialog.get_modal());
            EXPECT_FALSE(dialog.get_has_separator());
            EXPECT_FALSE(dialog.is_visible());
            // The label, then the entry, in the content box.
            int labelAt = -1, entryAt = -1, at = 0;
            for (Gtk::Widget* child : dialog.get_vbox()->get_children()) {
                if (Gtk::Label* label = dynamic_cast<Gtk::Label*>(child)) {
                    EXPECT_EQ(label->get_text(), rows[i].label);
                    labelAt = at;
                }
                if (dynamic_cast<Gtk::Entry*>(child)) entryAt = at;
                ++at;
            }
            EXPECT_GE(labelAt, 0);
            EXPECT_EQ(entryAt >= 0, rows[i].entry);
            if (rows[i].entry) {
                EXPECT_LT(labelAt, entryAt);
            }
            // OK (-3) then Cancel (-6), stock buttons, OK the default. The
            // buttons are packed from the end: the box lists them reversed.
            std::vector<int> responses;
            std::vector<std::string> stock;
            for (Gtk::Widget* child : dialog.get_action_area()->get_children()) {
                responses.push_back(gtk_dialog_get_response_for_widget(dialog.gobj(), child->gobj()));
                if (Gtk::Button* button = dynamic_cast<Gtk::Button*>(child)) stock.push_back(button->get_label());
            }
            EXPECT_EQ(responses, (std::vector<int>{-6, -3}));
            EXPECT_EQ(stock, (std::vector<std::string>{"gtk-cancel", "gtk-ok"}));
            EXPECT_TRUE(ButtonOf(dialog, -3)->has_default());
        }
    });
}

TEST_F(QuestionDialogsTest, SessionIdIsTypedAndReturnAnswersOnceWhileVisible) {
    std::unique_ptr<SessionEntryDialog> dialog;
    auto answers = std::make_shared<DialogAnswers>();
    OnGTK([&] {
        dialog.reset(new SessionEntryDialog);
        SessionEntryDialog* d = dialog.get();
        dialog->mSignalAccepted.connect([answers, d](const Glib::ustring& text) {
            answers->texts.push_back("accepted:" + text);
            answers->visibleThen.push_back(d->is_visible());
        });
    });
    ShowAndFocus(*dialog);
    tray_test::XdoTool("type --delay 20 12345678");
    tray_test::XdoTool("key Return");
    ASSERT_TRUE(Hidden(*dialog)) << "Return did not answer the dialog";
    OnGTK([&] {
        EXPECT_EQ(answers->texts, std::vector<std::string>{"accepted:12345678"});
        EXPECT_EQ(answers->visibleThen, std::vector<bool>{true}) << "the handler ran after the dialog hid";
    });

    // Shown again it holds the text typed last, selected: what is typed
    // now replaces it.
    ShowAndFocus(*dialog);
    OnGTK([&] { EXPECT_EQ(dynamic_cast<Gtk::Entry*>(dialog->get_focus())->get_text(), "12345678"); });
    tray_test::XdoTool("type --delay 20 87654321");
    tray_test::XdoTool("key Return");
    ASSERT_TRUE(Hidden(*dialog));
    OnGTK([&] { EXPECT_EQ(answers->texts.back(), "accepted:87654321"); });
    // OK on an emptied entry answers an empty text; Cancel and the frame
    // answer nothing.
    ShowAndFocus(*dialog);
    OnGTK([&] { dynamic_cast<Gtk::Entry*>(dialog->get_focus())->set_text(""); });
    ClickButton(*dialog, Gtk::RESPONSE_ACCEPT);
    ASSERT_TRUE(Hidden(*dialog));
    AnswerByClick(*dialog, Gtk::RESPONSE_CANCEL);
    CloseByFrame(*dialog);
    OnGTK([&] {
        EXPECT_EQ(answers->texts, (std::vector<std::string>{"accepted:12345678", "accepted:87654321", "accepted:"}));
        dialog.reset();
    });
}

TEST_F(QuestionDialogsTest, PasswordAnswersAndCancelsAndIsNeverShown) {
    std::unique_ptr<AskPasswordDialog> dialog;
    auto answers = std::make_shared<DialogAnswers>();
    Gtk::Entry* entry = nullptr;
    OnGTK([&] {
        dialog.reset(new AskPasswordDialog);
        dialog->mSignalEntered.connect([answers](const Glib::ustring& text) { answers->texts.push_back("entered:" + text); });
        dialog->mSignalCanceled.connect([answers] { answers->texts.push_back("canceled"); });
        for (Gtk::Widget* child : dialog->get_vbox()->get_children())
            if (Gtk::Entry* e = dynamic_cast<Gtk::Entry*>(child)) entry = e;
    });
    ASSERT_NE(entry, nullptr);
    OnGTK([&] { EXPECT_FALSE(entry->get_visibility()); });

    // Pictures of the entry holding "WWWW" and "iiii" are the same.
    hx_test::TempDir dir;
    std::string pictures[2];
    const char* const typed[2] = {"WWWW", "iiii"};
    for (int i = 0; i < 2; ++i) {
        ShowAndFocus(*dialog);
        OnGTK([&] { entry->set_text(""); });
        tray_test::XdoTool(std::string("type --delay 20 ") + typed[i]);
        ASSERT_TRUE(WaitOnGTK([&] { return entry->get_text() == typed[i]; })) << typed[i];
        std::string id;
        OnGTK([&] { id = tray_test::WindowId(*entry); });
        pictures[i] = tray_test::Picture(dir, id, typed[i]);
        tray_test::XdoTool("key Return");
        ASSERT_TRUE(Hidden(*dialog));
    }
    EXPECT_EQ(tray_test::DifferentPixels(pictures[0], pictures[1]), 0) << "the entry shows what is typed";

    AnswerByClick(*dialog, Gtk::RESPONSE_CANCEL);
    CloseByFrame(*dialog);
    OnGTK([&] {
        EXPECT_EQ(answers->texts, (std::vector<std::string>{"entered:WWWW", "entered:iiii", "canceled"}));
        dialog.reset();
    });
}

TEST_F(QuestionDialogsTest, ShowDesktopAnswersYesNoAndNothingFromTheFrame) {
    std::unique_ptr<AskShowScreenDialog> dialog;
    auto answers = std::make_shared<DialogAnswers>();
    OnGTK([&] {
        dialog.reset(new AskShowScreenDialog);
        dialog->mSignalAccepted.connect([answers] { answers->texts.push_back("accepted"); });
        dialog->mSignalCanceled.connect([answers] { answers->texts.push_back("canceled"); });
    });
    AnswerByClick(*dialog, Gtk::RESPONSE_ACCEPT);
    AnswerByClick(*dialog, Gtk::RESPONSE_CANCEL);
    CloseByFrame(*dialog);
    OnGTK([&] {
        EXPECT_EQ(answers->texts, (std::vector<std::string>{"accepted", "canceled"}));
        dialog.reset();
    });
}

}  // namespace
