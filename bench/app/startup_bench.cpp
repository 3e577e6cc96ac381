// How long a signed-in start takes until the user sees the finished page, measured from
// outside on the screen, inside xvfb-run and dbus-run-session (startup_bench.sh does both):
//
//   norvane_startup_bench [--runs N] [--keep] [--peer CHROMIUM UI_DIST] [--floor FLOOR_PROGRAM]
//                         <label>=<program> ...
//
// Columns: every program given (a signed-in start of each), the same front end in a Chromium
// app window with a stand-in bridge that answers as a signed-in, connected program (the
// peer), and a minimal GTK + WebKitGTK program showing the signed-in page as static HTML,
// saved from the peer's finished page without its scripts (the floor). All windows are
// 975 x 610 pixels of page. After a warm-up start each, the columns start in turn, N rounds,
// each round in another order.
//
// "Complete" is the first frame that matches the settled page: a reference start of each
// column records its page until it has rested for a while; pixels that still change then
// (the status badge's pulse) are left out of the comparison. Every frame is taken when the
// X server reports damage, from shared memory. A frame nearer the activation form (recorded
// in a signed-out start) than the signed-in page counts as a frame of the activation view.
// Nothing is asserted: this prints a table.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_process.hpp"
#include "support/backend_replies.hpp"
#include "support/child_process.hpp"
#include "support/fake_cable_server.hpp"
#include "support/fake_http_server.hpp"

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

constexpr int kWidth = 975, kHeight = 610;  // the main window's page

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = 20ms) {
    return norvane::test::poll_until(pred, limit, step);
}

// utime + stime of a process and all its descendants, in milliseconds.
double tree_cpu_ms(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, long long> ticks;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const std::string stat = read_file(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        pid_t ppid = 0;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 4) ppid = std::stoi(field);
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        const pid_t pid = std::stoi(name);
        children[ppid].push_back(pid);
        ticks[pid] = utime + stime;
    }
    long long sum = 0;
    std::vector<pid_t> all{root};
    for (std::size_t i = 0; i < all.size(); ++i) {
        sum += ticks[all[i]];
        for (pid_t c : children[all[i]]) all.push_back(c);
    }
    return 1000.0 * double(sum) / double(sysconf(_SC_CLK_TCK));
}

// --- frames -----------------------------------------------------------------------------------

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;  // 0xRRGGBB

    bool empty() const { return px.empty(); }
    // Shows more than a blank window's few colours.
    bool painted() const {
        std::vector<std::uint32_t> seen;
        for (std::size_t i = 0; i < px.size() && seen.size() < 8; i += 97)
            if (std::find(seen.begin(), seen.end(), px[i]) == seen.end()) seen.push_back(px[i]);
        return seen.size() >= 8;
    }
};

// A settled page: its last frame and the pixels that still changed while it rested.
struct Reference {
    Frame frame;
    std::vector<bool> moving;
    // A page that showed something and rested: pixels that kept changing (the badge's pulse)
    // are a small part of it.
    bool valid() const {
        if (frame.empty() || !frame.painted()) return false;
        return std::count(moving.begin(), moving.end(), true) < std::ptrdiff_t(moving.size() / 20);
    }

    // Pixels of `f` that differ from the page where the page keeps still.
    std::size_t differing(const Frame& f) const {
        if (f.width != frame.width || f.height != frame.height) return f.px.size() + 1;
        std::size_t n = 0;
        for (std::size_t i = 0; i < f.px.size(); ++i)
            if (!moving[i] && f.px[i] != frame.px[i]) ++n;
        return n;
    }
    // Font rendering is exact from frame to frame: a few stray pixels at most.
    bool matches(const Frame& f) const { return differing(f) <= 16; }
};

