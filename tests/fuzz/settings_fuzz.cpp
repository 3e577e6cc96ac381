// The settings file and the argument of update_settings.
#include <nlohmann/json.hpp>

#include "core/json/text.hpp"
#include "core/settings.hpp"
#include "fuzz_input.hpp"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    if (auto settings = core::read_settings_json(text)) {
        // What was read is saved in a form that reads back.
        const std::string saved = core::serialize_settings(*settings);
        fuzz::require(core::read_settings_json(saved).has_value(), "saved settings do not read back");
    }
    if (auto value = core::json::parse_value(text)) {
        // The command bridge hands over an object of arguments.
        nlohmann::json args = value->is_object() ? *value : nlohmann::json{{"newSettings", *value}};
        if (auto settings = core::settings_from_command_arg(args)) (void)core::serialize_settings(*settings);
    }
    return 0;
}
