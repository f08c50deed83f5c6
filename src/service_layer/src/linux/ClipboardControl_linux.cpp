// The Linux clipboard control over gtkmm.

#include "ClipboardControl_linux.h"

#include <gtkmm/clipboard.h>

#include "linux/GTKMessageLoop.h"
#include "time/LayerTimer.h"

namespace service_layer {

namespace {

const hx::threading::Lockable& GtkLock() { return *GTKMessageLoop::GetDynamicSingletonPtr(); }

}  // namespace

struct ClipboardControl_linux::Gtk {
    Glib::RefPtr< ::Gtk::Clipboard> clipboard;
};

// Read and cleared under the GTK lock; GTK's answers hold a reference.
struct ClipboardControl_linux::Token {
    ClipboardControl_linux* control = nullptr;

    static void OnText(const Glib::ustring& text, std::shared_ptr<Token> token) {
        if (token->control) token->control->SlotTextReceived(text.raw());
    }
    static void OnTargets(const Glib::StringArrayHandle& targets, std::shared_ptr<Token> token) {
        if (!token->control) return;
        for (const Glib::ustring& target : targets)
            if (target == "TEXT") token->control->UpdateClipboard();
    }
};

ClipboardControl_linux::ClipboardControl_linux(sl::SerialDomain& client)
    : mGtk(new Gtk),
      mToken(std::make_shared<Token>()),
      mHoldsLocalText(false),
      mReadOwed(false),
      mTimerId(hx::LayerTimer::INVALID_HANDLE),
      mPollTicks(0),
      mPolls(0),
      mTextAnswers(0),
      mClient(client) {
    mToken->control = this;
    hx::threading::Lock lock(GtkLock());
    mGtk->clipboard = ::Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
    mGtk->clipboard->request_targets(sigc::bind(sigc::ptr_fun(&Token::OnTargets), mToken));
    // The poll runs under the GTK lock: a tick that finds GTK busy tries
    // again on the next one, so the timer thread never waits for GTK.
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    mPollTicks = 1000000u / timer->GetTickQs();
    mTimerId = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &PeriodicRefreshClipboard, this,
                               static_cast<int>(mPollTicks), &GtkLock(),
                               hx::StackTimerName(__PRETTY_FUNCTION__, 30));
}

ClipboardControl_linux::~ClipboardControl_linux() {
    hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimerId, &GtkLock());
    {
        hx::threading::Lock lock(GtkLock());
        mToken->control = nullptr;
        mGtk->clipboard.reset();
    }
    mClipboardChangeEvent.disconnect_all();
}

void ClipboardControl_linux::PeriodicRefreshClipboard(void* control, const unsigned long long&) {
    ClipboardControl_linux* self = static_cast<ClipboardControl_linux*>(control);
    ++self->mPolls;
    self->UpdateClipboard();
}

void ClipboardControl_linux::UpdateClipboard() {
    hx::threading::Lock lock(GtkLock());
    // One request at a time: an owner still sending a large text in parts
    // is not asked again meanwhile (some owners drop or garble a second
    // request made during such a transfer), and answers cannot overtake
    // each other, so an older text never replaces a newer one.
    if (!mGtk->clipboard || mReadOwed) return;
    mReadOwed = true;
    mGtk->clipboard->request_text(sigc::bind(sigc::ptr_fun(&Token::OnText), mToken));
}

void ClipboardControl_linux::SlotTextReceived(const std::string& text) {
    mReadOwed = false;
    ++mTextAnswers;
    if (text == mLastText) return;
    mLastText = text;
    mHoldsLocalText = !text.empty();
    mClipboardChangeEvent();
}

void ClipboardControl_linux::ConnectChangeSlot(const hx::delegate::SlotMemento& memento, unsigned int size) {
    // The change rule runs under the same lock: a text it takes before this
    // is raised here, one it takes after reaches the new slot through the
    // signal, and neither twice.
    hx::threading::Lock lock(GtkLock());
    mClipboardChangeEvent.connect(memento, size);
    if (mHoldsLocalText) mClipboardChangeEvent(memento);
}

ClipboardControl_linux::FormatListPtr ClipboardControl_linux::GetCurrentClipboard(hx::mem::MemoryAtomList& content) {
    std::string text;
    {
        hx::threading::Lock lock(GtkLock());
        text = mLastText;
    }
    FormatListPtr list(new ClipboardRMI::ClipboardFormatList(&mClient));
    ClipboardRMI::ClipboardContent entry;
    entry.mFormat = ClipboardRMI::kFormatText;
    entry.mSize = static_cast<std::uint32_t>(text.size());
    list->mFormats.push_back(entry);
    if (!text.empty()) content.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    return list;
}

void ClipboardControl_linux::InsertClipboard(const FormatListPtr&, hx::mem::MemoryAtomList& content) {
    std::string text(content.size(), '\0');
    if (!text.empty()) content.copy(&text[0]);
    hx::threading::Lock lock(GtkLock());
    // An answer still owed to a request made before carries the text this
    // replaces: a new token leaves it to the old one, which names no
    // control, so it is not taken for a change.
    mToken->control = nullptr;
    mToken = std::make_shared<Token>();
    mToken->control = this;
    mReadOwed = false;
    mLastText = text;
    mHoldsLocalText = false;
    if (mGtk->clipboard) mGtk->clipboard->set_text(text);
}

hx::smart_ptr::Ptr<service::clipboard::ClipboardControl> CreatePlfmClipboardControl(sl::SerialDomain& client) {
    return hx::smart_ptr::Ptr<service::clipboard::ClipboardControl>(new ClipboardControl_linux(client));
}

}  // namespace service_layer