// Records a page while it rests: every pixel that changes after `quiet_from` is left out.
class Settler {
public:
    void add(const Frame& f, bool counts) {
        if (counts && !last_.empty() && f.width == last_.width && f.height == last_.height) {
            if (moving_.size() != f.px.size()) moving_.assign(f.px.size(), false);
            for (std::size_t i = 0; i < f.px.size(); ++i)
                if (f.px[i] != last_.px[i]) moving_[i] = true;
        }
        if (!counts) moving_.clear();
        last_ = f;
    }
    Reference result() const {
        Reference r{last_, moving_};
        if (r.moving.size() != last_.px.size()) r.moving.assign(last_.px.size(), false);
        // A moving pixel's neighbours move with it (anti-aliased edges).
        std::vector<bool> grown = r.moving;
        const int w = last_.width, h = last_.height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (r.moving[std::size_t(y) * w + x])
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx) {
                            const int yy = y + dy, xx = x + dx;
                            if (yy >= 0 && yy < h && xx >= 0 && xx < w) grown[std::size_t(yy) * w + xx] = true;
                        }
        r.moving = std::move(grown);
        return r;
    }

private:
    Frame last_;
    std::vector<bool> moving_;
};

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The X server: maps of top-level windows, damage anywhere on the screen, and grabs of a
// window's pixels through shared memory.
class ScreenWatch {
public:
    ScreenWatch() {
        XSetErrorHandler(ignore_x_errors);
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) {
            std::cerr << "cannot open the display\n";
            std::exit(1);
        }
        int error_base = 0;
        if (!XDamageQueryExtension(dpy_, &damage_event_, &error_base) || !XShmQueryExtension(dpy_)) {
            std::cerr << "the X server lacks DAMAGE or MIT-SHM\n";
            std::exit(1);
        }
        root_ = DefaultRootWindow(dpy_);
        XSelectInput(dpy_, root_, SubstructureNotifyMask);
        damage_ = XDamageCreate(dpy_, root_, XDamageReportNonEmpty);
        XSync(dpy_, False);
    }
    ~ScreenWatch() {
        release_image();
        XDamageDestroy(dpy_, damage_);
        XCloseDisplay(dpy_);
    }

    struct Seen {
        std::optional<Clock::time_point> mapped;
        bool damaged = false;
    };

    // Handles what the server sent until `deadline`, or until there was something to see.
    // `title` names the window to follow ("" for the first top-level window mapped).
    Seen wait(const std::string& title, Clock::time_point deadline) {
        Seen seen;
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        const int ms = std::max(0, int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        if (!XPending(dpy_)) poll(&fd, 1, ms);
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == MapNotify && !window_ && !ev.xmap.override_redirect) {
                if (title.empty() || title_of(ev.xmap.window) == title) {
                    window_ = ev.xmap.window;
                    seen.mapped = Clock::now();
                }
            } else if (ev.type == damage_event_ + XDamageNotify) {
                seen.damaged = true;
            } else if ((ev.type == UnmapNotify && ev.xunmap.window == window_) ||
                       (ev.type == DestroyNotify && ev.xdestroywindow.window == window_)) {
                window_ = 0;
            }
        }
        if (seen.damaged) XDamageSubtract(dpy_, damage_, None, None);
        return seen;
    }

    void forget_window() { window_ = 0; }
    bool has_window() const { return window_ != 0; }

    Frame grab() {
        Frame f;
        XWindowAttributes a;
        if (!window_ || !XGetWindowAttributes(dpy_, window_, &a) || a.map_state != IsViewable) return f;
        if (!image_ || image_->width != a.width || image_->height != a.height) {
            release_image();
            image_ = XShmCreateImage(dpy_, a.visual, unsigned(a.depth), ZPixmap, nullptr, &shm_, unsigned(a.width),
                                     unsigned(a.height));
            if (!image_) return f;
            shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
            shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
            shm_.readOnly = False;
            XShmAttach(dpy_, &shm_);
            XSync(dpy_, False);
            shmctl(shm_.shmid, IPC_RMID, nullptr);
        }
        if (!XShmGetImage(dpy_, window_, image_, 0, 0, AllPlanes)) return f;
        f.width = a.width;
        f.height = a.height;
        f.px.resize(std::size_t(a.width) * a.height);
        for (int y = 0; y < a.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image_->data + std::size_t(y) * image_->bytes_per_line);
            for (int x = 0; x < a.width; ++x) f.px[std::size_t(y) * a.width + x] = row[x] & 0xffffff;
        }
        return f;
    }

