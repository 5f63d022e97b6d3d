#include "service/soap/HTTPRIO.h"

#include <stdexcept>

#include "service/soap/AnswerReader.h"
#include "service/soap/EnvelopeWriter.h"

namespace soap {

std::shared_ptr<THTTPRIO> THTTPRIO::Create(TransportOptions options) {
    return std::shared_ptr<THTTPRIO>(new THTTPRIO(std::move(options)));
}

THTTPRIO::THTTPRIO(TransportOptions options) {
    transport_.SetCredentialPrompt(std::move(options.prompt));
    transport_.SetTrace(std::move(options.trace));
    transport_.SetConnectTimeout(options.connectTimeout);
    transport_.SetReceiveTimeout(options.receiveTimeout);
    transport_.SetExchangeDeadline(options.exchangeDeadline);
    transport_.SetCAFile(std::move(options.caFile));
    transport_.SetMaxAnswerSize(options.maxAnswerSize);
}

void THTTPRIO::SetURL(const std::string& url) { transport_.SetURL(url); }

bool THTTPRIO::BindContract(std::string_view iid) {
    const InvokableInterfaceEntry* entry = TInvokableClassRegistry::Instance().Find(iid);
    if (!entry || !entry->documentStyle) return false;
    contract_ = entry;
    return true;
}

const WSDLPort& THTTPRIO::Port() {
    if (!wsdlPort_) {
        const std::optional<std::string> file = LocalWSDLPath(wsdlLocation_);
        WSDLPort port = ReadWSDLPort(file ? ReadLocalWSDL(*file) : transport_.Get(wsdlLocation_),
                                     service_, port_, wsdlLocation_);
        transport_.SetURL(port.endpoint);
        wsdlPort_ = std::move(port);
    }
    return *wsdlPort_;
}

std::string THTTPRIO::Invoke(const OperationInfo& op, std::vector<Value> args) {
    if (!contract_) throw std::logic_error("THTTPRIO: no contract bound before a call");

    std::string action = contract_->SoapActionFor(op.name);
    std::string_view nameSpace = contract_->nameSpace;
    // The answer the contract declares: <Operation>Response holding
    // <Operation>Result; in WSDL mode, what the description's schema says.
    std::string responseElement = std::string(op.name) + "Response";
    std::string resultElement = std::string(op.name) + "Result";
    if (!wsdlLocation_.empty()) {
        const WSDLPort& port = Port();
        if (auto it = port.operations.find(op.name); it != port.operations.end()) {
            // An operation with no soapAction attribute has the empty action.
            action = it->second.soapAction.value_or("");
            if (!it->second.bodyNamespace.empty()) nameSpace = it->second.bodyNamespace;
            if (!it->second.responseElement.empty()) {
                responseElement = it->second.responseElement;
                resultElement = it->second.resultElement;
            }
        }
    }

    const std::string request = WriteRequestEnvelope(op, args, nameSpace);
    return reader_.Read(transport_.Execute(action, request), contract_->returnNames,
                        AnswerShape{responseElement, resultElement});
}

}  // namespace soap
