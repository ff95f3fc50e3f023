// Voices rendered as groups (filters and output stages side by side in lanes) against the same
// voices rendered one by one: the channel buffer and every voice's state must come out bit for
// bit the same, at every lane width the CPU runs (2: the voices' own code, 4: SSE, 8: AVX2).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rigs/TestBuses.h"
#include "synth/core/FpuGuard.h"
#include "synth/core/RateConstants.h"
#include "synth/simd/LaneWidth.h"
#include "synth/voice/Voice.h"

namespace vantorelle {
namespace {

// The units here run at 44100 Hz.
const RateConstants rates = RateConstants::forRate(44100);

using Params = std::array<float, kVoiceParamCount>;
// Voices per Voice::renderGroup call in the channel tests.
constexpr int kVoiceGroupSize = 4;

std::vector<int> laneWidths() {
    std::vector<int> w = {2, 4};
    if (simd::supportedLaneWidth() >= 8) w.push_back(8);
    return w;
}

// A sounding voice with random oscillators, filter coefficients, balance, pan and distortion;
// the filter modes and routing are set by the caller.
Params randomPatch(std::mt19937& rng) {
    std::uniform_int_distribution<int> value(0, 128);
    std::uniform_int_distribution<int> oscMode(0, 7);
    Params p{};
    for (float& x : p) x = static_cast<float>(value(rng));
    for (int o : {kParamOsc1, kParamOsc2, kParamOsc3}) {
        p[o] = static_cast<float>(oscMode(rng));
        p[o + 1] = static_cast<float>(value(rng) & 1);
    }
    p[kParamTranspose] = 64;
    p[kParamDistortion] = static_cast<float>(value(rng) % 16);
    // Envelope 1: fast attack, held sustain, so every tick sounds.
    p[kParamEnv1] = 5;
    p[kParamEnv1 + kEnvSustain] = 100;
    p[kParamEnv1 + kEnvSustainRate] = 64;
    p[kParamEnv1 + kEnvGain] = 128;
    p[kParamRetrigger] = static_cast<float>(value(rng) % 3);
    return p;
}

void setFilters(Params& p, int mode1, int mode2, int routing) {
    p[kParamFilter1] = static_cast<float>(mode1);
    p[kParamFilter2] = static_cast<float>(mode2);
    p[kParamFilterRouting] = static_cast<float>(routing);
}

struct Channel {
    std::vector<Params> patches;
    std::vector<Voice> grouped;
    std::vector<Voice> single;
};

// notes[v] < 0: a random note from 30 to 90.
Channel startChannel(const std::vector<Params>& patches, std::mt19937& rng,
                     const std::vector<int>& notes = {}) {
    std::uniform_int_distribution<int> note(30, 90);
    Channel c;
    c.patches = patches;
    for (size_t k = 0; k < patches.size(); ++k) {
        const Params& p = patches[k];
        Voice v;
        v.init(uint32_t(k));
        v.setup(p.data(), rates);
        v.noteOn(k < notes.size() && notes[k] >= 0 ? notes[k] : note(rng), 100, rates);
        c.grouped.push_back(v);
        c.single.push_back(v);
    }
    return c;
}

class VoiceGroups : public ::testing::Test {
  protected:
    void SetUp() override {
        grouped = std::make_unique<test::TestBuses>();
        single = std::make_unique<test::TestBuses>();
        *grouped = test::TestBuses{};
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> signal(-0.8f, 0.8f);
        for (int i = 0; i < 2 * kMaxBlockFrames; ++i) {
            grouped->auxBus1[i] = signal(rng);
            grouped->auxBus2[i] = signal(rng);
        }
        *single = *grouped;
    }

    // Renders ticks of block lengths blocks, the grouped copy in groups of up to four in slot
    // order, the other voice by voice, and compares the channel buffers and the voices.
    void renderAndCompare(Channel& c, const std::vector<int>& blocks) {
        FpuGuard guard;
        const int count = static_cast<int>(c.patches.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            const int n = blocks[b];
            for (int v = 0; v < count; ++v) {
                c.grouped[v].setup(c.patches[v].data(), rates);
                c.grouped[v].tick(rates);
                c.single[v].setup(c.patches[v].data(), rates);
                c.single[v].tick(rates);
            }
            std::memset(grouped->channelBuffer, 0, sizeof grouped->channelBuffer);
            std::memset(single->channelBuffer, 0, sizeof single->channelBuffer);
            for (int first = 0; first < count; first += kVoiceGroupSize) {
                Voice* group[kVoiceGroupSize];
                int size = 0;
                for (int v = first; v < count && size < kVoiceGroupSize; ++v)
                    group[size++] = &c.grouped[v];
                Voice::renderGroup(group, size, n, rates, grouped->aux(), grouped->channelBuffer,
                                   grouped->scratch, width);
            }
            for (int v = 0; v < count; ++v)
                c.single[v].render(n, rates, single->aux(), single->channelBuffer, single->scratch);

            ASSERT_EQ(0, std::memcmp(grouped->channelBuffer, single->channelBuffer,
                                     sizeof(float) * 2 * n))
                << "block " << b << " of " << n << " frames, " << count << " voices, width "
                << width;
            for (int v = 0; v < count; ++v)
                ASSERT_EQ(0, std::memcmp(&c.grouped[v], &c.single[v], sizeof(Voice)))
                    << "voice " << v << " after block " << b;
        }
    }

