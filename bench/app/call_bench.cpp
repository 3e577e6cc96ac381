// What a call and an idle window cost in the real program, run inside xvfb-run and
// dbus-run-session (call_bench.sh does both):
//
//   norvane_call_bench [--short] [--calls N] [--idle S] [--bursts B] [--flood F] [--only calls|burst|flood]
//                      [--peer CHROMIUM UI_DIST] [--tray-watcher PY] <label>=<program> ...
//
// The tray watcher script gives the session a tray, so closing the main window hides it (without
// one the window is only minimised and "hidden" would measure a mapped window).
// Every program given is measured in turn against one in-process fake backend (HTTP API +
// ActionCable), so two builds can be compared side by side in one run. Figures:
//  - start to main window mapped and to its first painted content (warm starts; the first
//    start of a fresh profile is shown apart),
//  - CPU of the program and its web processes over S seconds, main window shown and hidden,
//  - PSS summed over the program and its descendants,
//  - per pushed incoming_call frame: to the first non-zero sample written by SDL's disk audio
//    driver, to the call window's map and to its first painted content; CPU per call,
//    memory before and after N calls,
//  - bursts of 20 calls in one second: each call's window from its frame to mapped and painted,
//  - a flood of F calls at 25 a second that never end (the oldest window gives way): memory of
//    the program and of its web processes every 1000 calls (the least of the readings of the
//    last 10 s, past the swings of garbage collection), which must level off.
// "Painted" means the window's pixels show more than a few colours (a blank white, black or
// transparent frame shows one); for a call window also that the caller's picture is the one of
// this call: calls alternate between a named caller (initials on a coloured disc) and a bare
// number (a light disc), so a frame left over from the call before never counts. Nothing is
// asserted: this prints a table.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_process.hpp"
#include "support/backend_replies.hpp"
#include "support/child_process.hpp"
#include "support/fake_cable_server.hpp"
#include "support/fake_http_server.hpp"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using norvane::test::FakeCableServer;
using norvane::test::FakeHttpServer;
using norvane::test::FakeReply;

