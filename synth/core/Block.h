#pragma once
// What every unit that renders a block needs to know of it: its largest length and the
// auxiliary buses a channel hears.

namespace vantorelle {

// The largest block the engine renders; the control tick length never exceeds it.
inline constexpr int kMaxBlockFrames = 280;

// The auxiliary buses as a channel hears them: what the lower-numbered channels sent in this
// block, interleaved stereo. Read by the strip's returns and by oscillator modes 6 and 7.
struct AuxInputs {
    const float* bus1;
    const float* bus2;
};

}  // namespace vantorelle
