// The only unit that includes Beast and Asio SSL for HTTP: it is slow to compile.
#include "connection/http_client.hpp"

#include <mutex>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "connection/name_lookup.hpp"
#include "core/utf8.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace norvane::connection {

namespace {

// Once a body passes 8 MiB, the body read fails; the status and headers are still returned, with
// body_error set.
constexpr std::uint64_t kBodyLimit = 8u * 1024 * 1024;

// Guards g_timeouts, which each request reads once at its start, so a change applies only to
// requests started afterwards.
std::mutex g_timeouts_mutex;
HttpTimeouts g_timeouts;

struct Target {
    bool tls = false;
    std::string host;         // for resolving and certificate checks (no brackets)
    std::string host_header;  // "host" or "host:port" when the port is not the default
    std::string port;
    std::string target;  // path and query as given
    // host_is_ip selects IP-address matching instead of name matching during TLS verification.
    bool host_is_ip = false;
    // Decides whether plain http is allowed.
    bool loopback = false;
};

Result<Target> parse_target(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return fail("Invalid address " + redacted_url(url) + ": " + parsed.error().message());
    boost::urls::url_view u = *parsed;
    Target t;
    std::string scheme(u.scheme());
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https")
        t.tls = true;
    else if (scheme != "http")
        return fail("Unsupported address scheme \"" + scheme + "\" (use https)");
    if (!u.has_authority() || u.encoded_host().empty())
        return fail("Invalid address " + redacted_url(url) + ": no host");

    std::string encoded_host(u.encoded_host());
    switch (u.host_type()) {
        case boost::urls::host_type::ipv4:
            t.host = u.host_ipv4_address().to_string();
            t.host_is_ip = true;
            t.loopback = u.host_ipv4_address().is_loopback();
            break;
        case boost::urls::host_type::ipv6:
            t.host = u.host_ipv6_address().to_string();
            t.host_is_ip = true;
            t.loopback = u.host_ipv6_address().is_loopback();
            break;
        default:
            t.host = u.host();
            // Among names, only the exact lower-case "localhost" counts as loopback. Any other
            // name needs https, whatever it resolves to.
            t.loopback = t.host == "localhost";
            break;
    }
    const char* default_port = t.tls ? "443" : "80";
    t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : default_port;
    t.host_header = t.port == default_port ? encoded_host : encoded_host + ":" + t.port;
    // An empty path becomes "/"; the query is appended still encoded.
    t.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
    if (u.has_query()) t.target += "?" + std::string(u.encoded_query());
    if (!t.tls && !t.loopback) {
        return fail("Refusing to send a request to " + redacted_url(url) + " over plain http: use https");
    }
    return t;
}

// A deadline that has passed shows as a time-out whatever error the cut-off operation
// reported (a cut-off read may surface as "operation canceled").
std::string describe(const boost::system::error_code& ec, std::chrono::steady_clock::time_point deadline) {
    // Also called with the connect deadline, where a "timed out" result is turned into "connect
    // timed out" or "TLS handshake timed out".
    if (ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline) return "timed out";
    return ec.message();
}

// The verify result tells a rejected certificate apart from other handshake errors; X509_V_OK
// means the failure lay elsewhere.
std::string tls_failure(SSL* ssl, const boost::system::error_code& ec) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    return ec.message();
}

std::string reason_of(unsigned status) {
    auto s = http::int_to_status(status);
    if (s == http::status::unknown) return "<unknown status code>";
    return std::string(http::obsolete_reason(s));
}

template <typename Stream>
asio::awaitable<Result<HttpResponse>> exchange(Stream& stream, beast::tcp_stream& lowest, const HttpRequest& request,
                                               const Target& t, const std::string& shown,
                                               std::chrono::steady_clock::time_point deadline) {
    http::verb verb = http::string_to_verb(request.method);
    if (verb == http::verb::unknown) co_return fail("Unsupported request method " + request.method);
    // 11 selects HTTP/1.1.
    http::request<http::string_body> req{verb, t.target, 11};
    req.set(http::field::host, t.host_header);
    // Caller headers are set after Host, and set replaces existing fields, so a caller's Host
    // wins.
    for (const auto& [name, value] : request.headers) req.set(name, value);
    if (request.body) req.body() = *request.body;
    // Sets Content-Length. POST and PUT get it even without a body, so the server sees
    // Content-Length: 0.
    if (request.body || verb == http::verb::post || verb == http::verb::put) req.prepare_payload();

    // One deadline covers the write, the header read and the body read together. Setting it on the
    // lowest layer also covers the TLS stream above it.
    lowest.expires_at(deadline);
    auto [wec, written] = co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (wec) {
        // An aborted task ends here rather than returning an error text.
        co_await rt::throw_if_aborted();  // not the server's doing
        co_return fail("Request to " + shown + " failed: " + describe(wec, deadline));
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)hn;
    if (hec) {
        co_await rt::throw_if_aborted();  // not the server's doing
        co_return fail("Request to " + shown + " failed: " + describe(hec, deadline));
    }
    // Once the headers are in, the status is kept even if the body read later fails.
    HttpResponse response;
    response.status = parser.get().result_int();
    response.reason = reason_of(response.status);
    if (auto it = parser.get().find(http::field::content_type); it != parser.get().end()) {
        response.content_type = std::string(it->value());
    }
    auto [bec, bn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)bn;
    if (bec) {
        co_await rt::throw_if_aborted();  // not the server's doing
        response.body_error = describe(bec, deadline);
    } else {
        response.body = std::move(parser.get().body());
    }
    co_return response;
}

}  // namespace