namespace {

using norvane::bench::fixed;
using norvane::bench::load_average;
using norvane::bench::ms_between;
using norvane::bench::read_file;
using norvane::bench::spawn;
using norvane::bench::stop;

std::vector<pid_t> helpers;

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = 20ms) {
    return norvane::test::poll_until(pred, limit, step);
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// --- /proc -------------------------------------------------------------------------------

std::vector<pid_t> with_descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const std::string stat = read_file(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    std::vector<pid_t> all{root};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (pid_t c : children[all[i]]) all.push_back(c);
    return all;
}

// utime + stime in clock ticks.
long long cpu_ticks(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

long long tree_cpu_ticks(pid_t root) {
    long long sum = 0;
    for (pid_t p : with_descendants(root)) sum += cpu_ticks(p);
    return sum;
}

// A field of the process's smaps_rollup ("Pss:", "Pss_Anon:"), KiB.
long long rollup_kib(pid_t pid, std::string_view field) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stoll(line.substr(field.size()));
    return 0;
}

std::string comm(pid_t pid) {
    std::string c = read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

// PSS depends on which other processes on the machine map the same libraries; its anonymous
// part (heaps, JavaScript, buffers) does not, so it is shown beside it.
struct Memory {
    double total_mib = 0, anon_mib = 0;
    std::string parts;  // per process
    std::string text() const { return fixed(total_mib, "%.0f MiB") + " (anon " + fixed(anon_mib, "%.0f") + ")"; }
};

Memory tree_pss(pid_t root) {
    std::map<std::string, long long> by_name;
    long long total = 0, anon = 0;
    for (pid_t p : with_descendants(root)) {
        const long long k = rollup_kib(p, "Pss:");
        total += k;
        anon += rollup_kib(p, "Pss_Anon:");
        by_name[comm(p)] += k;
    }
    Memory m;
    m.total_mib = total / 1024.0;
    m.anon_mib = anon / 1024.0;
    for (const auto& [name, k] : by_name) {
        if (k < 1024) continue;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s%s %.0f", m.parts.empty() ? "" : ", ", name.c_str(), k / 1024.0);
        m.parts += buf;
    }
    return m;
}

// CPU of the tree over `seconds`, in percent of one core.
double idle_cpu_percent(pid_t root, int seconds) {
    const long long before = tree_cpu_ticks(root);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = tree_cpu_ticks(root);
    const double wall = ms_between(t0, Clock::now()) / 1000.0;
    return 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / wall;
}

// --- X11: maps and first painted content ----------------------------------------------------

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

constexpr int PAINTED_COLOURS = 8;

// A further condition on a window's painted pixels (width, height, pixel at x, y as 0xRRGGBB).
using LookCheck = std::function<bool(int w, int h, const std::function<unsigned long(int, int)>& pixel)>;

// When the window shows at least PAINTED_COLOURS distinct pixel values and passes `check`: a
// digest of its picture (never 0), else 0.
std::size_t painted_digest(Display* dpy, Window w, const LookCheck& check) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
    XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return 0;
    std::unordered_set<unsigned long> seen;
    std::size_t digest = 1469598103934665603ull;
    for (int y = 0; y < a.height; y += 2)
        for (int x = 0; x < a.width; x += 2) {
            const unsigned long p = XGetPixel(img, x, y);
            if (int(seen.size()) < PAINTED_COLOURS) seen.insert(p);
            digest = (digest ^ p) * 1099511628211ull;
        }
    bool ok = int(seen.size()) >= PAINTED_COLOURS;
    if (ok && check) ok = check(a.width, a.height, [&](int x, int y) { return XGetPixel(img, x, y) & 0xffffff; });
    XDestroyImage(img);
    return ok ? (digest | 1) : 0;
}

bool painted(Display* dpy, Window w, const LookCheck& check) { return painted_digest(dpy, w, check) != 0; }

// The call card's caller disc sits 4 % of the width from the left, 60 % of the height wide and
// centred; this samples it beside the initials. Named callers get a purple disc, numbers a
// light grey or white one.
LookCheck caller_disc(bool named) {
    return [named](int w, int h, const std::function<unsigned long(int, int)>& pixel) {
        const unsigned long p = pixel(int(0.04 * w + 0.08 * h), h / 2);
        const int r = int(p >> 16) & 0xff, g = int(p >> 8) & 0xff, b = int(p) & 0xff;
        const bool purple = r > g + 40 && b > g + 30;
        const bool light = r > 200 && g > 200 && b > 200;
        return named ? purple : light;
    };
}

// Watches top-level maps on the root window and, for the window of a title it is asked about,
// the first time its content is painted.
class WindowWatch {
public:
    WindowWatch() {
        XSetErrorHandler(ignore_x_errors);
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) {
            std::cerr << "cannot open the display\n";
            std::exit(1);
        }
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XFlush(dpy_);
        thread_ = std::thread([this] { loop(); });
    }
    ~WindowWatch() {
        done_ = true;
        thread_.join();
        XCloseDisplay(dpy_);
    }

    struct Seen {
        Window window = 0;
        bool visible = false;
        std::optional<Clock::time_point> mapped, painted;
        LookCheck look;
    };

    // Forgets what was seen of `title` and watches for its next map; `look` must hold too
    // before its content counts as painted.
    void expect(const std::string& title, LookCheck look = {}) {
        std::lock_guard lock(mutex_);
        seen_[title] = Seen{};
        seen_[title].look = std::move(look);
    }
    Seen get(const std::string& title) {
        std::lock_guard lock(mutex_);
        return seen_[title];
    }

    // Every map of a call window from now on, in order (the n-th map shows the n-th call of a
    // burst), with its first painted content: the look `look_of(n)` asks for and, when the
    // same X window showed a call before, a picture other than that call's.
    struct CallMap {
        Window window = 0;
        Clock::time_point mapped;
        std::optional<Clock::time_point> painted;
        bool visible = true;
        LookCheck look;
    };
    void record_call_maps(std::function<LookCheck(std::size_t)> look_of) {
        std::lock_guard lock(mutex_);
        call_maps_.clear();
        look_of_ = std::move(look_of);
    }
    std::vector<CallMap> call_maps() {
        std::lock_guard lock(mutex_);
        return call_maps_;
    }
    void stop_call_maps() {
        std::lock_guard lock(mutex_);
        look_of_ = nullptr;
    }
    // Asks the watched window to close, as a window manager's close button does.
    void close(const std::string& title) {
        std::lock_guard lock(mutex_);
        const Window w = seen_[title].window;
        if (!w) return;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &ev);
        XFlush(dpy_);
    }

