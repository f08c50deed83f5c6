#pragma once
// An X client that owns the "CLIPBOARD" selection of the display in DISPLAY
// and keeps every request for it waiting until told to answer, as an owner
// still sending a large text in parts keeps a second reader waiting. It
// records the target of each request; once answering, it gives its text
// for "UTF8_STRING" and refuses every other target. Its connection is its
// own thread's.

#include <memory>
#include <string>
#include <vector>

namespace hx_test {

class SlowSelectionOwner {
public:
    explicit SlowSelectionOwner(const std::string& text);
    ~SlowSelectionOwner();
    SlowSelectionOwner(const SlowSelectionOwner&) = delete;
    SlowSelectionOwner& operator=(const SlowSelectionOwner&) = delete;

    // Whether the selection was taken.
    bool Owns() const;
    // The targets asked for so far, in order.
    std::vector<std::string> Targets() const;
    // Answers the waiting requests and every later one at once.
    void Answer();

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace hx_test
