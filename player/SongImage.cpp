/*
 * Turns the bytes of a song image into a SongView whose pointers lead back into the image instead
 * of copying its data. Both parseSongImage overloads build a Parser and call run, which moves one
 * position through the sections in their stored order. readCount and skip advance that position
 * after asking fits, and a refusal inside the walk goes through fail, which fills the caller's
 * ParseError if there is one. A refused parse leaves the view partly filled, so it is usable only
 * after a true result.
 */
#include "player/SongImage.h"

#include <cstdio>
#include <cstring>

#include "player/SongImageCodec.h"
#include "synth/voice/Patch.h"

namespace vantorelle {

namespace {

// Fills the speech slots the image does not supply, so none is left null. Its static storage
// outlives every view.
const char kDefaultText[] = " ";

// Walks the image once. With a known length every read is bounded; without one the walk
// trusts the image as the player's own data.
class Parser {
  public:
    // With bounded false the length is not consulted, so the caller may pass 0. The error pointer
    // may be null.
    Parser(const uint8_t* image, size_t length, bool bounded, ParseError* error)
        : image_(image), length_(length), bounded_(bounded), error_(error) {}

    bool run(SongView& view);

  private:
    // Returns false so that a check can refuse and leave in one statement. The message is copied
    // into a std::string, so callers may pass a local buffer.
    bool fail(size_t offset, const char* what) {
        if (error_) {
            error_->offset = offset;
            error_->message = what;
        }
        return false;
    }
    // The offset is tested first, so the subtraction cannot wrap, and no sum is formed that could
    // overflow. With length 100 and offset 96, a size of 4 fits and 5 does not.
    bool fits(size_t offset, uint64_t size) const {
        return !bounded_ || (offset <= length_ && size <= length_ - offset);
    }
    // The position moves only on success, so a failure reports where the count should have begun.
    bool readCount(size_t& pos, uint32_t& value, const char* what) {
        if (!fits(pos, 4)) return fail(pos, what);
        value = SongImageCodec::decodeU32(image_ + pos);
        pos += 4;
        return true;
    }
    // The size is 64 bits wide because a 32-bit count times its record size can pass 2^32.
    bool skip(size_t& pos, uint64_t size, const char* what) {
        if (!fits(pos, size)) return fail(pos, what);
        pos += static_cast<size_t>(size);
        return true;
    }
    bool checkPatchBank(size_t at, const uint8_t* bank, uint32_t size);
    bool readSpeech(size_t at, SongView& view);
    bool readPlayerBlock(size_t at, SongView& view);

