#pragma once
// The seam to the system's audio output: output devices, and output streams that pull their
// sound from a Sink. The SDL implementation is in sdl_backend.hpp; tests use fakes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sound.hpp"
#include "core/result.hpp"

namespace norvane::audio {

struct DeviceInfo {
    std::optional<std::string> name;   // absent when the name cannot be read
};

class OutputStream {
public:
    virtual ~OutputStream() = default;   // closes the stream
    // A new sink (playing, volume 1) that this stream plays from from now on.
    virtual Result<std::shared_ptr<Sink>> create_sink() = 0;
    // Streams open silent; this starts pulling from the sink, so the first buffer the device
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

// The index named by a device identifier "device_<n>" (a leading "+" allowed);
// "Invalid device ID format" for anything else.
Result<std::uint64_t> parse_device_id(std::string_view id);

}  // namespace norvane::audio
