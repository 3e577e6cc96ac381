#pragma once
// The playback model: sample buffers, sources that read from them (once, repeated, amplified)
// and the sink an output stream pulls from. Pure code: tests render a sink into a buffer.
//
// Every source produces the output format: 48 kHz, two channels, 32-bit float, interleaved.
// Decoded files are converted to it when they are loaded.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_output.hpp"

namespace norvane::audio {

inline constexpr int OUTPUT_RATE = platform::AUDIO_OUTPUT_RATE;
inline constexpr int OUTPUT_CHANNELS = platform::AUDIO_OUTPUT_CHANNELS;

struct SampleBuffer {
    int channels = OUTPUT_CHANNELS;
    int sample_rate = OUTPUT_RATE;
    std::vector<float> samples;  // interleaved

    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

class Source {
public:
    virtual ~Source() = default;
    // Writes up to `frames` frames to `out`; returns how many. Fewer than asked means the
    // source has ended.
    virtual std::size_t read(float* out, std::size_t frames) = 0;
};

// Plays `buffer` (in the output format) once.
std::unique_ptr<Source> play_once(std::shared_ptr<const SampleBuffer> buffer);
// Plays `buffer` (in the output format) again and again; an empty buffer ends at once.
std::unique_ptr<Source> repeat_forever(std::shared_ptr<const SampleBuffer> buffer);
// Multiplies every sample of `inner` by `factor`.
std::unique_ptr<Source> amplify(std::unique_ptr<Source> inner, float factor);

// The generated ringtone, rung when no sound file is available.
struct DefaultRingPattern {
    // One cycle (2.5 s, 120,000 frames) at `volume`.
    static SampleBuffer cycle(float volume);
};

// A queue of sources played one after another. Control calls and `render` may come from
// different threads.
class Sink : public platform::AudioFeed {
public:
    // Drops every queued source; nothing plays until the next append.
    void stop();
    // Drops every queued source and pauses.
    void clear();
    // Queues `source`; a stopped sink accepts sources again.
    void append(std::unique_ptr<Source> source);
    // Resumes after a clear.
    void play();

    bool is_paused() const;
    bool is_empty() const;
    // Frames taken from sources so far (silence not counted).
    std::uint64_t frames_played() const { return frames_played_.load(); }

    // Fills `frames` frames of `out` from the queue; silence where nothing plays.
    void render(float* out, std::size_t frames) override;

private:
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Source>> queue_;
    bool paused_ = false;
    bool stopped_ = false;
    std::atomic<std::uint64_t> frames_played_{0};
};

}  // namespace norvane::audio
