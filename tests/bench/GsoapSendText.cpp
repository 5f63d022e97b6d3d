/*
 * Makes SOAP calls through a generated gSOAP proxy: each method fills a request struct, posts it
 * and returns the result as a plain string. One proxy and its URL live in Impl and serve all calls
 * of an object. What gSOAP allocates for an answer lasts until proxy.destroy(), so the result or
 * fault text is copied out before that call.
 */
#include "GsoapSendText.h"

#include <sstream>
#include <stdexcept>

// gSOAP's runtime library looks its namespace table up by the global name
// the map file defines: included here, once.
#include "SendSoap.nsmap"
#include "soapSendSoapProxy.h"

// Keeps the generated gSOAP types out of the header. It owns a copy of the URL, whose c_str() is
// passed on every call.
struct GsoapSendText::Impl {
    explicit Impl(const std::string& endpoint) : url(endpoint), proxy(SOAP_IO_KEEPALIVE) {}
    std::string url;
    SendSoapProxy proxy;
};

GsoapSendText::GsoapSendText(const std::string& url) : impl_(std::make_unique<Impl>(url)) {}

// Defaulted here, where Impl is a complete type, because unique_ptr cannot delete an incomplete
// one.
GsoapSendText::~GsoapSendText() = default;

namespace {

// The result of a call that returned `status`, its answer read; throws with
// gSOAP's fault text when the call failed. Frees what gSOAP allocated for
// the answer either way, as a client does per call.
std::string Finish(SendSoapProxy& proxy, int status, const std::string* result) {
    if (status != SOAP_OK) {
        // The fault has to be written out before destroy() frees the data it is read from.
        std::ostringstream fault;
        proxy.soap_stream_fault(fault);
        proxy.destroy();
        throw std::runtime_error("gSOAP: " + fault.str());
    }
    // An answer without a result element leaves the pointer null, which becomes an empty string.
    std::string text = result ? *result : std::string();
    proxy.destroy();
    return text;
}

}  // namespace

std::string GsoapSendText::SendTextSwapped(Str user, Str password, Str caption, Str sender,
                                           Str recipient, std::string& text, Str type) {
    _ns1__SendText request;
    request.User = user;
    request.Password = password;
    request.Caption = caption;
    request.Sender = sender;
    request.Recipient = recipient;
    request.SMSText.swap(text);
    request.SmsTyp = type;
    _ns1__SendTextResponse response;
    SendSoapProxy& proxy = impl_->proxy;
    const int status = proxy.SendText(impl_->url.c_str(), nullptr, &request, response);
    // Swapped back before Finish, which may throw, so the caller has its text again even when the
    // call failed and can send it once more.
    request.SMSText.swap(text);
    return Finish(proxy, status, response.SendTextResult);
}

std::string GsoapSendText::SendBinData(Str user, Str password, Str recipient, Str strMsg,
                                       int msgType, int binTyp, std::vector<std::uint8_t>& data) {
    _ns1__SendBinData request;
    request.User = user;
    request.Password = password;
    request.Recipient = recipient;
    request.strMsg = strMsg;
    request.MsgType = msgType;
    request.binTyp = binTyp;
    // Borrows the caller's buffer, which must stay unchanged until the call returns. The size
    // field is an int, so the data must not exceed what an int holds.
    request.Data.__ptr = data.data();
    request.Data.__size = static_cast<int>(data.size());
    request.sendDate = nullptr;
    _ns1__SendBinDataResponse response;
    SendSoapProxy& proxy = impl_->proxy;
    const int status = proxy.SendBinData(impl_->url.c_str(), nullptr, &request, response);
    return Finish(proxy, status, response.SendBinDataResult);
}

std::string GsoapSendText::Korvane(Str user, Str password, Str caption, Str sender,
                                   std::vector<std::string>& recipients, Str text, int smsTyp) {
    ns1__ArrayOfString items;
    items.string.swap(recipients);
    _ns1__Korvane request;
    request.User = user;
    request.Password = password;
    request.Caption = caption;
    request.Sender = sender;
    // The request only points at items, so this local has to outlive the call.
    request.Recipient = &items;
    request.SMSText = text;
    request.SmsTyp = smsTyp;
    request.SendDate = nullptr;
    _ns1__KorvaneResponse response;
    SendSoapProxy& proxy = impl_->proxy;
    const int status = proxy.Korvane(impl_->url.c_str(), nullptr, &request, response);
    // As in SendTextSwapped, the list goes home before Finish can throw.
    items.string.swap(recipients);
    return Finish(proxy, status, response.KorvaneResult);
}

std::string GsoapSendText::SendText(Str user, Str password, Str caption, Str sender, Str recipient,
                                    Str text, Str type, Str date) {
    // Unlike SendTextSwapped, this copies the text into the request.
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
