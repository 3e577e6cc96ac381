/*
 * Sends messages from GLib-based libraries into the program's log. route_glib_log installs
 * write_to_program_log as GLib's structured writer once per process. Each message is dropped
 * wherever GLib's default writer would drop it. Otherwise it is given a program level and a
 * "glib::<domain>" target, passed through the log's filter, and written with the queries and
 * fragments of its addresses cut off.
 */
#include "platform/linux/gtk/glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <mutex>

#include "core/logging.hpp"

namespace norvane::platform::gtk {
namespace {

log::Level program_level(GLogLevelFlags flags) {
    // The mask strips flag bits such as fatal or recursion, so they cannot hide the level. Debug
    // and any unrecognised level fall through to Debug.
    switch (flags & G_LOG_LEVEL_MASK) {
        case G_LOG_LEVEL_ERROR:
        case G_LOG_LEVEL_CRITICAL: return log::Level::Error;
        case G_LOG_LEVEL_WARNING: return log::Level::Warn;
        case G_LOG_LEVEL_MESSAGE:
        case G_LOG_LEVEL_INFO: return log::Level::Info;
        default: return log::Level::Debug;
    }
}

std::string_view field_text(const GLogField& field) {
    const auto* text = static_cast<const char*>(field.value);
    if (!text) return {};
    // A negative length marks nul-terminated text in a GLogField.
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_program_log(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
    const char* domain = nullptr;
    std::string_view message;
    for (gsize i = 0; i < n_fields; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char*>(fields[i].value);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = field_text(fields[i]);
    }
    // This asks GLib whether its own writer would drop the message, for example debug output not
    // enabled by G_MESSAGES_DEBUG. Returning "handled" keeps GLib from writing the message
    // anywhere else.
    if (g_log_writer_default_would_drop(flags, domain)) return G_LOG_WRITER_HANDLED;
    const auto level = program_level(flags);
    const auto target = glib_log_target(domain);
    if (log::enabled(level, target)) log::write(level, target, without_address_queries(message));
    return G_LOG_WRITER_HANDLED;
}

// Letters, digits, '_' and '-' are the characters kept in a target.
bool target_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Whitespace, quotes, angle brackets and parentheses end an address in running text.
bool address_end(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           c == '(' || c == ')';
}

}  // namespace

void route_glib_log() {
    static std::once_flag once;
    // call_once makes repeated or concurrent calls install the writer only once.
    std::call_once(once, [] { g_log_set_writer_func(write_to_program_log, nullptr, nullptr); });
}

std::string glib_log_target(const char* domain) {
    std::string target = "glib";
    if (!domain || !*domain) return target;
    target += "::";
    // Domains such as "GLib-GIO" are kept; anything a log filter cannot name becomes '_'.
    for (const char* p = domain; *p; ++p) target += target_char(*p) ? *p : '_';
    return target;
}

std::string without_address_queries(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    std::size_t pos = 0;
    while (pos < message.size()) {
        // Each pass copies the text up to the next "://", then the address up to its first ending
        // character. When no "://" is left, the loop stops and the rest is copied whole.
        const auto scheme_end = message.find("://", pos);
        if (scheme_end == std::string_view::npos) break;
        auto end = scheme_end + 3;
        while (end < message.size() && !address_end(message[end])) ++end;
        const auto address = message.substr(scheme_end, end - scheme_end);
        const auto cut = address.find_first_of("?#");
        out.append(message.substr(pos, scheme_end - pos));
        if (cut == std::string_view::npos) {
            out.append(address);
        } else {
            out.append(address.substr(0, cut));
            out.append("?…");
        }
        // Scanning resumes after the address, so each later address in the message is cut the same
        // way.
        pos = end;
    }
    out.append(message.substr(pos));
    return out;
}

}  // namespace norvane::platform::gtk
