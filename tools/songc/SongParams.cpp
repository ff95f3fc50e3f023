#include "tools/songc/SongParams.h"

#include <algorithm>
#include <vector>

namespace vantorelle::songc {

namespace {

constexpr EnumName kOscModes[] = {{"off", 0},   {"triSaw", 1},   {"pulse", 2}, {"sine", 3},
                                  {"noise", 4}, {"phaseMod", 5}, {"aux1", 6},  {"aux2", 7}};
constexpr EnumName kFilterModes[] = {{"bypass", 0},        {"lowpass", 1},       {"bandpass", 2},
                                     {"highpass", 3},      {"notch", 4},         {"peak", 5},
                                     {"ladderLowpass", 6}, {"ladderHighpass", 7}};
constexpr EnumName kFilterRoutings[] = {{"single", 0}, {"serial", 1}, {"parallel", 2}};
constexpr EnumName kDistModes[] = {{"off", 0},      {"saturate", 1},       {"clip", 2},
                                   {"crush", 3},    {"decimate", 4},       {"lowpass", 5},
                                   {"bandpass", 6}, {"highpass", 7},       {"notch", 8},
                                   {"peak", 9},     {"ladderLowpass", 10}, {"ladderHighpass", 11}};
constexpr EnumName kLfoWaves[] = {
    {"saw", 0}, {"triangle", 1}, {"square", 2}, {"sine", 3}, {"sampleHold", 4}};
constexpr EnumName kPolarities[] = {{"positive", 0}, {"negative", 1}, {"bipolar", 2}};
constexpr EnumName kRetriggers[] = {{"legato", 0}, {"phases", 1}, {"all", 2}};
constexpr EnumName kFxOrders[] = {{"distortionFirst", 0}, {"chorusFirst", 1}};
constexpr EnumName kCompModes[] = {{"off", 0}, {"peak", 1}, {"rms", 2}};
constexpr EnumName kCompStereo[] = {{"linked", 0}, {"stereo", 1}};

constexpr std::span<const EnumName> kNone{};

constexpr ParamInfo number(std::string_view key, uint8_t neutral) {
    return ParamInfo{key, neutral, kNone, false};
}
constexpr ParamInfo named(std::string_view key, uint8_t neutral, std::span<const EnumName> names) {
    return ParamInfo{key, neutral, names, false};
}
constexpr ParamInfo flag(std::string_view key) {
    return ParamInfo{key, 0, kNone, true};
}

// Voice block (bytes 0..58) then channel block (bytes 59..87), in byte order.
constexpr ParamInfo kPatchParams[kPatchParamCount] = {
    number("pan", 64),
    number("transpose", 64),
    named("osc1.mode", 0, kOscModes),
    flag("osc1.ring"),
    number("osc1.coarse", 64),
    number("osc1.fine", 64),
    number("osc1.colour", 64),
    number("osc1.gain", 64),
    named("osc2.mode", 0, kOscModes),
    flag("osc2.ring"),
    number("osc2.coarse", 64),
    number("osc2.fine", 64),
    number("osc2.colour", 64),
    number("osc2.gain", 64),
    named("osc3.mode", 0, kOscModes),
    flag("osc3.ring"),
    number("osc3.coarse", 64),
    number("osc3.fine", 64),
    number("osc3.colour", 64),
    number("osc3.gain", 64),
    named("filter1.mode", 0, kFilterModes),
    number("filter1.cutoff", 127),
    number("filter1.resonance", 0),
    named("filter2.mode", 0, kFilterModes),
    number("filter2.cutoff", 127),
    number("filter2.resonance", 0),
    named("filterRouting", 0, kFilterRoutings),
    number("filterBalance", 64),
    named("distMode", 0, kDistModes),
    number("distGain", 32),
    number("distParamA", 127),
    number("distParamB", 64),
    number("env1.attack", 0),
    number("env1.decay", 0),
    number("env1.sustain", 127),
    number("env1.sustainRate", 64),
    number("env1.release", 0),
    number("env1.gain", 127),
    number("env2.attack", 0),
    number("env2.decay", 0),
    number("env2.sustain", 127),
    number("env2.sustainRate", 64),
    number("env2.release", 0),
    number("env2.gain", 127),
    named("lfo1.wave", 0, kLfoWaves),
    flag("lfo1.keySync"),
    flag("lfo1.oneShot"),
    number("lfo1.rate", 64),
    number("lfo1.phase", 0),
    named("lfo1.polarity", 0, kPolarities),
    number("lfo1.amount", 0),
    named("lfo2.wave", 0, kLfoWaves),
    flag("lfo2.keySync"),
    flag("lfo2.oneShot"),
    number("lfo2.rate", 64),
    number("lfo2.phase", 0),
    named("lfo2.polarity", 0, kPolarities),
    number("lfo2.amount", 0),
    named("retrigger", 0, kRetriggers),
    // Channel block.
    number("channel.volume", 127),
    number("channel.aux1Return", 0),
    number("channel.aux2Return", 0),
    number("channel.aux1Send", 0),
    number("channel.aux2Send", 0),
    number("channel.reverbSend", 0),
    number("channel.delaySend", 0),
    named("channel.fxOrder", 0, kFxOrders),
    number("channel.bassBoost", 0),
    named("channel.distMode", 0, kDistModes),
    number("channel.distGain", 32),
    number("channel.distParamA", 127),
    number("channel.distParamB", 64),
    number("channel.chorusMix", 64),
    number("channel.chorusFeedback", 64),
    number("channel.chorusDelayL", 20),
    number("channel.chorusDelayR", 24),
    number("channel.chorusRate", 48),
    number("channel.chorusDepth", 16),
    number("channel.chorusPhase", 64),
    named("channel.compMode", 0, kCompModes),
    named("channel.compStereo", 0, kCompStereo),
    flag("channel.compAutoGain"),
    number("channel.compLookahead", 0),
    number("channel.compThreshold", 90),
    number("channel.compRatio", 64),
    number("channel.compAttack", 32),
    number("channel.compRelease", 64),
    number("channel.compOutGain", 64),
};

constexpr ParamInfo kGlobalParams[kGlobalParamCount] = {
    number("reverbTime", 64),
    number("reverbDamping", 64),
    number("reverbLowCut", 0),
    number("reverbGain", 0),
    number("delayMix", 64),
    number("delayFeedback", 64),
    number("delayTimeL", 64),
    number("delayTimeR", 64),
    number("delayRate", 64),
    number("delayDepth", 0),
    number("delayPhase", 64),
    number("lowCut", 0),
    number("highCut", 127),
    named("compMode", 0, kCompModes),
    named("compStereo", 0, kCompStereo),
    flag("compAutoGain"),
    number("compLookahead", 0),
    number("compThreshold", 90),
    number("compRatio", 64),
    number("compAttack", 32),
    number("compRelease", 64),
    number("compOutGain", 64),
};

constexpr std::string_view kSourceNames[12] = {"velocity", "cc1", "cc2",  "cc3",  "cc4",  "cc5",
                                               "cc6",      "cc7", "env1", "env2", "lfo1", "lfo2"};

}  // namespace

const ParamInfo& patchParam(int index) {
    return kPatchParams[index];
}

int findPatchParam(std::string_view key) {
    for (int i = 0; i < kPatchParamCount; ++i)
        if (kPatchParams[i].key == key) return i;
    return -1;
}

const ParamInfo& globalParam(int index) {
    return kGlobalParams[index];
}

int findGlobalParam(std::string_view key) {
    for (int i = 0; i < kGlobalParamCount; ++i)
        if (kGlobalParams[i].key == key) return i;
    return -1;
}

std::optional<uint8_t> findSource(std::string_view name) {
    for (int i = 0; i < 12; ++i)
        if (kSourceNames[i] == name) return uint8_t(i);
    if (name == "key") return uint8_t(kSourceKey);
    return std::nullopt;
}

std::string_view sourceName(uint8_t source) {
    if (source < 12) return kSourceNames[source];
    if (source == kSourceKey) return "key";
    return {};
}

std::string sourceNameList() {
    std::string out;
    for (std::string_view n : kSourceNames) {
        out += n;
        out += ", ";
    }
    return out + "key or a number 0..255";
}

std::string_view enumNameOf(const ParamInfo& param, uint8_t value) {
    for (const EnumName& e : param.names)
        if (e.value == value) return e.name;
    return {};
}

std::string enumNameList(const ParamInfo& param) {
    std::string out;
    for (const EnumName& e : param.names) {
        if (!out.empty()) out += ", ";
        out += e.name;
    }
    return out;
}

PatchRecord neutralPatch() {
    PatchRecord p;
    for (int i = 0; i < kVoiceParamCount; ++i) p.voice[i] = kPatchParams[i].neutral;
    for (int i = 0; i < kChannelParamCount; ++i)
        p.channel[i] = kPatchParams[kVoiceParamCount + i].neutral;
    p.polyphony = 8;
    return p;
}

std::array<uint8_t, kGlobalParamCount> neutralGlobals() {
    std::array<uint8_t, kGlobalParamCount> g{};
    for (int i = 0; i < kGlobalParamCount; ++i) g[i] = kGlobalParams[i].neutral;
    return g;
}

namespace {

size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const size_t cost = (a[i - 1] | 0x20) == (b[j - 1] | 0x20) ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string_view closestKey(std::string_view key, std::span<const std::string_view> candidates) {
    std::string_view best;
    // Accept up to about a third of the key mistyped (at least two edits).
    size_t bestDistance = std::max<size_t>(3, key.size() / 3 + 1);
    for (std::string_view c : candidates) {
        const size_t d = editDistance(key, c);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace vantorelle::songc
