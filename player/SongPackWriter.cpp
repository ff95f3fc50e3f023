/*
 * Packs a song image for unpackSong and joins a packed song to a program. packSong walks the image
 * from front to back: choose weighs the repeat distances in State against the longest match of
 * MatchFinder, and codeToken turns the choice into bits for Encoder::bit, which adapts the model
 * just as the decoder will. Encoder::flush must follow the last token. appendSong adds the packed
 * bytes and the trailer that findAppendedSong checks.
 */
#include "player/SongPackWriter.h"

#include <algorithm>

#include "player/SongPack.h"
#include "player/SongPackModel.h"

namespace vantorelle {

namespace {

using namespace songpack;

// The range encoder, carries propagated through the cached byte and a run of 0xFF bytes.
struct Encoder {
    std::vector<uint8_t>& out;
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t cache = 0;
    uint64_t cacheSize = 1;

    void shiftLow() {
        // A top byte of 0xFF could still become 0x00 through a later carry, so it is only counted
        // in cacheSize. Any other top byte, or a carry in bit 32, settles the waiting bytes: with
        // cache 0x12 and two 0xFF waiting, a carry writes 13 00 00.
        if (uint32_t(low) < 0xFF000000u || (low >> 32) != 0) {
            uint8_t carry = uint8_t(low >> 32);
            uint8_t b = cache;
            do {
                out.push_back(uint8_t(b + carry));
                b = 0xFF;
            } while (--cacheSize != 0);
            cache = uint8_t(low >> 24);
        }
        ++cacheSize;
        low = (low & 0x00FFFFFFu) << 8;
    }
    void bit(Prob& p, uint32_t& bit) {
        const uint32_t bound = (range >> kProbBits) * p;
        if (bit == 0) {
            range = bound;
            p = Prob(p + (((1u << kProbBits) - p) >> kMoveBits));
        } else {
            low += bound;
            range -= bound;
            p = Prob(p - (p >> kMoveBits));
        }
        while (range < kTop) {
            range <<= 8;
            shiftLow();
        }
    }
    void flush() {
        // Five shifts push out the cached byte and the four bytes of low. The decoder reads ahead,
        // so without them it could run out of input and reject the song.
        for (int i = 0; i < 5; ++i) shiftLow();
    }
};

// Candidate matches by hash chains over 3-byte prefixes.
class MatchFinder {
  public:
    static constexpr int kHashBits = 16;
    static constexpr int kMaxChain = 4096;

    MatchFinder(const uint8_t* data, size_t size)
        : data_(data), size_(size), head_(size_t(1) << kHashBits, -1), chain_(size, -1) {}

    // Inserts every position up to (not including) pos.
    void insertUpTo(size_t pos) {
        // pos itself stays out, as it would only find itself at distance 0. Calls must not go back
        // in pos; positions skipped by a match are entered on the next call.
        for (; inserted_ < pos && inserted_ + 3 <= size_; ++inserted_) {
            const uint32_t h = hash(inserted_);
            chain_[inserted_] = head_[h];
            head_[h] = int64_t(inserted_);
        }
    }
    uint32_t lengthAt(size_t pos, size_t distance) const {
        if (distance == 0 || distance > pos) return 0;
        const size_t limit = std::min<size_t>(kMaxMatch, size_ - pos);
        uint32_t n = 0;
        while (n < limit && data_[pos + n] == data_[pos + n - distance]) ++n;
        return n;
    }
    // The longest match at pos (the nearest of equal length).
    void longest(size_t pos, uint32_t& bestLength, uint32_t& bestDistance) {
        insertUpTo(pos);
        bestLength = 0;
        bestDistance = 0;
        if (pos + 3 > size_) return;
        int64_t candidate = head_[hash(pos)];
        for (int steps = 0; candidate >= 0 && steps < kMaxChain; ++steps) {
            const uint32_t n = lengthAt(pos, pos - size_t(candidate));
            if (n > bestLength) {
                bestLength = n;
                bestDistance = uint32_t(pos - size_t(candidate));
                if (n == kMaxMatch) break;
            }
            candidate = chain_[size_t(candidate)];
        }
    }

