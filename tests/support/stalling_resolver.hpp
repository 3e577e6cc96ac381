#pragma once
// A resolver that does not answer, for one host name: this program's own getaddrinfo takes
// the place of the C library's, and lookups of that name wait until the test lets them go
// (or give up after a while, so a broken build does not hang). Include it in one source file
// of a test program only: it defines getaddrinfo.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include <dlfcn.h>
#include <netdb.h>

namespace norvane::test::stall {

inline constexpr std::string_view kHost = "stalling-resolver.test";

struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    int waiting = 0;
};

inline State& state() {
    static State s;
    return s;
}

// How many lookups of kHost are waiting now.
inline int lookups_waiting() {
    std::lock_guard lock(state().mutex);
    return state().waiting;
}

// Lets every waiting and later lookup of kHost fail at once.
inline void release() {
    std::lock_guard lock(state().mutex);
    state().released = true;
    state().cv.notify_all();
}

}  // namespace norvane::test::stall

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    namespace stall = norvane::test::stall;
    if (node && node == stall::kHost) {
        auto& s = stall::state();
        std::unique_lock lock(s.mutex);
        ++s.waiting;
        s.cv.wait_for(lock, std::chrono::seconds(5), [&s] { return s.released; });
        --s.waiting;
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}
