// A key that one JSON object gives twice, seen while nlohmann::json parses
// the text: the parser keeps only one of the two, so such a text does not
// mean what it shows. Shared by korvane-cli (a batch line) and
// korvane-sandbox (an API body, an inbox file); header only, no state
// beyond one parse.
#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvane::tools {

// Fed every event of one parse (from the parser's callback), it keeps the
// keys of each object still open.
class RepeatedKeys {
  public:
    // True when the event is a key that its object has already given.
    bool Repeats(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open_.emplace_back();
        } else if (event == Event::object_end && !open_.empty()) {
            open_.pop_back();
        } else if (event == Event::key && !open_.empty()) {
            const std::string& key = parsed.get_ref<const std::string&>();
            std::vector<std::string>& keys = open_.back();
            const bool repeated = std::find(keys.begin(), keys.end(), key) != keys.end();
            keys.push_back(key);
            return repeated;
        }
        return false;
    }

  private:
    std::vector<std::vector<std::string>> open_;
};

}  // namespace korvane::tools
