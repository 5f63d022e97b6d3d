#include "tools/sandbox/common/JsonText.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvane::sandbox {

using nlohmann::json;

bool HasDuplicateKeys(std::string_view body) {
    std::vector<std::vector<std::string>> open;
    bool duplicate = false;
    [[maybe_unused]] const json document = json::parse(
        body,
        [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start) {
                open.emplace_back();
            } else if (event == json::parse_event_t::object_end && !open.empty()) {
                open.pop_back();
            } else if (event == json::parse_event_t::key && !open.empty()) {
                auto& keys = open.back();
                const std::string key = parsed.get<std::string>();
                if (std::find(keys.begin(), keys.end(), key) != keys.end()) duplicate = true;
                keys.push_back(key);
            }
            return true;
        },
        false);
    return duplicate;
}

}  // namespace korvane::sandbox
