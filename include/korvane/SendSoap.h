// SendSoap: the gateway's contract, all 27 operations of its web service in
// declaration order, with the service's own operation and parameter names.
// Every operation returns the gateway's answer string or throws one of the
// errors of korvane/Errors.h.
//
// The typed operations are thin: each packs its arguments and hands them,
// with its row of the operation table (SendSoapInfo()), to the invoker the
// contract is bound to (a proxy, see CreateSendSoapProxy). Objects are held
// by std::shared_ptr and share their invoker; the last reference destroys
// the proxy and closes its connection; dropped within a callback of a
// running call (trace, prompt), the proxy lives until that call returns.
// One call at a time per object: a call made while another runs on the same
// proxy fails with korvane::Exception, the running call goes on; see
// korvane/Korvane.h on threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane/Export.h"
#include "korvane/Invoker.h"

namespace NS_send {

using korvane::TByteDynArray;
using korvane::TStringDynArray;
using korvane::TXSDateTime;

// Declaration order; the index into SendSoapInfo().operations.
enum class SendSoapOperation {
    SendSimpleSMS2,
    SendSimpleSMS3,
    SendSimpleSMS4,
    SendSimpleSMS,
    SendText,
    SendText2,
    Korvane,
    Korvane2,
    Velmo,
    SendBinURL,
    SendBinData,
    SendBinData2,
    SendUDH,
    WapPush,
    SendMMS,
    QueryBalance,
    QueryBalance2,
    RecivedSMS2,
    RecivedSMS,
    GetRecivedSMS2,
    GetRecivedSMS,
    GetNewRecivedSMS2,
    GetNewRecivedSMS,
    GetJobs,
    GetJobs1,
    GetGetJobsWithStatusResult,
    StornoOpenJob,
};

inline constexpr const char* SendSoapIID = "{4245579B-FFA4-9F59-96AA-6AEB21A712B5}";

// The contract's metadata: name, identifier and the operation table.
KORVANE_API const korvane::InterfaceInfo& SendSoapInfo();
KORVANE_API const korvane::OperationInfo& OperationOf(SendSoapOperation op);

class KORVANE_API SendSoap {
  public:
    explicit SendSoap(std::shared_ptr<korvane::Invoker> invoker) : invoker_(std::move(invoker)) {}

    // Carries one call of an operation; args match op.params in order and type.
    std::string Invoke(const korvane::OperationInfo& op, std::vector<korvane::Value> args) {
        return invoker_->Invoke(op, std::move(args));
    }

    using Str = const std::string&;
    using Date = const TXSDateTime*;  // may be nullptr: the date is absent

    std::string SendSimpleSMS2(Str User, Str Password, Str Recipient, Str SMSText);
    std::string SendSimpleSMS3(Str ID, Str USERNAME, Str PASSWORD, Str DESTADDR, Str SOURCEADDR,
                               Str MESSAGE);
    std::string SendSimpleSMS4(Str USER, Str PASS, Str VON, Str AN, Str TEXT);
    std::string SendSimpleSMS(Str User, Str Password, Str Recipient, Str SMSText);
    std::string SendText(Str User, Str Password, Str Caption, Str Sender, Str Recipient,
                         Str SMSText, Str SmsTyp, Str SendDate);
    std::string SendText2(Str User, Str Password, Str Caption, Str Sender, Str Recipient,
                          Str SMSText, Str SmsTyp, Str SendDate);
    std::string Korvane(Str User, Str Password, Str Caption, Str Sender,
                        const TStringDynArray& Recipient, Str SMSText, std::int32_t SmsTyp,
                        Date SendDate);
    std::string Korvane2(Str User, Str Password, Str Caption, Str Sender,
                         const TStringDynArray& Recipient, Str SMSText, std::int32_t SmsTyp,
                         Date SendDate);
    std::string Velmo(Str serial, Str password, Str caption, Str Msg, Str Sender,
                      const TByteDynArray& bRecipient, Date SendDate, std::int32_t SmsTyp);
    std::string SendBinURL(Str User, Str Password, Str Recipient, std::int32_t MsgType,
                           std::int32_t binTyp, Str URL, Date sendDate);
    std::string SendBinData(Str User, Str Password, Str Recipient, Str strMsg, std::int32_t MsgType,
                            std::int32_t binTyp, const TByteDynArray& Data, Date sendDate);
    std::string SendBinData2(Str User, Str Password, Str Recipient, Str strMsg,
                             std::int32_t MsgType, std::int32_t binTyp, Str Data, Str sendDate);
    std::string SendUDH(Str User, Str Password, Str Recipient, Str Sender, Str Data, Str sendDate);
    std::string WapPush(Str User, Str Password, Str Recipient, Str Text, Str Url, Str sendDate);
    std::string SendMMS(Str User, Str Password, Str Recipient, Str Sender, Str Data, Str SendDate);
    std::string QueryBalance(Str User, Str Password);
    std::string QueryBalance2(Str User, Str Password);
    std::string RecivedSMS2(Str User, Str Password, Str strLastDate);
    std::string RecivedSMS(Str User, Str Password, Str strLastDate);
    std::string GetRecivedSMS2(Str User, Str Password, Str SearchDate);
    std::string GetRecivedSMS(Str User, Str Password, Str SearchDate);
    std::string GetNewRecivedSMS2(Str User, Str Password);
    std::string GetNewRecivedSMS(Str User, Str Password);
    std::string GetJobs(Str User, Str Password, Str StartDate, Str EndDate);
    std::string GetJobs1(Str User, Str Password, Str StartDate, Str EndDate, Str Trennzeichen,
                         Str JobId);
    std::string GetGetJobsWithStatusResult(Str User, Str Password, Str StartDate, Str EndDate,
                                           Str Trennzeichen, Str JobId);
    std::string StornoOpenJob(Str User, Str Password, std::int32_t JobId);

  private:
    // One call of a typed operation: its arguments, in order, lent to the invoker.
    template <class... Args>
    std::string Call(SendSoapOperation op, const Args&... args);

    std::shared_ptr<korvane::Invoker> invoker_;
};

}  // namespace NS_send
