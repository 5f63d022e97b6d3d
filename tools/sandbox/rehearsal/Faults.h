// Rehearsed failures: the sandbox can answer SOAP requests late, with a SOAP
// fault, with an HTTP status of its own, or not at all (the connection
// closed), so a client's error handling can be tried. Set at start-up by
// flags (--latency, --fault-rate, --drop-rate, --status) and at run time by
// the API (GET, POST and DELETE /api/v1/faults, JSON).
//
// FaultInjector is thread-safe: the server's polling threads draw from it
// while the API changes it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::sandbox {

inline constexpr std::chrono::milliseconds MaxLatency{600'000};  // 10 minutes

struct FaultSettings {
    // Each answer waits a time drawn evenly from [latencyMin, latencyMax].
    std::chrono::milliseconds latencyMin{0};
    std::chrono::milliseconds latencyMax{0};
    double faultRate = 0;       // share of requests answered with a SOAP fault, 0 to 1
    double dropRate = 0;        // share of requests whose connection is closed unanswered
    std::optional<int> status;  // every request answered with this HTTP status

    bool operator==(const FaultSettings&) const = default;
};

// Input that is no such setting; the message says what is expected.
class FaultInputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "250" or "100-500" (milliseconds); the option's name goes into the message.
void ParseLatency(std::string_view text, FaultSettings& into, std::string_view option);
// "0", "0.25", "1"
double ParseRate(std::string_view text, std::string_view option);
// 200 to 599
int ParseStatus(std::string_view text, std::string_view option);

// {"latency": {"min": 0, "max": 0}, "faultRate": 0, "dropRate": 0, "status": null}
std::string FaultsJson(const FaultSettings& settings);
// "latency 100-500 ms, fault rate 0.1, HTTP status 503": the ones set, or "none".
std::string DescribeFaults(const FaultSettings& settings);
// `current` with the members the JSON object gives replaced; FaultInputError
// for anything else (not an object, unknown members, values out of range).
FaultSettings FaultsFromJson(std::string_view json, FaultSettings current);

// What to do with one request.
struct FaultDecision {
    enum class Kind { None, Drop, Status, Fault };
    Kind kind = Kind::None;
    std::chrono::milliseconds delay{0};
    int status = 0;  // Kind::Status
};

class FaultInjector {
  public:
    explicit FaultInjector(FaultSettings settings = {});

    FaultSettings Settings() const;
    // Replaces the settings with what `change` makes of them, in one step;
    // when it throws, nothing changes. Returns the new settings.
    FaultSettings Change(const std::function<FaultSettings(const FaultSettings&)>& change);
    // Draws the outcome of one request. A drop wins over a status, a status
    // over a fault.
    FaultDecision Decide();

  private:
    mutable std::mutex mutex_;
    FaultSettings settings_;
    std::mt19937_64 random_;
};

}  // namespace korvane::sandbox
