#include "tools/cli/BatchLoop.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/cli/Arguments.h"
#include "tools/cli/Batch.h"
#include "tools/cli/Help.h"
#include "tools/cli/Journal.h"
#include "tools/cli/JsonOutput.h"
#include "tools/cli/Outcome.h"

namespace korvane::cli {
namespace {

// What became of one line, ready to be written in its turn.
struct Done {
    std::string output;              // its JSON line
    std::optional<Outcome> failure;  // this run's failed call
    bool sent = false;               // this run's call may have reached the gateway
    bool replayed = false;           // written from the journal, not called now
    bool numbered = false;           // the failure's message names its line itself
};

// A recorded line's output again, marked as coming from the journal.
std::string Replayed(const std::string& output) {
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(output, nullptr, false);
    if (!object.is_object()) return output;
    object["replayed"] = true;
    return object.dump();
}

std::string OperationOf(const std::string& line) {
    try {
        return ParseBatchLine(line).operation;
    } catch (const UsageError&) {
        return {};
    }
}

// Whether --resend-unknown or --skip-unknown covers this line.
bool Names(const std::optional<std::vector<long>>& option, long line) {
    if (!option) return false;
    return option->empty() || std::find(option->begin(), option->end(), line) != option->end();
}

// "17", "17 and 18", "17, 18, 20 and 4 more".
std::string LineList(const std::vector<long>& lines) {
    constexpr std::size_t shown = 10;
    std::string text;
    const std::size_t n = std::min(lines.size(), shown);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += i + 1 == n && lines.size() <= shown ? " and " : ", ";
        text += std::to_string(lines[i]);
    }
    if (lines.size() > shown) text += " and " + std::to_string(lines.size() - shown) + " more";
    return text;
}

class Batch {
  public:
    // The lines come from `held` when a journal needed them read first,
    // else from streams.input as they are taken.
    Batch(const Invocation& inv, const std::string& password, BatchStreams streams,
          Journal* journal, std::optional<std::vector<std::string>> held)
        : inv_(inv), password_(password), s_(streams), journal_(journal), held_(std::move(held)) {}

