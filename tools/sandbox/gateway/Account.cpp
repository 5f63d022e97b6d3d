/*
 * Answers the gateway's SOAP calls against one account whose balance, jobs, sent messages and
 * received SMS live in a store. A call has its credentials checked, then a send or a query
 * produces the answer text; sends are recorded with their outcome, refused ones included. Writes
 * can wait in a commit group, which Save closes. A thread that noted its group's number can then
 * ask Durable whether the group was committed, failed or is still pending. HandleLocked,
 * SaveLocked and NoteGroupLocked expect the account's lock to be held by their caller.
 */
#include "tools/sandbox/gateway/Account.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "service/http/Redaction.h"
#include "service/text/Text.h"
#include "service/xsd/Lexical.h"
#include "tools/sandbox/gateway/Inbox.h"
#include "tools/sandbox/gateway/SmsText.h"
#include "tools/sandbox/soap/ParamRoles.h"

namespace korvane::sandbox {
namespace {

using NS_send::SendSoapOperation;

using korvane::soap::TrimWhiteSpace;

// A value as text: bytes as the characters they hold, lists comma-joined.
std::string AsText(const korvane::Value& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
    if (const auto* b = std::get_if<korvane::TByteDynArray>(&value)) {
        return std::string(b->begin(), b->end());
    }
    if (const auto* list = std::get_if<korvane::TStringDynArray>(&value)) {
        return JoinRecipients(*list);
    }
    // The four types above have returned by now; std::get throws if the value is anything but a
    // date here. A date that is not set reads as empty text.
    const auto& date = std::get<korvane::OptionalDateTime>(value);
    return date ? date->ToString() : std::string();
}

// The argument an operation's answer cannot do without. The contract table
// decides which parameters an operation has; one that lacks it is the
// sandbox's fault, not the client's.
const korvane::Value& RequiredArg(const Call& call, Role role, std::string_view what) {
    const korvane::Value* value = call.Arg(role);
    if (!value) {
        throw RequestError("The sandbox cannot answer " + std::string(call.op->name) +
                               ": the operation has no parameter for the " + std::string(what) +
                               ".",
                           "Server");
    }
    return *value;
}

// An operation without the parameter gives the same empty text as one that was sent empty.
std::string TextOfRole(const Call& call, Role role) {
    const korvane::Value* v = call.Arg(role);
    return v ? AsText(*v) : std::string();
}

// Recipients: the items of a list, or a text of numbers (SplitRecipients).
std::vector<std::string> RecipientsOf(const korvane::Value& value) {
    const auto* list = std::get_if<korvane::TStringDynArray>(&value);
    if (!list) return SplitRecipients(AsText(value));
    std::vector<std::string> numbers;
    for (const auto& item : *list) {
        // Blank items are dropped, so a list of nothing but blanks comes out empty and Send
        // refuses it.
        if (!TrimWhiteSpace(item).empty()) numbers.emplace_back(TrimWhiteSpace(item));
    }
    return numbers;
}

// Keeps a job's text on one line, because JobList separates jobs by line breaks.
std::string OneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

[[noreturn]] void Refuse(const std::string& message) { throw RequestError(message); }

// The SMS text of a send as the network carries it: the text parameter
// when it is a string; a send without one (binary content) is one part.
SmsLength TextMeasure(const Call& call) {
    const korvane::Value* text = call.Arg(Role::Text);
    const auto* textString = text ? std::get_if<std::string>(text) : nullptr;
    return MeasureSms(textString ? *textString : std::string_view());
}

}  // namespace

std::string FormatEuro(Cents amount) {
    char text[32];
    // The padding keeps small cents readable: 1205 is written as 12.05, not 12.5.
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(amount.value / 100),
                  static_cast<long long>(amount.value % 100));
    return text;
}

