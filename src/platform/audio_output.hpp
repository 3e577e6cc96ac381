#pragma once
// The seam to the system's audio output: output devices, and output streams that pull their
// sound from a feed. The SDL implementation is in linux/audio; tests use fakes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace norvane::platform {

// The one format every stream plays: 48 kHz, two channels, 32-bit float, interleaved.
inline constexpr int AUDIO_OUTPUT_RATE = 48000;
inline constexpr int AUDIO_OUTPUT_CHANNELS = 2;

// What a stream pulls its frames from, on the audio thread.
class AudioFeed {
public:
    virtual ~AudioFeed() = default;
    // Fills `frames` frames of `out`; silence where nothing plays.
    virtual void render(float* out, std::size_t frames) = 0;
};

struct DeviceInfo {
    std::optional<std::string> name;  // absent when the name cannot be read
};

class OutputStream {
public:
    virtual ~OutputStream() = default;  // closes the stream
    // The feed this stream plays from from now on.
    virtual void play_from(std::shared_ptr<AudioFeed> feed) = 0;
    // Streams open silent; this starts pulling from the feed, so the first buffer the device
    // gets already holds the sound queued before.
    virtual void start() {}
    // Gives the device back while nothing plays: an open idle device still wakes its thread
    // every buffer. Nothing plays on this stream afterwards.
    virtual void release() {}
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // The system's default output device; nullopt when there is none.
    virtual std::optional<DeviceInfo> default_output() = 0;
    // Every output device in enumeration order.
    virtual Result<std::vector<DeviceInfo>> output_devices() = 0;
    // Opens a stream on the device at `index` of output_devices(), or on the default
    // device when `index` is nullopt.
    virtual Result<std::unique_ptr<OutputStream>> open_stream(std::optional<std::uint64_t> index) = 0;
};

}  // namespace norvane::platform