HttpTimeouts http_timeouts() {
    std::lock_guard lock(g_timeouts_mutex);
    return g_timeouts;
}

void set_http_timeouts(HttpTimeouts timeouts) {
    std::lock_guard lock(g_timeouts_mutex);
    g_timeouts = timeouts;
}

// Drops user info, query and fragment. Relative forms parse too, so "/x?y" gives "/x".
std::string redacted_url(const std::string& url) {
    auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) return "(invalid address)";
    boost::urls::url_view u = *parsed;
    std::string out;
    if (u.has_scheme()) out += std::string(u.scheme()) + "://";
    out += std::string(u.encoded_host_and_port());
    out += std::string(u.encoded_path());
    return out;
}

std::optional<std::string> response_text(const HttpResponse& response) {
    if (!response.body) return std::nullopt;
    return core::utf8_lossy(*response.body);
}

rt::Task<Result<HttpResponse>> send_http_request(HttpRequest request) {
    // Read once, so a change made during the request does not affect it.
    const auto timeouts = http_timeouts();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timeouts.total;
    // The connect deadline never falls after the total one: with connect 10 s and total 5 s,
    // lookup, connect and handshake must all finish by 5 s.
    const auto connect_deadline = std::min(deadline, start + timeouts.connect);
    const std::string shown = redacted_url(request.url);

    auto target = parse_target(request.url);
    if (!target) co_return fail(target.error());
    const Target& t = *target;

    auto executor = co_await asio::this_coro::executor;
    // A lookup that passes its deadline reports asio's timed_out, which the message below shows as
    // "timed out".
    auto endpoints = co_await resolve_until(t.host, t.port, connect_deadline);
    if (!endpoints) {
        const auto& ec = endpoints.error();
        co_return fail("Request to " + shown + " failed: cannot resolve " + t.host + ": " +
                       (ec == asio::error::timed_out ? std::string("timed out") : ec.message()));
    }

    beast::tcp_stream tcp_stream(executor);
    tcp_stream.expires_at(connect_deadline);
    // Tries the resolved endpoints in turn, all within the connect deadline.
    auto [cec, ep] = co_await tcp_stream.async_connect(*endpoints, asio::as_tuple(asio::use_awaitable));
    (void)ep;
    if (cec) {
        co_await rt::throw_if_aborted();  // not the server's doing
        co_return fail("Request to " + shown + " failed: " +
                       (describe(cec, connect_deadline) == "timed out" ? "connect timed out" : cec.message()));
    }

    if (!t.tls) {
        auto r = co_await exchange(tcp_stream, tcp_stream, request, t, shown, deadline);
        boost::system::error_code ignored;
        // Shutdown errors are ignored, since the reply is already in hand.
        tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return r;
    }

    // Each request builds its own context and connection.
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_default_verify_paths();  // the system store; SSL_CERT_FILE / SSL_CERT_DIR override it
    ctx.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), ctx);
    SSL* ssl_handle = stream.native_handle();
    // For an IP address, the certificate is checked against that address; for a name, SNI is sent
    // and the certificate is checked against the name.
    if (t.host_is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), t.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_handle, t.host.c_str());  // SNI is for names only
        SSL_set1_host(ssl_handle, t.host.c_str());
    }
    // The handshake also falls under the connect deadline; the total deadline takes over at
    // exchange.
    beast::get_lowest_layer(stream).expires_at(connect_deadline);
    auto [sec] = co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (sec) {
        co_await rt::throw_if_aborted();  // not the server's doing
        std::string why = describe(sec, connect_deadline) == "timed out"
                              ? "TLS handshake timed out"
                              : "TLS handshake failed: " + tls_failure(ssl_handle, sec);
        co_return fail("Request to " + shown + " failed: " + why);
    }
    auto r = co_await exchange(stream, beast::get_lowest_layer(stream), request, t, shown, deadline);
    boost::system::error_code ignored;
    // Only the TCP socket is shut down; no TLS close is sent.
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return r;
}

}  // namespace norvane::connection
