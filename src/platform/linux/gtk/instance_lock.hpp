#pragma once
// Single instance without a session bus: the first launch holds an exclusive lock on a file
// in the user's runtime folder and listens on a socket beside it; a later launch finds the
// lock taken and hands its arguments to that socket.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"

namespace norvane::platform::gtk {

class InstanceLock {
public:
    using Handler = std::function<void(std::vector<std::string> argv, std::string cwd)>;

    // The lock when this process got it; nullptr when another process holds it; an error
    // when the folder or the lock file cannot be used at all.
    static Result<std::unique_ptr<InstanceLock>> acquire(const std::string& app_id, std::filesystem::path folder = {});
    // Sends the arguments (and the working folder) to the holder and waits for its receipt.
    static Result<> forward(const std::string& app_id, const std::vector<std::string>& argv,
                            std::filesystem::path folder = {});

    ~InstanceLock();
    // Starts accepting later launches; `handler` runs on a service thread per launch.
    Result<> serve(Handler handler);

    static std::filesystem::path default_folder(const std::string& app_id);

private:
    InstanceLock(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
    int fd_ = -1;
    std::filesystem::path folder_;
    void* service_ = nullptr;  // GSocketService*
    struct HandlerBox {
        Handler handler;
    };
    std::unique_ptr<HandlerBox> box_;
};

}  // namespace norvane::platform::gtk
