#include "GsoapSendText.h"

#include <sstream>
#include <stdexcept>

// gSOAP's runtime library looks its namespace table up by the global name
// the map file defines: included here, once.
#include "SendSoap.nsmap"
#include "soapSendSoapProxy.h"

struct GsoapSendText::Impl {
    explicit Impl(const std::string& endpoint) : url(endpoint), proxy(SOAP_IO_KEEPALIVE) {}
    std::string url;
    SendSoapProxy proxy;
};

GsoapSendText::GsoapSendText(const std::string& url) : impl_(std::make_unique<Impl>(url)) {}

GsoapSendText::~GsoapSendText() = default;

std::string GsoapSendText::SendText(Str user, Str password, Str caption, Str sender, Str recipient,
                                    Str text, Str type, Str date) {
    _ns1__SendText request;
    request.User = user;
    request.Password = password;
    request.Caption = caption;
    request.Sender = sender;
    request.Recipient = recipient;
    request.SMSText = text;
    request.SmsTyp = type;
    request.SendDate = date;
    _ns1__SendTextResponse response;
    SendSoapProxy& proxy = impl_->proxy;
    // The default SOAP action, the service description's.
    if (proxy.SendText(impl_->url.c_str(), nullptr, &request, response) != SOAP_OK) {
        std::ostringstream fault;
        proxy.soap_stream_fault(fault);
        proxy.destroy();
        throw std::runtime_error("gSOAP: " + fault.str());
    }
    std::string result = response.SendTextResult ? *response.SendTextResult : std::string();
    // Frees what gSOAP allocated for this answer, as a client does per call.
    proxy.destroy();
    return result;
}
