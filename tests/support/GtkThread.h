#pragma once
// Running test work on the GTK thread of the service layer and letting it
// settle, for tests whose binaries link the service layer.

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gdk/gdk.h>

#include <functional>

#include "linux/GTKMessageLoop.h"
#include "smart_ptr.h"
#include "threading/Events.h"

namespace hx_test {

inline service_layer::GTKMessageLoop& GtkLoop() { return *service_layer::GTKMessageLoop::GetDynamicSingletonPtr(); }

// Runs fn on the GTK thread and waits for it; work posted before it has run.
inline void OnGtkThread(const std::function<void()>& fn) {
    struct Job {
        std::function<void()> fn;
        void Run() { fn(); }
    } job{fn};
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
    GtkLoop().Execute(&job, &Job::Run, done);
    service_layer::GTKMessageLoop::WaitForPosted(done);
}

// Lets the loop handle what is pending (allocation, exposes) and waits until
// the X server has done everything GTK sent it.
inline void SettleGtk() {
    for (int i = 0; i < 5; ++i)
        OnGtkThread([] {
            while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
            gdk_flush();
        });
}

// A test environment that, after a program's last test, stops the GTK
// thread (when one was started) and waits until it has ended. A program
// that ends with the loop still running lets that thread go on with what
// the X server asks of it, such as converting a selection the process still
// owns for another client, while exit tears down what that work needs
// (Xlib's locale lock). Registered once per program:
//     const ::testing::Environment* const kGtkEnd =
//         ::testing::AddGlobalTestEnvironment(new hx_test::GtkThreadEnd);
class GtkThreadEnd : public ::testing::Environment {
public:
    void TearDown() override {
        if (service_layer::GTKMessageLoop* loop = service_layer::GTKMessageLoop::GetSingletonPtr()) loop->Stop();
    }
};

}  // namespace hx_test