private:
    std::string title_of(Window w) {
        char* name = nullptr;
        std::string title;
        if (XFetchName(dpy_, w, &name) && name) title = name;
        if (name) XFree(name);
        return title;
    }
    void release_image() {
        if (!image_) return;
        XShmDetach(dpy_, &shm_);
        XDestroyImage(image_);
        shmdt(shm_.shmaddr);
        image_ = nullptr;
    }

    Display* dpy_ = nullptr;
    Window root_ = 0, window_ = 0;
    Damage damage_ = 0;
    int damage_event_ = 0;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
};

// --- one start ------------------------------------------------------------------------------

struct StartResult {
    std::optional<double> mapped, painted, complete, cpu_ms;
    // From the page's own console line: document received -> the app's code evaluated (the
    // script it runs first), and navigation -> the first view mounted.
    std::optional<double> script_to_app, view_mounted;
    int activation_frames = 0;
};

// The main page logs one line per start: "⏱️ Start-up timing (ms since navigation): document D,
// main script M, app code A, first view mounted V".
bool has_page_timing(const std::string& log) { return log.find("Start-up timing") != std::string::npos; }
void read_page_timing(const std::string& log, StartResult& r) {
    static const std::regex line(R"(Start-up timing[^:]*: document ([\d.]+), main script ([\d.]+), app code ([\d.]+), first view mounted ([\d.]+))");
    std::smatch m;
    if (!std::regex_search(log, m, line)) return;
    r.script_to_app = std::stod(m[3]) - std::stod(m[1]);
    r.view_mounted = std::stod(m[4]);
}

// What a start is compared with; either may be missing.
struct Looks {
    const Reference* signed_in = nullptr;
    const Reference* activation = nullptr;
};

// Starts `launch`, follows its window and takes a frame at every damage (and every 50 ms
// without one). Until `settle_for` has passed since the first painted frame, or the frame
// matches the signed-in page. With `settler`, frames are fed to it; those `quiet_from` after the
// first painted one count as resting (a busy machine may paint the first frame seconds late).
StartResult observe(ScreenWatch& screen, const std::string& title, const std::function<pid_t()>& launch, const Looks& looks,
                    pid_t& pid, Settler* settler = nullptr, std::chrono::milliseconds settle_for = 0ms,
                    std::chrono::milliseconds quiet_from = 0ms) {
    StartResult r;
    screen.forget_window();
    const auto t0 = Clock::now();
    pid = launch();
    std::optional<Clock::time_point> mapped, first_paint;
    auto last_grab = t0;
    const auto give_up = t0 + 30s;
    bool damaged = false;
    for (;;) {
        const auto now = Clock::now();
        if (now > give_up) break;
        if (first_paint && settle_for > 0ms && now - *first_paint > settle_for) break;
        const auto seen = screen.wait(title, std::min(give_up, now + 20ms));
        damaged = damaged || seen.damaged;
        if (seen.mapped && !mapped) {
            mapped = seen.mapped;
            r.mapped = ms_between(t0, *mapped);
            damaged = true;
        }
        if (!mapped || !screen.has_window()) continue;
        if (!damaged && Clock::now() - last_grab < 50ms) continue;
        damaged = false;
        const auto t = Clock::now();
        last_grab = t;
        Frame f = screen.grab();
        if (f.empty()) continue;
        const bool painted = f.painted();
        if (painted && !r.painted) {
            r.painted = ms_between(t0, t);
            first_paint = t;
        }
        if (settler) {
            settler->add(f, first_paint && t - *first_paint >= quiet_from);
            continue;
        }
        if (looks.signed_in && looks.signed_in->matches(f)) {
            r.complete = ms_between(t0, t);
            r.cpu_ms = tree_cpu_ms(pid);
            break;
        }
        if (painted && looks.activation && looks.signed_in &&
            looks.activation->differing(f) < looks.signed_in->differing(f))
            ++r.activation_frames;
    }
    return r;
}

