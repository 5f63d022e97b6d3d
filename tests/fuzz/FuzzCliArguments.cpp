// korvane-cli's command line: ParseCommandLine, then for a call
// FindOperation and BuildArguments. The input is the argument words split by
// NUL bytes. @FILE reads the file name itself as the file's text, so the
// fuzzer controls what a file holds; @- reads a fixed text. UsageError is
// the one refusal; the arguments built must fit the operation's parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli/Arguments.h"
#include "tools/cli/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    while (!input.empty() && words.size() < 64) {
        const auto nul = input.find('\0');
        words.emplace_back(input.substr(0, nul));
        if (nul == std::string_view::npos) break;
        input.remove_prefix(nul + 1);
    }

    korvane::cli::ValueInput fakeInput;
    fakeInput.readFile = [](const std::string& path) { return path; };
    fakeInput.readStandardInput = [] { return std::string("from standard input\r\n"); };
    try {
        const auto inv = korvane::cli::ParseCommandLine(words);
        if (inv.command != korvane::cli::Command::Call) return 0;
        const korvane::OperationInfo& op = korvane::cli::FindOperation(inv.operation);
        const auto values = korvane::cli::BuildArguments(op, inv.assignments, fakeInput);
        if (values.size() != op.params.size()) std::abort();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (korvane::TypeOf(values[i]) != op.params[i].type) std::abort();
            korvane::cli::IsPasswordLike(op.params[i].name);
        }
    } catch (const korvane::cli::UsageError&) {
    }
    return 0;
}