// Having a recipient parameter is what makes a call a message. For all other operations this
// returns nullopt, and Handle and RecordInjected then store no message.
std::optional<MessageSummary> SummarizeMessage(const Call& call) {
    const korvane::Value* recipient = call.Arg(Role::Recipient);
    if (!recipient) return std::nullopt;
    MessageSummary m;
    m.operation = std::string(call.op->name);
    m.sender = TextOfRole(call, Role::Sender);
    m.recipients = AsText(*recipient);
    m.text = TextOfRole(call, Role::Text);
    // Measured from the text parameter alone; the link and the data note added to m.text below do
    // not change the length or the parts.
    m.sms = TextMeasure(call);
    for (std::size_t i = 0; i < call.op->params.size() && i < call.args.size(); ++i) {
        const std::string name(call.op->params[i].name);
        // Either the role or the parameter's name is enough to hide a value, so a password under
        // another role is replaced before it gets into the summary.
        const bool secret = call.RoleAt(i) == Role::Password || korvane::soap::IsPasswordLike(name);
        m.parameters.push_back(
            {name, secret ? std::string(korvane::soap::Redacted) : AsText(call.args[i])});
    }
    if (const korvane::Value* link = call.Arg(Role::Link)) {
        m.text += (m.text.empty() ? "" : " ") + AsText(*link);
    }
    if (const korvane::Value* data = call.Arg(Role::Data)) {
        const auto* bytes = std::get_if<korvane::TByteDynArray>(data);
        // Byte arrays are counted in bytes and any other type by its text form; only this size
        // goes into the text, not the content.
        std::size_t size = bytes ? bytes->size() : AsText(*data).size();
        m.text += std::string(m.text.empty() ? "" : " ") + "[data: " + std::to_string(size) +
                  (bytes ? " bytes]" : " characters]");
    }
    return m;
}

std::string MessageTypeMeaning(std::string_view sent) {
    // Surrounding white space does not matter, so " 6 " is read as type 6.
    const std::string_view type = TrimWhiteSpace(sent);
    if (type == "6") return "normal, without sender id";
    if (type == "18") return "with sender id";
    if (type.empty()) return "none given";
    return "not a type the gateway knows (6 or 18)";
}

