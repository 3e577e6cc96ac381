#pragma once
// In-process HTTP/1.1 server for scenario tests on 127.0.0.1 with an ephemeral port, plain
// or TLS (with a certificate from TestCa). Replies come from routes (method + target) or a
// handler; every request is recorded. One request per connection; the server closes after
// replying. Runs on a thread of its own; every method is thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_ca.hpp"

namespace norvane::test {

struct RecordedRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The header's value, or nullopt when it was not sent (name in any case).
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Accept and read the request, then never answer (the connection stays open).
    bool never_answer = false;
};

struct FakeHttpOptions {
    std::optional<ServerCertificate> tls;  // serve https with this certificate
};

class FakeHttpServer {
public:
    explicit FakeHttpServer(FakeHttpOptions options = {});
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://<host>:<port>" or "https://<host>:<port>".
    std::string base_url(std::string_view host = "127.0.0.1") const;

    // Replies to `method` `target` (exact match) with `reply`; unmatched requests get 404.
    void route(std::string method, std::string target, FakeReply reply);
    // Replies to every request through `handler` (called on the server thread); routes win.
    void set_handler(std::function<FakeReply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    // Waits until `n` requests have been recorded.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace norvane::test
