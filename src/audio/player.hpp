#pragma once
// Ringing: one process-wide audio output, reopened for every ringtone start, a looping
// ringtone (a sound file or the generated ring pattern) stopped on request or by its own
// time-out, a one-shot preview, and the list of output devices. Calls share the one ringtone:
// it rings while any of them still rings.
//
// Device identifiers: "default", or "device_<n>" for the n-th output device (from 0).
//
// All operations may be called from any thread; the audio state's lock is held only for short
// steps, and sound files are decoded before it is taken.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sound.hpp"
#include "core/result.hpp"
#include "platform/audio_output.hpp"

namespace norvane::platform {
class AppHandle;
}

namespace norvane::audio {

using platform::AudioBackend;
using platform::DeviceInfo;
using platform::OutputStream;

// The index named by a device identifier "device_<n>" (a leading "+" allowed);
// "Invalid device ID format" for anything else.
Result<std::uint64_t> parse_device_id(std::string_view id);

// Runs a function once after a delay, off the caller's thread. Pending runs are cancelled when
// the scheduler is destroyed. The default one sleeps on the run time's clock (rt::sleep_for).
class TimeoutScheduler {
public:
    virtual ~TimeoutScheduler() = default;
    virtual void start(std::chrono::seconds delay, std::function<void()> fn) = 0;
};

std::shared_ptr<TimeoutScheduler> make_default_timeout_scheduler();

// An output stream with the one sink that plays on it. Destroying it silences the sink and
// closes the stream.
struct AudioOutput {
    std::unique_ptr<OutputStream> stream;
    std::shared_ptr<Sink> sink;

    AudioOutput(std::unique_ptr<OutputStream> s, std::shared_ptr<Sink> k) : stream(std::move(s)), sink(std::move(k)) {}
    AudioOutput(AudioOutput&&) = default;
    AudioOutput& operator=(AudioOutput&&) = default;
    ~AudioOutput();
};

struct OutputDevice {
    std::string id;    // "default" or "device_<n>"
    std::string name;  // for "default": the device's name followed by " (Default)"
};

class RingtonePlayer {
public:
    RingtonePlayer(std::shared_ptr<AudioBackend> backend, std::shared_ptr<TimeoutScheduler> scheduler);
    ~RingtonePlayer();
    RingtonePlayer(const RingtonePlayer&) = delete;
    RingtonePlayer& operator=(const RingtonePlayer&) = delete;

    // Starts a new ringtone generation and rings `path` (or the ring pattern) looped on
    // `device_id` (absent: "default") until stopped or `timeout_seconds` pass, unless a newer
    // ringtone has started by then.
    Result<> play_ringtone(const std::optional<std::string>& path, float volume,
                           const std::optional<std::string>& device_id, platform::AppHandle& app,
                           std::uint64_t timeout_seconds);
    // Silences whatever rings, forgets the ringing calls and gives the device back; keeps the
    // output in its slot. Never fails.
    void stop_ringtone();
    // Rings `call_id`: starts the ringtone afresh (as play_ringtone) and keeps it ringing until
    // that call ends (end_call_ringing) or its own `timeout_seconds` pass, as long as any other
    // ringing call still needs it.
    Result<> ring_call(const std::string& call_id, const std::optional<std::string>& path, float volume,
                       const std::optional<std::string>& device_id, platform::AppHandle& app,
                       std::uint64_t timeout_seconds);
    // The call rings no more (it ended, or the user acted on it). The ringtone stops once no
    // call rings; while another still does, it goes on.
    void end_call_ringing(std::string_view call_id);
    // Plays `path` (or one cycle of the ring pattern) once; a file that cannot be loaded is
    // an error. Starts no generation and no time-out. The result is how long the sound lasts,
    // in seconds, so a caller can tell when it has ended.
    Result<double> play_test_ringtone(const std::optional<std::string>& path, float volume,
                                      const std::optional<std::string>& device_id, platform::AppHandle& app);
    std::vector<OutputDevice> list_output_devices();
    // Resolves and decodes `path` ahead of the ringtone start that will need it (at start-up
    // and when the setting changes). Failures are left for that start to report.
    void prepare_ringtone(const std::optional<std::string>& path, platform::AppHandle& app);

