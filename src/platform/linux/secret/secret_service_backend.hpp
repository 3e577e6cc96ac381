#pragma once
// The credential store on the desktop's Secret Service (gnome-keyring, KWallet, ...):
// items carry the attributes "service" and "account" and go to the default collection.
//
// Every call is synchronous: never on the GTK main thread. Only unlock() raises a prompt (and
// withdraws it when nobody answers in time); lookup, store and remove never do.
// Install it at start-up with core::set_secret_backend(make_secret_service_backend()).
//
// A lookup that finds nothing is "not found" only when the default collection exists and is
// unlocked (the Secret Service returns nothing, without an error, from a missing or locked
// keyring). A locked one is "locked"; a service without a default collection cannot keep
// secrets and counts as no service, so the fallback file is used.

#include <memory>

#include "core/secret_backend.hpp"

namespace norvane::platform::secret {

std::shared_ptr<core::SecretBackend> make_secret_service_backend();

}  // namespace norvane::platform::secret
