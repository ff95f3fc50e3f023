#pragma once
// Hands the audio thread's newest sounds to save(), which the LV2 State rules let run on
// another thread at the same time. Three fixed slots: one the writer fills, one the reader
// copies from, one in the middle; writer and reader exchange theirs with the middle one
// atomically, so the audio thread never waits and never allocates, and save() always finds the
// newest sounds published.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "player/SongImage.h"
#include "plugin/PluginSong.h"

namespace vantorelle::plugin {

// A song's sounds in storage of fixed size: the largest patch bank and speech texts a song
// image holds.
struct SongSnapshot {
    // Room for 128 names of 63 bytes and their line ends.
    static constexpr uint32_t kMaxNamesBytes = 8192;

    uint32_t bankSize;
    uint8_t bank[kMaxPatchBankSize];
    uint8_t globals[kGlobalValueCount];
    uint32_t textCount;
    uint32_t textBytes;
    char texts[kSpeechBlockLimit];  // NUL-terminated, one after the other
    uint32_t namesBytes;
    char names[kMaxNamesBytes];  // the names one a line

    // False (and the slot unusable) for sounds larger than any song image holds. Names beyond
    // kMaxNamesBytes in all are left out.
    bool store(const PluginSong& song);
    void load(PluginSong& song) const;  // allocates: not for the audio thread
};

class SongMailbox {
  public:
    SongMailbox();
    SongMailbox(const SongMailbox&) = delete;
    SongMailbox& operator=(const SongMailbox&) = delete;

    // The writer's side (the audio thread): fills its slot and makes it the newest.
    bool publish(const PluginSong& song);
    // The reader's side (save()): the newest sounds published. Readers take turns.
    void read(PluginSong& song);
    // With neither side running (instantiation, restore): every slot holds these sounds.
    void reset(const PluginSong& song);

  private:
    static constexpr int kSlotMask = 3;
    static constexpr int kFresh = 4;  // set in middle_ while the middle slot is unread

    std::unique_ptr<SongSnapshot[]> slots_;
    int writeSlot_ = 0;
    int readSlot_ = 1;
    std::atomic<int> middle_{2};
    std::mutex readers_;
};

}  // namespace vantorelle::plugin
