// How fast a ringtone starts and what ringing costs.
//
//   bench_audio                        SDL's dummy driver (paced like a real device)
//   SDL_AUDIODRIVER=pulseaudio bench_audio   a real server
//
// StartToFirstSample: from calling play_ringtone (which reopens the output, as every call
// does) until the device's callback has taken the first frame of the ringtone.
// CpuWhileRinging: process CPU time over wall time while the pattern loops.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <benchmark/benchmark.h>

#include "audio/player.hpp"
#include "platform/linux/audio/sdl_backend.hpp"
#include "support/fake_app_handle.hpp"

namespace {

using namespace norvane::audio;

// Passes everything to SDL and keeps the sink of the last stream so the benchmark can see
// when the device starts taking frames from it.
class WatchedBackend : public AudioBackend {
public:
    std::optional<DeviceInfo> default_output() override { return inner_->default_output(); }
    norvane::Result<std::vector<DeviceInfo>> output_devices() override { return inner_->output_devices(); }
    norvane::Result<std::unique_ptr<OutputStream>> open_stream(std::optional<std::uint64_t> index) override {
        auto stream = inner_->open_stream(index);
        if (!stream) return stream;
        return std::unique_ptr<OutputStream>(std::make_unique<Watched>(std::move(*stream), this));
    }
    std::shared_ptr<Sink> sink() {
        std::lock_guard lock(mutex_);
        return sink_;
    }

private:
    class Watched : public OutputStream {
    public:
        Watched(std::unique_ptr<OutputStream> inner, WatchedBackend* owner) : inner_(std::move(inner)), owner_(owner) {}
        void play_from(std::shared_ptr<norvane::platform::AudioFeed> feed) override {
            {
                std::lock_guard lock(owner_->mutex_);
                owner_->sink_ = std::dynamic_pointer_cast<Sink>(feed);
            }
            inner_->play_from(std::move(feed));
        }

    private:
        std::unique_ptr<OutputStream> inner_;
        WatchedBackend* owner_;
    };

    std::shared_ptr<AudioBackend> inner_ = norvane::platform::sdl_audio::make_sdl_backend();
    std::mutex mutex_;
    std::shared_ptr<Sink> sink_;
};

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void StartToFirstSample(benchmark::State& state) {
    auto backend = std::make_shared<WatchedBackend>();
    RingtonePlayer player(backend, make_default_timeout_scheduler());
    norvane::test::FakeAppHandle app;
    double returned = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto played = player.play_ringtone(std::nullopt, 0.5f, std::nullopt, app, 30);
        if (!played) {
            state.SkipWithError(played.error().c_str());
            return;
        }
        returned += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto sink = backend->sink();
        const auto give_up = start + std::chrono::seconds(5);
        while (sink->frames_played() == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                state.SkipWithError("the device took no frames within 5 s");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["call_returned_ms"] = benchmark::Counter(returned * 1000, benchmark::Counter::kAvgIterations);
    player.stop_ringtone();
}
BENCHMARK(StartToFirstSample)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void CpuWhileRinging(benchmark::State& state) {
    auto backend = std::make_shared<WatchedBackend>();
    RingtonePlayer player(backend, make_default_timeout_scheduler());
    norvane::test::FakeAppHandle app;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        auto played = player.play_ringtone(std::nullopt, 0.5f, std::nullopt, app, 30);
        if (!played) {
            state.SkipWithError(played.error().c_str());
            return;
        }
        const double cpu0 = process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += process_cpu_seconds() - cpu0;
        wall += w;
        state.SetIterationTime(w);
        player.stop_ringtone();
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(CpuWhileRinging)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // an explicit choice in the environment wins
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