  private:
    uint32_t hash(size_t pos) const {
        const uint32_t v =
            uint32_t(data_[pos]) | uint32_t(data_[pos + 1]) << 8 | uint32_t(data_[pos + 2]) << 16;
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    const uint8_t* data_;
    size_t size_;
    std::vector<int64_t> head_;
    std::vector<int64_t> chain_;
    size_t inserted_ = 0;
};

// Roughly what a new distance costs beyond a repeat, in bytes of match length worth paying.
uint32_t distanceCost(uint32_t distance) {
    // Distance 1 costs 1, 300 (9 bits) costs 2 and 70000 (17 bits) costs 3.
    return bitCount(distance) / 8 + 1;
}

struct Choice {
    uint32_t kind = kLiteral;
    uint32_t which = 0;
    uint32_t distance = 0;
    uint32_t length = 1;
};

Choice choose(MatchFinder& finder, const State& state, size_t pos) {
    Choice best;
    uint32_t repeatLength = 0, repeatWhich = 0;
    for (uint32_t w = 0; w < 4; ++w) {
        const uint32_t n = finder.lengthAt(pos, state.distances[w]);
        if (n > repeatLength) {
            repeatLength = n;
            repeatWhich = w;
        }
    }
    uint32_t length = 0, distance = 0;
    finder.longest(pos, length, distance);
    // Against a repeat of 5 bytes, a new match at distance 300 must reach 7 to win. The condition
    // also keeps the subtraction in worth from going below 0.
    if (length >= 3 && length >= repeatLength + distanceCost(distance)) {
        best = Choice{kNewMatch, 4, distance, length};
    } else if (repeatLength >= kMinMatch) {
        best = Choice{kRepeatMatch, repeatWhich, state.distances[repeatWhich], repeatLength};
    }
    return best;
}

uint32_t worth(const Choice& c) {
    if (c.kind == kLiteral) return 0;
    return c.kind == kRepeatMatch ? c.length : c.length - distanceCost(c.distance);
}

}  // namespace

std::vector<uint8_t> packSong(const uint8_t* image, size_t size) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(size) >> (8 * i)));
    Encoder e{out};
    static Model model;
    // The static model still holds the last song's probabilities, while the decoder starts from
    // 1/2; without this reset the two would drift apart.
    model.init();
    State state;
    MatchFinder finder(image, size);
    size_t pos = 0;
    while (pos < size) {
        Choice c = choose(finder, state, pos);
        // One step of lazy matching: a literal now is better when the next position offers a
        // clearly longer match.
        if (c.kind != kLiteral && pos + 1 < size) {
            // The trial codes nothing, and a literal leaves the repeat distances as they are, so
            // state holds for pos + 1 too. A repeat of 4 gives way to a next choice worth 6, but
            // not to one worth 5.
            const Choice next = choose(finder, state, pos + 1);
            if (worth(next) > worth(c) + 1) c = Choice{};
        }
        uint32_t byte = image[pos];
        codeToken(e, model, state, pos ? image[pos - 1] : 0, c.kind, byte, c.which, c.distance,
                  c.length);
        pos += c.kind == kLiteral ? 1 : c.length;
    }
    e.flush();
    return out;
}

std::vector<uint8_t> appendSong(const std::vector<uint8_t>& program,
                                const std::vector<uint8_t>& packed) {
    std::vector<uint8_t> out = program;
    out.insert(out.end(), packed.begin(), packed.end());
    // The checksum has to be taken here, with program and song in place and the trailer not yet
    // added. program must not carry a song already: findAppendedSong would count both and refuse
    // the length.
    const uint32_t words[2] = {uint32_t(packed.size()), crc32(out.data(), out.size())};
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    out.insert(out.end(), kSongTrailerMagic, kSongTrailerMagic + sizeof kSongTrailerMagic);
    return out;
}

}  // namespace vantorelle