// Reads an amount with a point and at most two decimals, without floating point, and returns
// nullopt for anything else. Signs, a bare "12." and ".50" are refused.
std::optional<Cents> ParseEuro(std::string_view text) {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view cents = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    const auto digitsOnly = [](std::string_view s) {
        return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Up to 10^12 euro, far below what 64 bits of cents hold.
    if (whole.empty() || whole.size() > 12 || !digitsOnly(whole) || cents.size() > 2 ||
        !digitsOnly(cents) || (dot != std::string_view::npos && cents.empty())) {
        return std::nullopt;
    }
    std::int64_t value = std::stoll(std::string(whole)) * 100;
    // A single decimal counts tens of cents: "12.5" is 1250, while "12.05" is 1205.
    if (!cents.empty()) value += std::stoll(std::string(cents)) * (cents.size() == 1 ? 10 : 1);
    return Cents{value};
}

// settings_ has to be declared before store_, because members are initialised in declaration order
// and the store is built from the settings.
Account::Account(AccountSettings settings)
    : settings_(std::move(settings)),
      store_(settings_.storePath, settings_.keep,
             AccountState{settings_.startBalance.value, FirstJobId}) {
    // Writes the balance over whatever state the store came up with; the next job number is left
    // as it is.
    if (settings_.setBalance) SetBalance(settings_.startBalance);
}

Account::~Account() {
    try {
        Save();
    } catch (const StoreError&) {
        // Nothing left to tell: what waited was not answered.
    }
}

void Account::Save() {
    std::lock_guard lock(mutex_);
    SaveLocked();
}

// Commits the open group, if there is one, and publishes the outcome for Durable. The caller must
// hold mutex_. A failed commit is recorded and then thrown on to the caller.
void Account::SaveLocked() {
    if (!group_) return;
    // Durable() says true only once the commit is through.
    try {
        group_->Commit();
    } catch (...) {
        // The failure is listed before finished_ moves on. A thread that sees the new finished_
        // with acquire therefore also sees anyFailed_ and the list; in the other order it could
        // take a failed group for a committed one.
        group_.reset();  // rolled back
        {
            std::lock_guard lock(failedMutex_);
            failed_.push_back(groupNumber_);
        }
        anyFailed_.store(true, std::memory_order_release);
        finished_.store(groupNumber_, std::memory_order_release);
        throw;
    }
    group_.reset();
    finished_.store(groupNumber_, std::memory_order_release);
}

namespace {
// The highest group number noted on this thread since ForgetGroupSeen, or 0 for none. Being per
// thread, it needs no lock.
thread_local std::uint64_t tGroupSeen = 0;
}  // namespace

void Account::ForgetGroupSeen() noexcept { tGroupSeen = 0; }

std::uint64_t Account::GroupSeen() noexcept { return tGroupSeen; }

void Account::NoteGroupLocked() noexcept {
    // Without an open group nothing is noted, and a value of 0 counts as durable in Durable.
    if (group_) tGroupSeen = std::max(tGroupSeen, groupNumber_);
}

// Tells what became of a group: true when committed, false when its commit failed, nullopt while
// it is pending. With finished_ at 7, group 8 is pending and group 7 is decided.
std::optional<bool> Account::Durable(std::uint64_t group) const {
    if (group == 0) return true;
    if (group > finished_.load(std::memory_order_acquire)) return std::nullopt;
    // As long as no commit has ever failed, the answer needs neither the mutex nor the search.
    if (!anyFailed_.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(failedMutex_);
    return std::find(failed_.begin(), failed_.end(), group) == failed_.end();
}

Cents Account::Balance() {
    return ReadLocked([&] { return Cents{store_.Account().balanceCents}; });
}

void Account::SetBalance(Cents balance) {
    Locked([&] {
        // The state is read and written back whole, so that changing the balance keeps the next
        // job number.
        AccountState state = store_.Account();
        state.balanceCents = balance.value;
        store_.SetAccount(state);
        return true;
    });
}

std::vector<StoredMessage> Account::Messages(const MessageFilter& filter, std::size_t* total) {
    // The count and the rows from one state.
    return Locked([&] { return store_.Messages(filter, total); }, true);
}

std::optional<StoredMessage> Account::MessageOfJob(std::int32_t jobId) {
    return ReadLocked([&] { return store_.MessageOfJob(jobId); });
}

std::optional<StoredMessage> Account::Message(std::int64_t id) {
    return ReadLocked([&] { return store_.Message(id); });
}

bool Account::DeleteMessage(std::int64_t id) {
    return Locked([&] { return store_.DeleteMessage(id); });
}

std::optional<StoredInboxMessage> Account::InboxMessage(std::int64_t id) {
    return ReadLocked([&] { return store_.InboxMessage(id); });
}

bool Account::DeleteInboxMessage(std::int64_t id) {
    return Locked([&] { return store_.DeleteInboxMessage(id); });
}

std::size_t Account::ClearMessages() {
    return Locked([&] { return store_.ClearMessages(); });
}

std::optional<StoredJob> Account::Job(std::int32_t id) {
    return ReadLocked([&] { return store_.Job(id); });
}

std::vector<StoredInboxMessage> Account::Receive(std::vector<StoredInboxMessage> messages) {
    Locked([&] {
        // Each message is replaced by what the store returns for it, so the callback and the
        // caller see the stored form.
        for (auto& m : messages) m = store_.AddInboxMessage(std::move(m));
        return true;
    });
    // Runs after the locked step is through; if storing throws, the callback hears of none of the
    // messages.
    if (onReceived_) {
        for (const auto& m : messages) onReceived_(m);
    }
    return messages;
}

std::vector<StoredInboxMessage> Account::InboxMessages(const InboxFilter& filter,
                                                       std::size_t* total) {
    return Locked([&] { return store_.InboxMessages(filter, total); }, true);
}

std::size_t Account::ClearInbox() {
    return Locked([&] { return store_.ClearInbox(); });
}

namespace {

// What the store keeps of a message: every field capped, and of a refused
// request only a short preview, so that clients without credentials cannot
// fill the store and push real messages out.
void Bound(StoredMessage& m) {
    // Depends on m.accepted, so callers have to set that field before they call Bound.
    const std::size_t text = m.accepted ? StoredFieldBytes : RefusedPreviewBytes;
    const std::size_t other = m.accepted ? StoredFieldBytes : RefusedFieldBytes;
    m.text = Preview(m.text, text);
    m.sender = Preview(m.sender, other);
    m.recipients = Preview(m.recipients, other);
    m.answer = Preview(m.answer, other);
    for (auto& p : m.parameters)
        p.value = Preview(p.value, m.accepted ? StoredFieldBytes : RefusedPreviewBytes);
    const std::size_t raw = m.accepted ? RawFieldBytes : RefusedRawBytes;
    m.rawRequest = Preview(m.rawRequest, raw);
    m.rawAnswer = Preview(m.rawAnswer, raw);
}

// Copies what the summary knows. The job, the outcome, the answer and the raw texts are left for
// the caller to fill in.
StoredMessage MessageFrom(const MessageSummary& summary, TimePoint now) {
    StoredMessage m;
    m.received = now;
    m.operation = summary.operation;
    m.sender = summary.sender;
    m.recipients = summary.recipients;
    m.text = summary.text;
    m.parameters = summary.parameters;
    m.encoding = std::string(summary.sms.Encoding());
    m.length = static_cast<std::int64_t>(summary.sms.Length());
    m.parts = static_cast<std::int64_t>(summary.sms.Parts());
    return m;
}

}  // namespace

Reply Account::Handle(const Call& call, TimePoint now, const RawExchange& raw) {
    return Locked([&] { return HandleLocked(call, now, raw); }, true);
}

Reply Account::HandleLocked(const Call& call, TimePoint now, const RawExchange& raw) {
    Reply reply;
    // Taken before the call is answered, so that a refused send still has a summary to store.
    reply.message = SummarizeMessage(call);
    std::optional<std::int32_t> jobId;
    try {
        const std::int32_t nextJob = store_.Account().nextJobId;
        reply.text = Answer(call, now);
        // The job number is derived from the counter: if it stood at 41 and Answer moved it on,
        // this send created job 41. An unchanged counter means no job.
        if (reply.message && store_.Account().nextJobId != nextJob) jobId = nextJob;
    } catch (const RequestError& e) {
        // A refusal becomes a fault reply here instead of leaving the method, so the recording
        // below still takes place. Other exceptions, such as a store error, pass through.
        reply.fault = true;
        reply.faultCode = e.FaultCode();
        reply.text = e.what();
    }
    if (reply.message) {
        StoredMessage m = MessageFrom(*reply.message, now);
        m.jobId = jobId;
        m.accepted = !reply.fault;
        m.answer = reply.text;
        m.rawRequest = raw.request;
        // Called only now because the raw answer is made from the reply, whose text and fault
        // fields have to be final.
        if (raw.answer) m.rawAnswer = raw.answer(reply);
        Bound(m);
        store_.AddMessage(m);
    }
    return reply;
}

// Stores a message whose answer was made elsewhere. The call never reaches Answer, so no
// credentials are checked, no job is created and the balance stays the same.
void Account::RecordInjected(const Call& call, TimePoint now, const std::string& answer,
                             const std::string& rawRequest, const std::string& rawAnswer) {
    const auto summary = SummarizeMessage(call);
    if (!summary) return;
    StoredMessage m = MessageFrom(*summary, now);
    m.answer = answer;
    m.injected = true;
    m.rawRequest = rawRequest;
    m.rawAnswer = rawAnswer;
    Bound(m);
    Locked(
        [&] {
            store_.AddMessage(m);
            return true;
        },
        true);
}

std::string Account::Answer(const Call& call, TimePoint now) {
    const korvane::Value* user = call.Arg(Role::User);
    const korvane::Value* password = call.Arg(Role::Password);
    // Compared exactly, without trimming, and before any branch reads or changes the account. An
    // operation lacking either parameter is refused in the same way.
    if (!user || !password || AsText(*user) != settings_.user ||
        AsText(*password) != settings_.password) {
        Refuse("Wrong user name or password.");
    }
    // Chosen by the parameter and not by the operation's name, so every operation with a recipient
    // is a send and never gets to the switch.
    if (call.Arg(Role::Recipient)) return Send(call, now);

    switch (call.which) {
        case SendSoapOperation::QueryBalance:
            return FormatEuro({store_.Account().balanceCents});
        case SendSoapOperation::QueryBalance2:
            return FormatEuro({store_.Account().balanceCents}) + " EUR";
        case SendSoapOperation::RecivedSMS2:
        case SendSoapOperation::RecivedSMS:
        case SendSoapOperation::GetRecivedSMS2:
        case SendSoapOperation::GetRecivedSMS:
        case SendSoapOperation::GetNewRecivedSMS2:
        case SendSoapOperation::GetNewRecivedSMS:
            // Works on the store directly, since this already runs inside the locked step of
            // Handle.
            return InboxAnswer(store_, call, now);
        case SendSoapOperation::GetJobs:
            return JobList(call, now, false, false);
        case SendSoapOperation::GetJobs1:
            return JobList(call, now, true, false);
        case SendSoapOperation::GetGetJobsWithStatusResult:
            return JobList(call, now, true, true);
        case SendSoapOperation::StornoOpenJob:
            return Storno(call, now);
        default:
            throw RequestError("The sandbox has no answer for " + std::string(call.op->name),
                               "Server");
    }
}

// Checks recipients, date, balance and job number in turn, and writes to the store only when all
// of them pass. A refused send therefore costs nothing and uses up no job number. Answer has made
// sure that the recipient parameter exists.
std::string Account::Send(const Call& call, TimePoint now) {
    const auto recipients = RecipientsOf(*call.Arg(Role::Recipient));
    const std::string recipientParam(call.Param(Role::Recipient)->name);
    if (recipients.empty()) Refuse(recipientParam + " is empty: give the phone number to send to.");
    for (const auto& number : recipients) {
        if (!IsPhoneNumber(number)) {
            Refuse(recipientParam + " '" + number + "' is not a phone number (" +
                   std::string(PhoneNumberRule) + ").");
        }
    }

    TimePoint sendAt = now;
    if (const korvane::Value* date = call.Arg(Role::SendDate)) {
        try {
            if (const auto* text = std::get_if<std::string>(date)) {
                // A blank text parses to nullopt and leaves sendAt at now, which means send at
                // once.
                if (auto parsed = ParseDateText(*text)) sendAt = parsed->at;
            } else if (const auto& xsd = std::get<korvane::OptionalDateTime>(*date)) {
                sendAt = ToTimePoint(*xsd);
            }
        } catch (const std::invalid_argument& e) {
            Refuse("SendDate " + std::string(e.what()) + "; leave it empty to send at once.");
        }
    }
    const bool scheduled = sendAt > now;
    // A date in the past is treated as now, so the job never carries a send time before its
    // creation.
    if (!scheduled) sendAt = now;

    // Each recipient gets every part of the text: that is what is paid for.
    const std::size_t parts = TextMeasure(call).Parts();
    const std::string partsText = parts > 1 ? " Parts=" + std::to_string(parts) : "";
    // A text of 2 parts to 3 recipients costs 6 times PricePerPart. A number listed twice is paid
    // for twice, as duplicates are not removed.
    const Cents cost{PricePerPart.value * static_cast<std::int64_t>(parts) *
                     static_cast<std::int64_t>(recipients.size())};
    AccountState account = store_.Account();
    // A cost equal to the balance is accepted and leaves 0.
    if (cost.value > account.balanceCents) {
        Refuse("The balance of " + FormatEuro({account.balanceCents}) +
               " EUR is too low: " + std::to_string(recipients.size()) + " message(s)" +
               (parts > 1 ? " of " + std::to_string(parts) + " parts" : "") + " cost " +
               FormatEuro(cost) + " EUR.");
    }
    // Checked before the increment below: job INT32_MAX - 1 is the last one given out and leaves
    // the counter at INT32_MAX, where one more step would overflow.
    if (account.nextJobId == INT32_MAX) {
        // Job numbers are 32-bit on the wire; they end, they do not wrap.
        throw RequestError("The sandbox has given out every job number up to " +
                               std::to_string(INT32_MAX - 1) + "; start it with a new --db.",
                           "Server");
    }
    account.balanceCents -= cost.value;
    // The job gets the old counter value. New balance and counter go to the store in a single
    // SetAccount.
    const std::int32_t id = account.nextJobId++;
    store_.SetAccount(account);
    // The job keeps what a stored message keeps of the text, however long
    // the send's text was.
    store_.AddJob({id, std::string(call.op->name), now, sendAt, recipients,
                   Preview(OneLine(TextOfRole(call, Role::Text)), StoredFieldBytes), cost.value});

    std::string answer =
        "OK JobId=" + std::to_string(id) + " Recipients=" + std::to_string(recipients.size()) +
        partsText + " Cost=" + FormatEuro(cost) + " Balance=" + FormatEuro({account.balanceCents});
    // Added only for a date still ahead; a past or empty date gives no SendDate in the answer.
    if (scheduled) answer += " SendDate=" + FormatLocal(sendAt);
    return answer;
}

std::string Account::Status(const StoredJob& job, TimePoint now) {
    if (job.cancelled) return "Cancelled";
    // Derived from the clock at each call, so a job turns from Scheduled to Sent without a write.
    // A send time equal to now counts as sent, which matches the check in Storno.
    return job.sendAt > now ? "Scheduled" : "Sent";
}

// Cancels a job that is still ahead and pays its cost back. The checks run first, so a refusal
// changes neither the job nor the balance.
std::string Account::Storno(const Call& call, TimePoint now) {
    const auto* jobId = std::get_if<std::int32_t>(&RequiredArg(call, Role::JobId, "job number"));
    if (!jobId) {
        throw RequestError("The sandbox cannot answer " + std::string(call.op->name) +
                               ": its job number is not an xsd:int.",
                           "Server");
    }
    const std::int32_t id = *jobId;
    const auto job = store_.Job(id);
    if (!job) Refuse("Job " + std::to_string(id) + " does not exist.");
    // Keeps a job from being refunded a second time.
    if (job->cancelled) Refuse("Job " + std::to_string(id) + " is cancelled already.");
    if (job->sendAt <= now) {
        Refuse("Job " + std::to_string(id) + " was sent at " + FormatLocal(job->sendAt) +
               "; only jobs whose send date lies in the future can be cancelled.");
    }
    store_.CancelJob(id);
    AccountState account = store_.Account();
    // Gives back the cost stored with the job when it was sent, not one worked out anew.
    account.balanceCents += job->costCents;
    store_.SetAccount(account);
    return "OK JobId=" + std::to_string(id) +
           " Status=Cancelled Refund=" + FormatEuro({job->costCents}) +
           " Balance=" + FormatEuro({account.balanceCents});
}

// Lists the jobs one per line, filtered by creation time and, for the operations that have the
// parameter, by job number. The two flags say which optional parameters are read and whether the
// status is added as a last field.
std::string Account::JobList(const Call& call, TimePoint now, bool withSeparatorAndId,
                             bool withStatus) {
    auto bound = [&](Role role, bool end) -> std::optional<TimePoint> {
        const std::string text = AsText(RequiredArg(call, role, end ? "end date" : "start date"));
        const std::string name(call.Param(role)->name);
        try {
            // An end of "2030-01-31" becomes that midnight plus 24 hours less one tick, so a job
            // created at 23:59:59 is still listed; an end with a time is used as given.
            auto date = ParseDateText(text);
            if (!date) return std::nullopt;
            // A day alone as the end includes that whole day.
            return end && date->dateOnly ? date->at + std::chrono::hours(24) - Clock::duration(1)
                                         : date->at;
        } catch (const std::invalid_argument& e) {
            Refuse(name + " " + e.what() + "; leave it empty for no limit.");
        }
    };
    const auto start = bound(Role::StartDate, false);
    const auto end = bound(Role::EndDate, true);
    std::string separator = ";";
    std::string onlyId;
    if (withSeparatorAndId) {
        // An empty separator keeps the default ";".
        if (std::string s = AsText(RequiredArg(call, Role::Separator, "separator")); !s.empty())
            separator = s;
        onlyId = std::string(TrimWhiteSpace(AsText(RequiredArg(call, Role::JobId, "job number"))));
    }

    std::string list;
    for (const StoredJob& job : store_.Jobs()) {
        // Both limits are inclusive and look at the creation time, not at the send date.
        if ((start && job.created < *start) || (end && job.created > *end)) continue;
        // Compared as text, so "7" finds job 7 but "007" finds nothing. An empty number lists all
        // jobs in the period.
        if (!onlyId.empty() && onlyId != std::to_string(job.id)) continue;
        const std::string recipients = JoinRecipients(job.recipients);
        std::string line = std::to_string(job.id) + separator + FormatLocal(job.created) +
                           separator + FormatLocal(job.sendAt) + separator + recipients +
                           separator + job.text;
        if (withStatus) line += separator + Status(job, now);
        list += (list.empty() ? "" : "\n") + line;
    }
    return list;
}

}  // namespace korvane::sandbox
