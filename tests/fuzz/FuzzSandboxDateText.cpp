// korvane-sandbox's reading of free-text dates (send and search dates) and
// its local-time display of what it read. std::invalid_argument is the one
// refusal; the time zone is the environment's (TZ).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "tools/sandbox/common/DateText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        if (const auto date = korvane::sandbox::ParseDateText(text))
            korvane::sandbox::FormatLocal(date->at);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
