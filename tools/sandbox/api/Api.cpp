#include <algorithm>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>

#include "korvane/SendSoap.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"
#include "tools/sandbox/api/ApiParts.h"
#include "tools/sandbox/common/Numbers.h"
#include "tools/sandbox/soap/ParamRoles.h"

namespace korvane::sandbox {

using nlohmann::json;

std::size_t CountParameter(const std::string& name, const std::string& value, std::size_t max) {
    const auto n = ReadNumber<std::size_t>(value);
    if (!n || *n > max) {
        throw ApiError(400, name + " must be a whole number from 0 to " + std::to_string(max) +
                                ", not '" + value + "'");
    }
    return *n;
}

void RefuseRepeated(std::vector<std::string>& seen, const std::string& name) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        throw ApiError(400, "the parameter '" + name + "' is given twice");
    }
    seen.push_back(name);
}

bool ReadPaging(const std::string& name, const std::string& value, std::size_t& limit,
                std::size_t& offset) {
    if (name == "limit") {
        limit = CountParameter(name, value, MaxMessageLimit);
    } else if (name == "offset") {
        offset = CountParameter(name, value, static_cast<std::size_t>(INT64_MAX));
    } else {
        return false;
    }
    return true;
}

std::int64_t IdOf(std::string_view id) {
    const auto n = ReadNumber<std::int64_t>(id);
    if (!n || *n < 1) throw ApiError(400, "'" + std::string(id) + "' is no message id");
    return *n;
}

std::optional<TimePoint> DateParameter(const std::string& name, const std::string& value,
                                       bool end) {
    std::optional<DateText> date;
    try {
        date = ParseDateText(value);
    } catch (const std::invalid_argument& e) {
        throw ApiError(400, name + " " + e.what() + " (" + std::string(DateFormatsHint) + ")");
    }
    if (!date) return std::nullopt;
    // A day alone as the end includes that whole day.
    if (end && date->dateOnly) return date->at + std::chrono::hours(24) - Clock::duration(1);
    return date->at;
}

void RequireNoQuery(const ApiRequest& request) {
    if (!request.query.empty()) {
        throw ApiError(400,
                       "the parameter '" + request.query.front().first + "' is not taken here");
    }
}

std::optional<std::chrono::milliseconds> TakeWait(ApiRequest& request) {
    std::optional<std::chrono::milliseconds> wait;
    auto& query = request.query;
    for (auto it = query.begin(); it != query.end();) {
        if (it->first != "wait") {
            ++it;
            continue;
        }
        if (wait) throw ApiError(400, "the parameter 'wait' is given twice");
        wait = std::chrono::seconds(
            CountParameter("wait", it->second, static_cast<std::size_t>(MaxListingWait.count())));
        it = query.erase(it);
    }
    return wait;
}

ApiReply ListingReply(std::optional<std::chrono::milliseconds> wait,
                      std::function<std::pair<std::string, std::size_t>()> page) {
    ApiReply reply;
    std::size_t shown = 0;
    std::tie(reply.body, shown) = page();
    if (!wait || wait->count() == 0 || shown > 0) return reply;
    reply.hold = *wait;
    reply.recheck = [page = std::move(page)]() -> std::optional<ApiReply> {
        auto [body, count] = page();
        if (count == 0) return std::nullopt;
        ApiReply ready;
        ready.body = std::move(body);
        return ready;
    };
    return reply;
}

