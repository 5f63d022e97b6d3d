#include "service/soap/HTTPRIO.h"

#include <stdexcept>

#include "service/Messages.h"
#include "service/http/HttpStatus.h"
#include "service/http/HttpURL.h"
#include "service/http/MaskedURL.h"
#include "service/soap/AnswerReader.h"
#include "service/soap/EnvelopeWriter.h"
#include "service/text/Text.h"

namespace korvane::soap {

std::vector<std::string> SoapRequestHeaders(std::string_view soapAction, bool utf8InHeader) {
    // The action ends up inside the header's quotes; a control character
    // would end its line and start a header of its own.
    if (ContainsControlChars(soapAction)) {
        throw Exception(FormatMessage(message::SoapActionControlChar,
                                      {Utf8ToLocal(EscapeControlChars(soapAction))}));
    }
    // An empty action still sends the header, with nothing between its quotes.
    return {"SOAPAction: \"" + std::string(soapAction) + "\"",
            utf8InHeader ? "Content-Type: text/xml; charset=\"utf-8\"" : "Content-Type: text/xml",
            "Accept: text/xml"};
}

std::shared_ptr<THTTPRIO> THTTPRIO::Create(TransportOptions options) {
    return std::shared_ptr<THTTPRIO>(new THTTPRIO(std::move(options)));
}

THTTPRIO::THTTPRIO(TransportOptions options)
    : maxWSDLSize_(options.maxAnswerSize), transport_(std::move(options)) {}

// A rejected URL leaves the former endpoint in place. An endpoint set before the WSDL is loaded is
// replaced by the document's.
void THTTPRIO::SetURL(const std::string& url) {
    RequireHttpURL(url);
    url_ = url;
}

void THTTPRIO::SetWSDL(const std::string& location, const std::string& service,
                       const std::string& port) {
    if (!LocalWSDLPath(location)) RequireHttpURL(location);
    useWSDL_ = true;
    wsdlLocation_ = location;
    service_ = service;
    port_ = port;
    wsdlPort_.reset();
    // Targets may hold views into the port description just dropped, so they must go with it.
    targets_.clear();
}

void THTTPRIO::SetUseUTF8InHeader(bool on) noexcept {
    useUTF8InHeader_ = on;
    postHeadersAction_.reset();  // the Content-Type changes
}

bool THTTPRIO::BindContract(std::string_view iid) {
    const InvokableInterfaceEntry* entry = TInvokableClassRegistry::Instance().Find(iid);
    if (!entry || !entry->documentStyle) return false;
    // Points into the registry's vector, so registration must be finished by now: adding an entry
    // may move the others.
    contract_ = entry;
    targets_.clear();
    return true;
}

void THTTPRIO::Rethrow(const ETransportError& e, const std::string& url,
                       std::string_view soapAction) {
    // Each URL masked on its own: a password may hold a space or a quote,
    // which would end a URL in running text.
    const std::string message =
        FormatMessage(message::Transport, {MaskUserInfo(e.what()), MaskedURL(url), soapAction});
    if (e.Failure() == TransportFailure::AnswerTooLarge) throw EAnswerTooLarge(message);
    throw ETransportError(message, e.Failure(), e.RequestSent());
}

std::string THTTPRIO::AnswerBody(HttpAnswer answer, const std::string& url) const {
    using namespace http_status;
    if (answer.status >= MultipleChoices && answer.status != InternalServerError) {
        const std::string reason = answer.reason.empty()
                                       ? std::string(StandardReasonPhrase(answer.status))
                                       : answer.reason;
        throw EHTTPStatusError(
            FormatMessage(message::HTTPStatus, {MaskUserInfo(Utf8ToLocal(reason)),
                                                std::to_string(answer.status), MaskedURL(url)}),
            answer.status, Describe(answer, answer.body, answer.body.size()));
    }
    return std::move(answer.body);
}

std::string THTTPRIO::Describe(const HttpAnswer& answer, std::string_view body,
                               std::size_t size) const {
    return DescribeAnswer(answer.status, answer.reason,
                          transport_.Header("Content-Type").value_or(std::string()), body, size);
}

const WSDLPort& THTTPRIO::Port() {
    if (!wsdlPort_) {
        std::string text;
        if (const std::optional<std::string> file = LocalWSDLPath(wsdlLocation_)) {
            text = ReadLocalWSDL(*file, maxWSDLSize_);
        } else {
            static const std::vector<std::string> getHeaders{"Accept: text/xml"};
            HttpAnswer answer;
            try {
                answer = transport_.Get(wsdlLocation_, getHeaders);
            } catch (const ETransportError& e) {
                Rethrow(e, wsdlLocation_, {});
            }
            text = AnswerBody(std::move(answer), wsdlLocation_);
        }
        WSDLPort port = ReadWSDLPort(text, service_, port_, wsdlLocation_);
        SetURL(port.endpoint);
        wsdlPort_ = std::move(port);
    }
    return *wsdlPort_;
}

const THTTPRIO::Target& THTTPRIO::TargetOf(const OperationInfo& op) {
    for (const Target& t : targets_) {
        if (t.name == op.name) return t;
    }
    if (targets_.size() >= 64) targets_.clear();  // a handful is usual
    // For an operation Ping the defaults are PingResponse and PingResult, with the contract's
    // namespace and action; the WSDL can override each below.
    Target t{std::string(op.name), contract_->SoapActionFor(op.name), contract_->nameSpace,
             std::string(op.name) + "Response", std::string(op.name) + "Result"};
    if (useWSDL_) {
        const WSDLPort& port = *wsdlPort_;
        if (auto it = port.operations.find(op.name); it != port.operations.end()) {
            // An operation with no soapAction attribute has the empty action.
            t.action = it->second.soapAction.value_or("");
            if (!it->second.bodyNamespace.empty()) t.nameSpace = it->second.bodyNamespace;
            // Both element names are taken together, so a declared response is never paired with
            // the default result name.
            if (!it->second.responseElement.empty()) {
                t.responseElement = it->second.responseElement;
                t.resultElement = it->second.resultElement;
            }
        }
    }
    targets_.push_back(std::move(t));
    return targets_.back();
}

namespace {
// Marks a proxy's call as running for its scope.
class CallGuard {
  public:
    explicit CallGuard(std::atomic<bool>& calling) : calling_(calling) {
        if (calling_.exchange(true, std::memory_order_acquire))
            throw Exception(std::string(message::ProxyBusy));
    }
    ~CallGuard() { calling_.store(false, std::memory_order_release); }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

