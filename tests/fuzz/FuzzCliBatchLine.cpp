// One --batch line of korvane-cli: ParseBatchLine, then FindOperation and
// BuildArguments with the batch's value input, as the batch runs it.
// UsageError is the refusal (korvane::ETextConversion for text the locale
// cannot hold); the arguments built must fit the operation's parameters.
// A refusal's message is plain printable ASCII: it names the line's
// problem and never carries text from the line beyond plain names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvane/Errors.h"
#include "tools/cli/Arguments.h"
#include "tools/cli/Batch.h"
#include "tools/cli/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    try {
        const korvane::cli::BatchCall call = korvane::cli::ParseBatchLine(line);
        const korvane::OperationInfo& op = korvane::cli::FindOperation(call.operation);
        const auto values =
            korvane::cli::BuildArguments(op, call.assignments, korvane::cli::BatchValueInput());
        if (values.size() != op.params.size()) std::abort();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (korvane::TypeOf(values[i]) != op.params[i].type) std::abort();
        }
    } catch (const korvane::cli::UsageError& e) {
        for (const char c : std::string_view(e.what())) {
            if (c < 0x20 || c > 0x7e) std::abort();
        }
    } catch (const korvane::ETextConversion&) {
    }
    return 0;
}
