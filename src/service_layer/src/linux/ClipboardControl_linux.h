#pragma once
// service_layer::ClipboardControl_linux: the text of the X "CLIPBOARD"
// selection, watched through GTK. A timer asks for the text once a second
// (every 62 ticks of 16 ms), unless its last request is still unanswered;
// GTK answers on the GTK thread, and a text that differs from the last one
// becomes the last text and raises the change signal. The last text is handed out as a snapshot of one plain-text entry
// (its UTF-8 bytes). A text put into the clipboard by InsertClipboard is
// made the last text first, so the next poll does not take it for a change,
// and answers owed to requests made before it are dropped (they carry the
// text it replaced).
// A listener connected through ConnectChange after a look found a text is
// raised once at its connection (under the GTK lock, so a look answered
// meanwhile cannot raise it a second time); a text put there by
// InsertClipboard is no local text and raises nothing.
//
// GTK is reached only under the GTK lock (GTKMessageLoop.h). Answers that
// GTK still owes when the control goes find a token that no longer names
// the control, so they never reach it.

#include <atomic>
#include <memory>
#include <string>

#include "transfer/ClipboardControl.h"
#include "serial/SerialDomain.h"

namespace service_layer {

class ClipboardControl_linux : public service::clipboard::ClipboardControl {
public:
    // The poll's name and interval are registered with the timer here.
    explicit ClipboardControl_linux(sl::SerialDomain& client);
    // Stops the poll; answers still owed by GTK are dropped.
    ~ClipboardControl_linux() override;

    FormatListPtr GetCurrentClipboard(hx::mem::MemoryAtomList& content) override;
    // Takes one plain-text entry (the caller has checked the list) into the
    // "CLIPBOARD" selection.
    void InsertClipboard(const FormatListPtr& list, hx::mem::MemoryAtomList& content) override;
    ChangeSignal& GetClipboardChangeEvent() override { return mClipboardChangeEvent; }

    // Asks GTK for the text unless a request is still unanswered; does not
    // wait for the answer.
    void UpdateClipboard();
    // The poll timer's callback.
    static void PeriodicRefreshClipboard(void* control, const unsigned long long& now);

    // The poll's interval in ticks: the ticks of one second.
    unsigned int GetPollTicks() const { return mPollTicks; }
    // Polls made, and texts GTK has answered with, so far.
    unsigned int GetPolls() const { return mPolls.load(); }
    unsigned int GetTextAnswers() const { return mTextAnswers.load(); }

    // What GTK's answers reach: the control while it lives.
    struct Token;

protected:
    // Connects and catches up under the GTK lock, the lock the change rule
    // runs under.
    void ConnectChangeSlot(const hx::delegate::SlotMemento& memento, unsigned int size) override;

private:
    // The change rule, on the GTK thread with the GTK lock held.
    void SlotTextReceived(const std::string& text);
    friend struct Token;

    // The clipboard of the selection and the answers' token (GTK types
    // stay in the unit).
    struct Gtk;
    std::unique_ptr<Gtk> mGtk;
    std::shared_ptr<Token> mToken;
    std::string mLastText;
    // Whether mLastText is a non-empty text a look found in the local
    // clipboard (and raised), rather than one InsertClipboard put there.
    bool mHoldsLocalText;
    // Whether a request for the text awaits its answer (under the GTK lock;
    // one made before an insert no longer counts).
    bool mReadOwed;
    unsigned int mTimerId;
    unsigned int mPollTicks;
    std::atomic<unsigned int> mPolls;
    std::atomic<unsigned int> mTextAnswers;
    sl::SerialDomain& mClient;
    ChangeSignal mClipboardChangeEvent;
};

// The platform control for a clipboard client.
hx::smart_ptr::Ptr<service::clipboard::ClipboardControl> CreatePlfmClipboardControl(sl::SerialDomain& client);

}  // namespace service_layer