private:
    std::string title_of(Window w) {
        char* name = nullptr;
        std::string title;
        if (XFetchName(dpy_, w, &name) && name) title = name;
        if (name) XFree(name);
        return title;
    }

    void loop() {
        while (!done_) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                const auto now = Clock::now();
                std::lock_guard lock(mutex_);
                if (ev.type == MapNotify) {
                    std::string title = title_of(ev.xmap.window);
                    if (look_of_ && title == "Incoming Call")
                        call_maps_.push_back({ev.xmap.window, now, std::nullopt, true, look_of_(call_maps_.size())});
                    // "*" stands for the first other top-level window (a browser names its
                    // window only once the page has loaded).
                    if (!seen_.contains(title) && seen_.contains("*") && !seen_["*"].mapped &&
                        !ev.xmap.override_redirect)
                        title = "*";
                    auto it = seen_.find(title);
                    // A window may be mapped again (shown, hidden, shown): the first map counts.
                    if (it != seen_.end() && (!it->second.mapped || it->second.window == ev.xmap.window)) {
                        it->second.window = ev.xmap.window;
                        it->second.visible = true;
                        if (!it->second.mapped) it->second.mapped = now;
                    }
                } else if (ev.type == UnmapNotify || ev.type == DestroyNotify) {
                    const Window w = ev.type == UnmapNotify ? ev.xunmap.window : ev.xdestroywindow.window;
                    for (auto& [title, s] : seen_)
                        if (s.window == w) s.visible = false;
                    for (auto& m : call_maps_)
                        if (m.window == w) m.visible = false;
                }
            }
            check_call_maps();
            struct Pending {
                std::string title;
                Window window;
                LookCheck look;
            };
            std::vector<Pending> pending;
            {
                std::lock_guard lock(mutex_);
                for (auto& [title, s] : seen_)
                    if (s.visible && !s.painted) pending.push_back({title, s.window, s.look});
            }
            for (const auto& [title, w, look] : pending) {
                if (painted(dpy_, w, look)) {
                    const auto now = Clock::now();
                    std::lock_guard lock(mutex_);
                    auto& s = seen_[title];
                    if (s.window == w && !s.painted) s.painted = now;
                }
            }
            // Waiting for a map: sleep on the connection, so the harness adds little load.
            pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
            bool calls_pending = false;
            {
                std::lock_guard lock(mutex_);
                for (const auto& m : call_maps_) calls_pending = calls_pending || (m.visible && !m.painted);
            }
            if (pending.empty() && !calls_pending && !XPending(dpy_))
                poll(&fd, 1, 50);
            else if (!pending.empty() || calls_pending)
                std::this_thread::sleep_for(3ms);
        }
    }

    void check_call_maps() {
        std::vector<std::pair<std::size_t, CallMap>> pending;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < call_maps_.size(); ++i)
                if (call_maps_[i].visible && !call_maps_[i].painted) pending.emplace_back(i, call_maps_[i]);
        }
        for (const auto& [i, m] : pending) {
            const std::size_t digest = painted_digest(dpy_, m.window, m.look);
            if (!digest || digest == last_call_picture_[m.window]) continue;
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            call_maps_[i].painted = now;
            last_call_picture_[m.window] = digest;
        }
    }

    Display* dpy_ = nullptr;
    std::mutex mutex_;
    std::map<std::string, Seen> seen_;
    std::function<LookCheck(std::size_t)> look_of_;
    std::vector<CallMap> call_maps_;
    std::map<Window, std::size_t> last_call_picture_;  // loop thread only
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// --- audio: SDL's disk driver file --------------------------------------------------------

// Time of the first non-zero sample written to `file` after `since`. The driver rewrites the
// file from its start whenever the program opens the device again.
std::optional<Clock::time_point> first_sound(const fs::path& file, std::uintmax_t offset, Clock::time_point deadline) {
    std::vector<char> buf;
    while (Clock::now() < deadline) {
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd >= 0) {
            struct stat st {};
            fstat(fd, &st);
            const auto size = std::uintmax_t(st.st_size);
            if (size < offset) offset = 0;
            if (size > offset) {
                buf.resize(size - offset);
                const ssize_t n = pread(fd, buf.data(), buf.size(), off_t(offset));
                for (ssize_t i = 0; i + 4 <= n; i += 4) {
                    float v;
                    std::memcpy(&v, buf.data() + i, 4);
                    if (v != 0.0f && std::isfinite(v)) {
                        close(fd);
                        return Clock::now();
                    }
                }
                if (n > 0) offset += std::uintmax_t(n) & ~std::uintmax_t(3);
            }
            close(fd);
        }
        std::this_thread::sleep_for(500us);
    }
    return std::nullopt;
}

std::uintmax_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

// --- statistics -----------------------------------------------------------------------------

std::string median_text(std::vector<double> v, const char* unit = "ms") {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    const double med = v[v.size() / 2];
    const double p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
    char buf[96];
    if (v.size() >= 5)
        std::snprintf(buf, sizeof buf, "%.0f %s (p90 %.0f, n=%zu)", med, unit, p90, v.size());
    else
        std::snprintf(buf, sizeof buf, "%.0f %s (n=%zu)", med, unit, v.size());
    return buf;
}

// --- one program ------------------------------------------------------------------------------

struct Options {
    bool short_run = false;
    int calls = 200;
    int idle_seconds = 60;
    int warm_starts = 5;
    std::string peer;          // Chromium executable, empty for none
    fs::path peer_pages;       // the front end's build output, for the peer
    std::string tray_watcher;  // a StatusNotifierWatcher script, empty for none
    int bursts = 3;            // bursts of burst_calls calls in one second each
    int burst_calls = 20;
    int flood_calls = 6000;  // calls at 25 a second that never end
    int flood_step = 1000;   // memory sampled every flood_step calls
    std::string only;        // "calls", "burst" or "flood": measure that alone
};

struct Backend {
    FakeCableServer cable;
    FakeHttpServer api;
};

struct Figures {
    std::map<std::string, std::string> row;
    std::vector<std::string> faults;  // what did not happen at all (a call that never rang, ...)
};

const std::vector<std::string> ROWS = {
    "start -> main window mapped (warm)",
    "start -> main content painted (warm)",
    "start -> main content painted (fresh profile)",
    "idle CPU, main window shown",
    "idle CPU, window hidden (after calls)",
    "PSS, program + web processes, idle",
    "PSS, idle: per process (MiB)",
    "frame -> first non-zero sample",
    "frame -> call window mapped",
    "frame -> call window painted",
    "frame -> call window painted, first call",
    "CPU per call",
    "PSS after N calls",
    "PSS after N calls: per process (MiB)",
    "burst: frame -> call window mapped",
    "burst: frame -> call window painted",
    "burst: painted within 100 ms of the frame",
    "flood: program PSS every S calls, least of its last 10 s (MiB)",
    "flood: web processes PSS every S calls, least of its last 10 s (MiB)",
    "flood: growth over the second half, program / web (kB per call)",
};

