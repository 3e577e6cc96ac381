#include "runtime/main_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace norvane::rt {

namespace {
std::atomic<std::thread::id> g_main_thread{};
}

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() {
    return g_main_thread.load() == std::this_thread::get_id() || g_main_context_is_owner(g_main_context_default());
}

namespace detail {

void invoke_on_main(void (*fn)(void*), void* data) {
    if (on_main_thread()) {
        fn(data);
        return;
    }
    // An idle source rather than g_main_context_invoke: the latter runs the function on the
    // calling thread whenever it can acquire the context (e.g. before the loop starts).
    struct Call {
        void (*fn)(void*);
        void* data;
    };
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            auto* call = static_cast<Call*>(p);
            call->fn(call->data);
            return G_SOURCE_REMOVE;
        },
        new Call{fn, data}, [](gpointer p) { delete static_cast<Call*>(p); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace detail

void post_to_main(std::function<void()> fn) {
    detail::invoke_on_main(
        [](void* p) {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
            (*f)();
        },
        new std::function<void()>(std::move(fn)));
}

}  // namespace norvane::rt
