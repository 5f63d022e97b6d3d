#include "tools/sandbox/common/JsonText.h"

#include <nlohmann/json.hpp>

#include "tools/common/JsonKeys.h"

namespace korvane::sandbox {

using nlohmann::json;

bool HasDuplicateKeys(std::string_view body) {
    tools::RepeatedKeys keys;
    bool duplicate = false;
    [[maybe_unused]] const json document = json::parse(
        body,
        [&](int, json::parse_event_t event, json& parsed) {
            if (keys.Repeats(event, parsed)) duplicate = true;
            return true;
        },
        false);
    return duplicate;
}

}  // namespace korvane::sandbox
