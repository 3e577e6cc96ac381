/*
 * Implements the playback model: sources that read a shared SampleBuffer once or in a loop, a
 * wrapper that scales samples, the generated ring pattern, and the Sink an output stream drains.
 * Control calls and render share the sink's mutex. Render pulls from the front of the queue, drops
 * each source that returns fewer frames than asked, and pads the rest of the block with silence.
 */
#include "audio/sound.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvane::audio {
namespace {

class BufferSource : public Source {
public:
    BufferSource(std::shared_ptr<const SampleBuffer> buffer, bool loop) : buffer_(std::move(buffer)), loop_(loop) {}

    // Copies runs bounded by both the request and the rest of the buffer. At the end, a looping
    // source wraps to frame 0 while a one-shot source returns short, which tells the sink it has
    // ended. An empty buffer returns 0 at once, so a loop cannot spin.
    std::size_t read(float* out, std::size_t frames) override {
        const std::size_t total = buffer_->frames();
        std::size_t done = 0;
        while (done < frames && total > 0) {
            if (position_ == total) {
                if (!loop_) break;
                position_ = 0;
            }
            const std::size_t n = std::min(frames - done, total - position_);
            const float* from = buffer_->samples.data() + position_ * OUTPUT_CHANNELS;
            std::copy(from, from + n * OUTPUT_CHANNELS, out + done * OUTPUT_CHANNELS);
            position_ += n;
            done += n;
        }
        return done;
    }

private:
    std::shared_ptr<const SampleBuffer> buffer_;
    bool loop_;
    std::size_t position_ = 0;
};

class AmplifiedSource : public Source {
public:
    AmplifiedSource(std::unique_ptr<Source> inner, float factor) : inner_(std::move(inner)), factor_(factor) {}

    std::size_t read(float* out, std::size_t frames) override {
        const std::size_t n = inner_->read(out, frames);
        // Scales only the n frames the inner source wrote; the rest of out is left untouched.
        for (std::size_t i = 0; i < n * OUTPUT_CHANNELS; ++i) out[i] *= factor_;
        return n;
    }

private:
    std::unique_ptr<Source> inner_;
    float factor_;
};

// Each tone starts at phase zero and writes the same value into both channels of a frame; at 48
// kHz an 800 Hz tone repeats every 60 frames.
void append_tone(std::vector<float>& samples, double frequency, std::size_t frames, float volume) {
    for (std::size_t n = 0; n < frames; ++n) {
        const auto value =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / OUTPUT_RATE)) *
            volume;
        samples.push_back(value);
        samples.push_back(value);
    }
}

void append_silence(std::vector<float>& samples, std::size_t frames) {
    samples.insert(samples.end(), frames * OUTPUT_CHANNELS, 0.0f);
}

}  // namespace

std::unique_ptr<Source> play_once(std::shared_ptr<const SampleBuffer> buffer) {
    return std::make_unique<BufferSource>(std::move(buffer), false);
}

std::unique_ptr<Source> repeat_forever(std::shared_ptr<const SampleBuffer> buffer) {
    return std::make_unique<BufferSource>(std::move(buffer), true);
}

std::unique_ptr<Source> amplify(std::unique_ptr<Source> inner, float factor) {
    return std::make_unique<AmplifiedSource>(std::move(inner), factor);
}

SampleBuffer DefaultRingPattern::cycle(float volume) {
    // At 48 kHz this gives four tones of 14,400 frames, three gaps of 4,800 and a pause of 48,000,
    // which is 120,000 frames, so the reserve allocates once.
    constexpr std::size_t tone = OUTPUT_RATE * 3 / 10;  // 0.3 s
    constexpr std::size_t gap = OUTPUT_RATE / 10;       // 0.1 s
    constexpr std::size_t pause = OUTPUT_RATE;          // 1.0 s
    SampleBuffer buffer;
    buffer.samples.reserve((4 * tone + 3 * gap + pause) * OUTPUT_CHANNELS);
    append_tone(buffer.samples, 800.0, tone, volume);
    append_silence(buffer.samples, gap);
    append_tone(buffer.samples, 1000.0, tone, volume);
    append_silence(buffer.samples, gap);
    append_tone(buffer.samples, 800.0, tone, volume);
    append_silence(buffer.samples, gap);
    append_tone(buffer.samples, 1000.0, tone, volume);
    append_silence(buffer.samples, pause);
    return buffer;
}

void Sink::stop() {
    // The queued sources are swapped out under the lock and destroyed after it is released, so
    // their destructors never run inside render's critical section.
    std::deque<std::unique_ptr<Source>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
    }
}

void Sink::clear() {
    std::deque<std::unique_ptr<Source>> dropped;
    {
        std::lock_guard lock(mutex_);
        paused_ = true;
        dropped.swap(queue_);
    }
}

void Sink::append(std::unique_ptr<Source> source) {
    std::lock_guard lock(mutex_);
    // Stopping drops the queue at once, so there is nothing left to drain here.
    stopped_ = false;
    queue_.push_back(std::move(source));
}

void Sink::play() {
    std::lock_guard lock(mutex_);
    paused_ = false;
}

bool Sink::is_paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool Sink::is_empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

void Sink::render(float* out, std::size_t frames) {
    std::size_t done = 0;
    {
        std::lock_guard lock(mutex_);
        // A paused or stopped sink takes nothing, so the whole block becomes silence.
        if (!paused_ && !stopped_) {
            while (done < frames && !queue_.empty()) {
                const std::size_t n = queue_.front()->read(out + done * OUTPUT_CHANNELS, frames - done);
                done += n;
                // A short read means the front source has ended. A source that exactly filled the
                // block stays queued; if it has ended, its next read returns 0 and it is dropped
                // then.
                if (done < frames) queue_.pop_front();
            }
        }
    }
    // This counts only frames taken from sources, not the silence padding below.
    frames_played_.fetch_add(done);
    std::fill(out + done * OUTPUT_CHANNELS, out + frames * OUTPUT_CHANNELS, 0.0f);
}

}  // namespace norvane::audio
