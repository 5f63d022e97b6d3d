#include "tools/cli/Call.h"

#include <memory>

#include "service/Errors.h"
#include "service/contract/SOAP_Velmora.h"
#include "tools/cli/Arguments.h"
#include "tools/cli/TerminalPrompt.h"
#include "tools/cli/TraceRedaction.h"

namespace korvane::cli {

std::string CallOperation(const Invocation& inv, const soap::OperationInfo& op,
                          std::vector<soap::Value> args, const CallContext& context) {
    // Shared by the prompt (which adds typed passwords) and the trace; held
    // by both closures, so it lives as long as the proxy that keeps them.
    auto secrets = std::make_shared<SecretSet>();
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        if (IsPasswordLike(op.params[i].name)) {
            if (const auto* text = std::get_if<std::string>(&args[i])) secrets->Add(*text);
        }
    }

    soap::TransportOptions options;
    if (context.promptOnTerminal) {
        options.prompt = [secrets, &context](const soap::AuthChallenge& challenge) {
            auto credentials =
                AskForCredentials(context.terminalFd, context.diagnostics, challenge);
            if (credentials) secrets->Add(credentials->password);
            return credentials;
        };
    }
    options.caFile = inv.caFile;
    if (inv.trace) options.trace = MakeRedactingTrace(context.diagnostics, secrets);

    auto proxy =
        NS_send::CreateSendSoapProxy(inv.useWSDL, inv.address, std::move(options),
                                     inv.service.empty() ? NS_send::DefaultService : inv.service,
                                     inv.port.empty() ? NS_send::DefaultPort : inv.port);
    if (!proxy) {
        throw soap::Exception("the service library provides no proxy for the contract " +
                              std::string(NS_send::SendSoapInfo().name));
    }
    return proxy->Invoke(op, std::move(args));
}

}  // namespace korvane::cli
