/*
 * Rehearses recipients answering a message: replies wait in a queue ordered by due time, and a
 * background thread puts each into the account's inbox when its time comes. Sent fills the queue,
 * Cancelled takes a job's replies out again, and Run empties it. The queue and the delay are
 * shared under one mutex, which Run releases while it works with the account. The functions before
 * the class read and write the delay as option text and JSON, reporting bad input as
 * FaultInputError.
 */
#include "tools/sandbox/rehearsal/Replies.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "service/text/Text.h"
#include "tools/sandbox/common/Numbers.h"
#include "tools/sandbox/rehearsal/Faults.h"

namespace korvane::sandbox {
namespace {

using nlohmann::json;

std::string RangeMessage(std::string_view option) {
    return std::string(option) + " takes milliseconds from 0 to " +
           std::to_string(MaxReplyAfter.count());
}

}  // namespace

std::string ReplyText(std::string_view text) {
    // `end` counts bytes and `count` counts decoded characters, so the quote is never cut inside a
    // valid one: "aé" takes two steps and three bytes. The minimum step of 1 keeps the loop moving
    // if a decode reports length 0.
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < ReplyQuoteLength; ++count) {
        end += std::max<std::size_t>(korvane::soap::DecodeUtf8(text, end).length, 1);
    }
    return "Re: " + std::string(text.substr(0, end));
}

std::chrono::milliseconds ParseReplyAfter(std::string_view text, std::string_view option) {
    const auto ms = ReadNumber<long long>(text);
    if (!ms || *ms < 0 || *ms > MaxReplyAfter.count()) {
        throw FaultInputError(RangeMessage(option) + ", not '" + std::string(text) + "'");
    }
    return std::chrono::milliseconds(*ms);
}

std::string SettingsJson(std::optional<std::chrono::milliseconds> replyAfter) {
    return json({{"replyAfter", replyAfter ? json(replyAfter->count()) : json(nullptr)}}).dump() +
           "\n";
}

// null turns replies off, while an object without the member keeps `current`.
std::optional<std::chrono::milliseconds> ReplyAfterFromJson(
    std::string_view text, std::optional<std::chrono::milliseconds> current) {
    const json body = json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw FaultInputError("the body must be a JSON object such as {\"replyAfter\": 1000}");
    }
    for (const auto& [name, value] : body.items()) {
        if (name != "replyAfter") {
            throw FaultInputError("unknown member '" + name + "'; the settings are replyAfter");
        }
        if (value.is_null()) {
            current.reset();
        } else if (value.is_number_integer() && value.get<long long>() >= 0 &&
                   value.get<long long>() <= MaxReplyAfter.count()) {
            current = std::chrono::milliseconds(value.get<long long>());
        } else {
            throw FaultInputError(RangeMessage("replyAfter") + ", or null for no replies");
        }
    }
    return current;
}

// The thread enters Run as soon as it is constructed, so the members Run uses must be initialized
// before thread_. The account must outlive the scheduler, and `fail` is called on that thread.
ReplyScheduler::ReplyScheduler(Account& account, std::optional<std::chrono::milliseconds> after,
                               std::function<void(const std::string&)> fail)
    : account_(account),
      fail_(std::move(fail)),
      after_(after),
      thread_([this](std::stop_token stop) { Run(stop); }) {}

// The stop request also ends a wait in Run. Replies still queued are then discarded, not delivered
// early.
ReplyScheduler::~ReplyScheduler() {
    thread_.request_stop();
    changed_.notify_all();
}

std::optional<std::chrono::milliseconds> ReplyScheduler::After() const {
    std::lock_guard lock(mutex_);
    return after_;
}

// Applies to later calls of Sent only; replies already queued keep their due time, even when
// replies are turned off.
void ReplyScheduler::SetAfter(std::optional<std::chrono::milliseconds> after) {
    std::lock_guard lock(mutex_);
    after_ = after;
}

void ReplyScheduler::Sent(const StoredJob& job, const std::string& text, TimePoint now) {
    {
        std::lock_guard lock(mutex_);
        if (!after_) return;
        // The delay counts from the later of the two times: a job to be sent in 10 s with a delay
        // of 1000 ms is answered after 11 s, one whose send time has passed after 1 s.
        const TimePoint due = std::max(job.sendAt, now) + *after_;
        for (const auto& recipient : job.recipients) {
            pending_.emplace(due, Pending{job.id, recipient, ReplyText(text)});
        }
    }
    // Wakes Run, which may be waiting for a later reply than the ones just added.
    changed_.notify_all();
}

void ReplyScheduler::Cancelled(std::int32_t jobId) {
    std::lock_guard lock(mutex_);
    // A reply that Run has already taken out is no longer found here; Run's own look at the job
    // covers that case.
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.jobId == jobId; });
}

std::size_t ReplyScheduler::PendingReplies() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void ReplyScheduler::Run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (pending_.empty()) {
            changed_.wait(lock, stop, [&] { return !pending_.empty(); });
            continue;
        }
        // Copied, because the entry can be erased by Cancelled while the wait has the mutex
        // released.
        const TimePoint due = pending_.begin()->first;
        if (Clock::now() < due) {
            // Ends early only for a stop or a reply due sooner. Either way the loop starts over
            // and looks at the front of the queue afresh.
            changed_.wait_until(lock, stop, due,
                                [&] { return !pending_.empty() && pending_.begin()->first < due; });
            continue;
        }
        // Taken out before unlocking, so Cancelled cannot erase the entry while it is in use.
        Pending reply = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
        lock.unlock();
        try {
            // The job is looked up at delivery, as it may have been deleted or cancelled since it
            // was queued; the reply is then dropped without a report.
            const auto job = account_.Job(reply.jobId);
            if (job && !job->cancelled) {
                StoredInboxMessage m;
                m.received = Clock::now();
                m.arrivedNow = true;
                m.from = reply.from;
                m.to = account_.Number();
                m.text = reply.text;
                account_.Receive({std::move(m)});
            }
        } catch (const std::exception& e) {
            // An exception leaving the thread would end the process. The reply is already off the
            // queue, so it is reported and not tried again, and the loop goes on with the next.
            fail_("reply from " + reply.from + " to job " + std::to_string(reply.jobId) +
                  " lost: " + e.what());
        }
        lock.lock();
    }
}

}  // namespace korvane::sandbox