namespace {

std::string State(const StoredMessage& m, TimePoint now) {
    if (!m.accepted) return "refused";
    if (m.cancelled) return "cancelled";
    return m.sendAt && *m.sendAt > now ? "scheduled" : "sent";
}

json Euro(std::optional<std::int64_t> cents) {
    return cents ? json(static_cast<double>(*cents) / 100.0) : json(nullptr);
}

json MessageObject(const StoredMessage& m, TimePoint now) {
    json o = {
        {"id", m.id},
        {"operation", m.operation},
        {"jobId", m.jobId ? json(*m.jobId) : json(nullptr)},
        {"sender", m.sender},
        {"recipients", m.recipients},
        {"text", m.text},
        {"sendDate", m.sendAt ? json(FormatUtcMillis(*m.sendAt)) : json(nullptr)},
        {"state", State(m, now)},
        {"answer", m.accepted ? json(m.answer) : json(nullptr)},
        {"fault", m.accepted ? json(nullptr) : json(m.answer)},
        {"received", FormatUtcMillis(m.received)},
        {"injected", m.injected},
        {"cost", Euro(m.costCents)},
        {"encoding", m.encoding.empty() ? json(nullptr) : json(m.encoding)},
        {"length", m.encoding.empty() ? json(nullptr) : json(m.length)},
        {"parts", m.parts > 0 ? json(m.parts) : json(nullptr)},
    };
    return o;
}

// One message in full: its summary, every parameter, and what the caption
// and the message type were.
json MessageView(const StoredMessage& m, TimePoint now) {
    json o = MessageObject(m, now);
    json parameters = json::array();
    std::optional<std::string> caption, type;
    for (const auto& p : m.parameters) {
        parameters.push_back({{"name", p.name}, {"value", p.value}});
        const Role role = RoleOf(p.name);
        if (role == Role::Caption) caption = p.value;
        if (role == Role::MessageType) type = p.value;
    }
    o["parameters"] = std::move(parameters);
    o["caption"] = caption ? json(*caption) : json(nullptr);
    o["messageType"] =
        type ? json({{"sent", *type}, {"understood", MessageTypeMeaning(*type)}}) : json(nullptr);
    return o;
}

json AccountObject(Account& account) {
    return {{"user", account.User()},
            {"number", account.Number()},
            {"balance", static_cast<double>(account.Balance().value) / 100.0},
            {"currency", "EUR"}};
}

MessageFilter FilterOf(const ApiRequest& request) {
    return ReadListing<MessageFilter>(
        request, "messages take limit, offset, to, from, text, op, since, until and wait",
        [](const std::string& name, const std::string& value, MessageFilter& filter) {
            if (name == "to") {
                filter.to = value;
            } else if (name == "from") {
                filter.from = value;
            } else if (name == "since") {
                filter.since = DateParameter(name, value, false);
            } else if (name == "until") {
                filter.until = DateParameter(name, value, true);
            } else if (name == "text") {
                filter.text = value;
            } else if (name == "op") {
                if (!NS_send::SendSoapInfo().FindOperation(value)) {
                    throw ApiError(400, "'" + value + "' is no operation of the service");
                }
                filter.operation = value;
            } else {
                return false;
            }
            return true;
        });
}

Cents BalanceFrom(const std::string& body) {
    const json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) throw ApiError(400, "the body is not JSON");
    if (!doc.is_object() || doc.size() != 1 || !doc.contains("balance")) {
        throw ApiError(400, "the body is {\"balance\": amount in euro}, and nothing else");
    }
    const json& balance = doc["balance"];
    std::optional<Cents> cents;
    if (balance.is_number()) {
        cents = ParseEuro(balance.dump());
    } else if (balance.is_string()) {
        cents = ParseEuro(balance.get<std::string>());
    }
    if (!cents) {
        throw ApiError(400,
                       "balance must be an amount in euro, not negative, with at most two "
                       "decimals (12.34), not " +
                           balance.dump());
    }
    return *cents;
}

}  // namespace

std::string MessagesJson(Account& account, const MessageFilter& filter, std::size_t* shown) {
    std::size_t total = 0;
    const auto messages = account.Messages(filter, &total);
    if (shown) *shown = messages.size();
    const TimePoint now = Clock::now();
    json list = json::array();
    for (const auto& m : messages) list.push_back(MessageObject(m, now));
    return JsonReply(200, {{"total", total},
                           {"offset", filter.offset},
                           {"limit", filter.limit},
                           {"messages", std::move(list)}})
        .body;
}

std::string AccountJson(Account& account) { return JsonReply(200, AccountObject(account)).body; }

ApiReply ListMessages(ApiContext& context, const ApiRequest& request, std::string_view) {
    return Listing<MessageFilter>(context, request, FilterOf, MessagesJson);
}

ApiReply ClearMessages(ApiContext& context, const ApiRequest& request, std::string_view) {
    RequireNoQuery(request);
    return JsonReply(200, {{"deleted", context.account.ClearMessages()}});
}

// The message with the id `id`, or a 404.
StoredMessage MessageWithId(ApiContext& context, std::string_view id) {
    auto message = context.account.Message(IdOf(id));
    if (!message) throw ApiError(404, "no message has the id " + std::string(id));
    return std::move(*message);
}

ApiReply OneMessage(ApiContext& context, const ApiRequest& request, std::string_view id) {
    RequireNoQuery(request);
    return JsonReply(200, MessageView(MessageWithId(context, id), Clock::now()));
}

ApiReply MessageRaw(ApiContext& context, const ApiRequest& request, std::string_view id) {
    RequireNoQuery(request);
    const StoredMessage m = MessageWithId(context, id);
    return JsonReply(200, {{"id", m.id}, {"request", m.rawRequest}, {"answer", m.rawAnswer}});
}

ApiReply DeleteMessage(ApiContext& context, const ApiRequest& request, std::string_view id) {
    RequireNoQuery(request);
    if (!context.account.DeleteMessage(IdOf(id))) {
        throw ApiError(404, "no message has the id " + std::string(id));
    }
    return JsonReply(200, {{"deleted", 1}});
}

ApiReply JobMessage(ApiContext& context, const ApiRequest& request, std::string_view id) {
    RequireNoQuery(request);
    const auto jobId = ReadNumber<std::int32_t>(id);
    if (!jobId) {
        throw ApiError(400, "'" + std::string(id) + "' is no job number");
    }
    const auto message = context.account.MessageOfJob(*jobId);
    if (!message) throw ApiError(404, "no message made job " + std::string(id));
    return JsonReply(200, MessageObject(*message, Clock::now()));
}

ApiReply ShowAccount(ApiContext& context, const ApiRequest& request, std::string_view) {
    RequireNoQuery(request);
    return JsonReply(200, AccountObject(context.account));
}

ApiReply SetBalance(ApiContext& context, const ApiRequest& request, std::string_view) {
    RequireNoQuery(request);
    context.account.SetBalance(BalanceFrom(request.body));
    return JsonReply(200, AccountObject(context.account));
}

}  // namespace korvane::sandbox
