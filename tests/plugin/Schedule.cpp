#include "tests/plugin/Schedule.h"

#include <gtest/gtest.h>

#include <memory>

#include "player/SongPlayer.h"

namespace vantorelle::test {

Schedule songSchedule(const uint8_t* image, size_t size, int32_t rate) {
    Schedule schedule;
    auto player = std::make_unique<SongPlayer>();
    player->timeUnitsPerSecond = 1000;
    ParseError error;
    if (!player->open(image, size, rate, &error)) {
        ADD_FAILURE() << "byte " << error.offset << ": " << error.message;
        return schedule;
    }
    player->play(0);
    uint64_t frame = 0;
    static constexpr int kDataBytes[7] = {2, 2, 2, 2, 1, 1, 2};
    while (player->state == SongPlayer::kPlaying) {
        frame += player->framesToNextStep;
        player->step();
        const EventBuffer& buffer = player->eventBuffer;
        uint8_t status = 0;
        for (uint32_t i = 0; i < buffer.size && buffer.bytes[i] != EventBuffer::kEnd;) {
            if (buffer.bytes[i] >= 0x80) status = buffer.bytes[i++];
            const int count = kDataBytes[(status >> 4) - 8];
            std::vector<uint8_t> message{status};
            message.insert(message.end(), buffer.bytes + i, buffer.bytes + i + count);
            schedule.messages.push_back({frame, std::move(message)});
            i += count;
        }
        player->framesToNextStep =
            player->state == SongPlayer::kPlaying ? player->computeStepFrames() : 0;
    }
    schedule.frames = frame;
    return schedule;
}

}  // namespace vantorelle::test
