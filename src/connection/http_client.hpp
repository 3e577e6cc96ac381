#pragma once
// One HTTP/1.1 request over a fresh connection (plain or TLS), for the backend API calls.
// TLS always verifies the peer against the system CA store (honouring SSL_CERT_FILE) and
// the host name, and sends SNI. Redirects are not followed. Plain http is refused for
// anything but loopback addresses, since requests carry bearer tokens.
//
// Error texts name the address without its query and never contain header values.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST", ...
    std::string url;             // absolute http(s) URL, sent as given (no normalising)
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // POST without a body still sends Content-Length: 0
};

struct HttpResponse {
    unsigned status = 0;
    std::string reason;  // standard phrase, or "<unknown status code>"
    std::string content_type;
    std::optional<std::string> body;  // nullopt when the body could not be read
    std::string body_error;           // why, when it could not
};

struct HttpTimeouts {
    std::chrono::milliseconds connect{10'000};  // name lookup, connect and TLS handshake
    std::chrono::milliseconds total{30'000};    // the whole request
};

// Process-wide time-outs of every request (tests shorten them).
HttpTimeouts http_timeouts();
void set_http_timeouts(HttpTimeouts timeouts);

// Sends the request and reads the reply. Transport failures (including a cut-off by the
// time-outs) are errors; any status is a reply. An aborted task ends here too.
rt::Task<Result<HttpResponse>> send_http_request(HttpRequest request);

// The body as text for console lines: ill-formed UTF-8 replaced; nullopt when unreadable.
std::optional<std::string> response_text(const HttpResponse& response);

// "<scheme>://<host>[:port]<path>" of a URL (no user info, no query), for messages.
std::string redacted_url(const std::string& url);

}  // namespace norvane::connection
