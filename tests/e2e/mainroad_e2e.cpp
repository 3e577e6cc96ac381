// End-to-end road of a call through the real program, run inside xvfb-run and
// dbus-run-session:  norvane_mainroad_e2e <norvane> <output folder>
//
// An in-process fake backend (HTTP API + ActionCable) serves the program. The device is
// activated from an activation link handed over by a second launch, connects, gets an
// incoming call whose notification window appears while the ringtone plays; a click on Accept
// must open the exact Teams link (caught by a recorder that is the private default handler of
// msteams links); a second call's Reject must reach the backend as the exact reject_call frame.
// Two calls ringing at once ring on until the last one ends; calls shown as desktop
// notifications are bounded like the call windows. Then Logout from the tray menu (a
// StatusNotifierItem, driven over D-Bus) must end the connection: a call after it neither
// rings nor shows a window, and a new activation connects afresh.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/backend_replies.hpp"
#include "support/child_process.hpp"
#include "support/fake_cable_server.hpp"
#include "support/fake_http_server.hpp"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using norvane::test::FakeCableServer;
using norvane::test::FakeHttpServer;
using norvane::test::FakeReply;

namespace {

fs::path out_dir;
std::vector<pid_t> children;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void stop_children() {
    for (pid_t pid : children) kill(pid, SIGTERM);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    children.clear();
}

[[noreturn]] void fail(const std::string& what) {
    std::cout << "FAIL: " << what << "\n--- program.log (last lines)\n";
    std::string log = read_file(out_dir / "program.log");
    std::cout << (log.size() > 6000 ? log.substr(log.size() - 6000) : log) << std::endl;
    stop_children();
    std::exit(1);
}

// How long a step that takes a second or two alone (a page load, a window, a connection) may
// take on a loaded CI machine; every wait ends as soon as its event comes, so only a fault waits
// this long.
constexpr std::chrono::seconds kPatience = 180s;

bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit) {
    return norvane::test::poll_until(pred, limit, 100ms);
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
    const pid_t pid = norvane::test::spawn_logged(argv, log);
    if (pid == 0) fail("cannot start " + argv[0]);
    return pid;
}

// Runs a command to its end; its standard output.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool log_has(const std::string& text) { return read_file(out_dir / "program.log").find(text) != std::string::npos; }

std::size_t log_count(const std::string& text) {
    const std::string log = read_file(out_dir / "program.log");
    std::size_t n = 0;
    for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
    return n;
}

// The visible notification window's X id, or empty.
std::string notification_window() {
    std::string ids = run("xdotool search --onlyvisible --name '^Incoming Call$' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
}

// Whether the audio written since `offset` holds sound (SDL's disk driver writes float32 samples,
// and silence while nothing plays).
bool sound_since(const fs::path& file, std::uintmax_t offset) {
    std::string data = read_file(file);
    if (data.size() <= offset) return false;
    for (size_t i = offset - offset % 4; i + 4 <= data.size(); i += 4) {
        float v;
        std::memcpy(&v, data.data() + i, 4);
        if (std::fabs(v) > 0.01f) return true;
    }
    return false;
}

void click(const std::string& window, int x, int y) {
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
        " sleep 0.2 click 1");
}

// Clicks until `done` holds; a page that is not yet ready to take the click gets another one,
// but only while its window is still open.
bool click_until(int x, int y, const std::function<bool()>& done) {
    for (int i = 0; i < 6; ++i) {
        const std::string window = notification_window();
        if (window.empty()) break;
        click(window, x, y);
        if (wait_until(done, 15s)) return true;
    }
    return done();
}

