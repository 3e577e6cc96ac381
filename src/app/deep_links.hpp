#pragma once
// Activation links: <halvex|halvexdesktopclient>://activate?code=...&server=...

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvane::app {

struct ActivationLink {
    std::string code;
    std::optional<std::string> server;
};

// Nothing when the text is not a URL, the host is not exactly "activate" or "code" is missing.
std::optional<ActivationLink> read_activation_link(std::string_view text);

// The payload of `deep-link-activation`: {"code"} plus "server" only when the link had one.
nlohmann::json activation_payload(const ActivationLink& link);

}  // namespace norvane::app
