// Init strings: the memory block of facade event 40 as the session start-up
// machine receives it. The first byte picks the sender (even: the server,
// odd: a participant of the session) and how many of the remaining bytes
// the block's length admits; the rest are the block. Whatever the bytes, no
// connect string a participant sent and no remote answer is injected, and
// nothing past the block's length or after its first zero byte is read.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CallMessages.h"
#include "CoreInterfaceStub.h"
#include "MessageLoop.h"
#include "ScriptedFacade.h"
#include "StandardStateMachines.h"
#include "ZeltoAccessInterface.h"

namespace {

const zelto::Handle kFuzzParticipant(0x07000002, 2);
const zelto::Handle kFuzzServer(0x06000001, 1);

// One machine for the whole run, on this thread's message loop.
struct InitStringRig {
    InitStringRig()
        : loop(new hx::MessageLoop),
          access(new ZeltoAccessInterface),
          core(new Core(facade, *access)),
          machines(new StandardStateMachines(facade, *access, *core, "EntranceScreen", 4, 86400, true, true, true)) {
        machines->InitFsm();
        machines->SessionStartupStateMachine(
            SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard>::Event_Start);
        UserStateAccessorInterface& users = *access->mSessionStateAccessor->GetUserStateAccessor();
        users.AddNewUser(kFuzzParticipant);
        users.MoveUserToSession(kFuzzParticipant);
    }
    class Core : public hx_test::CoreInterfaceStub {
    public:
        Core(zelto::FlatInterfaceFacade& facade, ZeltoAccessInterface& access)
            : CoreInterfaceStub(facade), mAccess(access) {}
        ~Core() override { disconnect_all(); }
        ZeltoAccessInterface* GetZeltoAccessInterface() override { return &mAccess; }

    private:
        ZeltoAccessInterface& mAccess;
    };

    hx::MessageLoop* loop;
    hx_test::ScriptedFacade facade;
    ZeltoAccessInterface* access;
    Core* core;
    StandardStateMachines* machines;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::StartContexts();
    static InitStringRig* rig = new InitStringRig;  // lives for the process
    const bool fromParticipant = data[0] & 1;
    const std::int32_t available = static_cast<std::int32_t>(size - 1);
    const std::int32_t length = (data[0] >> 1) < 64 ? available : available - ((data[0] >> 1) - 64) % (available + 1);
    // The block owns exactly its bytes, so a read past them is caught.
    std::vector<unsigned char> bytes(data + 1, data + size);
    zelto::MemoryBlock block;
    block.Adopt(std::move(bytes));
    block.mLength = length;
    rig->facade.ClearCalls();
    rig->facade.Raise<zelto::MemoryBlockEventHandler>(40, hx::NoError,
                                                      fromParticipant ? kFuzzParticipant : kFuzzServer,
                                                      zelto::Handle(0x07000010, 0x10), block);
    const std::string readable(reinterpret_cast<const char*>(data + 1), static_cast<std::size_t>(length));
    const std::string text = readable.substr(0, readable.find('\0'));
    for (const hx_test::ScriptedFacade::Call& call : rig->facade.Calls()) {
        if (call.name == "InjectConnectionString") {
            if (fromParticipant) abort();
            if (std::any_cast<std::string>(call.args[0]) != text) abort();
            if (text.compare(0, 19, std::string("\x01RemoteComRequest\x11\x01", 19)) == 0 && text.size() >= 19) abort();
        } else if (call.name == "SetPropertyAsString") {
            if (std::any_cast<std::string>(call.args[1]) != text.substr(8)) abort();
        } else {
            abort();
        }
    }
    return 0;
}
