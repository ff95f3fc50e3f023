#pragma once
// A small LV2 host on lilv for the plugin's tests: it loads the bundle from the build tree
// (LV2_PATH is set to the build's lv2 directory and the system's LV2 specifications only),
// feeds MIDI and patch messages at given frames and collects the audio and the answers.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantorelle::test {

// One MIDI message at an absolute output frame.
struct TimedMessage {
    uint64_t frame;
    std::vector<uint8_t> bytes;
};

class PluginHost {
  public:
    // Loads the world once per process; fails the test if the plugin is not found.
    static PluginHost& get();

    LV2_URID map(const std::string& uri);
    const char* unmap(LV2_URID urid) const;
    const LilvPlugin* plugin() const { return plugin_; }
    LilvWorld* world() const { return world_; }
    const LV2_Feature* const* features() const { return features_.data(); }
    LV2_URID_Map* mapFeature() { return &mapFeature_; }
    LV2_URID_Unmap* unmapFeature() { return &unmapFeature_; }

  private:
    PluginHost();
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);

    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    mutable std::mutex idsLock_;  // a state save may map on another thread
    std::map<std::string, LV2_URID> ids_;
    std::deque<std::string> uris_;  // unmap hands out pointers into it: no moves
    LV2_URID_Map mapFeature_{};
    LV2_URID_Unmap unmapFeature_{};
    LV2_Feature mapEntry_{}, unmapEntry_{}, boundedEntry_{};
    std::vector<const LV2_Feature*> features_;
};

// A parameter value the plugin announced on its notify port.
struct Announcement {
    uint32_t frame;
    std::string property;
    int value;         // an integer parameter's
    std::string path;  // the song file's, or the sounds' names
};

class HostedPlugin {
  public:
    explicit HostedPlugin(double rate);
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    LilvInstance* instance() const { return instance_; }

    // Messages for the next run, at frames relative to its start.
    void midi(uint32_t frame, const std::vector<uint8_t>& bytes);
    void setParam(uint32_t frame, const std::string& key, int value);
    void getParam(uint32_t frame, const std::string& key);  // empty key: every parameter
    void setSongFile(uint32_t frame, const std::string& path);
    // Whether the plugin's worker ran and what it said to each request, in order.
    const std::vector<LV2_Worker_Status>& workResults() const { return workResults_; }
    // Runs one block; the interleaved frames are appended to out.
    void run(uint32_t frames, std::vector<float>& out);
    // What the last run announced.
    const std::vector<Announcement>& announcements() const { return announcements_; }

    // Plays messages at absolute frames through blocks of the given size until total frames
    // are rendered; the interleaved output is appended to out. Messages from `next` on; returns
    // the index of the first message not yet played. Continues from the frames already played.
    size_t play(const std::vector<TimedMessage>& messages, size_t next, uint64_t total,
                uint32_t blockSize, std::vector<float>& out);
    uint64_t framesPlayed() const { return played_; }

    // Called around everything the plugin does on the audio thread (run and the worker's
    // responses), for a test that counts allocations there.
    static inline void (*audioBegin)() = nullptr;
    static inline void (*audioEnd)() = nullptr;

  private:
    void beginSequence();
    // The host's worker, run in between blocks: requests first, then their responses.
    void doWork();
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                      const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                     const void* data);
    LV2_URID uri(const std::string& key);

    LilvInstance* instance_ = nullptr;
    std::vector<uint64_t> controlBuffer_;  // 8-byte aligned atom storage
    std::vector<uint64_t> notifyBuffer_;
    std::vector<float> left_, right_;
    uint32_t controlUsed_ = 0;
    std::vector<Announcement> announcements_;
    uint64_t played_ = 0;
    LV2_Worker_Schedule scheduleFeature_{};
    LV2_Feature scheduleEntry_{};
    std::vector<const LV2_Feature*> features_;
    std::vector<std::vector<uint8_t>> requests_, responses_;
    std::vector<LV2_Worker_Status> workResults_;
};

// Reads the interleaved float samples of a 32-bit float WAV file.
std::vector<float> readFloatWave(const std::string& path);

}  // namespace vantorelle::test
