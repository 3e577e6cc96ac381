// The tests' fake backend (HTTP API + ActionCable) as a process of its own, for test drivers
// written in other languages:  norvane_fake_backend
//
// Prints one JSON line {"api":…,"cable":…,"control":…} when ready and runs until its standard
// input closes. The control server (plain HTTP on 127.0.0.1) answers:
//   GET  /requests        the API requests so far: [{method,target,body}]
//   GET  /frames          the text frames clients sent on the cable: [text]
//   POST /push            body: a channel message, pushed on the newest connection -> {"ok":bool}
//   POST /device-status   body: {"status":n,"body":text}, the next answers of GET /api/v1/desktop/me
//
// The API accepts the activation code "E2EGOOD1" only; any other code gets 422 as a real backend
// answers an unknown code.
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/backend_replies.hpp"
#include "support/fake_cable_server.hpp"
#include "support/fake_http_server.hpp"

using nlohmann::json;
using norvane::test::FakeCableServer;
using norvane::test::FakeHttpServer;
using norvane::test::FakeReply;
using norvane::test::RecordedRequest;

int main() {
    FakeCableServer cable;
    FakeHttpServer api;
    FakeHttpServer control;

    const json user = {{"id", 5}, {"name", "Erin Example"}, {"email", "erin@example.com"}};
    std::mutex mutex;
    FakeReply device_status{200, norvane::test::device_status_body(user, cable.url(), "e2e-desk")};

    api.set_handler([&](const RecordedRequest& r) {
        if (r.method == "POST" && r.target == "/api/v1/desktop/activate") {
            const json body = json::parse(r.body, nullptr, false);
            if (body.is_object() && body.value("code", "") == "E2EGOOD1")
                return FakeReply{200, norvane::test::activation_body("e2e-bearer-token-0123456789", cable.url(), user,
                                                                     "https://teams.example/l/app/e2e")};
            return FakeReply{422, R"({"error":"Invalid activation code"})"};
        }
        if (r.method == "GET" && r.target == "/api/v1/desktop/me") {
            std::lock_guard lock(mutex);
            return device_status;
        }
        return FakeReply{404, R"({"error":"not found"})"};
    });

    control.set_handler([&](const RecordedRequest& r) {
        if (r.method == "GET" && r.target == "/requests") {
            json out = json::array();
            for (const auto& q : api.requests())
                out.push_back({{"method", q.method}, {"target", q.target}, {"body", q.body}});
            return FakeReply{200, out.dump()};
        }
        if (r.method == "GET" && r.target == "/frames") {
            json out = json::array();
            for (const auto& f : cable.frames()) out.push_back(f.text);
            return FakeReply{200, out.dump()};
        }
        if (r.method == "POST" && r.target == "/push") {
            const json message = json::parse(r.body, nullptr, false);
            if (message.is_discarded()) return FakeReply{400, R"({"error":"bad json"})"};
            return FakeReply{200, json{{"ok", cable.push_message(message)}}.dump()};
        }
        if (r.method == "POST" && r.target == "/device-status") {
            const json reply = json::parse(r.body, nullptr, false);
            if (!reply.is_object()) return FakeReply{400, R"({"error":"bad json"})"};
            std::lock_guard lock(mutex);
            device_status = FakeReply{reply.value("status", 200u), reply.value("body", std::string("{}"))};
            return FakeReply{200, "{}"};
        }
        return FakeReply{404, R"({"error":"no such control"})"};
    });

    std::cout << json{{"api", api.base_url()}, {"cable", cable.url()}, {"control", control.base_url()}}.dump()
              << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
