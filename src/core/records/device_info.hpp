#pragma once
// The device description the backend sees: reply of `get_device_info` and the tail of the
// activation request. Filled by the device identity code.
#include <string>

#include "core/json/record.hpp"

namespace norvane::core {

struct DeviceInfo {
    std::string device_id;
    std::string device_name;
    std::string machine_id;
    std::string platform;
    std::string app_version;

    bool operator==(const DeviceInfo&) const = default;

    static constexpr auto json_record() {
        using json::field;
        return json::record("DeviceInfo", field("device_id", &DeviceInfo::device_id),
                            field("device_name", &DeviceInfo::device_name),
                            field("machine_id", &DeviceInfo::machine_id), field("platform", &DeviceInfo::platform),
                            field("app_version", &DeviceInfo::app_version));
    }
};

}  // namespace norvane::core