class ProgramRun {
public:
    ProgramRun(std::string label, fs::path program, Backend& backend, WindowWatch& watch, const Options& opt,
               fs::path root)
        : label_(std::move(label)), program_(std::move(program)), b_(backend), watch_(watch), opt_(opt) {
        dir_ = root / label_;
        const fs::path home = dir_ / "home";
        fs::create_directories(home / ".config/norvane");
        fs::create_directories(home / ".local/share");
        fs::create_directories(home / ".cache");
        std::ofstream(home / ".config/norvane/settings.json") << json{{"backend_url", b_.api.base_url()}}.dump(2);
        env_ = {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (home / ".local/share").string()},
                {"XDG_CACHE_HOME", (home / ".cache").string()},
                {"SDL_AUDIODRIVER", "disk"},
                {"SDL_DISKAUDIOFILE", (dir_ / "audio.raw").string()}};
    }

    Figures measure() {
        Figures f;
        std::cerr << "== " << label_ << ": " << program_ << "\n";
        if (!opt_.only.empty()) return measure_only();
        // First start on a fresh profile; it also signs in (once per run, for every program).
        {
            const Start s = start();
            if (s.painted)
                f.row["start -> main content painted (fresh profile)"] = fixed(ms_between(s.t0, *s.painted), "%.0f ms");
            if (!ensure_signed_in()) f.faults.push_back("no sign-in");
            wait_connected(s.pid);
            stop(s.pid);
        }
        std::vector<double> mapped, painted;
        for (int i = 0; i < opt_.warm_starts; ++i) {
            const Start s = start();
            if (s.mapped) mapped.push_back(ms_between(s.t0, *s.mapped));
            if (s.painted) painted.push_back(ms_between(s.t0, *s.painted));
            wait_connected(s.pid);
            stop(s.pid);
        }
        f.row["start -> main window mapped (warm)"] = median_text(mapped);
        f.row["start -> main content painted (warm)"] = median_text(painted);

        // The long run: idle with the window shown, calls, idle hidden.
        const Start s = start();
        const pid_t pid = s.pid;
        if (!wait_connected(pid)) f.faults.push_back("not connected");
        std::this_thread::sleep_for(opt_.short_run ? 1s : 10s);  // past the badge's pulse
        f.row["idle CPU, main window shown"] = fixed(idle_cpu_percent(pid, opt_.idle_seconds), "%.2f %%");
        const Memory idle = tree_pss(pid);
        f.row["PSS, program + web processes, idle"] = idle.text();
        f.row["PSS, idle: per process (MiB)"] = idle.parts;

        calls(pid, f);
        bursts(f);

        watch_.close("Norvane");
        if (!wait_until([&] { return log_has("Window hidden - app running in tray"); }, 10s))
            std::cerr << label_ << ": main window did not hide\n";
        std::this_thread::sleep_for(opt_.short_run ? 1s : 5s);
        f.row["idle CPU, window hidden (after calls)"] = fixed(idle_cpu_percent(pid, opt_.idle_seconds), "%.2f %%");
        flood(pid, f);
        stop(pid);
        return f;
    }

