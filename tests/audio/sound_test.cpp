// The ring pattern and the sink/source model, rendered into buffers.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sound.hpp"

namespace norvane::audio {
namespace {

// Expected left sample of a sine at 48 kHz that starts at phase 0 and is scaled by the volume. For
// example, 1000 Hz at n = 12 gives sin(2π·12/48) = sin(π/2) = 1, so the sample equals the volume.
float tone(double frequency, int n, float volume) {
    return static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / 48000.0)) * volume;
}

// Each point's expected value is computed from the frame's offset within its own tone, not from
// the start of the cycle, so the test passes only if every tone restarts at phase 0.
TEST(RingPattern, SampleExactAtEveryBoundary) {
    for (const float volume : {1.0f, 0.25f}) {
        const SampleBuffer cycle = DefaultRingPattern::cycle(volume);
        ASSERT_EQ(cycle.channels, 2);
        ASSERT_EQ(cycle.sample_rate, 48000);
        ASSERT_EQ(cycle.frames(), 120000u);

        struct Point {
            std::size_t frame;
            float expected;
        };
        const std::vector<Point> points = {
            {0, 0.0f},  // 800 Hz starts at phase 0
            {1, tone(800, 1, volume)},
            {14399, tone(800, 14399, volume)},  // last sample of the first tone
            {14400, 0.0f},
            {19199, 0.0f},  // 0.1 s gap
            {19200, 0.0f},  // 1000 Hz starts again at phase 0
            {19201, tone(1000, 1, volume)},
            {19212, tone(1000, 12, volume)},  // a quarter period: the peak
            {33599, tone(1000, 14399, volume)},
            {33600, 0.0f},
            {38399, 0.0f},
            {38400 + 15, tone(800, 15, volume)},  // third tone: 800 Hz peak
            {52799, tone(800, 14399, volume)},
            {52800, 0.0f},
            {57599, 0.0f},
            {57600 + 12, tone(1000, 12, volume)},  // fourth tone: 1000 Hz
            {71999, tone(1000, 14399, volume)},
            {72000, 0.0f},
            {119999, 0.0f},  // 1 s of silence closes the cycle
        };
        for (const auto& p : points) {
            SCOPED_TRACE(::testing::Message() << "frame " << p.frame << " volume " << volume);
            // Samples are interleaved: left at 2·frame and right at 2·frame + 1, so the right
            // channel must copy the left exactly.
            EXPECT_FLOAT_EQ(cycle.samples[2 * p.frame], p.expected);
            EXPECT_EQ(cycle.samples[2 * p.frame + 1], cycle.samples[2 * p.frame]);
        }
        // A float-equal match at the quarter-period peak shows the volume is applied as the only
        // gain, with nothing added or lost.
        EXPECT_FLOAT_EQ(cycle.samples[2 * 19212], volume);  // peaks reach exactly the volume
    }
}

TEST(RingPattern, SilenceIsExactlyZeroBetweenTones) {
    const SampleBuffer cycle = DefaultRingPattern::cycle(1.0f);
    // These are half-open frame ranges for the four gaps: 4800 frames (0.1 s) after each of the
    // first three tones, and the 48000 frames from 72000 to the end of the cycle.
    for (const auto& [from, to] : {std::pair{14400, 19200}, {33600, 38400}, {52800, 57600}, {72000, 120000}}) {
        for (int f = from; f < to; ++f) ASSERT_EQ(cycle.samples[2 * f], 0.0f) << f;
    }
}

// In the ramp, the left sample of frame i is i+1 and the right sample is -(i+1), so every rendered
// value shows which source frame and channel it came from.
std::shared_ptr<const SampleBuffer> ramp(int frames) {
    auto b = std::make_shared<SampleBuffer>();
    for (int i = 0; i < frames; ++i) {
        b->samples.push_back(static_cast<float>(i + 1));
        b->samples.push_back(static_cast<float>(-(i + 1)));
    }
    return b;
}

std::vector<float> render(Sink& sink, std::size_t frames) {
    // The buffer is prefilled with 123 so any frame that render leaves unwritten shows up. A 0 in
    // the result means the sink wrote silence.
    std::vector<float> out(frames * 2, 123.0f);
    sink.render(out.data(), frames);
    return out;
}

std::vector<float> left(const std::vector<float>& interleaved) {
    std::vector<float> l;
    for (std::size_t i = 0; i < interleaved.size(); i += 2) l.push_back(interleaved[i]);
    return l;
}

TEST(SinkModel, SourcesPlayInOrderThenSilence) {
    Sink sink;
    sink.append(play_once(ramp(3)));
    sink.append(amplify(play_once(ramp(2)), 0.5f));
    // The first source gives 1, 2, 3 and the halved second gives 0.5, 1, then two frames of
    // silence. frames_played counts only the 5 frames taken from sources.
    EXPECT_EQ(left(render(sink, 7)), (std::vector<float>{1, 2, 3, 0.5f, 1, 0, 0}));
    EXPECT_EQ(sink.frames_played(), 5u);
    EXPECT_TRUE(sink.is_empty());
}

TEST(SinkModel, RepeatLoopsWithoutGapAcrossRenderCalls) {
    Sink sink;
    sink.append(amplify(repeat_forever(ramp(3)), 2.0f));
    // With a gain of 2, the loop gives 2, 4, 6 and then wraps to 2. The next call resumes at the
    // buffer's second frame (4), so the position survives across render calls.
    EXPECT_EQ(left(render(sink, 4)), (std::vector<float>{2, 4, 6, 2}));
    const auto next = render(sink, 5);
    EXPECT_EQ(left(next), (std::vector<float>{4, 6, 2, 4, 6}));
    EXPECT_EQ(next[1], -4.0f);  // the right channel follows its own samples
}

// Call order matters here: stop empties the queue, while clear also leaves the sink paused, so
// later appends stay silent until play.
TEST(SinkModel, StopClearAppendPlay) {
    Sink sink;
    sink.append(repeat_forever(ramp(2)));
    sink.stop();
    EXPECT_EQ(left(render(sink, 2)), (std::vector<float>{0, 0}));  // stopped: nothing left

    sink.clear();  // pauses
    sink.append(repeat_forever(ramp(2)));
    EXPECT_TRUE(sink.is_paused());
    EXPECT_EQ(left(render(sink, 2)), (std::vector<float>{0, 0}));  // queued, but paused
    sink.play();
    EXPECT_EQ(left(render(sink, 3)), (std::vector<float>{1, 2, 1}));

    sink.clear();  // drops what was queued, even after play resumes
    sink.play();
    // The second clear drops the repeating source that was playing, so play afterwards has nothing
    // to render.
    EXPECT_EQ(left(render(sink, 2)), (std::vector<float>{0, 0}));
}

// An empty buffer under repeat_forever yields no frames. The sink ends that source and moves on,
// so the ramp's single frame comes first instead of the render looping.
TEST(SinkModel, EmptyRepeatEndsInsteadOfSpinning) {
    Sink sink;
    sink.append(repeat_forever(std::make_shared<SampleBuffer>()));
    sink.append(play_once(ramp(1)));
    EXPECT_EQ(left(render(sink, 2)), (std::vector<float>{1, 0}));
}

}  // namespace
}  // namespace norvane::audio
