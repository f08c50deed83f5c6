// The input vocabulary: printed names, the name tables and the process-wide
// input signals.

#include "remote_control/InputEvents.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <type_traits>

#include "Threads.h"
#include "delegate/SignalObserver.h"

namespace {

using service_layer::InputEvents;

// Holds the printed names, lookup tables and signals of InputEvents to fixed expectations. Printed
// builds a fresh stream for each value, so a row that asks for hex cannot change the base of the
// next one. The signal test works on objects shared by the whole process: it needs the key signal
// to have no slot when it starts, and it leaves it that way.
std::string Printed(InputEvents::MODIFIERS value, bool hex = false) {
    std::ostringstream text;
    if (hex) text << std::hex;
    text << value;
    return text.str();
}

TEST(InputEventsTest, PrintsNamesAndUnknownValuesInTheStreamsBase) {
    // Lookup takes the whole value and does not split it into flags: 0x410 contains the bit 0x10,
    // which has a name alone, yet prints as unknown.
    const struct {
        std::uint32_t value;
        bool hex;
        const char* text;
    } cases[] = {
        {0x10, false, "rfbButton1MaskDown"},
        {0x0, false, "rfbNone"},
        {0xFF, false, "rfbMouseFlags"},
        {0xF, false, "rfbMouseUpFlags"},
        {0x1FEFF00, true, "rfbKeyFlags"},
        {0x410, false, "unknown MODIFIERS id (1040)"},
        {0x410, true, "unknown MODIFIERS id (410)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Printed(static_cast<InputEvents::MODIFIERS>(c.value), c.hex), c.text) << std::hex << c.value;

    std::ostringstream shapes;
    // 16 is the first value past the last shape, so it checks the upper edge of the table.
    shapes << static_cast<InputEvents::MOUSE_SHAPE_NAME>(16) << "|" << InputEvents::PV_NONE << "|"
           << InputEvents::PV_ARROW;
    EXPECT_EQ(shapes.str(), "unknown MOUSE_SHAPE_NAME id (16)|PV_NONE|PV_ARROW");

    // The stream keeps the base it was given, and no line end is added.
    std::ostringstream kept;
    // The 255 written afterwards shows both rules: it comes out as ff, directly behind the
    // bracket.
    kept << std::hex << static_cast<InputEvents::MODIFIERS>(0x410) << 255;
    EXPECT_EQ(kept.str(), "unknown MODIFIERS id (410)ff");
}

TEST(InputEventsTest, NameTablesHoldExactlyTheEnumerators) {
    EXPECT_EQ(InputEvents::MODIFIERS2String.size(), 32u);
    EXPECT_EQ(InputEvents::MOUSE_SHAPE_NAME2String.size(), 16u);
    // Every value once, every name once, and the shapes numbered 0..15.
    std::set<std::string> names;
    // The set drops duplicates, so 32 names left from 32 rows means no two values share a name.
    for (const auto& row : InputEvents::MODIFIERS2String) names.insert(row.second);
    EXPECT_EQ(names.size(), 32u);
    for (int shape = 0; shape < 16; ++shape) EXPECT_EQ(InputEvents::MOUSE_SHAPE_NAME2String.count(shape), 1u);
    EXPECT_EQ(InputEvents::MODIFIERS2String.at(0x4000000), "rfbKeyFromZelto");
    EXPECT_EQ(InputEvents::MOUSE_SHAPE_NAME2String.at(13), "PV_HAND");

    // The mask covers bits 8 to 24 except bit 16. Masking with it therefore loses rfbRControl but
    // keeps at least part of rfbKeyExtended.
    EXPECT_EQ(InputEvents::rfbKeyFlags, 0x1FEFF00u);
    EXPECT_EQ(InputEvents::rfbKeyFlags & InputEvents::rfbRControl, 0u);
    EXPECT_NE(InputEvents::rfbKeyFlags & InputEvents::rfbKeyExtended, 0u);
}

// A receiver of the key signal, tracked through its CallBack.
struct KeyReceiver : hx::delegate::comfort::CallBack {
    // Disconnects before the members and the base are destroyed, so the signal cannot call into a
    // half-destroyed receiver.
    ~KeyReceiver() { disconnect_all(); }
    void OnKey(zelto::Handle, std::uint16_t, InputEvents::MODIFIERS, bool) { ++keys; }
    int keys = 0;
};

TEST(InputEventsTest, EachSignalIsOneObjectAndTheKeySignalTellsRemoteControlling) {
    const InputEvents::RemoteMouseSignal* seen[8] = {};
    // Each thread writes its own element, so the array needs no lock.
    hx_test::RunConcurrently(8, [&](int i) { seen[i] = &InputEvents::GetRemoteMouseEvent(); });
    for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(&InputEvents::GetRemoteKeyEvent(), &InputEvents::GetRemoteKeyEvent());
    EXPECT_EQ(&InputEvents::GetReceiveInputFocusEvent(), &InputEvents::GetReceiveInputFocusEvent());

    EXPECT_FALSE(InputEvents::IsRemoteControlling());
    {
        KeyReceiver receiver;
        InputEvents::GetRemoteKeyEvent().connect(&receiver, &KeyReceiver::OnKey);
        EXPECT_TRUE(InputEvents::IsRemoteControlling());
        InputEvents::GetRemoteKeyEvent()(zelto::Handle(), 0x61, InputEvents::rfbKeyPressed, true);
        EXPECT_EQ(receiver.keys, 1);
        InputEvents::GetRemoteKeyEvent().disconnect(&receiver, &KeyReceiver::OnKey);
        EXPECT_FALSE(InputEvents::IsRemoteControlling());
        // Connected again so that the destructor has a slot to remove.
        InputEvents::GetRemoteKeyEvent().connect(&receiver, &KeyReceiver::OnKey);
        EXPECT_TRUE(InputEvents::IsRemoteControlling());
    }
    // The receiver's end took its slot along.
    EXPECT_FALSE(InputEvents::IsRemoteControlling());

    // The system-key signal carries one key bit set and has no slot.
    static_assert(std::is_same<InputEvents::SystemKeySignal, hx::delegate::signal1<InputEvents::MODIFIERS>>::value,
                  "one MODIFIERS argument");
    EXPECT_EQ(InputEvents::GetSystemKeyEvent().GetNumberConnectedSlots(), 0);
    // Emitting with no slot must simply return; there is nothing to observe.
    InputEvents::GetSystemKeyEvent()(InputEvents::rfbLShift);
}

}  // namespace
