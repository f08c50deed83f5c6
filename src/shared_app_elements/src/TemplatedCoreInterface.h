#pragma once
// TemplatedCoreInterface: stacks the application's state machines into one
// object, which the mediator owns. StartupFsm and SessionFsm are class
// templates, InSessionFsm and UsersFsm classes; the object derives from
// StartupFsm<SessionFsm<InSessionFsm, UsersFsm>>, so from the innermost layer
// outwards it holds the in-session machine, the all-users machine, the
// session start-up machine and the application start-up machine. Each layer
// reaches the layers below it as its bases. The template adds no members
// and no operations: its constructor hands its arguments to the outermost
// layer, and destruction runs in reverse order.

#include <utility>

template <template <class> class StartupFsm, template <class, class> class SessionFsm, class InSessionFsm,
          class UsersFsm>
class TemplatedCoreInterface : public StartupFsm<SessionFsm<InSessionFsm, UsersFsm>> {
public:
    typedef StartupFsm<SessionFsm<InSessionFsm, UsersFsm>> Stack;

    template <class... Args>
    explicit TemplatedCoreInterface(Args&&... args) : Stack(std::forward<Args>(args)...) {}
};
