#include "tools/songc/SungTextCheck.h"

#include <algorithm>
#include <memory>
#include <string>

#include "speech/PhonemeReader.h"
#include "speech/SpeechVoice.h"
#include "synth/core/FpuGuard.h"
#include "tools/songc/MidiFile.h"
#include "tools/songc/SongCompiler.h"
#include "tools/songc/SongFile.h"

namespace vantorelle::songc {

void checkSyllableCounts(const SongSource& song, const MidiScore& score, Diagnostics& diagnostics) {
    if (song.sungTexts.empty()) return;
    // One selection of a text: slot 0 from the start, then each controller 4 below 63 on
    // channel 16. Note-ons at one tick make one syllable (a chord sings one syllable).
    struct Selection {
        int slot;
        uint64_t tick;
        bool atStart;
        int notes = 0;
        uint64_t lastNote = 0;
    };
    std::vector<Selection> selections = {{0, 0, true}};
    for (const MidiEvent& e : score.events) {
        if (e.kind != MidiEvent::kChannel || (e.status & 0x0F) != 15) continue;
        const int type = e.status & 0xF0;
        if (type == 0xB0 && e.data1 == 4 && e.data2 < 63) {
            selections.push_back({e.data2, e.tick, false});
        } else if (type == 0x90 && e.data2 > 0) {
            Selection& s = selections.back();
            if (s.notes == 0 || s.lastNote != e.tick) ++s.notes;
            s.lastNote = e.tick;
        }
    }
    for (const Selection& s : selections) {
        for (const SungText& sung : song.sungTexts) {
            // A selection without notes leaves the text waiting, which is fine.
            if (int(sung.slot) != s.slot || sung.syllables <= 0 || s.notes == 0) continue;
            if (s.notes % sung.syllables == 0) continue;
            const std::string from =
                s.atStart
                    ? "the start of the song"
                    : "its selection at tick " + std::to_string(s.tick) + " (beat " +
                          std::to_string(s.tick / std::max<uint16_t>(score.division, 1) + 1) + ")";
            diagnostics.warn(sung.where, "speech text " + std::to_string(sung.slot) +
                                             " is sung in " + std::to_string(sung.syllables) +
                                             " syllables, but " + std::to_string(s.notes) +
                                             " notes on channel 16 follow " + from +
                                             " up to the next text change");
        }
    }
}

namespace {

std::string beatOf(uint64_t tick, uint16_t division) {
    return "tick " + std::to_string(tick) + " (beat " +
           std::to_string(tick / std::max<uint16_t>(division, 1) + 1) + ")";
}

// Syllable `index` (1-based) of a sung text: what lies between the '!' before it and its own.
std::string syllableText(const std::string& text, int index) {
    size_t begin = 0;
    for (int i = 1; i < index; ++i) {
        begin = text.find('!', begin);
        if (begin == std::string::npos) return "";
        ++begin;
    }
    const size_t end = text.find('!', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

namespace {

constexpr double kCheckRate = 44100.0;
constexpr int kTickFrames = 128;  // one control tick

// A channel 16 event at its frame from the start of the song.
struct TimedEvent {
    double frame;
    const MidiEvent* event;
};

// Channel 16's events at their frames. The player starts at the first event it keeps: tempo
// changes and the events of channels with notes.
std::vector<TimedEvent> speechEventsByFrame(const MidiScore& score) {
    bool hasNotes[16] = {};
    for (const MidiEvent& e : score.events)
        if (e.kind == MidiEvent::kChannel && (e.status & 0xF0) == 0x90)
            hasNotes[e.status & 15] = true;
    std::vector<TimedEvent> events;
    const double division = std::max<uint16_t>(score.division, 1);
    double frame = 0.0, framesPerTick = 500000.0 * kCheckRate / 1e6 / division;
    uint64_t lastTick = 0;
    bool started = false;
    for (const MidiEvent& e : score.events) {
        const bool kept = e.kind == MidiEvent::kTempo ||
                          (e.kind == MidiEvent::kChannel && hasNotes[e.status & 15]);
        if (!kept) continue;
        if (!started) {
            started = true;
            lastTick = e.tick;
        }
        frame += double(e.tick - lastTick) * framesPerTick;
        lastTick = e.tick;
        if (e.kind == MidiEvent::kTempo && e.tempo > 0)
            framesPerTick = double(e.tempo) * kCheckRate / 1e6 / division;
        else if (e.kind == MidiEvent::kChannel && (e.status & 15) == 15)
            events.push_back({frame, &e});
    }
    return events;
}

// Runs the speech voice over channel 16's events tick by tick, as the engine does, and warns
// where a note comes or ends at a moment the sung text does not expect it.
class SyllableTiming {
  public:
    SyllableTiming(const SongSource& song, const MidiScore& score, Diagnostics& diagnostics)
        : song_(song),
          score_(score),
          diagnostics_(diagnostics),
          voice_(std::make_unique<SpeechVoice>()),
          reader_(voice_->sequencer) {
        const char* texts[kSpeechTextSlots] = {};
        for (size_t i = 0; i < song.speechTexts.size() && i < size_t(kSpeechTextSlots); ++i)
            texts[i] = song.speechTexts[i].c_str();
        voice_->setRate(int32_t(kCheckRate));
        voice_->init();
        voice_->setTexts(texts);
    }

    void run(const std::vector<TimedEvent>& events) {
        size_t next = 0;
        for (int64_t tick = 0; next < events.size(); ++tick) {
            const double start = double(tick) * kTickFrames;
            for (; next < events.size() && events[next].frame <= start; ++next)
                deliver(*events[next].event, events[next].frame);
            const bool waited = reader_.waitNoteOn;
            voice_->tick();
            if (reader_.waitNoteOn && !waited) waitFrame_ = start;
        }
    }

  private:
    void deliver(const MidiEvent& e, double frame) {
        noteFrame_ = frame;
        if (frame != lastFrame_) sawOn_ = sawOff_ = false;
        lastFrame_ = frame;
        const int type = e.status & 0xF0;
        const bool on = type == 0x90 && e.data2 > 0;
        const bool off =
            type == 0x80 || (type == 0x90 && e.data2 == 0) || (type == 0xB0 && e.data1 >= 123);
        if (on) {
            if (!sawOn_) {
                noteOn(e);
                ++notes_;
            }
            sawOn_ = true;
            voice_->noteOn();
        } else if (off) {
            if (!sawOff_) noteOff(e);
            sawOff_ = true;
            voice_->noteOff();
        } else if (type == 0xB0 && e.data1 >= 1 && e.data1 <= 7) {
            if (e.data1 == 4 && e.data2 < 63) {
                slot_ = e.data2;
                notes_ = 0;
                reported_ = false;
            }
            voice_->controller(e.data1, e.data2);
        }
    }

    const SungText* sungText() const {
        for (const SungText& s : song_.sungTexts)
            if (int(s.slot) == slot_ && s.syllables > 0) return &s;
        return nullptr;
    }
    // The syllable the text is in or waits before: its '!' marks passed so far, plus one.
    int syllable(const SungText& sung) const {
        int marks = 0;
        if (reader_.textStart && reader_.textCursor)
            for (const char* p = reader_.textStart; p < reader_.textCursor && *p; ++p)
                marks += *p == '!';
        return marks % sung.syllables + 1;
    }
    // Whether a '_' lies before the next '!'.
    bool offAhead() const {
        for (const char* p = reader_.textCursor; p && *p && *p != '!'; ++p)
            if (*p == '_') return true;
        return false;
    }
    // The first problem of each selection only: later ones follow from it.
    void warn(const SungText& sung, const std::string& message) {
        if (reported_) return;
        diagnostics_.warn(sung.where, "speech text " + std::to_string(sung.slot) + ": " + message);
        reported_ = true;
    }
    std::string named(const SungText& sung, int n) const {
        return "syllable " + std::to_string(n) + " (\"" +
               syllableText(song_.speechTexts[sung.slot], n) + "\")";
    }

    void noteOn(const MidiEvent& e) {
        const SungText* sung = sungText();
        if (!sung) return;
        const int expected = notes_ % sung->syllables + 1, at = syllable(*sung);
        const std::string when = "the note at " + beatOf(e.tick, score_.division);
        // Right after a selection (or at the start) the text has not begun: the note starts it.
        const bool begun =
            reader_.textCursor != reader_.textStart || reader_.elementSlot < kPhonemeElementSlots;
        if (!reader_.waitNoteOn && begun) {
            warn(*sung, when + " comes while " + named(*sung, at) +
                            " is still sounding, before the text waits for its next note: the "
                            "voice does not keep the note and sings a note late from there; "
                            "leave that syllable more time after its note ends, or speed the "
                            "voice up (controller 4)");
        } else if (reader_.waitNoteOn && at == expected && notes_ > 0 &&
                   noteFrame_ - waitFrame_ < kTickFrames) {
            // Kept, but by less than a control tick: the slightest change of tempo, rate or
            // text loses it (and the frames of a block are not all equal to a test).
            const int syllableBefore = (at + sung->syllables - 2) % sung->syllables + 1;
            warn(*sung, when + " comes only " + std::to_string(int(noteFrame_ - waitFrame_)) +
                            " samples after " + named(*sung, syllableBefore) +
                            " has finished, less than a control tick (128): leave that "
                            "syllable a little more time after its note ends, or speed the "
                            "voice up (controller 4)");
        } else if (reader_.waitNoteOn && at != expected) {
            warn(*sung, when + " should sing " + named(*sung, expected) + " but starts " +
                            named(*sung, at) +
                            (notes_ == 0 ? ": the voice was not waiting for a note when the "
                                           "text was selected (or the song began), so its first "
                                           "syllable ran without one; select it while the voice "
                                           "waits (after a text that ends with '!')"
                                         : ""));
        }
    }

    void noteOff(const MidiEvent& e) {
        const SungText* sung = sungText();
        if (!sung || reader_.waitNoteOff || reader_.waitNoteOn || !offAhead()) return;
        warn(*sung, "the note ending at " + beatOf(e.tick, score_.division) + " ends before " +
                        named(*sung, syllable(*sung)) +
                        " reaches its '_', so the voice holds on to the next note's end; make "
                        "the note longer, or speed the voice up (controller 4)");
    }

    const SongSource& song_;
    const MidiScore& score_;
    Diagnostics& diagnostics_;
    std::unique_ptr<SpeechVoice> voice_;
    const PhonemeSequencer& reader_;
    int slot_ = 0;
    double waitFrame_ = 0.0;  // where the voice began to wait for the next note-on
    double noteFrame_ = 0.0;  // of the event being delivered
    int notes_ = 0;           // note-ons since the selection
    bool reported_ = false;
    double lastFrame_ = -1.0;
    bool sawOn_ = false, sawOff_ = false;  // a chord's first note-on / note-off counts
};

}  // namespace

void checkSyllableTiming(const SongSource& song, const MidiScore& score, Diagnostics& diagnostics) {
    if (song.sungTexts.empty()) return;
    const std::vector<TimedEvent> events = speechEventsByFrame(score);
    if (events.empty()) return;
    FpuGuard fpu;
    SyllableTiming(song, score, diagnostics).run(events);
}

void checkSungTexts(const SongSource& song, const std::vector<uint8_t>& image,
                    Diagnostics& diagnostics) {
    if (song.sungTexts.empty()) return;
    // The image's own events, as a MIDI file: the channels are the engine's.
    SongSource played;
    std::vector<uint8_t> midi;
    std::string error;
    MidiScore score;
    MidiError midiError;
    if (!dumpImage(image.data(), image.size(), played, midi, error) ||
        !readMidiFile(midi.data(), midi.size(), score, midiError))
        return;  // an image the compiler wrote always reads back; nothing to check otherwise
    checkSyllableCounts(song, score, diagnostics);
    checkSyllableTiming(song, score, diagnostics);
}

}  // namespace vantorelle::songc