// A reference start, again (three starts at most) while its page did not show and rest.
Reference settled_page(const std::function<Reference()>& record) {
    Reference r;
    for (int i = 0; i < 3 && !r.valid(); ++i) {
        if (i > 0) std::cerr << "  the page did not settle; once more\n";
        r = record();
    }
    return r;
}

// --- statistics -----------------------------------------------------------------------------

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string median_text(const std::vector<double>& v, const char* unit = "ms") {
    if (v.empty()) return "-";
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.0f %s (%.0f-%.0f, n=%zu)", median(s), unit, s.front(), s.back(), s.size());
    return buf;
}

// --- the columns ------------------------------------------------------------------------------

struct Backend {
    FakeCableServer cable;
    FakeHttpServer api;
};

// One thing that is started again and again: the program, the peer or the floor.
class Column {
public:
    virtual ~Column() = default;
    virtual std::string label() const = 0;
    // The first start (fresh profile, signing in where needed) and the reference starts.
    virtual bool prepare(ScreenWatch& screen) = 0;
    virtual StartResult measure(ScreenWatch& screen) = 0;

    std::vector<StartResult> results;
};

const json kUser = {{"id", 5}, {"name", "Bench User"}, {"email", "bench@example.com"}};

std::string host_name() {
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

class ProgramColumn : public Column {
public:
    ProgramColumn(std::string label, fs::path program, Backend& b, const fs::path& root)
        : label_(std::move(label)), program_(std::move(program)), b_(b) {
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
                {"SDL_AUDIODRIVER", "dummy"},
                {"NORVANE_WEB_CONSOLE", "1"}};
    }
    std::string label() const override { return label_; }

    bool prepare(ScreenWatch& screen) override {
        std::cerr << "== " << label_ << ": " << program_ << "\n";
        // Fresh profile, signed out while no other column has signed in: the activation form.
        pid_t pid = 0;
        Settler form;
        observe(screen, "Norvane", [&] { return launch({}, log()); }, {}, pid, &form, 4s, 2s);
        if (!signed_in_before() && form.result().valid()) activation_ = form.result();
        const bool ok = sign_in();
        wait_connected();
        stop(pid);
        if (!ok) return false;
        // The finished signed-in page: long enough for the badge's pulse to rest.
        signed_in_ = settled_page([&] {
            Settler page;
            observe(screen, "Norvane", [&] { return launch({}, log()); }, {}, pid, &page, 8s, 3s);
            stop(pid);
            logs_timing_ = has_page_timing(read_file(log()));
            return page.result();
        });
        return signed_in_.valid();
    }

    StartResult measure(ScreenWatch& screen) override {
        pid_t pid = 0;
        StartResult r = observe(screen, "Norvane", [&] { return launch({}, log()); },
                                {&signed_in_, activation_.valid() ? &activation_ : nullptr}, pid);
        if (logs_timing_) wait_until([&] { return has_page_timing(read_file(log())); }, 5s);
        stop(pid);
        read_page_timing(read_file(log()), r);
        return r;
    }

    // The activation form, for the columns that cannot record one themselves.
    const Reference& activation() const { return activation_; }
    void borrow_activation(const Reference& r) {
        if (!activation_.valid()) activation_ = r;
    }

private:
    fs::path log() const { return dir_ / "program.log"; }
    bool log_has(const std::string& text) const { return read_file(log()).find(text) != std::string::npos; }

    pid_t launch(const std::vector<std::string>& args, const fs::path& out) {
        fs::remove(out);
        for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
        std::vector<std::string> argv{program_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, out);
    }

    bool signed_in_before() const {
        for (const auto& r : b_.api.requests())
            if (r.target == "/api/v1/desktop/activate") return true;
        return false;
    }
    bool sign_in() {
        if (signed_in_before()) return true;
        const std::string link = "halvex://activate?code=BENCH001&server=" + b_.api.base_url();
        for (int i = 0; i < 12 && !signed_in_before(); ++i) {
            const pid_t second = launch({link}, dir_ / "second.log");
            waitpid(second, nullptr, 0);
            wait_until([&] { return signed_in_before(); }, 5s);
        }
        return signed_in_before();
    }
    void wait_connected() {
        wait_until([&] { return log_has("[STATE] WebSocket connected state updated"); }, 30s);
    }

    std::string label_;
    fs::path program_;
    Backend& b_;
    fs::path dir_;
    std::vector<std::pair<std::string, std::string>> env_;
    Reference signed_in_, activation_;
    bool logs_timing_ = false;  // this build's page logs its start-up timing
};