    // Replaces the current output with a fresh one on `device_id` (falling back to the
    // default output).
    Result<> open_ringtone_sink(std::string_view device_id);
    Result<AudioOutput> open_output_stream(std::string_view device_id);
    // What the time-out started by play_ringtone runs.
    void ringtone_timeout_task(std::uint64_t seconds, std::uint64_t generation);

    std::uint64_t generation() const { return RINGTONE_GENERATION.load(); }

private:
    // Starts a new generation and loops `path` (or the ring pattern); no time-out.
    Result<> start_looping(const std::optional<std::string>& path, float volume,
                           const std::optional<std::string>& device_id, platform::AppHandle& app);
    // Silences the output; the caller holds ringing_mutex_.
    void silence_output();
    void call_ringing_timed_out(const std::string& call_id, std::uint64_t ring, std::uint64_t generation,
                                std::uint64_t seconds);

    struct AudioSlot;
    // What both ringtone starts know once the output is open and the sink cleared.
    struct Prepared {
        std::optional<std::filesystem::path> path;
        std::optional<Result<std::shared_ptr<const SampleBuffer>>> loaded;  // with a path
        float volume = 0;                                                   // clamped
    };
    using StartStep = std::function<Result<>(Sink&, const Prepared&)>;
    // Opens the output, resolves and decodes the file, then, with the audio state locked,
    // stops and clears the sink and runs `then`.
    Result<> start_on_cleared_sink(const std::optional<std::string>& path, float volume,
                                   const std::optional<std::string>& device_id, platform::AppHandle& app,
                                   const StartStep& then);
    AudioSlot& ensure_audio_state();
    std::optional<std::filesystem::path> resolve_path(const std::optional<std::string>& path, platform::AppHandle& app);
    // load_sound_source, kept for the last file while that file stays unchanged on disk.
    Result<std::shared_ptr<const SampleBuffer>> load_decoded(const std::filesystem::path& path);
    // Gives the device back once a one-shot sound has played out, `after` from now.
    void release_when_drained(std::chrono::seconds after);

    struct Decoded {
        std::filesystem::path path;
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        std::shared_ptr<const SampleBuffer> buffer;
    };
    std::mutex decoded_mutex_;
    std::optional<Decoded> decoded_;

    std::shared_ptr<AudioBackend> backend_;
    std::once_flag slot_once_;
    std::unique_ptr<AudioSlot> slot_storage_;
    // The process-wide audio slot (created once, on first use) and the ringtone generation,
    // which every ringtone start bumps so a time-out stops only the ringtone that started it.
    std::atomic<AudioSlot*> AUDIO_STATE{nullptr};
    std::atomic<std::uint64_t> RINGTONE_GENERATION{0};
    // The calls that ring, each with the number of its latest ring (a call rung again gets a
    // fresh time-out). Taken before the audio state's lock, never after it.
    std::mutex ringing_mutex_;
    std::map<std::string, std::uint64_t, std::less<>> ringing_;
    std::uint64_t rings_ = 0;
    std::shared_ptr<TimeoutScheduler> scheduler_;  // last: pending time-outs go first
};

// Stops, clears and queues the ring pattern at `volume`, repeated without end, and plays.
void play_default_ringtone(Sink& sink, float volume);

// The process-wide player on the system's audio output (SDL).
RingtonePlayer& ringtone_player();

// The process-wide player's operations, for the connection and the shell.
Result<> play_ringtone(const std::optional<std::string>& path, float volume,
                       const std::optional<std::string>& device_id, platform::AppHandle& app,
                       std::uint64_t timeout_seconds);
void stop_ringtone();
Result<> ring_call(const std::string& call_id, const std::optional<std::string>& path, float volume,
                   const std::optional<std::string>& device_id, platform::AppHandle& app,
                   std::uint64_t timeout_seconds);
void end_call_ringing(std::string_view call_id);
void prepare_ringtone(const std::optional<std::string>& path, platform::AppHandle& app);
Result<double> play_test_ringtone(const std::optional<std::string>& path, float volume,
                                  const std::optional<std::string>& device_id, platform::AppHandle& app);
std::vector<OutputDevice> list_output_devices();

}  // namespace norvane::audio
