// main's work: the state, the context (built on a thread with a large stack), the desktop
// shell with its page server and bridge, and the set-up step.
#include <pthread.h>
#include <cstdlib>
#include <cstring>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/config.hpp"
#include "app/deep_links.hpp"
#include "app/link_and_tray_handlers.hpp"
#include "app/program_paths.hpp"
#include "core/console.hpp"
#include "notify/custom_window.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/gtk/inspector_env.hpp"
#include "runtime/main_thread.hpp"

namespace norvane::app {
namespace {

// Writes each argument as a JSON string literal inside brackets, separated by ", ". Invalid UTF-8
// is replaced rather than thrown, so {"a","b"} prints as ["a", "b"].
std::string debug_list(const std::vector<std::string>& argv) {
    std::string out = "[";
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) out += ", ";
        out += nlohmann::json(argv[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out + "]";
}

// The separator is added only once `out` is non-empty, so leading empty parts vanish: {"A","B"}
// with " and " gives "A and B".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

platform::gtk::Image to_image(const config::RgbaImage& img) { return {img.width, img.height, img.pixels}; }

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
std::shared_ptr<const AppContext> build_context_on_thread(const AssetTableData& assets) {
    // Shared with the builder thread, which writes result or failed; pthread_join below orders
    // those writes before they are read.
    struct Job {
        const AssetTableData* assets;
        std::shared_ptr<const AppContext> result;
        bool failed = false;
    } job{&assets, nullptr, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            // An exception escaping a thread's start routine would terminate the process, so any
            // exception is caught and recorded as a failure instead.
            try {
                j->result = build_context(*j->assets);
            } catch (...) {
                j->failed = true;
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        console_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
        // Without a thread there is no context to build, so the process stops here.
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (job.failed || !job.result) {
        console_error("the generated application context panicked during creation");
        // _Exit ends the process with code 101 without running destructors or atexit handlers.
        std::_Exit(101);
    }
    return job.result;
}

}  // namespace

std::shared_ptr<const AppContext> build_context(const AssetTableData& assets) {
    // The table indexes the asset data by view; the policy is the configured content security
    // policy as written.
    auto ctx = std::make_shared<AppContext>(assets);
    ctx->policy = std::string(config::content_security_policy);
    return ctx;
}

// Logs the arguments with activation codes redacted and brings the main window forward, ignoring
// whether that succeeds. It then emits deep-link-activation for each argument that starts with one
// of the two schemes and reads as an activation link; every other argument is skipped.
void on_second_instance(platform::AppHandle& app, const std::vector<std::string>& argv) {
    std::vector<std::string> shown;
    for (const auto& arg : argv) shown.push_back(redact_activation_codes(arg));
    console_line("🔗 Single instance: received argv: " + debug_list(shown));
    if (app.window_exists("main")) {
        (void)app.window_show("main");
        (void)app.window_set_focus("main");
    }
    for (const auto& arg : argv) {
        if (!arg.starts_with("halvex://") && !arg.starts_with("halvexdesktopclient://")) continue;
        console_line("🔗 Deep link from single-instance argv: " + redact_activation_codes(arg));
        auto link = read_activation_link(arg);
        if (!link) continue;
        console_line("📋 Activation code: " + masked_code(link->code));
        if (link->server) console_line("🌐 Server URL: " + *link->server);
        if (auto r = app.emit("deep-link-activation", activation_payload(*link)); r)
            console_line("✅ Emitted deep-link-activation from single-instance");
        else
            console_error("Failed to emit deep-link-activation: " + r.error());
    }
}

int run(int argc, char** argv, const AssetTableData& assets) {
    // Marks the current thread as the main one before any other work.
    rt::mark_main_thread();
    bool automation = false;
    // Only an exact match of the automation switch counts, at any position after the program name.
    for (int i = 1; i < argc; ++i)
        if (argv[i] == platform::gtk::automation_switch) automation = true;
    // Before any thread starts: the environment is changed here only.
    if (!automation) {
        if (auto cleared = platform::gtk::clear_inspector_server_variables(); !cleared.empty())
            console_line("🔒 Ignoring " + join(cleared, " and ") +
                         ": a web inspector server is opened only under " +
                         std::string(platform::gtk::automation_switch));
    }
    AppState state = AppState::create();
    auto registry = std::make_shared<const CommandRegistry>(make_command_registry());
    // Built before the shell, which serves pages from this context.
    auto context = build_context_on_thread(assets);

    // The shell and the handlers below refer to each other; the holder is filled once.
    auto holder = std::make_shared<std::shared_ptr<platform::AppHandle>>();
    // Stays empty until after make_shell, so page calls that arrive earlier are answered "not
    // found".
    auto bridge = std::make_shared<std::shared_ptr<Bridge>>();

    platform::gtk::ShellConfig cfg;
    cfg.app_id = std::string(config::identifier);
    cfg.scheme = std::string(config::page_scheme);
    cfg.main_window.label = std::string(config::main_window.label);
    cfg.main_window.url = std::string(config::main_window.url);
    cfg.main_window.title = std::string(config::main_window.title);
    cfg.main_window.width = config::main_window.width;
    cfg.main_window.height = config::main_window.height;
    cfg.main_window.min_width = config::main_window.min_width;
    cfg.main_window.min_height = config::main_window.min_height;
    cfg.main_window.center = config::main_window.center;
    cfg.window_icon = to_image(config::default_window_icon());
    cfg.tray_id = std::string(config::tray_id);
    cfg.tray_image = to_image(config::tray_image());
    cfg.tray_tooltip = std::string(config::tray_tooltip);
    cfg.resource_dir = program_resource_dir();
    cfg.ready_window.url = std::string(config::call_page);
    // As many as stack on the screen: a burst of calls takes them all before any gives way.
    cfg.ready_window.count = notify::kMaxCallWindows;
    cfg.ready_window.width = static_cast<int>(notify::kCallWindowWidth);
    cfg.ready_window.height = static_cast<int>(notify::kCallWindowHeight);
    cfg.allow_automation = automation;
    // Each request decodes its asset from the table again.
    cfg.serve = [context](std::string_view path) -> platform::Result<platform::gtk::ServedPage> {
        auto served = serve_asset(context->assets, path, context->policy);
        if (!served) return std::unexpected(served.error());
        return platform::gtk::ServedPage{std::move(served->body), std::move(served->mime_type), std::move(served->csp)};
    };
    cfg.on_page_call = [bridge](platform::gtk::PageCall call, platform::gtk::PageReply reply) {
        if (!*bridge) {
            reply(std::unexpected("Command " + call.cmd + " not found"));
            return;
        }
        (*bridge)->handle(call.window_label, call.local_page, std::move(call.cmd), std::move(call.args),
                          std::move(reply));
    };
    // Arguments that arrive before the holder is filled are dropped; the second parameter is
    // ignored.
    cfg.on_second_instance = [holder](std::vector<std::string> args, std::string) {
        if (*holder) on_second_instance(**holder, args);
    };
    // Converts set-up's error into the shell's result type, so an error ends the start.
    cfg.on_setup = [state, registry](std::shared_ptr<platform::AppHandle> app) -> platform::Result<> {
        auto r = setup_app(std::move(app), state, registry);
        if (!r) return std::unexpected(r.error());
        return {};
    };

    auto shell = platform::gtk::make_shell(std::move(cfg));
    *holder = platform::gtk::as_app_handle(shell);
    *bridge = std::make_shared<Bridge>(registry, CommandContext{state, *holder});
    // A link that starts the program is read like a later launch's, once the page listens.
    auto launch_links = std::make_shared<LaunchLinks>(activation_link_arguments(std::vector<std::string>(argv, argv + argc)));
    (*bridge)->on_listen([holder, launch_links](const std::string& window_label, const std::string& event) {
        if (*holder) launch_links->page_listens(**holder, window_label, event);
    });
    // Blocks until the shell ends. The flushes that follow are needed because _Exit does not flush
    // stdio buffers.
    const int code = platform::gtk::run_shell(shell, argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // Tasks may still hold the shell; leave without tearing down what they use.
    std::_Exit(code);
}

}  // namespace norvane::app