// The same front end in a Chromium app window, served by the fake backend, with a stand-in
// bridge that answers as a signed-in program on this machine ("?signed-out": as one signed out).
const char* PEER_BRIDGE = R"js(
(() => {
  const signedOut = location.search.includes('signed-out');
  const answers = {
    get_device_info: { device_id: 'bench-device-0123456789', device_name: HOST, machine_id: 'm', platform: 'linux', app_version: '1.5.0' },
    get_stored_token: signedOut ? null : { token: 't', websocket_url: 'ws://127.0.0.1/cable', user_id: 5, user_name: 'Bench User',
                        user_email: 'bench@example.com', expires_at: '2099-01-01T00:00:00Z', teams_app_url: null },
    get_connection_status: signedOut ? 'disconnected' : 'connected',
    check_device_status: { active: true },
    get_backend_url: BACKEND,
    get_settings: { sound_enabled: true, notification_position: 'bottom_right', ringtone_volume: 0.8, theme: 'dark',
                    audio_device: 'default', backend_url: BACKEND, auto_start: false, auto_open_action_url: true,
                    allow_backend_sync: true, auto_open_trigger: 'after_accept', auto_open_delay_seconds: 0,
                    ringtone_enabled: true, notification_scale: 1 },
    get_app_version: '1.5.0', get_audio_devices: [], get_default_ringtones: [], get_debug_logs: [],
  };
  window.__NORVANE__ = {
    platform: 'linux',
    invoke(cmd) { return Promise.resolve(cmd in answers ? answers[cmd] : null); },
    listen() { return Promise.resolve(() => {}); },
  };
  if (location.search.includes('calibrate'))
    addEventListener('load', () => fetch('/peer/viewport?w=' + innerWidth + '&h=' + innerHeight));
})();
)js";

std::string content_type(const fs::path& p) {
    const std::string e = p.extension();
    if (e == ".html") return "text/html";
    if (e == ".js") return "text/javascript";
    if (e == ".css") return "text/css";
    if (e == ".svg") return "image/svg+xml";
    if (e == ".png") return "image/png";
    return "application/octet-stream";
}

class PeerColumn : public Column {
public:
    PeerColumn(std::string chromium, const fs::path& dist, Backend& b, const fs::path& root)
        : chromium_(std::move(chromium)), b_(b), root_(root) {
        for (const auto& e : fs::recursive_directory_iterator(dist)) {
            if (!e.is_regular_file()) continue;
            std::string body = read_file(e.path());
            const std::string target = "/peer/" + fs::relative(e.path(), dist).generic_string();
            if (e.path().filename() == "index.html")
                body.insert(body.find("<script"), "<script src=\"/peer/bridge.js\"></script>\n");
            b_.api.route("GET", target, FakeReply{200, body, content_type(e.path())});
        }
        std::string bridge = PEER_BRIDGE;
        bridge.replace(bridge.find("HOST"), 4, json(host_name()).dump());
        for (std::size_t at; (at = bridge.find("BACKEND")) != std::string::npos;)
            bridge.replace(at, 7, json(b_.api.base_url()).dump());
        b_.api.route("GET", "/peer/bridge.js", FakeReply{200, bridge, "text/javascript"});
    }
    std::string label() const override { return "peer: Chromium app window"; }