private:
    // One part alone, after a sign-in and one start: for quick before/after comparisons.
    Figures measure_only() {
        Figures f;
        {
            const Start s = start();
            if (!ensure_signed_in()) std::cerr << label_ << ": no sign-in\n";
            wait_connected(s.pid);
            stop(s.pid);
        }
        const Start s = start();
        if (!wait_connected(s.pid)) std::cerr << label_ << ": not connected\n";
        std::this_thread::sleep_for(opt_.short_run ? 2s : 5s);  // the ready window is built
        if (opt_.only == "calls") calls(s.pid, f);
        if (opt_.only == "burst") bursts(f);
        if (opt_.only == "flood") flood(s.pid, f);
        stop(s.pid);
        return f;
    }

    bool push_call(const std::string& id, const std::string& caller_name, const std::string& from) {
        return b_.cable.push_message(
            {{"type", "incoming_call"},
             {"data", {{"call_id", id}, {"from", from}, {"to", "+15550002"}, {"caller_name", caller_name}}}});
    }

    // Bursts of calls in one second each: when each call's window maps and paints after its
    // frame. Calls alternate a named caller and a bare number, each with its own initials or
    // digits, so a window showing the call before never counts as painted.
    void bursts(Figures& f) {
        std::vector<double> mapped, painted;
        int shown = 0, in_time = 0;
        const auto gap = std::chrono::milliseconds(1000 / std::max(1, opt_.burst_calls));
        for (int b = 1; b <= opt_.bursts; ++b) {
            watch_.record_call_maps([](std::size_t n) { return caller_disc(n % 2 == 0); });
            std::vector<Clock::time_point> sent;
            std::vector<std::string> ids;
            auto next = Clock::now();
            for (int i = 0; i < opt_.burst_calls; ++i) {
                const std::string id = "burst-" + std::to_string(b) + "-" + std::to_string(i);
                const std::string name = i % 2 == 0 ? std::string("Ann ") + char('A' + i) + "x" : "";
                sent.push_back(Clock::now());
                if (!push_call(id, name, "+1555" + std::to_string(1000 + i * 7)))
                    std::cerr << label_ << ": no connection\n";
                ids.push_back(id);
                next += gap;
                std::this_thread::sleep_until(next);
            }
            std::this_thread::sleep_for(1500ms);
            const auto maps = watch_.call_maps();
            watch_.stop_call_maps();
            // Each call's figures on one line: frame -> mapped / painted ("-": never painted).
            std::string detail;
            for (std::size_t i = 0; i < maps.size() && i < sent.size(); ++i) {
                mapped.push_back(ms_between(sent[i], maps[i].mapped));
                detail += " " + fixed(mapped.back(), "%.0f") + "/";
                ++shown;
                if (maps[i].painted) {
                    const double ms = ms_between(sent[i], *maps[i].painted);
                    painted.push_back(ms);
                    if (ms <= 100) ++in_time;
                    detail += fixed(ms, "%.0f");
                } else {
                    detail += "-";
                }
            }
            std::cerr << label_ << ": burst " << b << ", ms mapped/painted per call:" << detail << "\n";
            if (maps.size() != sent.size())
                std::cerr << label_ << ": burst " << b << ": " << maps.size() << " call windows mapped for "
                          << sent.size() << " calls\n";
            for (const auto& id : ids) b_.cable.push_message({{"type", "call_ended"}, {"data", {{"call_id", id}}}});
            std::this_thread::sleep_for(opt_.short_run ? 2s : 5s);  // the program settles between bursts
        }
        auto with_max = [](const std::vector<double>& v) {
            if (v.empty()) return std::string("-");
            return median_text(v) + ", max " + fixed(*std::max_element(v.begin(), v.end()), "%.0f");
        };
        f.row["burst: frame -> call window mapped"] = with_max(mapped);
        f.row["burst: frame -> call window painted"] = with_max(painted);
        f.row["burst: painted within 100 ms of the frame"] = std::to_string(in_time) + " of " + std::to_string(shown) +
                                                             " shown (" + std::to_string(opt_.bursts) + " x " +
                                                             std::to_string(opt_.burst_calls) + " calls)";
    }

    // Calls arriving faster than they end (25 a second, no end frames, so the oldest window
    // gives way): PSS of the program and of its web processes every flood_step calls. A
    // leak shows as growth that never levels off.
    void flood(pid_t pid, Figures& f) {
        // Each figure is the least of the last few seconds' readings: the web process's garbage
        // collector makes a single reading swing by tens of megabytes, while what stays after a
        // collection is what a leak adds to.
        constexpr int kReadEvery = 25;   // calls, one second apart
        constexpr std::size_t kKept = 10;  // readings a figure is the least of
        std::vector<double> program, web;
        std::deque<std::pair<double, double>> recent;
        auto read = [&] {
            double p = 0, w = 0;
            for (pid_t q : with_descendants(pid)) (q == pid ? p : w) += rollup_kib(q, "Pss:") / 1024.0;
            recent.emplace_back(p, w);
            if (recent.size() > kKept) recent.pop_front();
        };
        auto sample = [&] {
            double p = recent.front().first, w = recent.front().second;
            for (const auto& [rp, rw] : recent) p = std::min(p, rp), w = std::min(w, rw);
            program.push_back(p);
            web.push_back(w);
            recent.clear();
        };
        read();
        sample();
        auto next = Clock::now();
        for (int i = 1; i <= opt_.flood_calls; ++i) {
            const bool named = i % 2 == 1;
            if (!push_call("flood-" + std::to_string(i), named ? "Flood Caller" : "", "+1555" + std::to_string(i)))
                std::cerr << label_ << ": no connection for flood call " << i << "\n";
            next += 40ms;
            std::this_thread::sleep_until(next);
            if (i % kReadEvery == 0 || i % opt_.flood_step == 0) read();
            if (i % opt_.flood_step == 0) {
                sample();
                std::cerr << label_ << ": flood " << i << " calls, program " << fixed(program.back(), "%.0f")
                          << " MiB, web " << fixed(web.back(), "%.0f") << " MiB\n";
            }
        }
        auto series = [](const std::vector<double>& v) {
            std::string out;
            for (double x : v) out += (out.empty() ? "" : ", ") + fixed(x, "%.0f");
            return out;
        };
        f.row["flood: program PSS every S calls, least of its last 10 s (MiB)"] = series(program);
        f.row["flood: web processes PSS every S calls, least of its last 10 s (MiB)"] = series(web);
        // The slope of a straight line through every figure of the second half, not the gap
        // between its two ends, which one late collection can tilt.
        auto growth_kb_per_call = [&](const std::vector<double>& v) {
            const std::size_t mid = v.size() / 2;
            const double n = double(v.size() - mid);
            double mean_x = 0, mean_y = 0;
            for (std::size_t i = mid; i < v.size(); ++i) mean_x += double(i) / n, mean_y += v[i] / n;
            double sxy = 0, sxx = 0;
            for (std::size_t i = mid; i < v.size(); ++i) {
                sxy += (double(i) - mean_x) * (v[i] - mean_y);
                sxx += (double(i) - mean_x) * (double(i) - mean_x);
            }
            return fixed(sxx > 0 ? sxy / sxx * 1024.0 / opt_.flood_step : 0.0, "%.1f");
        };
        if (program.size() >= 3)
            f.row["flood: growth over the second half, program / web (kB per call)"] =
                growth_kb_per_call(program) + " / " + growth_kb_per_call(web);
    }

    struct Start {
        pid_t pid = 0;
        Clock::time_point t0;
        std::optional<Clock::time_point> mapped, painted;
    };

    fs::path log() const { return dir_ / "program.log"; }
    bool log_has(const std::string& text) const { return read_file(log()).find(text) != std::string::npos; }

    pid_t launch(const std::vector<std::string>& args, const fs::path& out) {
        for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
        std::vector<std::string> argv{program_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, out);
    }

    Start start() {
        fs::remove(log());
        watch_.expect("Norvane");
        Start s;
        s.t0 = Clock::now();
        s.pid = launch({}, log());
        wait_until([&] { return watch_.get("Norvane").painted.has_value(); }, 30s, 2ms);
        const auto seen = watch_.get("Norvane");
        s.mapped = seen.mapped;
        s.painted = seen.painted;
        wait_until([&] { return log_has("Main window page loaded"); }, 30s);
        return s;
    }

    bool wait_connected(pid_t) {
        return wait_until([&] { return log_has("[STATE] WebSocket connected state updated"); }, 30s);
    }

    bool ensure_signed_in() {
        auto activated = [&] {
            for (const auto& r : b_.api.requests())
                if (r.target == "/api/v1/desktop/activate") return true;
            return false;
        };
        if (activated()) return true;
        const std::string link = "halvex://activate?code=BENCH001&server=" + b_.api.base_url();
        for (int i = 0; i < 12 && !activated(); ++i) {
            const pid_t second = launch({link}, dir_ / "second.log");
            waitpid(second, nullptr, 0);
            wait_until(activated, 5s);
        }
        return activated();
    }

    void calls(pid_t pid, Figures& f) {
        const fs::path audio = dir_ / "audio.raw";
        std::vector<double> sound, mapped, painted, painted_first;
        const long long cpu_before = tree_cpu_ticks(pid);
        double busy_seconds = 0;
        for (int i = 1; i <= opt_.calls; ++i) {
            const std::string id = "bench-call-" + std::to_string(i);
            const bool named = i % 2 == 1;
            watch_.expect("Incoming Call", caller_disc(named));
            const auto offset = file_size_or_zero(audio);
            const auto t0 = Clock::now();
            std::optional<Clock::time_point> heard;
            std::thread listener([&] { heard = first_sound(audio, offset, t0 + 30s); });
            if (!b_.cable.push_message({{"type", "incoming_call"},
                                        {"data",
                                         {{"call_id", id},
                                          {"from", "+15550001"},
                                          {"to", "+15550002"},
                                          {"caller_name", named ? "Bench Caller" : ""}}}}))
                f.faults.push_back("call " + std::to_string(i) + ": no connection");
            wait_until([&] { return watch_.get("Incoming Call").painted.has_value(); }, 30s, 2ms);
            listener.join();
            const auto seen = watch_.get("Incoming Call");
            if (heard) sound.push_back(ms_between(t0, *heard));
            if (seen.mapped) mapped.push_back(ms_between(t0, *seen.mapped));
            if (seen.painted) painted.push_back(ms_between(t0, *seen.painted));
            if (i == 1 && seen.painted) painted_first.push_back(painted.back());
            if (!heard) f.faults.push_back("call " + std::to_string(i) + ": never rang");
            if (!seen.painted) f.faults.push_back("call " + std::to_string(i) + ": call window never painted");
            std::this_thread::sleep_for(100ms);
            b_.cable.push_message({{"type", "call_ended"}, {"data", {{"call_id", id}}}});
            wait_until([&] { return !watch_.get("Incoming Call").visible; }, 5s, 5ms);
            busy_seconds += ms_between(t0, Clock::now()) / 1000.0;
            std::this_thread::sleep_for(150ms);
            if (i % 20 == 0) std::cerr << label_ << ": " << i << " calls\n";
        }
        const long long cpu_after = tree_cpu_ticks(pid);
        std::this_thread::sleep_for(opt_.short_run ? 1s : 3s);
        const Memory after = tree_pss(pid);
        (void)busy_seconds;
        f.row["frame -> first non-zero sample"] = median_text(sound);
        f.row["frame -> call window mapped"] = median_text(mapped);
        f.row["frame -> call window painted"] = median_text(painted);
        if (!painted_first.empty())
            f.row["frame -> call window painted, first call"] = fixed(painted_first.front(), "%.0f ms");
        f.row["CPU per call"] =
            fixed(1000.0 * double(cpu_after - cpu_before) / double(sysconf(_SC_CLK_TCK)) / std::max(1, opt_.calls),
                  "%.0f ms");
        f.row["PSS after N calls"] = after.text();
        f.row["PSS after N calls: per process (MiB)"] = after.parts;
    }

    std::string label_;
    fs::path program_;
    Backend& b_;
    WindowWatch& watch_;
    const Options& opt_;
    fs::path dir_;
    std::vector<std::pair<std::string, std::string>> env_;
};

