/*
 * Single-instance fallback over a lock file and a Unix socket. acquire takes a non-blocking
 * exclusive flock on instance.lock in a per-app folder that must belong to this user. serve has
 * the holder listen on instance.sock beside the lock. forward lets a later launch connect to that
 * socket and send its arguments. A message is one JSON object {argv, cwd}, written until the
 * sender shuts down its write side; the holder answers "ok\n" before passing the arguments to the
 * handler. The lock lasts as long as the InstanceLock: its destructor stops the service, removes
 * the socket and closes the file.
 */
#include "platform/linux/gtk/instance_lock.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <nlohmann/json.hpp>

namespace norvane::platform::gtk {

namespace {
// Upper bound on one incoming message; a connection that sends more is dropped without a reply, so
// its sender never sees "ok".
constexpr size_t kMaxMessage = 256 * 1024;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::filesystem::path socket_path(const std::filesystem::path& folder) { return folder / "instance.sock"; }
}  // namespace

std::filesystem::path InstanceLock::default_folder(const std::string& app_id) {
    // The runtime folder from g_get_user_runtime_dir() joined with the app id, so each app id gets
    // its own lock and socket.
    return std::filesystem::path(g_get_user_runtime_dir()) / app_id;
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& app_id, std::filesystem::path folder) {
    if (folder.empty()) folder = default_folder(app_id);
    // EEXIST is accepted, so a folder left by an earlier run is reused, but only after the
    // ownership check below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("create lock folder"));
    struct stat st {};
    // lstat does not follow a symlink, so a link in place of the folder fails S_ISDIR; the folder
    // must also belong to the calling user.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::unexpected("lock folder " + folder.string() + " is not a folder of this user");
    const auto lock_file = folder / "instance.lock";
    // O_NOFOLLOW refuses a symlink at the lock file's name; O_CLOEXEC keeps exec'd children from
    // inheriting the descriptor and, with it, the lock.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno_text("open lock file"));
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        // Another process holds the lock: this is a success carrying an empty pointer, not an
        // error.
        if (e == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
        // errno is restored because close() may have changed it, and errno_text reads it.
        errno = e;
        return std::unexpected(errno_text("lock"));
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, std::move(folder)));
}

InstanceLock::~InstanceLock() {
    // service_ is set only after serve() succeeded, so only a lock that was listening removes the
    // socket file.
    if (service_) {
        g_socket_service_stop(G_SOCKET_SERVICE(service_));
        g_object_unref(service_);
        std::error_code ec;
        std::filesystem::remove(socket_path(folder_), ec);
    }
    // Closing the descriptor drops the flock, which lets the next launch become the holder.
    if (fd_ >= 0) ::close(fd_);
}

Result<> InstanceLock::serve(Handler handler) {
    std::error_code ec;
    // Binding a Unix socket fails when the path already exists, so a stale file is removed first;
    // a missing file only sets ec.
    std::filesystem::remove(socket_path(folder_), ec);  // left over by a crashed holder
    // The handler lives in a heap box owned by this lock, and its address is the signal's user
    // data. The box stays valid through the destructor body, which stops the service before box_
    // is freed.
    box_ = std::make_unique<HandlerBox>(HandlerBox{std::move(handler)});
    // A threaded service with at most 2 worker threads; each connection's "run" handler executes
    // on one of them.
    GSocketService* service = g_threaded_socket_service_new(2);
    GSocketAddress* addr = g_unix_socket_address_new(socket_path(folder_).c_str());
    GError* error = nullptr;
    const bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), addr, G_SOCKET_TYPE_STREAM,
                                                  G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    g_object_unref(addr);
    if (!ok) {
        std::string text = error ? error->message : "listen failed";
        g_clear_error(&error);
        g_object_unref(service);
        return std::unexpected(text);
    }
    ::chmod(socket_path(folder_).c_str(), 0600);
    g_signal_connect(
        service, "run",
        G_CALLBACK(+[](GThreadedSocketService*, GSocketConnection* conn, GObject*, gpointer box) -> gboolean {
            GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
            std::string data;
            char buf[4096];
            // Reads until end of stream (the sender's SHUT_WR) or an error; either one ends the
            // loop with whatever has arrived.
            for (;;) {
                gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
                if (n <= 0) break;
                data.append(buf, static_cast<size_t>(n));
                // Returning here ends this connection without a reply.
                if (data.size() > kMaxMessage) return TRUE;
            }
            // Parsing with exceptions off: bad JSON yields a discarded value, which fails
            // is_object() below.
            auto msg = nlohmann::json::parse(data, nullptr, false);
            if (!msg.is_object() || !msg.contains("argv") || !msg["argv"].is_array()) return TRUE;
            std::vector<std::string> argv;
            for (const auto& a : msg["argv"])
                if (a.is_string()) argv.push_back(a.get<std::string>());
            std::string cwd = msg.contains("cwd") && msg["cwd"].is_string() ? msg["cwd"].get<std::string>() : "";
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
            // The receipt goes out before the handler runs, so the sender does not wait on the
            // handler; the handler still runs on this service thread.
            g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
            static_cast<HandlerBox*>(box)->handler(std::move(argv), std::move(cwd));
            return TRUE;
        }),
        box_.get());
    g_socket_service_start(service);
    // Stored only after start; the destructor treats it as the "was listening" flag.
    service_ = service;
    return {};
}

Result<> InstanceLock::forward(const std::string& app_id, const std::vector<std::string>& argv,
                               std::filesystem::path folder) {
    if (folder.empty()) folder = default_folder(app_id);
    const auto path = socket_path(folder);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, hence >=; with Linux's 108-byte sun_path,
    // at most 107 path bytes fit.
    if (path.native().size() >= sizeof sa.sun_path) return std::unexpected("socket path too long");
    std::memcpy(sa.sun_path, path.c_str(), path.native().size() + 1);

    std::error_code ec;
    // If current_path fails it yields an empty path, so cwd is then sent as an empty string.
    nlohmann::json msg{{"argv", argv}, {"cwd", std::filesystem::current_path(ec).string()}};
    // error_handler_t::replace turns invalid UTF-8 in the arguments into replacement characters
    // instead of throwing.
    const std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    // The holder may still be starting: retry the connection for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string last_error;
    // Each attempt uses a fresh socket; a failed connect waits 100 ms, so up to about 100 attempts
    // fit within the 10 seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(errno_text("socket"));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            last_error = errno_text("connect");
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        size_t sent = 0;
        while (sent < text.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end this process.
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char reply[8] = {};
        const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
        ::close(fd);
        // Success needs the whole message sent and a reply that starts with "ok"; anything else is
        // retried from a new connection until the deadline.
        if (sent == text.size() && n >= 2 && std::string_view(reply, 2) == "ok") return {};
        last_error = "the running instance did not confirm";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // last_error comes from the final attempt; it is empty only if no attempt ran.
    return std::unexpected(last_error);
}

}  // namespace norvane::platform::gtk