    bool prepare(ScreenWatch& screen) override {
        std::cerr << "== peer: " << chromium_ << "\n";
        pid_t pid = 0;
        // The first start fills the profile and says how big the page is in a window of the
        // main window's size; the window grows by the difference.
        observe(screen, "", [&] { return launch("?calibrate"); }, {}, pid, nullptr, 3s);
        stop(pid);
        for (const auto& r : b_.api.requests()) {
            std::smatch m;
            if (std::regex_search(r.target, m, std::regex(R"(/peer/viewport\?w=(\d+)&h=(\d+))"))) {
                extra_w_ = kWidth - std::stoi(m[1]);
                extra_h_ = kHeight - std::stoi(m[2]);
            }
        }
        activation_ = settled_page([&] {
            Settler form;
            observe(screen, "", [&] { return launch("?signed-out"); }, {}, pid, &form, 4s, 2s);
            stop(pid);
            return form.result();
        });
        signed_in_ = settled_page([&] {
            Settler page;
            observe(screen, "", [&] { return launch(""); }, {}, pid, &page, 8s, 3s);
            stop(pid);
            logs_timing_ = has_page_timing(read_file(log()));
            return page.result();
        });
        return signed_in_.valid();
    }

    StartResult measure(ScreenWatch& screen) override {
        pid_t pid = 0;
        StartResult r = observe(screen, "", [&] { return launch(""); }, {&signed_in_, &activation_}, pid);
        if (logs_timing_) wait_until([&] { return has_page_timing(read_file(log())); }, 5s);
        stop(pid);
        read_page_timing(read_file(log()), r);
        return r;
    }

    // Saves the signed-in page as Chromium has built it, without its scripts, beside its style
    // sheets: the floor's page.
    std::optional<fs::path> save_static_page(const fs::path& dist, const fs::path& folder) {
        const std::string url = b_.api.base_url() + "/peer/index.html";
        const std::string command = "'" + chromium_ +
                                    "' --headless --no-sandbox --disable-gpu --window-size=975,610 "
                                    "--virtual-time-budget=5000 --dump-dom '" +
                                    url + "' 2>/dev/null";
        std::string html;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[4096];
            while (std::size_t n = fread(buf, 1, sizeof buf, p)) html.append(buf, n);
            pclose(p);
        }
        if (html.find("data-testid=\"status-badge\"") == std::string::npos) return std::nullopt;
        html = std::regex_replace(html, std::regex(R"(<script\b[^>]*>[\s\S]*?</script>)"), "");
        html = std::regex_replace(html, std::regex(R"(<link\b[^>]*rel="modulepreload"[^>]*>)"), "");
        fs::create_directories(folder);
        fs::copy(dist / "assets", folder / "assets", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::ofstream(folder / "index.html") << "<!DOCTYPE html>\n" << html;
        return folder / "index.html";
    }

private:
    fs::path log() const { return root_ / "peer.log"; }
    pid_t launch(const std::string& query) {
        const fs::path profile = root_ / "peer-profile";
        fs::remove(log());
        // Logging to stderr brings the page's console lines (its start-up timing) into the log.
        return spawn({chromium_, "--app=" + b_.api.base_url() + "/peer/index.html" + query,
                      "--user-data-dir=" + profile.string(), "--no-first-run", "--no-default-browser-check",
                      "--no-sandbox", "--test-type", "--password-store=basic", "--enable-logging=stderr",
                      "--window-size=" + std::to_string(kWidth + extra_w_) + "," + std::to_string(kHeight + extra_h_)},
                     log());
    }

    std::string chromium_;
    Backend& b_;
    fs::path root_;
    int extra_w_ = 0, extra_h_ = 0;
    Reference signed_in_, activation_;
    bool logs_timing_ = false;
};

class FloorColumn : public Column {
public:
    FloorColumn(fs::path program, fs::path page, const fs::path& root)
        : program_(std::move(program)), page_(std::move(page)), root_(root) {}
    std::string label() const override { return "floor: static page, GTK + WebKitGTK"; }