// Every visible notification window's X id.
std::vector<std::string> notification_windows() {
    std::vector<std::string> ids;
    std::istringstream lines(run("xdotool search --onlyvisible --name '^Incoming Call$' 2>/dev/null"));
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

Box geometry(const std::string& window) {
    Box b;
    const std::string out = run("xdotool getwindowgeometry " + window);
    std::sscanf(out.c_str() + std::min(out.size(), out.find("Position:")), "Position: %d,%d", &b.x, &b.y);
    std::sscanf(out.c_str() + std::min(out.size(), out.find("Geometry:")), "Geometry: %dx%d", &b.w, &b.h);
    return b;
}

bool overlap(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Proportional memory (PSS) of a process and all its descendants (the web processes), in MiB.
double tree_pss_mib(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = read_file(e.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            int ppid = 0;
            std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid);
            if (ppid == tree[i]) tree.push_back(std::stoi(name));
        }
    }
    double kib = 0;
    for (pid_t pid : tree) {
        std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
    }
    return kib / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: norvane_mainroad_e2e <norvane> <output folder> <fake_sni_watcher.py> "
                     "<fake_notification_server.py>\n";
        return 2;
    }
    const std::string watcher_script = fs::absolute(argv[3]);
    const std::string notifications_script = fs::absolute(argv[4]);
    const std::string program = fs::absolute(argv[1]);
    out_dir = fs::absolute(argv[2]);
    fs::create_directories(out_dir);
    for (const char* f : {"program.log", "second.log", "keyring.log", "links.txt", "audio.raw", "watcher.log",
                          "notifications.jsonl", "notifications.jsonl.closed", "notifications.log"})
        fs::remove(out_dir / f);

    // Private home and XDG folders.
    char tmpl[] = "/tmp/norvane-e2e-XXXXXX";
    const fs::path t = mkdtemp(tmpl);
    const fs::path home = t / "home", config = home / ".config", data = home / ".local/share", run_dir = t / "run";
    for (const auto& d : {config / "norvane", data / "applications", home / ".cache"}) fs::create_directories(d);
    fs::create_directory(run_dir);
    chmod(run_dir.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("NORVANE_WEB_CONSOLE", "1", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (out_dir / "audio.raw").c_str(), 1);
    if (system("unshare --user --map-root-user true >/dev/null 2>&1") != 0)
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);

    // The recorder: default handler of msteams links for this user only.
    const fs::path recorder = t / "record-link.sh";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (out_dir / "links.txt").string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(data / "applications/e2e-teams-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Teams link recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/msteams;\nNoDisplay=true\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/msteams=e2e-teams-recorder.desktop\n";

    // The fake backend.
    FakeCableServer cable;
    FakeHttpServer api;
    const std::string teams = "https://teams.example/l/app/e2e";
    api.route("POST", "/api/v1/desktop/activate",
              FakeReply{200, norvane::test::activation_body(
                                 "e2e-bearer-token-0123456789", cable.url(),
                                 json{{"id", 5}, {"name", "Erin"}, {"email", "erin@example.com"}}, teams)});
    api.set_handler([](const norvane::test::RecordedRequest& r) {
        if (r.method == "GET" && r.target == "/api/v1/desktop/me") {
            return FakeReply{200, norvane::test::device_status_body(
                                      json{{"id", 5}, {"name", "Erin"}, {"email", "erin@example.com"}}, "ws://x")};
        }
        return FakeReply{404, R"({"error":"not found"})"};
    });
    // The program talks to this backend: the activation link names the same server.
    std::ofstream(config / "norvane/settings.json") << json{{"backend_url", api.base_url()}}.dump(2);

    // A keyring of our own, unlocked, so the sign-in and the device identifier can be kept.
    children.push_back(
        spawn({"sh", "-c", "printf e2e | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
              out_dir / "keyring.log"));
    if (!wait_until(
            [] {
                return run("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                           "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null")
                           .find("boolean true") != std::string::npos;
            },
            kPatience))
        fail("the keyring did not start");

    // A tray watcher, so the tray is a StatusNotifierItem whose menu can be clicked over D-Bus.
    children.push_back(spawn({"/usr/bin/python3", watcher_script}, out_dir / "watcher.log"));
    if (!wait_until([] { return read_file(out_dir / "watcher.log").find("WATCHER READY") != std::string::npos; },
                    kPatience))
        fail("the tray watcher did not start");

    // --- start, activate through a link handed over by a second launch ----------------
    children.push_back(spawn({program}, out_dir / "program.log"));
    if (!wait_until([] { return log_has("Main window page loaded"); }, kPatience))
        fail("main window page did not load");
    const std::string link = "halvex://activate?code=E2ECODE1&server=" + api.base_url();
    auto activation_sent = [&] {
        for (const auto& r : api.requests())
            if (r.target == "/api/v1/desktop/activate") return true;
        return false;
    };
    // Until the front end listens, a link is not acted on: hand it over again now and then.
    for (int i = 0; i < 12 && !activation_sent(); ++i) {
        pid_t second = spawn({program, link}, out_dir / "second.log");
        waitpid(second, nullptr, 0);
        wait_until(activation_sent, 5s);
    }
    if (!activation_sent()) fail("no activation request reached the backend");
    std::string device_id;
    for (const auto& r : api.requests())
        if (r.target == "/api/v1/desktop/activate") device_id = json::parse(r.body).at("device_id");
    // Native lines never show the code (page console lines, forwarded for this test, may).
    {
        std::istringstream lines(read_file(out_dir / "program.log"));
        for (std::string line; std::getline(lines, line);)
            if (line.find("E2ECODE1") != std::string::npos && line.find("CONSOLE") == std::string::npos)
                fail("the activation code appears in clear: " + line);
    }

    if (!wait_until(
            [&] {
                return cable.wait_until(
                    [&] {
                        for (const auto& f : cable.frames())
                            if (f.text.find("\"subscribe\"") != std::string::npos) return true;
                        return false;
                    },
                    1s);
            },
            kPatience))
        fail("the program did not subscribe on the ActionCable server");
    if (!wait_until([] { return log_has("[STATE] WebSocket connected state updated"); }, kPatience))
        fail("the program did not report the connection");

    // --- first call: window, ringtone, Accept -> exact Teams link ------------------------
    auto incoming = [&](const std::string& id) {
        return cable.push_message(
            {{"type", "incoming_call"},
             {"data", {{"call_id", id}, {"from", "+15550001"}, {"to", "+15550002"}, {"caller_name", "Zed Caller"}}}});
    };
    const auto audio_before = fs::exists(out_dir / "audio.raw") ? fs::file_size(out_dir / "audio.raw") : 0;
    if (!incoming("e2e-call-1")) fail("no open connection to push the call on");
    if (!wait_until([] { return !notification_window().empty(); }, kPatience)) fail("no notification window appeared");
    if (!wait_until([&] { return sound_since(out_dir / "audio.raw", audio_before); }, kPatience))
        fail("the ringtone did not play");
    if (!wait_until([] { return log_count("Notification window initialized") >= 1; }, kPatience))
        fail("the notification page did not start");
    // The card fills the 500 x 100 window: 20 px padding, two 56 px buttons 12 px apart.
    const std::string expected =
        "msteams://teams.example/l/app/e2e?context=%7B%22subEntityId%22%3A%22accept-call%3Ae2e-call-1%22%7D";
    if (!click_until(452, 50, [&] { return !read_file(out_dir / "links.txt").empty(); })) fail("Accept opened no link");
    if (read_file(out_dir / "links.txt") != expected + "\n")
        fail("Accept opened '" + read_file(out_dir / "links.txt") + "', expected '" + expected + "'");
    if (!wait_until([] { return notification_window().empty(); }, kPatience)) fail("the window stayed after Accept");

    // --- second call: Reject -> exact reject_call frame ----------------------------------
    if (!incoming("e2e-call-2")) fail("connection gone before the second call");
    if (!wait_until([] { return !notification_window().empty(); }, kPatience)) fail("no window for the second call");
    if (!wait_until([] { return log_count("Notification window initialized") >= 2; }, kPatience))
        fail("the second notification page did not start");
    if (!click_until(384, 50, [&] { return !cable.actions("reject_call").empty(); }))
        fail("Reject did not reach the backend");
    std::string frame;
    for (const auto& f : cable.frames())
        if (f.text.find("reject_call") != std::string::npos) frame = f.text;
    const json sent = json::parse(frame);
    const json want = {{"command", "message"},
                       {"identifier", R"({"channel":"NotificationsChannel"})"},
                       {"data", json{{"action", "reject_call"},
                                     {"call_id", "e2e-call-2"},
                                     {"device_id", device_id},
                                     {"server_call_id", "e2e-call-2"}}
                                    .dump()}};
    if (sent.size() != 3 || sent.value("command", "") != "message" ||
        json::parse(sent.value("identifier", "null")) != json::parse(want["identifier"].get<std::string>()) ||
        json::parse(sent.value("data", "null")) != json::parse(want["data"].get<std::string>()))
        fail("unexpected reject frame: " + frame);
    if (read_file(out_dir / "links.txt") != expected + "\n") fail("Reject opened a link");
    {
        std::istringstream lines(read_file(out_dir / "program.log"));
        for (std::string line; std::getline(lines, line);)
            if (line.find("e2e-bearer-token") != std::string::npos) fail("the token appears in clear: " + line);
    }

    // --- two calls at once: stacked apart; rejecting one leaves the other ------------------
    if (!wait_until([] { return notification_window().empty(); }, kPatience)) fail("the window stayed after Reject");
    if (!incoming("e2e-call-3") || !incoming("e2e-call-4")) fail("connection gone before two simultaneous calls");
    if (!wait_until([] { return notification_windows().size() == 2; }, kPatience))
        fail("two calls did not open two windows");
    if (!wait_until([] { return log_count("Notification window initialized") >= 4; }, kPatience))
        fail("the two notification pages did not start");
    auto pair = notification_windows();
    Box first = geometry(pair[0]), second = geometry(pair[1]);
    if (overlap(first, second))
        fail("two call windows cover each other at " + std::to_string(first.x) + "," + std::to_string(first.y) +
             " and " + std::to_string(second.x) + "," + std::to_string(second.y));
    // The older call sits in the corner (bottom right), the newer one above it.
    const std::string older = first.y > second.y ? pair[0] : pair[1];
    const std::string newer = older == pair[0] ? pair[1] : pair[0];
    for (int i = 0; i < 6 && cable.actions("reject_call").size() < 2; ++i) {
        click(older, 384, 50);
        wait_until([&] { return cable.actions("reject_call").size() >= 2; }, 15s);
    }
    if (cable.actions("reject_call").size() < 2) fail("Reject on the older call did not reach the backend");
    if (cable.actions("reject_call")[1].value("call_id", "") != "e2e-call-3")
        fail("the reject was not for the older call");
    if (!wait_until([&] { return notification_windows() == std::vector<std::string>{newer}; }, kPatience))
        fail("rejecting one call did not leave exactly the other call's window open");
    // The other call still rings: rejecting one of two calls must not silence the other.
    const auto audio_after_reject = fs::file_size(out_dir / "audio.raw");
    if (!wait_until([&] { return sound_since(out_dir / "audio.raw", audio_after_reject); }, kPatience))
        fail("rejecting one of two ringing calls silenced the other");
    std::this_thread::sleep_for(2s);
    if (notification_windows() != std::vector<std::string>{newer}) fail("the other call's window closed as well");

    // The backend's end frame for one of two calls: the other rings on; the last one's end
    // stops the ringtone.
    auto ended = [&](const std::string& id) {
        return cable.push_message({{"type", "call_ended"}, {"data", {{"call_id", id}}}});
    };
    if (!incoming("e2e-call-6")) fail("connection gone before the end-frame calls");
    if (!wait_until([] { return notification_windows().size() == 2; }, kPatience)) fail("no window for e2e-call-6");
    if (!ended("e2e-call-4")) fail("connection gone before the end frame");
    if (!wait_until([] { return notification_windows().size() == 1; }, kPatience))
        fail("the ended call's window stayed");
    const auto audio_after_end = fs::file_size(out_dir / "audio.raw");
    if (!wait_until([&] { return sound_since(out_dir / "audio.raw", audio_after_end); }, kPatience))
        fail("the end frame of one of two ringing calls silenced the other");
    if (!ended("e2e-call-6")) fail("connection gone before the last end frame");
    if (!wait_until([] { return notification_windows().empty(); }, kPatience))
        fail("the last ended call's window stayed");
    std::this_thread::sleep_for(1s);  // what was already queued for the device
    const auto audio_after_last = fs::file_size(out_dir / "audio.raw");
    std::this_thread::sleep_for(3s);
    if (sound_since(out_dir / "audio.raw", audio_after_last)) fail("the ringtone went on after the last call ended");

    // --- a flood of calls: a bounded number of windows, memory bounded -------------------
    const pid_t program_pid = children.back();
    const double pss_before = tree_pss_mib(program_pid);
    for (int i = 0; i < 100; ++i) {
        if (!incoming("flood-" + std::to_string(i))) fail("connection gone during the flood");
        std::this_thread::sleep_for(50ms);
    }
    if (!wait_until([] { return log_has("Notification window created: notification_flood-99"); }, kPatience))
        fail("the last call of the flood was not shown");
    std::this_thread::sleep_for(3s);
    const auto open = notification_windows();
    const double pss_after = tree_pss_mib(program_pid);
    std::cout << "flood of 100 calls at 20/s: " << open.size() << " windows open, memory (PSS, program + web "
              << "processes) " << pss_before << " MiB before, " << pss_after << " MiB after" << std::endl;
    if (open.size() > 4) fail(std::to_string(open.size()) + " call windows open after the flood");
    if (!log_has("the oldest gives way")) fail("no window gave way during the flood");
    for (std::size_t i = 0; i < open.size(); ++i)
        for (std::size_t j = i + 1; j < open.size(); ++j)
            if (overlap(geometry(open[i]), geometry(open[j]))) fail("call windows cover each other after the flood");

    // --- desktop notifications: bounded like the call windows ------------------------------
    // A fake notification server on this session bus; the settings file is read per call.
    children.push_back(
        spawn({"/usr/bin/python3", notifications_script, (out_dir / "notifications.jsonl").string(), "actions,body"},
              out_dir / "notifications.log"));
    if (!wait_until(
            [] {
                return run("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                           "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null")
                           .find("boolean true") != std::string::npos;
            },
            kPatience))
        fail("the fake notification server did not start");
    auto write_settings = [&](const json& settings) {
        const fs::path file = config / "norvane/settings.json";
        std::ofstream(file.string() + ".new") << settings.dump(2);
        fs::rename(file.string() + ".new", file);
    };
    write_settings({{"backend_url", api.base_url()}, {"use_native_notifications", true}});
    constexpr int kToastCalls = 12;
    for (int i = 0; i < kToastCalls; ++i) {
        if (!incoming("toast-" + std::to_string(i))) fail("connection gone during the desktop-notification flood");
        std::this_thread::sleep_for(50ms);
    }
    auto lines_of = [](const fs::path& file) {
        std::vector<json> out;
        std::istringstream lines(read_file(file));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    };
    if (!wait_until([&] { return lines_of(out_dir / "notifications.jsonl").size() >= kToastCalls; }, kPatience))
        fail("the calls were not shown as desktop notifications");
    std::this_thread::sleep_for(2s);
    std::set<int> live;
    for (const auto& n : lines_of(out_dir / "notifications.jsonl")) live.insert(n.value("id", 0));
    for (const auto& c : lines_of(out_dir / "notifications.jsonl.closed")) live.erase(c.value("id", 0));
    std::cout << kToastCalls << " calls as desktop notifications: " << live.size() << " still shown" << std::endl;
    if (live.size() > 4) fail(std::to_string(live.size()) + " call notifications still shown after the flood");
    if (!log_has("the oldest gives way: toast-")) fail("no desktop notification gave way");
    write_settings({{"backend_url", api.base_url()}});

    // --- Logout from the tray ends the connection: a later call neither rings nor shows ----
    std::string item_line;
    {
        std::istringstream lines(read_file(out_dir / "watcher.log"));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("ITEM Id=main-tray")) item_line = line;
    }
    auto field = [&](const std::string& key) {
        auto at = item_line.find(" " + key + "=");
        if (at == std::string::npos) return std::string();
        at += key.size() + 2;
        return item_line.substr(at, item_line.find(' ', at) - at);
    };
    const std::string service = field("Service"), item_path = field("Path"), menu = field("Menu");
    if (service.empty() || menu.empty()) fail("the tray item was not registered: " + item_line);
    const std::string layout = run("gdbus call --session --dest " + service + " --object-path " + menu +
                                   " --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []' 2>&1");
    auto label_at = layout.find("'label': <'Logout'>");
    auto open_at = layout.rfind("<(", label_at);
    if (label_at == std::string::npos || open_at == std::string::npos)
        fail("no Logout item in the tray menu: " + layout);
    const std::string logout_id = layout.substr(open_at + 2, layout.find(',', open_at) - open_at - 2);
    const int connections_before = cable.connection_count();
    run("gdbus call --session --dest " + service + " --object-path " + menu +
        " --method com.canonical.dbusmenu.Event " + logout_id + " clicked '<0>' 0");
    if (!cable.wait_for_action("desktop_disconnected", 1, kPatience)) fail("Logout sent no desktop_disconnected");
    if (!cable.wait_until([&] { return cable.open_connections() == 0; }, kPatience))
        fail("the connection stayed open after Logout");
    auto tray_title = [&] {
        return run("gdbus call --session --dest " + service + " --object-path " + item_path +
                   " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title");
    };
    if (!wait_until([&] { return tray_title().find("Norvane - Disconnected") != std::string::npos; }, kPatience))
        fail("the tray still says " + tray_title());
    const auto audio_at_logout = fs::file_size(out_dir / "audio.raw");
    const auto windows_at_logout = log_count("Notification window initialized");
    if (incoming("e2e-call-after-logout")) fail("a call could still be pushed after Logout");
    std::this_thread::sleep_for(5s);  // time for a reconnect, a ring or a window to show up
    if (cable.connection_count() != connections_before) fail("the program connected again after Logout");
    if (!notification_window().empty()) fail("a notification window is open after Logout");
    if (sound_since(out_dir / "audio.raw", audio_at_logout)) fail("something rang after Logout");
    if (log_count("Notification window initialized") != windows_at_logout) fail("a call window opened after Logout");

    // --- a new activation starts a fresh connection that rings again --------------------
    const auto activations = [&] {
        std::size_t n = 0;
        for (const auto& r : api.requests()) n += r.target == "/api/v1/desktop/activate";
        return n;
    };
    for (int i = 0; i < 6 && activations() < 2; ++i) {
        pid_t second = spawn({program, link}, out_dir / "second.log");
        waitpid(second, nullptr, 0);
        wait_until([&] { return activations() >= 2; }, 5s);
    }
    if (activations() < 2) fail("the second activation did not reach the backend");
    if (!cable.wait_until(
            [&] { return cable.open_connections() == 1 && cable.connection_count() > connections_before; }, kPatience))
        fail("no fresh connection after the new activation");
    if (!cable.wait_until(
            [&] {
                for (const auto& f : cable.frames())
                    if (f.connection > connections_before && f.text.find("\"subscribe\"") != std::string::npos)
                        return true;
                return false;
            },
            kPatience))
        fail("the fresh connection did not subscribe");
    if (!wait_until([] { return log_count("[STATE] WebSocket connected state updated") >= 2; }, kPatience))
        fail("the program did not report the fresh connection");
    if (!incoming("e2e-call-5")) fail("the fresh connection is gone");
    if (!wait_until([] { return !notification_window().empty(); }, kPatience))
        fail("no window for a call after reactivation");

    std::cout << "PASS: activated, connected, rang, accepted into Teams, rejected to the backend, two calls "
                 "apart, a bounded flood, logged out (no ring, no window), reactivated"
              << std::endl;
    stop_children();
    fs::remove_all(t);
    return 0;
}