    // One worker: takes lines until none is left or the batch stops.
    void Work(CallSession& session, std::ostringstream* diagnostics) {
        try {
            long number = 0;
            std::string text;
            std::optional<Outcome> unread;
            while (Take(number, text, unread)) {
                Done done = unread ? Unread(std::move(*unread)) : Carry(session, number, text);
                if (diagnostics) FlushDiagnostics(*diagnostics);
                Finish(number, std::move(done));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            stop_ = true;
        }
    }

    int Status() {
        if (error_) std::rethrow_exception(error_);
        EndProgress();
        if (outputFailed_) {
            ReportError(s_.err, "cannot write the answer to standard output");
            return Failure;
        }
        if (firstFailure_ && !inv_.keepGoing) {
            ReportError(s_.err, "batch stopped at its first failure, line " +
                                    std::to_string(*firstFailure_) + "; " + std::to_string(sent_) +
                                    (sent_ == 1 ? " call" : " calls") + " sent");
        } else if (unreadLine_) {
            ReportError(s_.err, "batch stopped at line " + std::to_string(*unreadLine_) +
                                    ", which could not be read; " + std::to_string(sent_) +
                                    (sent_ == 1 ? " call" : " calls") + " sent");
        }
        return status_;
    }

  private:
    // The next line to carry out, in input order; false when there is none.
    // A line that cannot be read is taken as `unread`, its failure, and
    // nothing is taken after it: the rest of the input cannot be trusted
    // (an endless line would never end).
    bool Take(long& number, std::string& text, std::optional<Outcome>& unread) {
        // Reading may wait for a producer that waits for our output: the
        // input has a lock of its own, so others' lines are still written.
        const std::lock_guard<std::mutex> reading(inputMutex_);
        while (!stop_) {
            try {
                std::optional<std::string> line = NextLine();
                if (!line) return false;
                text = std::move(*line);
            } catch (const UsageError&) {
                unread = CurrentFailure();
                number = lineNumber_ + 1;
                const std::lock_guard<std::mutex> lock(mutex_);
                unreadLine_ = number;
                stop_ = true;
                taken_.push_back(number);
                return true;
            }
            number = held_ ? lineNumber_ : s_.input.LineNumber();
            lineNumber_ = number;
            if (IsBlankLine(text)) continue;
            const std::lock_guard<std::mutex> lock(mutex_);
            taken_.push_back(number);
            return true;
        }
        return false;
    }

    // Under inputMutex_.
    std::optional<std::string> NextLine() {
        if (!held_) return s_.input.Next();
        if (static_cast<std::size_t>(lineNumber_) >= held_->size()) return std::nullopt;
        return std::move((*held_)[static_cast<std::size_t>(lineNumber_++)]);
    }

    // A line the input could not give; its message names the line.
    static Done Unread(Outcome o) {
        Done done;
        done.output = FailureJson("", o);
        done.sent = false;
        done.numbered = true;
        done.failure = std::move(o);
        return done;
    }

    Done Carry(CallSession& session, long number, const std::string& text) {
        if (journal_) {
            const auto earlier = journal_->Earlier().find(number);
            if (earlier != journal_->Earlier().end()) {
                const JournalEntry& e = earlier->second;
                if (e.state == LineState::Answered) return {Replayed(e.output), {}, false, true};
                if (e.state != LineState::NotSent && Names(inv_.skipUnknown, number)) {
                    return {
                        Replayed(e.output.empty() ? InFlight(text) : e.output), {}, false, true};
                }
            }
        }
        Done done;
        std::string operation;
        try {
            BatchCall call = ParseBatchLine(text);
            operation = call.operation;
            const korvane::OperationInfo& op = FindOperation(call.operation);
            std::vector<korvane::Value> values =
                BuildArguments(op, call.assignments, BatchValueInput());
            if (!password_.empty()) FillPasswords(op, values, password_);
            if (journal_) journal_->Record(number, LineState::Sending);
            const std::string result = session.Call(op, values);
            done.output = ResultJson(operation, result);
            done.sent = true;
            if (journal_) journal_->Record(number, LineState::Answered, done.output);
        } catch (const JournalError&) {
            throw;
        } catch (...) {
            Outcome o = CurrentFailure();
            done.output = FailureJson(operation, o);
            done.sent = o.requestSent;
            if (journal_) {
                const Delivery d = DeliveryOf(o);
                journal_->Record(number,
                                 d == Delivery::NotSent    ? LineState::NotSent
                                 : d == Delivery::Answered ? LineState::Answered
                                                           : LineState::Unknown,
                                 done.output);
            }
            done.failure = std::move(o);
        }
        return done;
    }

    // The output of a line whose run ended while its call was in flight.
    static std::string InFlight(const std::string& text) {
        Outcome o;
        o.exitStatus = MaybeSent;
        o.kind = FailureKind::Transport;
        o.message = "an earlier run ended while this call was in flight";
        return FailureJson(OperationOf(text), o);
    }

    void FlushDiagnostics(std::ostringstream& diagnostics) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::string text = diagnostics.str();
        diagnostics.str({});
        if (text.empty()) return;
        EndProgress();
        s_.err << text << std::flush;
    }

    // Files the line's outcome and writes every line whose turn has come.
    void Finish(long number, Done done) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (done.failure && !inv_.keepGoing) stop_ = true;
        finished_.emplace(number, std::move(done));
        while (!taken_.empty()) {
            const auto it = finished_.find(taken_.front());
            if (it == finished_.end()) break;
            Write(it->first, it->second);
            finished_.erase(it);
            taken_.pop_front();
        }
    }

    void Write(long number, const Done& done) {
        if (outputFailed_) return;
        ++calls_;
        if (done.sent) ++sent_;
        s_.out << done.output << '\n' << std::flush;
        if (done.failure) {
            ++failed_;
            EndProgress();
            Report(s_.err, *done.failure,
                   done.numbered ? std::string() : "line " + std::to_string(number) + ": ");
            if (!firstFailure_) {
                firstFailure_ = number;
                status_ = done.failure->exitStatus;
            }
        }
        if (!s_.out) {
            outputFailed_ = true;
            stop_ = true;
            return;
        }
        if (s_.progress) {
            s_.err << "\r" << ProgramName << ": " << calls_ << " calls, " << failed_ << " failed"
                   << std::flush;
            progressShown_ = true;
        }
    }

    void EndProgress() {
        if (progressShown_) s_.err << "\r\x1b[K" << std::flush;
        progressShown_ = false;
    }

    const Invocation& inv_;
    const std::string& password_;
    BatchStreams s_;
    Journal* journal_;

