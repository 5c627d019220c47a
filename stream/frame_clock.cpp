#include "stream/frame_clock.h"

namespace velmo {

void frame_position_reset(FramePosition& position) {
    position = FramePosition{};
}

}  // namespace velmo
