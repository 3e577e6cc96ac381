#pragma once
// Pieces of an ActionCable session that need no network: the connection address with its
// query pairs and the form of it that may be printed.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace norvane::connection {

struct CableAddress {
    std::string full;      // carries the real token: only ever handed to the WebSocket client
    std::string log_form;  // every "token" value shown as "***"
};

// Whether a WebSocket address may carry the sign-in: http/ws, https/wss with a host, and
// unencrypted (http, ws) only to a loopback host. Errors name the host, never the query.
Result<void> check_websocket_address(std::string_view websocket_url);

// Checks the address as above, maps the scheme (http -> ws, https -> wss) and
// appends "token", "client_type"="desktop" and "device_id" after any query already there,
// form-encoded. Errors never contain the token.
Result<CableAddress> build_cable_address(std::string_view websocket_url, std::string_view token,
                                         std::string_view device_id);

// The address with the value of every "token" query pair shown as "***" (the query
// re-encoded as a form); "(invalid address)" when it does not parse.
std::string printable_address(std::string_view url);

// The first 8 bytes of a device identifier, or all of it when it is shorter or the cut
// would split a character.
std::string short_device_id(std::string_view device_id);

}  // namespace norvane::connection
