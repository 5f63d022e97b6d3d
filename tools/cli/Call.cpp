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
    soap::TransportOptions options;
    if (context.promptOnTerminal) {
        options.prompt = [&context](const soap::AuthChallenge& challenge) {
            return AskForCredentials(context.terminalFd, context.diagnostics, challenge);
        };
    }
    options.caFile = inv.caFile;
    // A typed password travels only in Authorization headers, which the trace hides.
    if (inv.trace) options.trace = MakeRedactingTrace(context.diagnostics);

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