// The same front end in a Chromium app window, served from the fake backend with a stand-in
// bridge that reports a signed-in, connected device: start, idle CPU and memory of the peer.
const char* PEER_BRIDGE = R"js(
window.__NORVANE__ = {
  platform: 'linux',
  windowLabel: 'main',
  invoke(cmd) {
    const answers = {
      get_stored_token: { token: 't', websocket_url: 'ws://127.0.0.1/cable', user_id: 5, user_name: 'Bench User',
                          user_email: 'bench@example.com', expires_at: '2099-01-01T00:00:00Z', teams_app_url: null },
      get_connection_status: 'connected',
      get_settings: { sound_enabled: true, notification_position: 'bottom-right', ringtone_volume: 0.8, theme: 'system',
                      audio_device: 'default', backend_url: 'http://127.0.0.1' },
      get_app_version: '1.5.0', get_audio_devices: [], get_available_ringtones: [], get_logs: [],
    };
    return Promise.resolve(cmd in answers ? answers[cmd] : null);
  },
  listen() { return Promise.resolve(() => {}); },
};
)js";

std::string content_type(const fs::path& p) {
    const std::string e = p.extension();
    if (e == ".html") return "text/html";
    if (e == ".js") return "text/javascript";
    if (e == ".css") return "text/css";
    if (e == ".svg") return "image/svg+xml";
    if (e == ".png") return "image/png";
    if (e == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

Figures measure_peer(const std::string& chromium, const fs::path& dist, Backend& b, WindowWatch& watch,
                     const Options& opt, const fs::path& root) {
    Figures f;
    const std::string title = "*";
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        std::string body = read_file(e.path());
        const std::string target = "/peer/" + fs::relative(e.path(), dist).generic_string();
        if (e.path().filename() == "index.html") {
            body.insert(body.find("<script"), "<script src=\"/peer/bridge.js\"></script>\n");
        }
        b.api.route("GET", target, FakeReply{200, body, content_type(e.path())});
    }
    b.api.route("GET", "/peer/bridge.js", FakeReply{200, PEER_BRIDGE, "text/javascript"});
    const fs::path profile = root / "peer-profile";
    auto launch = [&] {
        watch.expect(title);
        return spawn({chromium, "--app=" + b.api.base_url() + "/peer/index.html", "--user-data-dir=" + profile.string(),
                      "--no-first-run", "--no-default-browser-check", "--no-sandbox", "--password-store=basic",
                      "--window-size=1100,750"},
                     root / "peer.log");
    };
    std::cerr << "== peer: " << chromium << "\n";
    std::vector<double> mapped, painted;
    for (int i = 0; i <= opt.warm_starts; ++i) {  // the first start fills the profile
        const auto t0 = Clock::now();
        const pid_t pid = launch();
        wait_until([&] { return watch.get(title).painted.has_value(); }, 30s, 2ms);
        const auto seen = watch.get(title);
        if (i == 0 && seen.painted)
            f.row["start -> main content painted (fresh profile)"] = fixed(ms_between(t0, *seen.painted), "%.0f ms");
        if (i > 0 && seen.mapped) mapped.push_back(ms_between(t0, *seen.mapped));
        if (i > 0 && seen.painted) painted.push_back(ms_between(t0, *seen.painted));
        if (i < opt.warm_starts) {
            stop(pid);
            continue;
        }
        std::this_thread::sleep_for(opt.short_run ? 1s : 5s);
        f.row["idle CPU, main window shown"] = fixed(idle_cpu_percent(pid, opt.idle_seconds), "%.2f %%");
        const Memory m = tree_pss(pid);
        f.row["PSS, program + web processes, idle"] = m.text();
        f.row["PSS, idle: per process (MiB)"] = m.parts;
        stop(pid);
    }
    f.row["start -> main window mapped (warm)"] = median_text(mapped);
    f.row["start -> main content painted (warm)"] = median_text(painted);
    return f;
}

bool bus_name_has_owner(const std::string& name) {
    return run("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
               "org.freedesktop.DBus.NameHasOwner string:" +
               name + " 2>/dev/null")
               .find("boolean true") != std::string::npos;
}

void start_tray_watcher(const std::string& script, const fs::path& root) {
    helpers.push_back(spawn({"/usr/bin/python3", script}, root / "tray-watcher.log"));
    if (!wait_until([] { return bus_name_has_owner("org.kde.StatusNotifierWatcher"); }, 30s, 100ms))
        std::cerr << "the tray watcher did not start: closing the main window only minimises it\n";
}

void start_keyring(const fs::path& root) {
    helpers.push_back(
        spawn({"sh", "-c", "printf bench | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
              root / "keyring.log"));
    wait_until([] { return bus_name_has_owner("org.freedesktop.secrets"); }, 30s, 100ms);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::vector<std::pair<std::string, fs::path>> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short") {
            opt.short_run = true;
        } else if (a == "--calls" && i + 1 < argc) {
            opt.calls = std::atoi(argv[++i]);
        } else if (a == "--idle" && i + 1 < argc) {
            opt.idle_seconds = std::atoi(argv[++i]);
        } else if (a == "--peer" && i + 2 < argc) {
            opt.peer = argv[++i];
            opt.peer_pages = fs::absolute(argv[++i]);
        } else if (a == "--bursts" && i + 1 < argc) {
            opt.bursts = std::atoi(argv[++i]);
        } else if (a == "--flood" && i + 1 < argc) {
            opt.flood_calls = std::atoi(argv[++i]);
        } else if (a == "--only" && i + 1 < argc) {
            opt.only = argv[++i];
        } else if (a == "--tray-watcher" && i + 1 < argc) {
            opt.tray_watcher = argv[++i];
        } else if (const auto eq = a.find('='); eq != std::string::npos) {
            programs.emplace_back(a.substr(0, eq), fs::absolute(a.substr(eq + 1)));
        } else {
            programs.emplace_back(fs::path(a).filename().string(), fs::absolute(a));
        }
    }
    if (programs.empty()) {
        std::cerr << "usage: norvane_call_bench [--short] [--calls N] [--idle S] [--bursts B] [--flood F] [--only "
                     "calls|burst|flood] [--peer CHROMIUM UI_DIST] "
                     "[--tray-watcher PY] <label>=<program> ...\n";
        return 2;
    }
    if (opt.short_run) {
        opt.calls = std::min(opt.calls, 3);
        opt.idle_seconds = std::min(opt.idle_seconds, 2);
        opt.warm_starts = 1;
        opt.bursts = 1;
        opt.flood_calls = std::min(opt.flood_calls, 200);
    }
    opt.flood_step = std::clamp(opt.flood_calls / 4, 1, 1000);

    char tmpl[] = "/tmp/norvane-bench-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const fs::path run_dir = root / "run";
    fs::create_directory(run_dir);
    chmod(run_dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("HOME", (root / "keyring-home").c_str(), 1);
    fs::create_directories(root / "keyring-home");
    if (system("unshare --user --map-root-user true >/dev/null 2>&1") != 0)
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    start_keyring(root);
    if (!opt.tray_watcher.empty()) start_tray_watcher(opt.tray_watcher, root);

    Backend backend;
    backend.api.route("POST", "/api/v1/desktop/activate",
                      FakeReply{200, norvane::test::activation_body(
                                         "bench-bearer-token-0123456789", backend.cable.url(),
                                         json{{"id", 5}, {"name", "Bench User"}, {"email", "bench@example.com"}},
                                         "https://teams.example/l/app/bench")});
    backend.api.set_handler([](const norvane::test::RecordedRequest& r) {
        if (r.method == "GET" && r.target == "/api/v1/desktop/me")
            return FakeReply{200,
                             norvane::test::device_status_body(
                                 json{{"id", 5}, {"name", "Bench User"}, {"email", "bench@example.com"}}, "ws://x")};
        return FakeReply{404, R"({"error":"not found"})"};
    });

    const std::string load_start = load_average();
    std::vector<Figures> results;
    {
        WindowWatch watch;
        for (const auto& [label, program] : programs) {
            ProgramRun run(label, program, backend, watch, opt, root);
            results.push_back(run.measure());
        }
        if (!opt.peer.empty()) {
            results.push_back(measure_peer(opt.peer, opt.peer_pages, backend, watch, opt, root));
            programs.emplace_back("peer: Chromium app window", opt.peer);
        }
    }
    const std::string load_end = load_average();

    // The table.
    std::cout << "\n| figure | ";
    for (const auto& [label, program] : programs) std::cout << label << " | ";
    std::cout << "\n|---|";
    for (std::size_t i = 0; i < programs.size(); ++i) std::cout << "---|";
    std::cout << "\n";
    for (const auto& row : ROWS) {
        std::string name = row;
        if (auto n = name.find("N calls"); n != std::string::npos) name.replace(n, 1, std::to_string(opt.calls));
        if (auto n = name.find("S calls"); n != std::string::npos) name.replace(n, 1, std::to_string(opt.flood_step));
        std::cout << "| " << name << " | ";
        for (const auto& f : results) {
            auto it = f.row.find(row);
            std::cout << (it == f.row.end() ? "-" : it->second) << " | ";
        }
        std::cout << "\n";
    }
    std::cout << "\n"
              << opt.calls << " calls, idle figures over " << opt.idle_seconds << " s, " << opt.warm_starts
              << " warm starts; load average " << load_start << " at the start, " << load_end << " at the end, "
              << std::thread::hardware_concurrency() << " CPUs\n";

    // The figures are for reading; a call that never rang or painted fails the run.
    int faults = 0;
    for (std::size_t i = 0; i < results.size(); ++i)
        for (const auto& fault : results[i].faults) {
            std::cerr << programs[i].first << ": " << fault << "\n";
            ++faults;
        }

    for (pid_t p : helpers) stop(p);
    std::error_code ec;
    fs::remove_all(root, ec);
    return faults == 0 ? 0 : 1;
}
