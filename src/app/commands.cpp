/*
 * Holds the table of command bodies, runs each call as a detached task that turns exceptions into
 * failure results, and reads typed arguments from a call's JSON. make_command_registry fills the
 * registry once through the group functions. command_dispatcher then finds each call's body by
 * name and copies it into a spawned coroutine, which replies once. The arg_ readers share one
 * lookup that treats non-object args, an absent key and a JSON null alike.
 */
#include "app/commands.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace norvane::app {

// The map key is the string_view held in command_names, not the caller's view, so it stays valid
// for the whole program. An empty function is refused. Setting a name again replaces its body.
bool CommandRegistry::set(std::string_view name, CommandBody body) {
    auto known = std::ranges::find(command_names, name);
    if (known == command_names.end() || !body) return false;
    bodies_[*known] = std::move(body);
    return true;
}

const CommandBody* CommandRegistry::find(std::string_view name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second;
}

CommandRegistry make_command_registry() {
    CommandRegistry registry;
    register_command_groups(registry);
    return registry;
}

// The body is copied into the task, so the task does not depend on the registry entry. Failures
// come back as "<name> failed: <what>", except an aborted operation: that exception is rethrown,
// leaves the task and skips reply.
bool command_dispatcher(const CommandRegistry& registry, CommandContext ctx, CommandCall call, CommandReply reply) {
    const CommandBody* body = registry.find(call.name);
    if (!body) return false;
    rt::spawn(
        [body = *body, ctx = std::move(ctx), call = std::move(call), reply = std::move(reply)]() -> rt::Task<void> {
            CommandResult result;
            try {
                result = co_await body(ctx, call);
            } catch (const boost::system::system_error& e) {
                if (e.code() == boost::asio::error::operation_aborted) throw;  // aborted: no answer
                result = fail(call.name + " failed: " + e.what());
            } catch (const std::exception& e) {
                result = fail(call.name + " failed: " + e.what());
            }
            reply(std::move(result));
        });
    return true;
}

std::string invalid_arg_error(const CommandCall& call, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + std::string(reason);
}

namespace {
// Returns nullptr for non-object args, an absent key or an explicit null. So {"deviceId": null}
// makes arg_optional_string give nullopt, while the required readers fail with the missing-key
// text.
const nlohmann::json* lookup(const CommandCall& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return nullptr;
    return &*it;
}
// For test_ringtone without volume, this gives "invalid args `volume` for command `test_ringtone`:
// command test_ringtone missing required key volume".
std::string missing(const CommandCall& call, std::string_view key) {
    return invalid_arg_error(call, key, "command " + call.name + " missing required key " + std::string(key));
}
}  // namespace

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
    const auto* v = lookup(call, key);
    if (!v) return fail(missing(call, key));
    if (!v->is_string())
        return fail(invalid_arg_error(call, key, "expected a string, found " + std::string(v->type_name())));
    return v->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_string(const CommandCall& call, std::string_view key) {
    const auto* v = lookup(call, key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string())
        return fail(invalid_arg_error(call, key, "expected a string, found " + std::string(v->type_name())));
    return std::optional<std::string>(v->get<std::string>());
}

// Any JSON number, integer or floating, converts to double; a numeric string such as "0.5" fails
// the type check.
Result<double> arg_number(const CommandCall& call, std::string_view key) {
    const auto* v = lookup(call, key);
    if (!v) return fail(missing(call, key));
    if (!v->is_number())
        return fail(invalid_arg_error(call, key, "expected a number, found " + std::string(v->type_name())));
    return v->get<double>();
}

Result<nlohmann::json> arg_value(const CommandCall& call, std::string_view key) {
    const auto* v = lookup(call, key);
    if (!v) return fail(missing(call, key));
    return *v;
}

}  // namespace norvane::app
