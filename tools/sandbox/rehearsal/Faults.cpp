/*
 * Turns fault settings from option text or a JSON body into checked values, writes them back as
 * JSON or as a short phrase, and draws what happens to a single request. Text and JSON go through
 * the same range checks, which throw FaultInputError, so both inputs accept the same limits.
 * FaultInjector holds the current settings and the random generator behind one mutex. A change
 * made through it therefore applies whole to the next draw and never to half of one.
 */
#include "tools/sandbox/rehearsal/Faults.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/sandbox/common/Numbers.h"

namespace korvane::sandbox {
namespace {

using nlohmann::json;

std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// Both bounds are checked before either is stored, so a throw leaves `into` as it was. The stored
// pair always has min <= max, which the draw in Decide depends on.
void SetLatency(long long min, long long max, FaultSettings& into, std::string_view option) {
    if (min < 0 || max < min || max > MaxLatency.count()) {
        throw FaultInputError(std::string(option) +
                              " takes milliseconds from 0 to 600000, the second not below the "
                              "first (250 or 100-500)");
    }
    into.latencyMin = std::chrono::milliseconds(min);
    into.latencyMax = std::chrono::milliseconds(max);
}

void CheckRate(double rate, std::string_view option) {
    // NaN compares false with both limits and would pass the two range tests, so it needs the
    // finite test.
    if (!std::isfinite(rate) || rate < 0 || rate > 1) {
        throw FaultInputError(std::string(option) + " takes a share from 0 to 1 (0.25 is 25 %)");
    }
}

void CheckStatus(long long status, std::string_view option) {
    if (status < 200 || status > 599) {
        throw FaultInputError(std::string(option) + " takes an HTTP status from 200 to 599");
    }
}

}  // namespace

void ParseLatency(std::string_view text, FaultSettings& into, std::string_view option) {
    const auto dash = text.find('-');
    // Without a dash, substr(0, npos) is the whole text and max copies min: "250" gives 250 to
    // 250, a fixed delay. "100-500" has its dash at index 3 and splits into 100 and 500.
    const auto min = ReadNumber<long long>(text.substr(0, dash));
    const auto max =
        dash == std::string_view::npos ? min : ReadNumber<long long>(text.substr(dash + 1));
    if (!min || !max) {
        throw FaultInputError(std::string(option) + " takes MS or MS-MS (milliseconds), not " +
                              Quote(text));
    }
    SetLatency(*min, *max, into, option);
}

double ParseRate(std::string_view text, std::string_view option) {
    const auto rate = ReadNumber<double>(text);
    if (!rate) {
        throw FaultInputError(std::string(option) + " takes a share from 0 to 1, not " +
                              Quote(text));
    }
    CheckRate(*rate, option);
    return *rate;
}

int ParseStatus(std::string_view text, std::string_view option) {
    const auto status = ReadNumber<long long>(text);
    if (!status) {
        throw FaultInputError(std::string(option) + " takes an HTTP status from 200 to 599, not " +
                              Quote(text));
    }
    // The range is checked on the long long, so the narrowing to int below cannot change the
    // value.
    CheckStatus(*status, option);
    return static_cast<int>(*status);
}

std::string FaultsJson(const FaultSettings& settings) {
    // FaultsFromJson accepts each member in the form written here, null status included, so the
    // output can be sent back as input.
    const json body = {
        {"latency", {{"min", settings.latencyMin.count()}, {"max", settings.latencyMax.count()}}},
        {"faultRate", settings.faultRate},
        {"dropRate", settings.dropRate},
        {"status", settings.status ? json(*settings.status) : json(nullptr)},
    };
    return body.dump() + "\n";
}

std::string DescribeFaults(const FaultSettings& settings) {
    std::ostringstream out;
    // Stays empty until a part has been written, so whichever part comes first has no separator
    // before it.
    const char* comma = "";
    // Testing the maximum is enough because min never exceeds it: 0 to 500 still counts as set and
    // prints "latency 0-500 ms".
    if (settings.latencyMax.count() > 0) {
        out << "latency " << settings.latencyMin.count();
        if (settings.latencyMax != settings.latencyMin) out << "-" << settings.latencyMax.count();
        out << " ms";
        comma = ", ";
    }
    if (settings.faultRate > 0) {
        out << comma << "fault rate " << settings.faultRate;
        comma = ", ";
    }
    if (settings.dropRate > 0) {
        out << comma << "drop rate " << settings.dropRate;
        comma = ", ";
    }
    if (settings.status) out << comma << "HTTP status " << *settings.status;
    return out.str().empty() ? "none" : out.str();
}

// Works on its own copy of the settings, so a bad member after good ones throws without the caller
// seeing a partial change. Members left out keep their value, and {} returns `current` unchanged.
FaultSettings FaultsFromJson(std::string_view text, FaultSettings current) {
    // With exceptions turned off, malformed JSON comes back as a discarded value and gets the same
    // message as a body that is no object.
    const json body = json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw FaultInputError(
            "the body must be a JSON object such as {\"latency\": \"100-500\", \"faultRate\": "
            "0.1, \"dropRate\": 0, \"status\": null}");
    }
    for (const auto& [name, value] : body.items()) {
        if (name == "latency") {
            if (value.is_number_integer()) {
                // A lone integer fixes both ends. An unsigned value too large for long long turns
                // negative in the conversion and is refused by the range check.
                SetLatency(value.get<long long>(), value.get<long long>(), current, "latency");
            } else if (value.is_string()) {
                ParseLatency(value.get<std::string>(), current, "latency");
            } else if (value.is_object() && value.size() == 2 && value.contains("min") &&
                       value.contains("max") && value["min"].is_number_integer() &&
                       value["max"].is_number_integer()) {
                SetLatency(value["min"].get<long long>(), value["max"].get<long long>(), current,
                           "latency");
            } else {
                throw FaultInputError(
                    "latency takes milliseconds: 250, \"100-500\" or {\"min\": 100, \"max\": 500}");
            }
        } else if (name == "faultRate" || name == "dropRate") {
            if (!value.is_number()) throw FaultInputError(name + " takes a number from 0 to 1");
            const double rate = value.get<double>();
            CheckRate(rate, name);
            (name == "faultRate" ? current.faultRate : current.dropRate) = rate;
        } else if (name == "status") {
            if (value.is_null()) {
                current.status.reset();
            } else if (value.is_number_integer()) {
                // Checked as long long before it is read as int: 4294967496 is refused here,
                // whereas cut to 32 bits it would pass as 200.
                CheckStatus(value.get<long long>(), name);
                current.status = value.get<int>();
            } else {
                throw FaultInputError("status takes an HTTP status from 200 to 599, or null");
            }
        } else {
            throw FaultInputError("unknown member '" + name +
                                  "'; the faults are latency, faultRate, dropRate and status");
        }
    }
    return current;
}