  private:
    std::atomic<bool>& calling_;
};
}  // namespace

std::string THTTPRIO::Invoke(const OperationInfo& op, std::vector<Value> args) {
    std::vector<ValueRef> lent;
    lent.reserve(args.size());
    for (const Value& arg : args) lent.push_back(Lend(arg));
    return InvokeLent(op, lent);
}

std::string THTTPRIO::InvokeLent(const OperationInfo& op, std::span<const ValueRef> args) {
    // Whoever holds the contract may drop it in a callback of this call;
    // this proxy lives on until the call returns. Released after the guard.
    const std::shared_ptr<THTTPRIO> self = weak_from_this().lock();
    const CallGuard guard(calling_);
    if (!contract_) throw std::logic_error("THTTPRIO: no contract bound before a call");

    if (useWSDL_) Port();
    const Target& target = TargetOf(op);
    const std::string& action = target.action;
    if (url_.empty()) throw EInvalidURL(FormatMessage(message::InvalidURLScheme, {url_}));
    if (postHeadersAction_ != action) {
        postHeaders_ = SoapRequestHeaders(action, useUTF8InHeader_);
        postHeadersAction_ = action;
    }

    const std::string request = writer_.Write(op, args, target.nameSpace);
    HttpAnswer answer;
    try {
        answer = transport_.Post(url_, postHeaders_, request);
    } catch (const ETransportError& e) {
        Rethrow(e, url_, action);
    }
    // The status and phrase stay for a refusal's detail; the body goes to the reader.
    HttpAnswer head{answer.status, answer.reason, {}};
    const AnswerOrigin origin{head.status, [this, &head](std::string_view body, std::size_t size) {
                                  return Describe(head, body, size);
                              }};
    return reader_.Read(AnswerBody(std::move(answer), url_), contract_->returnNames,
                        AnswerShape{target.responseElement, target.resultElement}, &origin);
}

}  // namespace korvane::soap
