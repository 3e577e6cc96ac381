#pragma once
// Name lookup with a deadline. The C library's lookup blocks and cannot be called off, so
// the caller stops waiting for it at the deadline (or on abort) instead.

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/runtime.hpp"

namespace norvane::connection {

// The addresses of `host`; asio::error::timed_out when the deadline passes first.
rt::Task<std::expected<boost::asio::ip::tcp::resolver::results_type, boost::system::error_code>> resolve_until(
    std::string host, std::string port, std::chrono::steady_clock::time_point deadline);

}  // namespace norvane::connection
