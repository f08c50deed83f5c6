// The priority groups of the transport levels and the matrix that moves a
// level within its group.

#include "serial/Serial.h"

namespace sl {

std::int32_t Serial::priorityMatrix[Serial::kLevels][Serial::kLevels];

const Serial::QoSBinding* Serial::GetQoSBindings() {
    static const QoSBinding bindings[kLevels] = {
        {0, 13, true}, {1, 13, true}, {2, 13, true},  {2, 128, true}, {2, 26, true},
        {1, 64, true}, {1, 64, true}, {3, 64, true}, {3, 128, true},
    };
    return bindings;
}

int Serial::InitPriorityMatrix() {
    const QoSBinding* bindings = GetQoSBindings();
    for (int level = 0; level < kLevels; ++level) {
        const std::int32_t group = bindings[level].group;
        for (int column = 0; column < kLevels; ++column) {
            // Walk |column - level| steps over the levels of the same group,
            // stopping at the last one in that direction.
            const int step = column > level ? 1 : -1;
            int steps = column > level ? column - level : level - column;
            int reached = level;
            for (int next = level + step; steps > 0 && next >= 0 && next < kLevels; next += step) {
                if (bindings[next].group != group) continue;
                reached = next;
                --steps;
            }
            priorityMatrix[level][column] = reached;
        }
    }
    return 0;
}

std::int32_t Serial::ShiftPriorityLevel(std::int32_t level, int delta) {
    if (level < 0 || level >= kLevels) return level;
    long column = static_cast<long>(level) + delta;
    if (column > kLevels - 2) column = kLevels - 1;
    if (column < 0) column = 0;
    return priorityMatrix[level][column];
}

}  // namespace sl
