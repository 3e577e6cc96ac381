#pragma once
// An app handle whose window turns run only when the test says, like a busy main loop; a turn
// asked for from inside a turn runs at once, as on the main thread.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "support/fake_app_handle.hpp"

namespace norvane::test {

class DeferredTurns final : public FakeAppHandle {
public:
    void in_window_turn(std::function<void()> job) override {
        if (in_turn_) return job();
        std::lock_guard lock(jobs_mutex_);
        jobs_.push_back(std::move(job));
    }
    // Runs the turns asked for so far; how many there were.
    std::size_t run_turns() {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(jobs_mutex_);
            jobs.swap(jobs_);
        }
        in_turn_ = true;
        for (auto& job : jobs) job();
        in_turn_ = false;
        return jobs.size();
    }

private:
    inline static thread_local bool in_turn_ = false;
    std::mutex jobs_mutex_;
    std::vector<std::function<void()>> jobs_;
};

}  // namespace norvane::test
