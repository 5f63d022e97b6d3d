#include "tools/cli/Call.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "service/text/Text.h"
#include "service/xsd/Lexical.h"
#include "tools/cli/Arguments.h"
#include "tools/cli/Help.h"
#include "tools/cli/LocalFiles.h"
#include "tools/cli/TerminalPrompt.h"
#include "tools/cli/TraceRedaction.h"

namespace korvane::cli {
namespace {

// The credentials of --http-user or --proxy-user, none without the user.
std::optional<korvane::Credentials> GivenCredentials(const std::string& user,
                                                     const std::string& passwordFile,
                                                     const char* variable, std::string_view option,
                                                     std::string_view fileOption) {
    if (user.empty()) {
        if (!passwordFile.empty()) {
            throw UsageError(std::string(fileOption) + " goes with " + std::string(option));
        }
        return std::nullopt;
    }
    return korvane::Credentials{user, ReadPassword(passwordFile, variable, option, fileOption)};
}

}  // namespace

std::string ReadPassword(const std::string& file, const char* variable, std::string_view option,
                         std::string_view fileOption) {
    if (!file.empty()) return ReadPasswordFile(file, fileOption, std::cerr);
    if (const char* value = std::getenv(variable); value && *value) return value;
    throw UsageError(std::string(option) + " needs its password in " + std::string(fileOption) +
                     " FILE or in $" + variable);
}

std::string EffectiveAddress(const Invocation& inv) {
    // In WSDL mode an empty address is returned as it is: KORVANE_ENDPOINT names an endpoint, not
    // a description.
    if (!inv.address.empty() || inv.useWSDL) return inv.address;
    if (const char* env = std::getenv("KORVANE_ENDPOINT"); env && *env) return env;
    return {};
}

void FillPasswords(const korvane::OperationInfo& op, std::vector<korvane::Value>& args,
                   const std::string& password) {
    for (std::size_t i = 0; i < op.params.size() && i < args.size(); ++i) {
        if (!IsPasswordLike(op.params[i].name)) continue;
        if (auto* text = std::get_if<std::string>(&args[i]); text && text->empty()) {
            *text = password;
        }
    }
}

std::vector<korvane::Value> WithUser(const korvane::OperationInfo& op,
                                     const std::vector<korvane::Value>& args,
                                     const std::string& user) {
    std::vector<korvane::Value> filled = args;
    if (user.empty()) return filled;
    for (std::size_t i = 0; i < op.params.size() && i < filled.size(); ++i) {
        if (!korvane::soap::EqualsNoCase(op.params[i].name, "user")) continue;
        if (auto* text = std::get_if<std::string>(&filled[i]); text && text->empty()) *text = user;
    }
    return filled;
}

bool MayRetry(const korvane::ETransportError& e) noexcept {
    if (e.RequestSent()) return false;
    switch (e.Failure()) {
        case korvane::TransportFailure::Resolve:
        case korvane::TransportFailure::Connect:
        case korvane::TransportFailure::TlsHandshake:
            return true;
        default:
            return false;
    }
}

std::chrono::seconds RetryWait(int retry) noexcept {
    constexpr std::chrono::seconds cap{30};
    if (retry <= 0) return std::chrono::seconds(1);
    // Retries 1 to 5 wait 1, 2, 4, 8 and 16 s; from the sixth on the cap applies, which also keeps
    // the shift below small.
    if (retry > 5) return cap;
    return std::min(cap, std::chrono::seconds(1LL << (retry - 1)));
}

std::string FormatSeconds(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (const long long rest = ms % 1000; rest != 0) {
        // Adding 1000 keeps leading zeros: 1050 ms leaves rest 50, "1050" becomes "050" and then
        // "05", giving "1.05".
        std::string fraction = std::to_string(rest + 1000).substr(1);
        while (fraction.ends_with('0')) fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

CallSession::CallSession(const Invocation& inv, const CallContext& context)
    : inv_(inv),
      context_(context),
      deadline_(std::make_shared<std::optional<std::chrono::steady_clock::time_point>>()),
      connectTimeout_(inv.connectTimeout.value_or(korvane::DefaultConnectTimeout)) {
    korvane::TransportOptions options;
    options.serverCredentials =
        GivenCredentials(inv.httpUser, inv.httpPasswordFile, "KORVANE_HTTP_PASSWORD", "--http-user",
                         "--http-password-file");
    options.proxyCredentials =
        GivenCredentials(inv.proxyUser, inv.proxyPasswordFile, "KORVANE_PROXY_PASSWORD",
                         "--proxy-user", "--proxy-password-file");
    if (context.promptOnTerminal) {
        options.prompt = [&context](const korvane::AuthChallenge& challenge) {
            return AskForCredentials(context.terminalFd, context.diagnostics, challenge);
        };
    }
    options.caFile = inv.caFile;
    // Passwords, given or typed, travel only in Authorization headers and
    // password elements, which the trace hides.
    if (inv.trace) options.trace = MakeRedactingTrace(context.diagnostics);
    options.connectTimeout = connectTimeout_;
    if (inv.maxTime) {
        options.exchangeDeadline = *inv.maxTime;
        options.callDeadline = [deadline = deadline_] { return *deadline; };
    }

    proxy_ =
        NS_send::CreateSendSoapProxy(inv.useWSDL, EffectiveAddress(inv), std::move(options),
                                     inv.service.empty() ? NS_send::DefaultService : inv.service,
                                     inv.port.empty() ? NS_send::DefaultPort : inv.port);
    if (!proxy_) {
        throw korvane::Exception("the service library provides no proxy for the contract " +
                                 std::string(NS_send::SendSoapInfo().name));
    }
}

CallSession::~CallSession() = default;

void CallSession::Rethrow(const korvane::ETransportError& e,
                          std::chrono::steady_clock::duration attempt) const {
    std::string which;
    if (e.Failure() == korvane::TransportFailure::ExchangeDeadline && inv_.maxTime) {
        which = "--max-time of " + FormatSeconds(*inv_.maxTime) + " s passed: ";
    } else if (e.Failure() == korvane::TransportFailure::Connect && attempt >= connectTimeout_) {
        which = std::string(inv_.connectTimeout ? "--connect-timeout" : "the connect time-out") +
                " of " + FormatSeconds(connectTimeout_) + " s passed: ";
    }
    if (which.empty()) throw;
    if (e.Failure() == korvane::TransportFailure::AnswerTooLarge) throw;
    throw korvane::ETransportError(which + e.what(), e.Failure(), e.RequestSent());
}

std::string CallSession::Call(const korvane::OperationInfo& op,
                              const std::vector<korvane::Value>& args) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (inv_.maxTime) *deadline_ = start + *inv_.maxTime;
    for (int retry = 1;; ++retry) {
        const Clock::time_point attemptStart = Clock::now();
        try {
            return proxy_->Invoke(op, WithUser(op, args, inv_.user));
        } catch (const korvane::ETransportError& e) {
            const auto attempt = Clock::now() - attemptStart;
            if (retry > inv_.retries || !MayRetry(e)) Rethrow(e, attempt);
            const std::chrono::seconds wait = RetryWait(retry);
            if (*deadline_ && Clock::now() + wait >= **deadline_) Rethrow(e, attempt);
            context_.diagnostics << ProgramName << ": "
                                 << korvane::soap::EscapeControlChars(e.what()) << "; retry "
                                 << retry << " of " << inv_.retries << " in " << wait.count()
                                 << " s\n"
                                 << std::flush;
            std::this_thread::sleep_for(wait);
        }
    }
}

}  // namespace korvane::cli