FaultInjector::FaultInjector(FaultSettings settings)
    : settings_(settings), random_(std::random_device{}()) {}

FaultSettings FaultInjector::Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// `change` runs with the mutex held, so no draw or other change comes between reading the old
// settings and storing the new ones. It must not call back into this injector, since the mutex is
// not recursive. The assignment happens only once `change` has returned, which is why a throw
// keeps the old settings.
FaultSettings FaultInjector::Change(
    const std::function<FaultSettings(const FaultSettings&)>& change) {
    std::lock_guard lock(mutex_);
    settings_ = change(settings_);
    return settings_;
}

FaultDecision FaultInjector::Decide() {
    // Drawing alters the generator, so the lock covers the draws as well as the settings.
    std::lock_guard lock(mutex_);
    FaultDecision decision;
    if (settings_.latencyMax.count() > 0) {
        // Both ends can be drawn. The delay is chosen apart from the outcome, so a dropped request
        // or an injected status carries one too.
        std::uniform_int_distribution<long long> latency(settings_.latencyMin.count(),
                                                         settings_.latencyMax.count());
        decision.delay = std::chrono::milliseconds(latency(random_));
    }
    // A rate of 0 never fires and 1 always does, without a draw.
    const auto happens = [this](double rate) {
        return rate >= 1 ||
               (rate > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < rate);
    };
    // The fault rate applies only to requests that were not dropped: with a drop rate of 0.2 and a
    // fault rate of 0.5, about 0.8 * 0.5 = 0.4 of all requests get a fault. While a status is set,
    // the fault rate is not consulted at all.
    if (happens(settings_.dropRate)) {
        decision.kind = FaultDecision::Kind::Drop;
    } else if (settings_.status) {
        decision.kind = FaultDecision::Kind::Status;
        decision.status = *settings_.status;
    } else if (happens(settings_.faultRate)) {
        decision.kind = FaultDecision::Kind::Fault;
    }
    return decision;
}

}  // namespace korvane::sandbox
