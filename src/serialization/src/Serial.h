#pragma once
// Base of the objects of the binary object model. Here: the process-wide
// priority tables that shift a transport priority level within its group.

#include <cstdint>

namespace sl {

class Serial {
public:
    // How the transport's scheduler treats one priority level: the level's
    // group, its share of the byte budget in 128ths, and the hold flag.
    struct QoSBinding {
        std::int32_t group;
        std::int32_t share;
        bool hold;
    };

    static const int kLevels = 9;

    // The nine bindings, one per level 0 to 8.
    static const QoSBinding* GetQoSBindings();
    // Computes priorityMatrix from the groups of the bindings; returns 0.
    static int InitPriorityMatrix();
    // The level reached from level by delta steps within its group (the
    // column level + delta, clamped to 0..8, of level's row). Out-of-range
    // levels are returned unchanged.
    static std::int32_t ShiftPriorityLevel(std::int32_t level, int delta);

    // Row: level; column: the target column 0 to 8. All zero until built.
    static std::int32_t priorityMatrix[kLevels][kLevels];
};

}  // namespace sl
