#include "korvane/SendSoap.h"

#include <array>

namespace NS_send {
namespace {

using korvane::InterfaceInfo;
using korvane::OperationInfo;
using korvane::ParamInfo;
using korvane::Value;
constexpr auto S = korvane::ParamType::String;
constexpr auto I = korvane::ParamType::Int;
constexpr auto SA = korvane::ParamType::StringArray;
constexpr auto B = korvane::ParamType::ByteArray;
constexpr auto D = korvane::ParamType::DateTime;

// Parameter lists; operations with the same parameters share one.
constexpr ParamInfo kUserPassword[] = {{"User", S}, {"Password", S}};
// The spelling of names differs between operations, as in User, USERNAME and USER, so a list can
// be shared only where names, types and order all agree.
constexpr ParamInfo kSimpleSMS[] = {{"User", S}, {"Password", S}, {"Recipient", S}, {"SMSText", S}};
// The contract leaves the sixth parameter unnamed. The other five follow the
// upper-case, SMPP-like names of this operation (DESTADDR, SOURCEADDR) and the
// one missing is the message text, so it goes on the wire as MESSAGE.
constexpr ParamInfo kSimpleSMS3[] = {{"ID", S},       {"USERNAME", S},   {"PASSWORD", S},
                                     {"DESTADDR", S}, {"SOURCEADDR", S}, {"MESSAGE", S}};
constexpr ParamInfo kSimpleSMS4[] = {{"USER", S}, {"PASS", S}, {"VON", S}, {"AN", S}, {"TEXT", S}};
// SmsTyp and SendDate are strings here, while kKorvane has the same names as Int and DateTime and
// takes an array of recipients.
constexpr ParamInfo kSendText[] = {{"User", S},   {"Password", S},  {"Caption", S},
                                   {"Sender", S}, {"Recipient", S}, {"SMSText", S},
                                   {"SmsTyp", S}, {"SendDate", S}};
constexpr ParamInfo kKorvane[] = {{"User", S},   {"Password", S},   {"Caption", S},
                                  {"Sender", S}, {"Recipient", SA}, {"SMSText", S},
                                  {"SmsTyp", I}, {"SendDate", D}};
// The order differs from kKorvane: Msg stands before Sender, and SendDate before SmsTyp.
constexpr ParamInfo kVelmo[] = {{"serial", S}, {"password", S},   {"caption", S},  {"Msg", S},
                                {"Sender", S}, {"bRecipient", B}, {"SendDate", D}, {"SmsTyp", I}};
constexpr ParamInfo kSendBinURL[] = {{"User", S},    {"Password", S}, {"Recipient", S},
                                     {"MsgType", I}, {"binTyp", I},   {"URL", S},
                                     {"sendDate", D}};
constexpr ParamInfo kSendBinData[] = {{"User", S},   {"Password", S}, {"Recipient", S},
                                      {"strMsg", S}, {"MsgType", I},  {"binTyp", I},
                                      {"Data", B},   {"sendDate", D}};
// Same names and order as kSendBinData, but Data and sendDate are strings instead of a byte array
// and a date.
constexpr ParamInfo kSendBinData2[] = {{"User", S},   {"Password", S}, {"Recipient", S},
                                       {"strMsg", S}, {"MsgType", I},  {"binTyp", I},
                                       {"Data", S},   {"sendDate", S}};
constexpr ParamInfo kSendUDH[] = {{"User", S},   {"Password", S}, {"Recipient", S},
                                  {"Sender", S}, {"Data", S},     {"sendDate", S}};
constexpr ParamInfo kWapPush[] = {{"User", S}, {"Password", S}, {"Recipient", S},
                                  {"Text", S}, {"Url", S},      {"sendDate", S}};
constexpr ParamInfo kSendMMS[] = {{"User", S},   {"Password", S}, {"Recipient", S},
                                  {"Sender", S}, {"Data", S},     {"SendDate", S}};
constexpr ParamInfo kLastDate[] = {{"User", S}, {"Password", S}, {"strLastDate", S}};
// Differs from kLastDate only in the name of the third parameter, which is why the two are not
// shared.
constexpr ParamInfo kSearchDate[] = {{"User", S}, {"Password", S}, {"SearchDate", S}};
constexpr ParamInfo kGetJobs[] = {{"User", S}, {"Password", S}, {"StartDate", S}, {"EndDate", S}};
constexpr ParamInfo kGetJobs1[] = {{"User", S},    {"Password", S},     {"StartDate", S},
                                   {"EndDate", S}, {"Trennzeichen", S}, {"JobId", S}};
// JobId is an Int here but a String in kGetJobs1.
constexpr ParamInfo kStorno[] = {{"User", S}, {"Password", S}, {"JobId", I}};

// Declaration order, one row per SendSoapOperation.
constexpr OperationInfo kOperations[] = {
    {"SendSimpleSMS2", kSimpleSMS},
    {"SendSimpleSMS3", kSimpleSMS3},
    {"SendSimpleSMS4", kSimpleSMS4},
    {"SendSimpleSMS", kSimpleSMS},
    {"SendText", kSendText},
    {"SendText2", kSendText},
    {"Korvane", kKorvane},
    {"Korvane2", kKorvane},
    {"Velmo", kVelmo},
    {"SendBinURL", kSendBinURL},
    {"SendBinData", kSendBinData},
    {"SendBinData2", kSendBinData2},
    {"SendUDH", kSendUDH},
    {"WapPush", kWapPush},
    {"SendMMS", kSendMMS},
    {"QueryBalance", kUserPassword},
    {"QueryBalance2", kUserPassword},
    {"RecivedSMS2", kLastDate},
    {"RecivedSMS", kLastDate},
    {"GetRecivedSMS2", kSearchDate},
    {"GetRecivedSMS", kSearchDate},
    {"GetNewRecivedSMS2", kUserPassword},
    {"GetNewRecivedSMS", kUserPassword},
    {"GetJobs", kGetJobs},
    {"GetJobs1", kGetJobs1},
    {"GetGetJobsWithStatusResult", kGetJobs1},
    {"StornoOpenJob", kStorno},
};
// Rows are found by the enumerator's value, so a row left out would shift all later ones. There
// are 27 rows and StornoOpenJob, the last, has the value 26. The check catches a wrong count but
// not two rows in swapped order, and an operation added after StornoOpenJob must take its place
// here.
static_assert(std::size(kOperations) ==
              static_cast<std::size_t>(SendSoapOperation::StornoOpenJob) + 1);

// Being constexpr, this table is ready before any dynamic initialisation runs, so the registration
// at start-up can read it from another source file whatever the order between files.
constexpr InterfaceInfo kSendSoap{"SendSoap", SendSoapIID, kOperations};

using Op = SendSoapOperation;

korvane::OptionalDateTime Opt(const TXSDateTime* date) {
    return date ? korvane::OptionalDateTime(*date) : std::nullopt;
}

// An argument of a typed method as a ValueRef: a date as the optional Opt
// made of it, which lives until the call returns.
korvane::ValueRef Lent(const std::string& text) { return &text; }
korvane::ValueRef Lent(std::int32_t number) { return number; }
korvane::ValueRef Lent(const korvane::TStringDynArray& items) { return &items; }
korvane::ValueRef Lent(const korvane::TByteDynArray& bytes) { return &bytes; }
korvane::ValueRef Lent(const korvane::OptionalDateTime& date) { return &date; }

}  // namespace

// Returns a reference to a static constant, so callers may keep it for the life of the program.
const InterfaceInfo& SendSoapInfo() { return kSendSoap; }

// The index is not checked, so op must be one of the declared enumerators. SendSimpleSMS2 gives
// row 0 and StornoOpenJob row 26.
const OperationInfo& OperationOf(SendSoapOperation op) {
    return kOperations[static_cast<std::size_t>(op)];
}

template <class... Args>
std::string SendSoap::Call(SendSoapOperation op, const Args&... args) {
    // Lent, not copied: a 10 MB byte[] stays where the caller holds it.
    const korvane::ValueRef lent[] = {Lent(args)...};
    return invoker_->InvokeLent(OperationOf(op), lent);
}

// Shares kSimpleSMS with SendSimpleSMS; the two requests differ only in the operation's row.
std::string SendSoap::SendSimpleSMS2(Str User, Str Password, Str Recipient, Str SMSText) {
    return Call(Op::SendSimpleSMS2, User, Password, Recipient, SMSText);
}
std::string SendSoap::SendSimpleSMS3(Str ID, Str USERNAME, Str PASSWORD, Str DESTADDR,
                                     Str SOURCEADDR, Str MESSAGE) {
    return Call(Op::SendSimpleSMS3, ID, USERNAME, PASSWORD, DESTADDR, SOURCEADDR, MESSAGE);
}
// All five arguments are strings, so the compiler would not notice VON and AN being exchanged;
// only the order in kSimpleSMS4 says which is which.
std::string SendSoap::SendSimpleSMS4(Str USER, Str PASS, Str VON, Str AN, Str TEXT) {
    return Call(Op::SendSimpleSMS4, USER, PASS, VON, AN, TEXT);
}
std::string SendSoap::SendSimpleSMS(Str User, Str Password, Str Recipient, Str SMSText) {
    return Call(Op::SendSimpleSMS, User, Password, Recipient, SMSText);
}
// SmsTyp and SendDate are passed on as the caller wrote them, with no conversion to a number or
// date here.
std::string SendSoap::SendText(Str User, Str Password, Str Caption, Str Sender, Str Recipient,
                               Str SMSText, Str SmsTyp, Str SendDate) {
    return Call(Op::SendText, User, Password, Caption, Sender, Recipient, SMSText, SmsTyp,
                SendDate);
}
std::string SendSoap::SendText2(Str User, Str Password, Str Caption, Str Sender, Str Recipient,
                                Str SMSText, Str SmsTyp, Str SendDate) {
    return Call(Op::SendText2, User, Password, Caption, Sender, Recipient, SMSText, SmsTyp,
                SendDate);
}
// Recipient travels as one array value, so the request still has eight parameters however many
// recipients there are. A null SendDate is passed on as an empty optional.
std::string SendSoap::Korvane(Str User, Str Password, Str Caption, Str Sender,
                              const TStringDynArray& Recipient, Str SMSText, std::int32_t SmsTyp,
                              Date SendDate) {
    return Call(Op::Korvane, User, Password, Caption, Sender, Recipient, SMSText, SmsTyp,
                Opt(SendDate));
}
std::string SendSoap::Korvane2(Str User, Str Password, Str Caption, Str Sender,
                               const TStringDynArray& Recipient, Str SMSText, std::int32_t SmsTyp,
                               Date SendDate) {
    return Call(Op::Korvane2, User, Password, Caption, Sender, Recipient, SMSText, SmsTyp,
                Opt(SendDate));
}
// The date comes before SmsTyp, the reverse of Korvane; copying that method's argument order would
// put each under the other's name.
std::string SendSoap::Velmo(Str serial, Str password, Str caption, Str Msg, Str Sender,
                            const TByteDynArray& bRecipient, Date SendDate, std::int32_t SmsTyp) {
    return Call(Op::Velmo, serial, password, caption, Msg, Sender, bRecipient, Opt(SendDate),
                SmsTyp);
}
// MsgType and binTyp are neighbours of the same type, so an exchange would compile and only show
// in the request.
std::string SendSoap::SendBinURL(Str User, Str Password, Str Recipient, std::int32_t MsgType,
                                 std::int32_t binTyp, Str URL, Date sendDate) {
    return Call(Op::SendBinURL, User, Password, Recipient, MsgType, binTyp, URL, Opt(sendDate));
}
std::string SendSoap::SendBinData(Str User, Str Password, Str Recipient, Str strMsg,
                                  std::int32_t MsgType, std::int32_t binTyp,
                                  const TByteDynArray& Data, Date sendDate) {
    return Call(Op::SendBinData, User, Password, Recipient, strMsg, MsgType, binTyp, Data,
                Opt(sendDate));
}
// Data is handed over as the string given; no encoding from bytes takes place here, unlike
// SendBinData, which takes a byte array.
std::string SendSoap::SendBinData2(Str User, Str Password, Str Recipient, Str strMsg,
                                   std::int32_t MsgType, std::int32_t binTyp, Str Data,
                                   Str sendDate) {
    return Call(Op::SendBinData2, User, Password, Recipient, strMsg, MsgType, binTyp, Data,
                sendDate);
}
std::string SendSoap::SendUDH(Str User, Str Password, Str Recipient, Str Sender, Str Data,
                              Str sendDate) {
    return Call(Op::SendUDH, User, Password, Recipient, Sender, Data, sendDate);
}
std::string SendSoap::WapPush(Str User, Str Password, Str Recipient, Str Text, Str Url,
                              Str sendDate) {
    return Call(Op::WapPush, User, Password, Recipient, Text, Url, sendDate);
}
// Has the same parameters as SendUDH except for the spelling of SendDate, which needs its own list
// because sendDate is a different name in XML.
std::string SendSoap::SendMMS(Str User, Str Password, Str Recipient, Str Sender, Str Data,
                              Str SendDate) {
    return Call(Op::SendMMS, User, Password, Recipient, Sender, Data, SendDate);
}
std::string SendSoap::QueryBalance(Str User, Str Password) {
    return Call(Op::QueryBalance, User, Password);
}
std::string SendSoap::QueryBalance2(Str User, Str Password) {
    return Call(Op::QueryBalance2, User, Password);
}
// The third argument goes out as strLastDate, while the GetRecivedSMS pair sends it as SearchDate.
std::string SendSoap::RecivedSMS2(Str User, Str Password, Str strLastDate) {
    return Call(Op::RecivedSMS2, User, Password, strLastDate);
}
std::string SendSoap::RecivedSMS(Str User, Str Password, Str strLastDate) {
    return Call(Op::RecivedSMS, User, Password, strLastDate);
}
std::string SendSoap::GetRecivedSMS2(Str User, Str Password, Str SearchDate) {
    return Call(Op::GetRecivedSMS2, User, Password, SearchDate);
}
std::string SendSoap::GetRecivedSMS(Str User, Str Password, Str SearchDate) {
    return Call(Op::GetRecivedSMS, User, Password, SearchDate);
}
std::string SendSoap::GetNewRecivedSMS2(Str User, Str Password) {
    return Call(Op::GetNewRecivedSMS2, User, Password);
}
std::string SendSoap::GetNewRecivedSMS(Str User, Str Password) {
    return Call(Op::GetNewRecivedSMS, User, Password);
}
std::string SendSoap::GetJobs(Str User, Str Password, Str StartDate, Str EndDate) {
    return Call(Op::GetJobs, User, Password, StartDate, EndDate);
}
std::string SendSoap::GetJobs1(Str User, Str Password, Str StartDate, Str EndDate, Str Trennzeichen,
                               Str JobId) {
    return Call(Op::GetJobs1, User, Password, StartDate, EndDate, Trennzeichen, JobId);
}
// Shares kGetJobs1 with GetJobs1, so a change to that list affects both methods.
std::string SendSoap::GetGetJobsWithStatusResult(Str User, Str Password, Str StartDate, Str EndDate,
                                                 Str Trennzeichen, Str JobId) {
    return Call(Op::GetGetJobsWithStatusResult, User, Password, StartDate, EndDate, Trennzeichen,
                JobId);
}
// JobId is a number here, whereas GetJobs1 takes it as a string; a caller passing one on to the
// other has to convert it.
std::string SendSoap::StornoOpenJob(Str User, Str Password, std::int32_t JobId) {
    return Call(Op::StornoOpenJob, User, Password, JobId);
}

}  // namespace NS_send
