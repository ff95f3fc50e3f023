#include "tests/plugin/Schedule.h"

#include <gtest/gtest.h>

#include <memory>

#include "player/Sequencer.h"
#include "synth/SynthEngine.h"

namespace vantorelle::test {

Schedule songSchedule(const uint8_t* image, size_t size, int32_t rate) {
    Schedule schedule;
    SongView view;
    ParseError error;
    if (!parseSongImage(image, size, view, &error)) {
        ADD_FAILURE() << "byte " << error.offset << ": " << error.message;
        return schedule;
    }
    // The steps' messages go to an engine that renders nothing; only the buffers matter here.
    auto engine = std::make_unique<SynthEngine>();
    engine->init(view.patchBank, rate);
    auto sequencer = std::make_unique<Sequencer>();
    sequencer->init(&view, rate);
    static constexpr int kDataBytes[7] = {2, 2, 2, 2, 1, 1, 2};
    // As Sequencer::advance moves through the song: a step, then the frames up to the next.
    uint64_t frame = 0;
    for (;;) {
        sequencer->step(*engine);
        const EventBuffer& buffer = sequencer->eventBuffer;
        uint8_t status = 0;
        for (uint32_t i = 0; i < buffer.size && buffer.bytes[i] != kEventBufferEnd;) {
            if (buffer.bytes[i] >= 0x80) status = buffer.bytes[i++];
            const int count = kDataBytes[(status >> 4) - 8];
            std::vector<uint8_t> message{status};
            message.insert(message.end(), buffer.bytes + i, buffer.bytes + i + count);
            schedule.messages.push_back({frame, std::move(message)});
            i += count;
        }
        if (sequencer->ended) break;
        frame += sequencer->computeStepFrames();
    }
    schedule.frames = frame;
    return schedule;
}

}  // namespace vantorelle::test