    std::mutex inputMutex_;  // the input and the line count; taken before mutex_
    std::optional<std::vector<std::string>> held_;
    long lineNumber_ = 0;  // the last line taken
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;               // everything below, and the output streams
    std::deque<long> taken_;         // lines taken and not yet written, in input order
    std::map<long, Done> finished_;  // done and waiting for an earlier line
    long calls_ = 0, sent_ = 0, failed_ = 0;
    std::optional<long> firstFailure_;
    std::optional<long> unreadLine_;  // the line that could not be read
    int status_ = Success;
    bool outputFailed_ = false;
    bool progressShown_ = false;
    std::exception_ptr error_;
};

// Refuses to start while the journal holds lines that may have been sent
// and nothing says whether to send them again (MaybeSent then), and a line
// named in --resend-unknown= or --skip-unknown= that is no unknown line.
std::optional<int> CheckUnknownLines(const Invocation& inv, const Journal& journal,
                                     std::ostream& err) {
    std::vector<long> unsettled;
    std::set<long> unknown;
    for (const auto& [line, entry] : journal.Earlier()) {
        if (entry.state != LineState::Sending && entry.state != LineState::Unknown) continue;
        unknown.insert(line);
        if (!Names(inv.resendUnknown, line) && !Names(inv.skipUnknown, line)) {
            unsettled.push_back(line);
        }
    }
    for (const auto* named : {&inv.resendUnknown, &inv.skipUnknown}) {
        if (!*named) continue;
        for (long line : **named) {
            if (!unknown.contains(line)) {
                throw UsageError(
                    (named == &inv.resendUnknown ? "--resend-unknown=" : "--skip-unknown=") +
                    std::string(" names line ") + std::to_string(line) +
                    ", which the journal does not mark unknown");
            }
            if (Names(inv.resendUnknown, line) && Names(inv.skipUnknown, line)) {
                throw UsageError("line " + std::to_string(line) +
                                 " cannot be sent again and left both");
            }
        }
    }
    if (unsettled.empty()) return std::nullopt;
    const bool one = unsettled.size() == 1;
    ReportError(err, std::string(one ? "line " : "lines ") + LineList(unsettled) +
                         " of the batch " + (one ? "was" : "were") +
                         " sent in an earlier run and no usable answer came back, so " +
                         (one ? "it" : "they") + " may have reached the gateway");
    ReportError(err,
                "nothing was sent; check at the gateway, then run again with --resend-unknown "
                "to send " +
                    std::string(one ? "it" : "them") + " again or --skip-unknown to leave " +
                    (one ? "it" : "them") + " (=LINE,LINE... for some of them)");
    return MaybeSent;
}

}  // namespace

int RunBatch(const Invocation& inv, const CallContext& context, const std::string& password,
             BatchStreams streams) {
    // A journal ties itself to the file's content, read whole first (every
    // line within the cap, before anything is sent). The content is taken
    // as its lines, each ended by an LF.
    std::unique_ptr<Journal> journal;
    std::optional<std::vector<std::string>> held;
    if (!inv.journal.empty()) {
        held.emplace();
        std::string text;
        while (std::optional<std::string> line = streams.input.Next()) {
            text += *line;
            text += '\n';
            held->push_back(std::move(*line));
        }
        journal = std::make_unique<Journal>(inv.journal, *inv.batch, text,
                                            static_cast<long>(held->size()));
        if (const auto refused = CheckUnknownLines(inv, *journal, streams.err)) return *refused;
    }
    Batch batch(inv, password, streams, journal.get(), std::move(held));

    if (inv.parallel <= 1) {
        CallSession session(inv, context);
        batch.Work(session, nullptr);
        return batch.Status();
    }
    // Each worker's trace and retry lines are written whole after its call;
    // nobody can be asked for credentials by several calls at once.
    const int n = inv.parallel;
    std::vector<std::ostringstream> diagnostics(static_cast<std::size_t>(n));
    std::vector<CallContext> contexts;
    std::vector<std::unique_ptr<CallSession>> sessions;
    contexts.reserve(diagnostics.size());
    sessions.reserve(diagnostics.size());
    for (auto& d : diagnostics) contexts.push_back({d, false, context.terminalFd});
    for (auto& c : contexts) sessions.push_back(std::make_unique<CallSession>(inv, c));
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            workers.emplace_back([&, i] { batch.Work(*sessions[i], &diagnostics[i]); });
        }
    }
    return batch.Status();
}

}  // namespace korvane::cli
