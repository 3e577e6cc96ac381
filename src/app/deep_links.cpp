/*
 * Turns an activation link into its code and optional server, and that result into the JSON
 * payload sent to the page. The scheme is not checked here; only the host "activate" and the
 * presence of a code decide.
 */
#include "app/deep_links.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/urls.hpp"

namespace norvane::app {

std::optional<ActivationLink> read_activation_link(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    if (!url.has_authority() || url.encoded_host() != "activate") return std::nullopt;
    // Form-encoded query: "+" is a blank; the first occurrence of a key counts.
    std::optional<std::string> code, server;
    for (auto& param : core::query_params(url)) {
        if (param.key == "code" && !code) code = std::move(param.value);
        if (param.key == "server" && !server) server = std::move(param.value);
    }
    if (!code) return std::nullopt;
    return ActivationLink{std::move(*code), std::move(server)};
}

nlohmann::json activation_payload(const ActivationLink& link) {
    nlohmann::json out{{"code", link.code}};
    // The key is left out rather than sent as null when the link had no server.
    if (link.server) out["server"] = *link.server;
    return out;
}

}  // namespace norvane::app
