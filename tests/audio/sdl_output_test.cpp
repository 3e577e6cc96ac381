// End to end through SDL: the ring pattern is played on SDL's disk driver, which writes what
// the device was handed to a file, and the file is checked for the pattern's tones, gaps
// and volume.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/player.hpp"
#include "platform/linux/audio/sdl_backend.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace norvane::audio {
namespace {

namespace fs = std::filesystem;

std::vector<float> read_floats(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Index of the first frame whose left sample is not zero, or npos.
std::size_t first_sound(const std::vector<float>& s) {
    for (std::size_t f = 0; f * 2 < s.size(); ++f)
        if (s[2 * f] != 0.0f) return f;
    return std::string::npos;
}

struct Segment {
    double frequency;  // estimated from zero crossings of the left channel
    double peak;
    bool channels_equal;
};

Segment measure(const std::vector<float>& s, std::size_t from, std::size_t frames) {
    Segment m{0, 0, true};
    int crossings = 0;
    for (std::size_t f = from; f < from + frames; ++f) {
        const float l = s[2 * f], r = s[2 * f + 1];
        m.peak = std::max(m.peak, double(std::abs(l)));
        if (l != r) m.channels_equal = false;
        if (f > from && (s[2 * (f - 1)] < 0) != (l < 0)) ++crossings;
    }
    m.frequency = crossings / 2.0 / (double(frames) / 48000.0);
    return m;
}

TEST(SdlOutput, RingPatternReachesTheDeviceWithItsTonesAndVolume) {
    test::TempDir tmp;
    const fs::path raw = tmp / "device.raw";
    // The disk driver writes the device's output to a file, ten times faster than real time.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1);

    test::FakeAppHandle app;
    std::size_t start = std::string::npos;
    {
        RingtonePlayer player(platform::sdl_audio::make_sdl_backend(), make_default_timeout_scheduler());
        auto played = player.play_ringtone(std::nullopt, 0.5f, "device_0", app, 30);
        if (!played && played.error().starts_with("Failed to initialise audio"))
            GTEST_SKIP() << "SDL's disk audio driver is not available: " << played.error();
        ASSERT_TRUE(played) << played.error();

        // Wait until one whole cycle and the start of the next have been written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const auto samples = read_floats(raw);
            start = first_sound(samples);
            if (start != std::string::npos && samples.size() / 2 > start + 125000) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device got no sound";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        player.stop_ringtone();
    }

    const auto s = read_floats(raw);
    const std::size_t cycle = start - 1;  // each tone starts at phase 0: its first sample is 0
    struct Expect {
        std::size_t offset, frames;
        double frequency;  // 0: silence
    };
    for (const auto& e : {Expect{0, 14400, 800}, Expect{14400, 4800, 0}, Expect{19200, 14400, 1000},
                          Expect{33600, 4800, 0}, Expect{38400, 14400, 800}, Expect{52800, 4800, 0},
                          Expect{57600, 14400, 1000}, Expect{72000, 48000, 0}, Expect{120000, 4800, 800}}) {
        SCOPED_TRACE(::testing::Message() << "at frame " << e.offset);
        const Segment m = measure(s, cycle + e.offset, e.frames);
        EXPECT_TRUE(m.channels_equal);
        if (e.frequency == 0) {
            EXPECT_EQ(m.peak, 0.0);
        } else {
            EXPECT_NEAR(m.frequency, e.frequency, 5.0);
            EXPECT_NEAR(m.peak, 0.5, 0.01);  // the volume
        }
    }
}

}  // namespace
}  // namespace norvane::audio
