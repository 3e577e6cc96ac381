#pragma once
// GLib, GTK, WebKit and the other GLib-based libraries report through GLib's structured log.
// Their messages join the program's log (target "glib::<domain>") instead of going to
// standard error, where nobody who reads the log file would see them.

#include <string>
#include <string_view>

namespace norvane::platform::gtk {

// Installs the writer; GLib takes one writer per process, so later calls do nothing. Debug
// and info messages pass only where G_MESSAGES_DEBUG asks for them, as with GLib's own writer,
// and every message then passes the log's filter like the program's own.
void route_glib_log();

// The log target of a GLib log domain ("Gtk" -> "glib::Gtk"; no domain -> "glib").
std::string glib_log_target(const char* domain);

// A library's message with the query and fragment of every address cut off: addresses may
// carry tokens there.
std::string without_address_queries(std::string_view message);

}  // namespace norvane::platform::gtk