    bool prepare(ScreenWatch& screen) override {
        std::cerr << "== floor: " << program_ << "\n";
        pid_t pid = 0;
        signed_in_ = settled_page([&] {
            Settler page;
            observe(screen, "Norvane", [&] { return launch(); }, {}, pid, &page, 4s, 2s);
            stop(pid);
            return page.result();
        });
        return signed_in_.valid();
    }
    StartResult measure(ScreenWatch& screen) override {
        pid_t pid = 0;
        const StartResult r = observe(screen, "Norvane", [&] { return launch(); }, {&signed_in_, nullptr}, pid);
        stop(pid);
        return r;
    }

private:
    pid_t launch() {
        return spawn({program_.string(), page_.string(), std::to_string(kWidth), std::to_string(kHeight)},
                     root_ / "floor.log");
    }
    fs::path program_, page_, root_;
    Reference signed_in_;
};

bool bus_name_has_owner(const std::string& name) {
    std::string out;
    const std::string command = "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                                "org.freedesktop.DBus.NameHasOwner string:" +
                                name + " 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out.find("boolean true") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    bool keep = false;  // keeps the run's folder (logs, profiles, the floor's page)
    std::string chromium;
    fs::path dist, floor_program;
    std::vector<std::pair<std::string, fs::path>> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--peer" && i + 2 < argc) {
            chromium = argv[++i];
            dist = fs::absolute(argv[++i]);
        } else if (a == "--floor" && i + 1 < argc) {
            floor_program = fs::absolute(argv[++i]);
        } else if (const auto eq = a.find('='); eq != std::string::npos) {
            programs.emplace_back(a.substr(0, eq), fs::absolute(a.substr(eq + 1)));
        } else {
            programs.emplace_back(fs::path(a).filename().string(), fs::absolute(a));
        }
    }
    if (programs.empty()) {
        std::cerr << "usage: norvane_startup_bench [--runs N] [--peer CHROMIUM UI_DIST] [--floor FLOOR_PROGRAM] "
                     "<label>=<program> ...\n";
        return 2;
    }

    char tmpl[] = "/tmp/norvane-startup-bench-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    const fs::path run_dir = root / "run";
    fs::create_directory(run_dir);
    chmod(run_dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("HOME", (root / "keyring-home").c_str(), 1);
    fs::create_directories(root / "keyring-home");
    if (system("unshare --user --map-root-user true >/dev/null 2>&1") != 0)
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    const pid_t keyring = spawn(
        {"sh", "-c", "printf bench | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
        root / "keyring.log");
    wait_until([] { return bus_name_has_owner("org.freedesktop.secrets"); }, 30s, 100ms);

    Backend backend;
    backend.api.route("POST", "/api/v1/desktop/activate",
                      FakeReply{200, norvane::test::activation_body("bench-bearer-token-0123456789",
                                                                    backend.cable.url(), kUser,
                                                                    "https://teams.example/l/app/bench")});
    backend.api.set_handler([](const norvane::test::RecordedRequest& r) {
        if (r.method == "GET" && r.target == "/api/v1/desktop/me")
            return FakeReply{200, norvane::test::device_status_body(kUser, "ws://x", host_name())};
        return FakeReply{404, R"({"error":"not found"})"};
    });

    std::vector<std::unique_ptr<Column>> columns;
    std::vector<ProgramColumn*> program_columns;
    for (const auto& [label, program] : programs) {
        auto c = std::make_unique<ProgramColumn>(label, program, backend, root);
        program_columns.push_back(c.get());
        columns.push_back(std::move(c));
    }
    PeerColumn* peer = nullptr;
    if (!chromium.empty()) {
        auto c = std::make_unique<PeerColumn>(chromium, dist, backend, root);
        peer = c.get();
        columns.push_back(std::move(c));
    }

    const std::string load_start = load_average();
    ScreenWatch screen;
    std::vector<Column*> ready;
    for (auto& c : columns) {
        if (c->prepare(screen))
            ready.push_back(c.get());
        else
            std::cerr << c->label() << ": no settled page, left out\n";
    }
    // Only the first program ever sees the activation form: the sign-in is shared.
    for (auto* p : program_columns) p->borrow_activation(program_columns.front()->activation());
    if (peer && !floor_program.empty()) {
        if (auto page = peer->save_static_page(dist, root / "floor-page")) {
            auto c = std::make_unique<FloorColumn>(floor_program, *page, root);
            if (c->prepare(screen)) ready.push_back(c.get());
            columns.push_back(std::move(c));
        } else {
            std::cerr << "could not save the signed-in page for the floor\n";
        }
    }

    for (int round = 0; round < runs; ++round) {
        for (std::size_t k = 0; k < ready.size(); ++k) {
            Column* c = ready[(k + std::size_t(round)) % ready.size()];
            c->results.push_back(c->measure(screen));
            std::this_thread::sleep_for(300ms);  // let the last one's bus name and windows go
        }
        std::cerr << "round " << round + 1 << " of " << runs << "\n";
    }
    const std::string load_end = load_average();

    auto completes = [](const Column* c) {
        std::vector<double> v;
        for (const auto& r : c->results)
            if (r.complete) v.push_back(*r.complete);
        return v;
    };
    const Column* floor = nullptr;
    for (const auto* c : ready)
        if (c->label().starts_with("floor")) floor = c;

    std::cout << "\n| figure (warm starts, " << runs << " each, alternating) | ";
    for (const auto* c : ready) std::cout << c->label() << " | ";
    std::cout << "\n|---|";
    for (std::size_t i = 0; i < ready.size(); ++i) std::cout << "---|";
    std::cout << "\n";
    using Pick = std::function<std::optional<double>(const StartResult&)>;
    auto row = [&](const std::string& name, const Pick& pick) {
        std::cout << "| " << name << " | ";
        for (const auto* c : ready) {
            std::vector<double> v;
            for (const auto& r : c->results)
                if (auto x = pick(r)) v.push_back(*x);
            std::cout << median_text(v) << " | ";
        }
        std::cout << "\n";
    };
    row("start -> window mapped", [](const StartResult& r) { return r.mapped; });
    row("start -> first painted frame", [](const StartResult& r) { return r.painted; });
    row("start -> complete (first frame of the settled page)", [](const StartResult& r) { return r.complete; });
    row("CPU, program + children, start -> complete", [](const StartResult& r) { return r.cpu_ms; });
    row("page: document received -> app's code evaluated (script before it)",
        [](const StartResult& r) { return r.script_to_app; });
    row("page: navigation -> first view mounted", [](const StartResult& r) { return r.view_mounted; });
    std::cout << "| starts showing a frame of the activation view | ";
    for (const auto* c : ready) {
        int with = 0, frames = 0;
        for (const auto& r : c->results) {
            with += r.activation_frames > 0;
            frames += r.activation_frames;
        }
        if (c == floor)
            std::cout << "- | ";
        else
            std::cout << with << " of " << c->results.size() << " (" << frames << " frames) | ";
    }
    std::cout << "\n";
    auto ratio_row = [&](const std::string& name, const Column* base) {
        if (!base) return;
        const double b = median(completes(base));
        std::cout << "| " << name << " | ";
        for (const auto* c : ready) {
            const auto v = completes(c);
            std::cout << (v.empty() || b <= 0 ? "-" : fixed(median(v) / b, "x%.2f")) << " | ";
        }
        std::cout << "\n";
    };
    ratio_row("complete / floor", floor);
    ratio_row("complete / peer", peer && std::find(ready.begin(), ready.end(), peer) != ready.end() ? peer : nullptr);
    std::cout << "\nmedian (min-max, n); load average " << load_start << " at the start, " << load_end
              << " at the end, " << std::thread::hardware_concurrency() << " CPUs\n";

    stop(keyring);
    if (keep) {
        std::cerr << "kept: " << root << "\n";
    } else {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return 0;
}