    std::unique_ptr<test::TestBuses> grouped;
    std::unique_ptr<test::TestBuses> single;
    int width = 4;  // the grouped render's lane width
};

// Routing values as stored: 0 filter 1, 1 serial, 2 parallel, 3 and above serial.
constexpr int kRoutings[] = {0, 1, 2, 5};

// Every filter mode pair in every routing, one patch per channel with per-voice coefficients,
// pan and notes: all voices of a group share routing and modes and run in lanes (partly filled
// groups included).
TEST_F(VoiceGroups, SharedModesMatchVoiceByVoice) {
    for (int w : laneWidths()) {
        width = w;
        std::mt19937 rng(1);
        const std::vector<int> blocks = {rates.tickLength, 1, 7, kMaxBlockFrames, 64};
        for (int mode1 = 0; mode1 < 8; ++mode1) {
            for (int mode2 = 0; mode2 < 8; ++mode2) {
                for (int routing : kRoutings) {
                    for (int count = 1; count <= 9; ++count) {
                        std::vector<Params> patches;
                        for (int v = 0; v < count; ++v) {
                            Params p = randomPatch(rng);
                            setFilters(p, mode1, mode2, routing);
                            patches.push_back(p);
                        }
                        Channel c = startChannel(patches, rng);
                        SCOPED_TRACE(testing::Message()
                                     << "modes " << mode1 << "/" << mode2 << " routing " << routing
                                     << " voices " << count);
                        renderAndCompare(c, blocks);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

// Groups whose voices differ in routing or in a filter mode, mixed with shared ones, and mode
// values above 7 (only the low 3 bits select the kind).
TEST_F(VoiceGroups, MixedModesMatchVoiceByVoice) {
    for (int w : laneWidths()) {
        width = w;
        std::mt19937 rng(2);
        std::uniform_int_distribution<int> mode(0, 15);
        std::uniform_int_distribution<int> routing(0, 4);
        std::uniform_int_distribution<int> coin(0, 3);
        const std::vector<int> blocks = {rates.tickLength, 33, rates.tickLength, 280, 5};
        for (int trial = 0; trial < 300; ++trial) {
            const int count = 1 + trial % 9;
            std::vector<Params> patches;
            Params shared = randomPatch(rng);
            setFilters(shared, mode(rng), mode(rng), routing(rng));
            for (int v = 0; v < count; ++v) {
                Params p = randomPatch(rng);
                // Mostly the shared filter set, sometimes one field of it changed.
                setFilters(p, static_cast<int>(shared[kParamFilter1]),
                           static_cast<int>(shared[kParamFilter2]),
                           static_cast<int>(shared[kParamFilterRouting]));
                switch (coin(rng)) {
                    case 0:
                        p[kParamFilter1] = static_cast<float>(mode(rng));
                        break;
                    case 1:
                        p[kParamFilter2] = static_cast<float>(mode(rng));
                        break;
                    case 2:
                        p[kParamFilterRouting] = static_cast<float>(routing(rng));
                        break;
                    default:
                        break;
                }
                patches.push_back(p);
            }
            Channel c = startChannel(patches, rng);
            SCOPED_TRACE(testing::Message() << "trial " << trial << " voices " << count);
            renderAndCompare(c, blocks);
            if (HasFatalFailure()) return;
        }
    }
}

// Every oscillator mode, adding and ring, in the first and last slot of every voice with a random
// oscillator between them, so the slots combine in order; every other voice so low that its
// band-limited oscillators advance less than 512 per sample and skip the averaging.
TEST_F(VoiceGroups, OscillatorModesMatchVoiceByVoice) {
    for (int w : laneWidths()) {
        width = w;
        std::mt19937 rng(4);
        std::uniform_int_distribution<int> low(0, 6);
        std::uniform_int_distribution<int> filterMode(0, 7);
        std::uniform_int_distribution<int> routing(0, 3);
        const std::vector<int> blocks = {rates.tickLength, 3, kMaxBlockFrames, 4, 61};
        for (int mode = 0; mode < 8; ++mode) {
            for (int ring = 0; ring < 2; ++ring) {
                for (int count : {4, 7}) {
                    const int mode1 = filterMode(rng), mode2 = filterMode(rng),
                              route = routing(rng);
                    std::vector<Params> patches;
                    std::vector<int> notes;
                    for (int v = 0; v < count; ++v) {
                        Params p = randomPatch(rng);
                        setFilters(p, mode1, mode2, route);
                        for (int o : {kParamOsc1, kParamOsc3}) {
                            p[o] = static_cast<float>(mode);
                            p[o + 1] = static_cast<float>(ring);
                        }
                        if (v % 2 == 1) {
                            // note + transposition + coarse - 60 <= -178 semitones
                            p[kParamTranspose] = 0;
                            for (int o : {kParamOsc1, kParamOsc2, kParamOsc3})
                                p[o + 2] = static_cast<float>(low(rng));
                        }
                        patches.push_back(p);
                        notes.push_back(v % 2 == 1 ? low(rng) : -1);
                    }
                    Channel c = startChannel(patches, rng, notes);
                    if (mode == 1 || mode == 2) {
                        ASSERT_LT(c.single[1].osc1.increment, 512u);
                        ASSERT_GT(c.single[0].osc1.increment, 512u);
                    }
                    SCOPED_TRACE(testing::Message() << "oscillator mode " << mode << " ring "
                                                    << ring << " voices " << count);
                    renderAndCompare(c, blocks);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// A filter mode changed between ticks moves a voice in and out of the lanes; the states carry
// over either way.
TEST_F(VoiceGroups, ModeChangesBetweenTicks) {
    for (int w : laneWidths()) {
        width = w;
        std::mt19937 rng(3);
        std::vector<Params> patches;
        for (int v = 0; v < 6; ++v) {
            Params p = randomPatch(rng);
            setFilters(p, 6, 7, 1);
            patches.push_back(p);
        }
        Channel c = startChannel(patches, rng);
        const int changes[][3] = {{6, 7, 1}, {1, 6, 1}, {6, 7, 2}, {7, 0, 0}, {6, 6, 1}, {3, 6, 2}};
        for (int round = 0; round < 12; ++round) {
            const int* change = changes[round % 6];
            const int voice = round % 2 == 0 ? round % 6 : 5 - round % 6;
            setFilters(c.patches[voice], change[0], change[1], change[2]);
            renderAndCompare(c, {rates.tickLength, 100});
            if (HasFatalFailure()) return;
        }
    }
}

// Voices of several channels rendered as one pack (their filters side by side whatever the
// channel, routing and modes; aux-reading oscillators among them) and added into their channels
// in slot order: the same channel buffers and voices as rendering each voice on its own, over
// block sizes 1 to 280.
TEST_F(VoiceGroups, PackedAcrossChannelsMatchesVoiceByVoice) {
    FpuGuard guard;
    for (int w : laneWidths()) {
        width = w;
        std::mt19937 rng(9);
        std::uniform_int_distribution<int> kindMode(0, 15);
        std::uniform_int_distribution<int> routing(0, 2);
        std::uniform_int_distribution<int> block(1, kMaxBlockFrames);
        std::uniform_int_distribution<int> channels(1, 6);
        for (int trial = 0; trial < 120; ++trial) {
            const int count = 1 + trial % 24;
            std::vector<Params> patches;
            for (int v = 0; v < count; ++v) {
                Params p = randomPatch(rng);
                // Few routings and modes, so voices of one kind but different modes meet in lanes.
                setFilters(p, kindMode(rng), kindMode(rng), routing(rng));
                patches.push_back(p);
            }
            Channel c = startChannel(patches, rng);
            // Voice v belongs to channel owner[v]; each channel's voices stay in slot order.
            const int channelCount = channels(rng);
            std::vector<int> owner(count);
            for (int v = 0; v < count; ++v) owner[v] = static_cast<int>(rng() % channelCount);
            std::vector<int> starts;
            std::vector<int> order;
            for (int ch = 0; ch < channelCount; ++ch) {
                starts.push_back(static_cast<int>(order.size()));
                for (int v = 0; v < count; ++v)
                    if (owner[v] == ch) order.push_back(v);
            }
            starts.push_back(count);
            std::vector<std::vector<float>> main(count, std::vector<float>(kMaxBlockFrames));
            std::vector<std::vector<float>> second(count, std::vector<float>(kMaxBlockFrames));
            std::vector<float*> mainPtr(count), secondPtr(count);
            std::vector<Voice*> voices(count);
            for (int k = 0; k < count; ++k) {
                voices[k] = &c.grouped[order[k]];
                mainPtr[k] = main[k].data();
                secondPtr[k] = second[k].data();
            }
            for (int tick = 0; tick < 3; ++tick) {
                const int n = block(rng);
                for (int v = 0; v < count; ++v) {
                    c.grouped[v].setup(c.patches[v].data(), rates);
                    c.grouped[v].tick(rates);
                    c.single[v].setup(c.patches[v].data(), rates);
                    c.single[v].tick(rates);
                }
                std::vector<std::vector<float>> a(channelCount, std::vector<float>(2 * n, 0.0f));
                std::vector<std::vector<float>> b = a;
                Voice::renderSources(voices.data(), count, n, grouped->aux(), mainPtr.data(),
                                     secondPtr.data(), width);
                std::vector<float*> out(count);
                for (int ch = 0; ch < channelCount; ++ch)
                    for (int k = starts[ch]; k < starts[ch + 1]; ++k) out[k] = a[ch].data();
                Voice::renderOutputs(voices.data(), count, n, rates, mainPtr.data(), out.data(),
                                     width);
                for (int v = 0; v < count; ++v)
                    c.single[v].render(n, rates, single->aux(), b[owner[v]].data(),
                                       single->scratch);
                for (int ch = 0; ch < channelCount; ++ch)
                    ASSERT_EQ(0, std::memcmp(a[ch].data(), b[ch].data(), sizeof(float) * 2 * n))
                        << "width " << width << " trial " << trial << " tick " << tick
                        << " channel " << ch << " of " << n << " frames";
                for (int v = 0; v < count; ++v)
                    ASSERT_EQ(0, std::memcmp(&c.grouped[v], &c.single[v], sizeof(Voice)))
                        << "trial " << trial << " voice " << v;
            }
        }
    }
}

// Every block size from 1 to 280 at every lane width, on a pack of 27 voices of four channels
// that fills three eight-lane sets and a part of a fourth: every routing, filter modes of both
// kinds mixed in one set, bypassed stages, aux-reading oscillators, partly filled transposed
// chunks. The pack and the voice-by-voice copy render the same ticks.
TEST_F(VoiceGroups, PackedEveryBlockSizeMatchesVoiceByVoice) {
    FpuGuard guard;
    constexpr int kCount = 27;
    constexpr int kChannels = 4;
    for (int w : laneWidths()) {
        std::mt19937 rng(11);
        std::vector<Params> patches;
        for (int v = 0; v < kCount; ++v) {
            Params p = randomPatch(rng);
            setFilters(p, v % 8, (v / 8 + 3 * v) % 8, v % 4 == 3 ? 7 : v % 3);
            if (v % 5 == 0) p[kParamOsc1] = static_cast<float>(6 + v % 2);  // reads an aux bus
            patches.push_back(p);
        }
        Channel c = startChannel(patches, rng);
        std::vector<Voice*> voices(kCount);
        std::vector<std::vector<float>> main(kCount, std::vector<float>(kMaxBlockFrames));
        std::vector<std::vector<float>> second = main;
        std::vector<float*> mainPtr(kCount), secondPtr(kCount), out(kCount);
        // Channel k's voices are k, k + 4, ..., in slot order.
        std::vector<int> order;
        for (int ch = 0; ch < kChannels; ++ch)
            for (int v = ch; v < kCount; v += kChannels) order.push_back(v);
        for (int k = 0; k < kCount; ++k) {
            voices[k] = &c.grouped[order[k]];
            mainPtr[k] = main[k].data();
            secondPtr[k] = second[k].data();
        }
        for (int n = 1; n <= kMaxBlockFrames; ++n) {
            for (int v = 0; v < kCount; ++v) {
                c.grouped[v].setup(c.patches[v].data(), rates);
                c.grouped[v].tick(rates);
                c.single[v].setup(c.patches[v].data(), rates);
                c.single[v].tick(rates);
            }
            std::vector<std::vector<float>> a(kChannels, std::vector<float>(2 * n, 0.0f));
            std::vector<std::vector<float>> b = a;
            for (int k = 0; k < kCount; ++k) out[k] = a[order[k] % kChannels].data();
            Voice::renderSources(voices.data(), kCount, n, grouped->aux(), mainPtr.data(),
                                 secondPtr.data(), w);
            Voice::renderOutputs(voices.data(), kCount, n, rates, mainPtr.data(), out.data(), w);
            for (int v = 0; v < kCount; ++v)
                c.single[v].render(n, rates, single->aux(), b[v % kChannels].data(),
                                   single->scratch);
            for (int ch = 0; ch < kChannels; ++ch)
                ASSERT_EQ(0, std::memcmp(a[ch].data(), b[ch].data(), sizeof(float) * 2 * n))
                    << "width " << w << ", channel " << ch << ", block of " << n << " frames";
            for (int v = 0; v < kCount; ++v)
                ASSERT_EQ(0, std::memcmp(&c.grouped[v], &c.single[v], sizeof(Voice)))
                    << "width " << w << ", voice " << v << ", block of " << n << " frames";
        }
    }
}

}  // namespace
}  // namespace vantorelle
