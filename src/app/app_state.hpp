#pragma once
// The one shared application state. Copies share the same four objects.

#include <atomic>
#include <memory>
#include <optional>

#include "platform/tray.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace norvane::app {

// A value behind an async mutex: lock `mutex`, then touch `value`.
template <typename T>
struct AsyncGuarded {
    rt::AsyncMutex mutex;
    T value{};
};

struct AppState {
    // Join handle of the running connection task (at most one runs at a time).
    std::shared_ptr<AsyncGuarded<std::optional<rt::TaskHandle>>> websocket_task;
    std::shared_ptr<std::atomic<bool>> is_connected;
    std::shared_ptr<AsyncGuarded<bool>> is_reconnecting;
    std::shared_ptr<AsyncGuarded<std::shared_ptr<platform::TrayIcon>>> tray_icon;

    static AppState create() {
        return AppState{
            std::make_shared<AsyncGuarded<std::optional<rt::TaskHandle>>>(),
            std::make_shared<std::atomic<bool>>(false),
            std::make_shared<AsyncGuarded<bool>>(),
            std::make_shared<AsyncGuarded<std::shared_ptr<platform::TrayIcon>>>(),
        };
    }
};

}  // namespace norvane::app
