/*
 * Installs the logger for a single test, sending console lines into a mutex-guarded list and log
 * files into a temporary folder owned by the object; destruction uninstalls the logger. Readers
 * get copies taken under the same lock, so lines written from another thread can be inspected
 * while logging goes on.
 */
#pragma once
// Installs the structured log for one test with its console lines kept in memory.
#include <mutex>
#include <string>
#include <vector>

#include "core/logging.hpp"
#include "support/temp_dir.hpp"

namespace norvane::test {

class LogCapture {
public:
    explicit LogCapture(std::string_view filter = "debug") {
        log::Options options;
        options.log_dir = dir_.path();
        // Dereferenced without a check, so the filter text passed in must parse.
        options.filter = *log::Filter::parse(filter);
        options.color = false;
        options.console = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
        auto installed = log::install(std::move(options));
        if (!installed) throw std::runtime_error(installed.error());
    }
    ~LogCapture() { log::uninstall(); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines()) out += l;
        return out;
    }
    bool contains(std::string_view text) const { return all().find(text) != std::string::npos; }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace norvane::test
