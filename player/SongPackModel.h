#pragma once
// The coding model of packed song images (format in SongPack.h), written once over the coder:
// Coder::bit(prob, bit) encodes bit with the packer and sets it with the unpacker, and
// Coder::adapt moves the probability. Every value passed by reference is read by the packer and
// written by the unpacker.
#include <cstdint>

namespace vantorelle::songpack {

using Prob = uint16_t;
inline constexpr int kProbBits = 11;
inline constexpr Prob kHalf = 1 << (kProbBits - 1);
inline constexpr int kMoveBits = 5;
inline constexpr uint32_t kTop = 1u << 24;  // renormalise below this range

inline constexpr int kLiteralContextBits = 3;
inline constexpr int kKinds = 3;  // previous token: literal, new-distance match, repeat match
inline constexpr int kLengthContexts = 4;
inline constexpr int kSlotBits = 6;
inline constexpr int kSlots = 1 << kSlotBits;
inline constexpr uint32_t kMinMatch = 2;
inline constexpr uint32_t kMaxMatch = kMinMatch + 8 + 8 + 256 - 1;  // 273

struct Model {
    Prob match[kKinds];
    Prob repeat[kKinds];
    Prob repeat0[kKinds];
    Prob repeat1[kKinds];
    Prob repeat2[kKinds];
    Prob literal[1 << kLiteralContextBits][256];
    Prob lengthChoice[2];
    Prob lengthLow[8];
    Prob lengthMid[8];
    Prob lengthHigh[256];
    Prob slot[kLengthContexts][kSlots];
    Prob distanceBits[kSlots][32];

    void init() {
        Prob* p = match;
        Prob* end = reinterpret_cast<Prob*>(this + 1);
        while (p != end) *p++ = kHalf;
    }
};

// The decoder state between tokens.
struct State {
    uint32_t kind = 0;
    uint32_t distances[4] = {1, 1, 1, 1};
};

// An n-bit value through a binary tree of 2^n probabilities (entry 0 unused), most significant
// bit first.
template <class Coder>
void codeTree(Coder& c, Prob* probs, int bits, uint32_t& value) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; --i) {
        uint32_t bit = (value >> i) & 1;
        c.bit(probs[m], bit);
        m = (m << 1) | bit;
    }
    value = m - (1u << bits);
}

template <class Coder>
void codeLength(Coder& c, Model& m, uint32_t& length) {
    uint32_t v = length - kMinMatch;
    uint32_t choice = v >= 8;
    c.bit(m.lengthChoice[0], choice);
    if (!choice) {
        codeTree(c, m.lengthLow, 3, v);
    } else {
        uint32_t high = v >= 16;
        c.bit(m.lengthChoice[1], high);
        uint32_t rest = v - (high ? 16 : 8);
        codeTree(c, high ? m.lengthHigh : m.lengthMid, high ? 8 : 3, rest);
        v = rest + (high ? 16 : 8);
    }
    length = v + kMinMatch;
}

inline uint32_t bitCount(uint32_t v) {
    uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// distance - 1 as a slot (its bit count) and the bits below its leading 1.
template <class Coder>
void codeDistance(Coder& c, Model& m, uint32_t lengthContext, uint32_t& distance) {
    const uint32_t d = distance - 1;
    uint32_t slot = bitCount(d);
    codeTree(c, m.slot[lengthContext], kSlotBits, slot);
    if (slot > 32) slot = 32;  // a damaged stream: the value below is then cut short
    uint32_t v = slot == 0 ? 0 : 1;
    for (int i = int(slot) - 2; i >= 0; --i) {
        uint32_t bit = (d >> i) & 1;
        c.bit(m.distanceBits[slot][i], bit);
        v = (v << 1) | bit;
    }
    distance = v + 1;
}

// Kinds of token.
inline constexpr uint32_t kLiteral = 0;
inline constexpr uint32_t kNewMatch = 1;
inline constexpr uint32_t kRepeatMatch = 2;

// One token. For a literal, byte is the value and previous the byte before it; for a match,
// which is 0..3 (a repeat distance) or 4 (a new distance, given in distance) and length its
// length. The state moves on.
template <class Coder>
void codeToken(Coder& c, Model& m, State& s, uint32_t previous, uint32_t& kind, uint32_t& byte,
               uint32_t& which, uint32_t& distance, uint32_t& length) {
    uint32_t isMatch = kind != kLiteral;
    c.bit(m.match[s.kind], isMatch);
    if (!isMatch) {
        kind = kLiteral;
        codeTree(c, m.literal[previous >> (8 - kLiteralContextBits)], 8, byte);
        s.kind = kLiteral;
        return;
    }
    uint32_t isRepeat = kind == kRepeatMatch;
    c.bit(m.repeat[s.kind], isRepeat);
    if (isRepeat) {
        uint32_t not0 = which != 0;
        c.bit(m.repeat0[s.kind], not0);
        uint32_t w = 0;
        if (not0) {
            uint32_t not1 = which != 1;
            c.bit(m.repeat1[s.kind], not1);
            w = 1;
            if (not1) {
                uint32_t is3 = which == 3;
                c.bit(m.repeat2[s.kind], is3);
                w = 2 + is3;
            }
        }
        which = w;
        distance = s.distances[w];
        for (uint32_t i = w; i > 0; --i) s.distances[i] = s.distances[i - 1];
        s.distances[0] = distance;
        codeLength(c, m, length);
        kind = kRepeatMatch;
    } else {
        codeLength(c, m, length);
        const uint32_t lengthContext =
            length - kMinMatch < kLengthContexts ? length - kMinMatch : kLengthContexts - 1;
        codeDistance(c, m, lengthContext, distance);
        for (int i = 3; i > 0; --i) s.distances[i] = s.distances[i - 1];
        s.distances[0] = distance;
        which = 4;
        kind = kNewMatch;
    }
    s.kind = kind;
}

}  // namespace vantorelle::songpack