    const uint8_t* image_;
    size_t length_;
    bool bounded_;
    ParseError* error_;
};

bool Parser::run(SongView& view) {
    size_t pos = 0;
    uint32_t value = 0;
    if (!readCount(pos, value, "image ends inside the header")) return false;
    // The step timing divides by ticksPerQuarter * 10000 in 32 bits.
    constexpr uint32_t kMaxTicksPerQuarter = 0xFFFFFFFFu / 10000u;
    if (value == 0) return fail(0, "ticks per quarter note is 0");
    // 429496 * 10000 is 4294960000 and still fits 32 bits; 429497 would wrap tickDivisor.
    if (value > kMaxTicksPerQuarter) return fail(0, "ticks per quarter note above 429496");
    view.ticksPerQuarter = value;
    view.tickDivisor = value * 10000u;
    if (!readCount(pos, view.endTime, "image ends inside the header")) return false;
    if (!readCount(pos, view.globalEventCount, "image ends inside the header")) return false;
    view.globalEvents = image_ + pos;
    if (!skip(pos, uint64_t(kGlobalEventSize) * view.globalEventCount,
              "global event stream runs past the end of the image"))
        return false;

    for (int ch = 0; ch < kTrackCount; ++ch) {
        ChannelTrack& track = view.tracks[ch];
        // All ten streams are emptied first, because a zero note count ends the channel early and
        // leaves the other nine unread.
        for (int s = 0; s < kStreamsPerTrack; ++s) track.streams[s] = EventStream{0, nullptr};
        for (int s = 0; s < kStreamsPerTrack; ++s) {
            uint32_t count = 0;
            if (!readCount(pos, count, "image ends inside a channel track")) return false;
            track.streams[s] = EventStream{count, image_ + pos};
            if (!skip(pos, uint64_t(streamRecordSize(s)) * count,
                      "event stream runs past the end of the image"))
                return false;
            if (s == kNoteStream && count == 0) break;  // an empty channel is one count
        }
    }

    const size_t globalsAt = pos;
    if (!readCount(pos, view.globalsSize, "image ends before the globals size")) return false;
    // This limit and the patch bank's hold for unbounded images too; the reported offset is that
    // of the size field.
    if (view.globalsSize > kMaxGlobalsSize)
        return fail(globalsAt, "globals block larger than 16384 bytes");
    view.globals = image_ + pos;
    if (!skip(pos, view.globalsSize, "globals block runs past the end of the image")) return false;

    const size_t bankAt = pos;
    if (!readCount(pos, view.patchBankSize, "image ends before the patch bank size")) return false;
    if (view.patchBankSize > kMaxPatchBankSize)
        return fail(bankAt, "patch bank larger than 1048576 bytes");
    view.patchBank = image_ + pos;
    if (!skip(pos, view.patchBankSize, "patch bank runs past the end of the image")) return false;
    // The bank starts 4 bytes after its size field; passing that position lets errors give offsets
    // within the image.
    if (bounded_ && !checkPatchBank(bankAt + 4, view.patchBank, view.patchBankSize)) return false;

    // Defaults go in before the speech size is known, so a song whose block is absent or skipped
    // still has every text set.
    for (int i = 0; i < kSpeechTextCount; ++i) view.speechTexts[i] = kDefaultText;
    view.speechBlock = nullptr;
    view.speechSize = 0;
    view.title = view.address = view.waveFile = nullptr;
    const size_t speechAt = pos;
    if (!readCount(pos, view.speechSize, "image ends before the speech size")) return false;
    // Sizes of 0 or from 8192 up leave speechBlock null, while speechSize keeps the stored number
    // because the player block is located by it.
    if (view.speechSize > 0 && view.speechSize < kSpeechBlockLimit) {
        if (!fits(pos, view.speechSize))
            return fail(speechAt, "speech block runs past the end of the image");
        if (!readSpeech(pos, view)) return false;
    }
    // Only an image of known length can tell whether a player block follows.
    if (!bounded_ || view.speechSize > length_ - pos) return true;
    // A skipped speech block was not checked against the image end; the comparison above
    // guarantees that this position lies within the image.
    return readPlayerBlock(pos + view.speechSize, view);
}

// Reached only in a bounded parse, with at no greater than length_. A missing or different tag is
// no error: the three texts simply stay null.
bool Parser::readPlayerBlock(size_t at, SongView& view) {
    constexpr size_t kHeader = sizeof SongImageCodec::kPlayerTag + 4;
    if (length_ - at < kHeader || std::memcmp(image_ + at, SongImageCodec::kPlayerTag,
                                              sizeof SongImageCodec::kPlayerTag) != 0)
        return true;  // not a block this reader knows
    const uint32_t size = SongImageCodec::decodeU32(image_ + at + 4);
    if (!fits(at + kHeader, size)) return fail(at, "player block runs past the end of the image");
    const char* texts[SongImageCodec::kPlayerTexts];
    const char* const names[SongImageCodec::kPlayerTexts] = {"title", "address", "wave file name"};
    const uint8_t* p = image_ + at + kHeader;
    const uint8_t* end = p + size;
    for (size_t i = 0; i < SongImageCodec::kPlayerTexts; ++i) {
        // The search stops at the block's end, so a text without its zero is refused before
        // playerTextProblem runs strlen on it.
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
        char message[160];
        if (!zero) {
            std::snprintf(message, sizeof message, "player block's %s has no terminating zero",
                          names[i]);
            return fail(size_t(p - image_), message);
        }
        texts[i] = reinterpret_cast<const char*>(p);
        if (const char* problem = playerTextProblem(texts[i], i == 2)) {
            std::snprintf(message, sizeof message, "player block's %s: %s", names[i], problem);
            return fail(size_t(p - image_), message);
        }
        p = zero + 1;
    }
    // Set together after all three texts have passed, so a non-null title means the other two are
    // present as well.
    view.title = texts[0];
    view.address = texts[1];
    view.waveFile = texts[2];
    return true;
}

bool Parser::checkPatchBank(size_t at, const uint8_t* bank, uint32_t size) {
    // countPrograms is given no size, so at least one table entry must exist before the call.
    if (size < 4) return fail(at, "patch bank holds no program");
    const uint32_t programs = PatchBank::countPrograms(bank);
    if (programs == 0) return fail(at, "patch bank offset table is empty");
    // Multiplied in 64 bits: 0x40000000 programs would otherwise wrap to a table of 0 bytes.
    if (uint64_t(programs) * 4 > size)
        return fail(at, "patch bank offset table runs past the bank");
    for (uint32_t p = 0; p < programs; ++p) {
        const uint32_t offset = PatchBank::offsetOf(bank, p);
        char message[96];
        // The whole header must lie inside the bank before the route count is read and used to
        // measure the routes behind it.
        if (uint64_t(offset) + kPatchHeaderSize > size) {
            std::snprintf(message, sizeof message, "patch %u starts outside the patch bank", p);
            return fail(at + 4 * p, message);
        }
        const uint32_t routes = bank[offset + kPatchRouteCount];
        if (uint64_t(offset) + kPatchHeaderSize + kModRouteSize * routes > size) {
            std::snprintf(message, sizeof message, "routes of patch %u run past the patch bank", p);
            return fail(at + offset + kPatchRouteCount, message);
        }
    }
    return true;
}

bool Parser::readSpeech(size_t at, SongView& view) {
    const uint8_t* block = image_ + at;
    const uint32_t size = view.speechSize;
    view.speechBlock = block;
    if (bounded_ && size < 4) return fail(at, "speech block too small for its text count");
    uint32_t texts = SongImageCodec::speechTextCount(block);
    // The table has 256 entries; further texts are ignored.
    if (texts > kSpeechTextCount) texts = kSpeechTextCount;
    // Uses the limited count, so at most 4 + 4 * 256 = 1028 bytes are required of the block.
    if (bounded_ && uint64_t(4) + 4ull * texts > size)
        return fail(at, "speech text offsets run past the speech block");
    for (uint32_t i = 0; i < texts; ++i) {
        const uint32_t offset = SongImageCodec::speechTextOffset(block, i);
        if (bounded_) {
            char message[96];
            // An offset equal to the size is refused too, since even an empty text needs its zero
            // inside the block.
            if (offset >= size) {
                std::snprintf(message, sizeof message,
                              "speech text %u starts outside the speech block", i);
                return fail(at + 4 + 4 * i, message);
            }
            uint32_t end = offset;
            while (end < size && block[end] != 0) ++end;
            if (end == size) {
                std::snprintf(message, sizeof message, "speech text %u has no terminating zero", i);
                return fail(at + offset, message);
            }
        }
        view.speechTexts[i] = reinterpret_cast<const char*>(block + offset);
    }
    return true;
}

}  // namespace

PlayerTexts playerTexts(const SongView& view) {
    PlayerTexts texts;
    // Testing the title alone is enough, as readPlayerBlock sets all three or none. Otherwise the
    // member defaults of PlayerTexts remain.
    if (view.title) texts = PlayerTexts{view.title, view.address, view.waveFile};
    return texts;
}

const char* playerTextProblem(const char* text, bool fileName) {
    const size_t length = std::strlen(text);
    if (length > kMaxPlayerText) return "longer than 200 bytes";
    for (size_t i = 0; i < length; ++i) {
        // Without the unsigned conversion, bytes from 0x80 up could be negative and be taken for
        // control characters; as it is, UTF-8 text passes.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return "holds a control character";
        if (fileName && (c == '/' || c == '\\' || c == ':'))
            return "must be a plain file name, without a folder";
    }
    // Only a file name must be non-empty; an empty title or address is accepted.
    if (fileName && (length == 0 || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0))
        return "must be a plain file name";
    return nullptr;
}

bool parseSongImage(const uint8_t* image, SongView& view) {
    if (!image) return false;
    return Parser(image, 0, false, nullptr).run(view);
}

bool parseSongImage(const uint8_t* image, size_t length, SongView& view, ParseError* error) {
    if (!image) {
        if (error) *error = ParseError{0, "no image"};
        return false;
    }
    return Parser(image, length, true, error).run(view);
}

}  // namespace vantorelle
