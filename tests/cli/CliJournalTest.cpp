// --batch with --journal and --parallel: a rerun sends what certainly did
// not go out, stops on lines that may have been sent, refuses another
// batch's journal; N connections keep the output in input order and send
// each line once. Against loopback servers; the journal's reading is
// checked on korvane_cli_core directly.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/cli/CliProcess.h"
#include "tests/cli/SentRequest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFiles.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Journal.h"

namespace korvane::test {
namespace {

using nlohmann::json;

// One batch line with its newline, so results can be joined as they are. The number ends the
// recipient: Line(2) is addressed to "+492", which Gateway echoes as "OK +492".
std::string Line(int n) {
    return R"({"operation":"SendText","params":{"User":"u","Password":"p","Recipient":"+49)" +
           std::to_string(n) + "\"}}\n";
}

// Both ends are included: Lines(1, 3) gives three lines, for "+491" to "+493".
std::string Lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += Line(i);
    return text;
}

// Parses strictly: a line that is empty or not JSON makes json::parse throw, which fails the
// calling test. The newline at the end of the text adds no extra element.
std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// A file that cannot be opened reads as an empty string, so a missing journal shows up as a failed
// expectation in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers each SendText with its recipient; a recipient in `hang` gets no
// answer at all, one in `fault` a SOAP fault. Counts what it received per
// recipient.
class Gateway {
  public:
    explicit Gateway(std::set<std::string> hang = {}, std::set<std::string> fault = {})
        : hang_(std::move(hang)),
          fault_(std::move(fault)),
          server_([this](const RecordedRequest& r) { return Answer(r); }) {}
    std::string URL() const { return server_.URL(); }
    // Counts arrivals, not answers: a request left hanging is included, and so is each repeat.
    int Received(const std::string& recipient) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return received_.count(recipient);
    }
    std::size_t Total() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }
    int Connections() const { return server_.Connections(); }
    // Lets a rerun reach the same gateway with its counts kept. Takes the mutex because Answer
    // reads hang_ while serving requests.
    void StopHanging() {
        const std::lock_guard<std::mutex> lock(mutex_);
        hang_.clear();
    }

  private:
    Reply Answer(const RecordedRequest& request) {
        const std::string recipient = ReadOperation(request).Param("Recipient").text;
        const std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the outcome is chosen, so that a request which hangs or faults still
        // counts as received. The tests rely on this to tell "sent without an answer" from "never
        // sent".
        received_.insert(recipient);
        if (hang_.contains(recipient)) return {"", Reply::Then::Hang};
        if (fault_.contains(recipient)) {
            return {LoopbackServer::HttpReply(500, "Internal Server Error",
                                              LoopbackServer::FaultEnvelope("soap:Client", "nein")),
                    Reply::Then::KeepAlive};
        }
        return {ResultReply("SendText", "OK " + recipient), Reply::Then::KeepAlive};
    }

    std::mutex mutex_;
    std::set<std::string> hang_;
    const std::set<std::string> fault_;
    // A multiset, so that a recipient sent to twice counts as 2; a set would hide the duplicate
    // sends these tests look for.
    std::multiset<std::string> received_;
    // Must stay the last member: its handler uses the mutex and the sets above, so they have to be
    // constructed before it and destroyed after it.
    LoopbackServer server_;
};

TEST(CliJournal, RecordsEachLineAndARerunSkipsWhatWasAnswered) {
    Gateway gateway;
    const TempFile batch(Lines(1, 3));
    const TempDir dir;
    const std::string journal = dir.Path() + "/j";
    const std::vector<std::string> args = {"--endpoint", gateway.URL(), "--batch",
                                           batch.Path(), "--journal",   journal};
    const CliResult first = RunCli(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;

    // The documented format: a head naming the batch, then per line
    // "sending" and its outcome with the output line.
    const std::vector<json> entries = JsonLines(ReadFile(journal));
    // One head plus two entries for each of the three lines: 1 + 3 * 2 = 7.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0]["journal"], "korvane-cli batch");
    EXPECT_EQ(entries[0]["lines"], 3);
    // A SHA-256 digest written in hexadecimal has 64 digits.
    EXPECT_EQ(entries[0]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(entries[1], (json{{"line", 1}, {"state", "sending"}}));
    EXPECT_EQ(entries[2]["state"], "answered");
    // Compared as parsed JSON, so spacing and key order do not matter, only that the journal holds
    // the same output the run wrote.
    EXPECT_EQ(entries[2]["output"], json::parse(JsonLines(first.out)[0].dump()));

    // Run again: nothing sent, the same lines written, marked as replayed.
    const CliResult again = RunCli(args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Still the three requests of the first run; one more would mean the rerun had sent an
    // answered line again.
    EXPECT_EQ(gateway.Total(), 3u);
    const std::vector<json> lines = JsonLines(again.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["result"], "OK +493");
    EXPECT_EQ(lines[2]["replayed"], true);
}

TEST(CliJournal, LinesThatDidNotGoOutAreSentOnTheRerun) {
    const TempFile batch(Lines(1, 3));
    const TempDir dir;
    const std::string journal = dir.Path() + "/j";
    // Nothing listens on this port, so the connection fails before a request can go out. That is
    // what lets the journal say "not-sent" instead of "unknown".
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send.asmx";
    const CliResult refused =
        RunCli({"--endpoint", dead, "--batch", batch.Path(), "--journal", journal});
    EXPECT_EQ(refused.exitCode, 1);
    // The searched text stops after the state because the output that follows it depends on how
    // the connection failed.
    EXPECT_NE(ReadFile(journal).find(R"({"line":1,"state":"not-sent")"), std::string::npos);

    Gateway gateway;
    // Same batch and journal but a different endpoint, and no extra option: lines known not to
    // have gone out need no decision from the user.
    const CliResult rerun =
        RunCli({"--endpoint", gateway.URL(), "--batch", batch.Path(), "--journal", journal});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    for (const char* r : {"+491", "+492", "+493"}) EXPECT_EQ(gateway.Received(r), 1) << r;
}

TEST(CliJournal, AnUnknownLineStopsTheRerunUntilToldWhatToDo) {
    Gateway gateway({"+492"});
    const TempFile batch(Lines(1, 3));
    const TempDir dir;
    const std::string journal = dir.Path() + "/j";
    std::vector<std::string> args = {"--max-time", "0.5",        "--endpoint", gateway.URL(),
                                     "--batch",    batch.Path(), "--journal",  journal};
    const CliResult first = RunCli(args);
    EXPECT_EQ(first.exitCode, 4) << first.err;
    EXPECT_NE(ReadFile(journal).find(R"({"line":2,"state":"unknown")"), std::string::npos);
    gateway.StopHanging();

    const CliResult stopped = RunCli(args);
    EXPECT_EQ(stopped.exitCode, 4);
    EXPECT_EQ(stopped.out, "");
    EXPECT_NE(stopped.err.find("line 2 of the batch was sent in an earlier run and no usable "
                               "answer came back"),
              std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("--resend-unknown"), std::string::npos) << stopped.err;
    EXPECT_EQ(gateway.Total(), 2u);  // +491 and the first +492

    // --skip-unknown leaves line 2 (and writes what is known of it), sends line 3.
    args.push_back("--skip-unknown");
    const CliResult skipped = RunCli(args);
    EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
    const std::vector<json> lines = JsonLines(skipped.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["error"]["requestSent"], true);
    EXPECT_EQ(lines[1]["replayed"], true);
    // The one arrival is the first run's request; skipping must not add a second.
    EXPECT_EQ(gateway.Received("+492"), 1);
    EXPECT_EQ(gateway.Received("+493"), 1);
}

TEST(CliJournal, ResendUnknownSendsTheLineAgain) {
    Gateway gateway({"+492"});
    const TempFile batch(Lines(1, 2));
    const TempDir dir;
    const std::string journal = dir.Path() + "/j";
    std::vector<std::string> args = {"--max-time", "0.5",        "--endpoint", gateway.URL(),
                                     "--batch",    batch.Path(), "--journal",  journal};
    EXPECT_EQ(RunCli(args).exitCode, 4);
    gateway.StopHanging();
    args.push_back("--resend-unknown");
    const CliResult resent = RunCli(args);
    EXPECT_EQ(resent.exitCode, 0) << resent.err;
    EXPECT_EQ(gateway.Received("+491"), 1);
    EXPECT_EQ(gateway.Received("+492"), 2);
    EXPECT_EQ(JsonLines(resent.out)[1]["result"], "OK +492");
}

TEST(CliJournal, AnotherBatchsJournalIsRefusedAndLeftAlone) {
    Gateway gateway;
    const TempFile batch(Lines(1, 2));
    const TempDir dir;
    const std::string journal = dir.Path() + "/j";
    ASSERT_EQ(RunCli({"--endpoint", gateway.URL(), "--batch", batch.Path(), "--journal", journal})
                  .exitCode,
              0);
    const std::string before = ReadFile(journal);
    const TempFile other(Lines(1, 3));            // one line more
    // Has two lines like the original batch, so the line count alone cannot tell them apart; the
    // content has to be compared.
    const TempFile changed(Line(1) + Line(7));    // a line changed
    const TempFile notJournal("{\"line\":1}\n");  // no journal at all
    // The first two pairs put a different batch against the valid journal, the third the right
    // batch against a file that is no journal. Either refusal message is accepted below because
    // the loop covers both kinds.
    for (const auto& [file, journalPath] :
         {std::pair{other.Path(), journal}, std::pair{changed.Path(), journal},
          std::pair{batch.Path(), notJournal.Path()}}) {
        const CliResult run = RunCli(
            {"--json", "--endpoint", gateway.URL(), "--batch", file, "--journal", journalPath});
        EXPECT_EQ(run.exitCode, 2) << file;
        EXPECT_EQ(json::parse(run.out)["error"]["kind"], "usage") << run.out;
        EXPECT_TRUE(run.err.find("belongs to another batch") != std::string::npos ||
                    run.err.find("is not a korvane-cli batch journal") != std::string::npos)
            << run.err;
    }
    // A refused run must neither truncate nor append, or the journal would be lost for the batch
    // it belongs to.
    EXPECT_EQ(ReadFile(journal), before);
    EXPECT_EQ(ReadFile(notJournal.Path()), "{\"line\":1}\n");
    EXPECT_EQ(gateway.Total(), 2u);
}

TEST(CliJournal, OptionsThatNeedIt) {
    // Each command line must end as a usage error with nothing on standard output. The last two
    // sit just outside the accepted range of --parallel: 0 and 65.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--journal", "j", "QueryBalance"},
             {"--parallel", "2", "QueryBalance"},
             {"--batch", "b", "--resend-unknown"},
             {"--batch", "b", "--journal", "j", "--resend-unknown", "--skip-unknown"},
             {"--batch", "b", "--journal", "j", "--resend-unknown=2,"},
             {"--batch", "b", "--journal", "j", "--skip-unknown=x"},
             {"--batch", "-", "--journal", "j"},
             {"--batch", "b", "--parallel", "0"},
             {"--batch", "b", "--parallel", "65"},
         }) {
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[1];
        EXPECT_EQ(run.out, "");
    }
}

// A power cut may leave the last entry half written: it is cut off, and the
// line's "sending" before it makes the line unknown.
TEST(CliJournalFile, ATornLastEntryIsCutOff) {
    const std::string batch = Lines(1, 2);
    const TempDir dir;
    const std::string path = dir.Path() + "/j";
    { cli::Journal journal(path, "b", batch, 2); }
    // Read after the block above has closed the journal, so this is the head alone, the fixed
    // start of the text expected at the end.
    const std::string head = ReadFile(path);
    // Appends one complete entry and one that breaks off without a newline. The temporary stream
    // is flushed and closed at the end of the statement, before the journal is opened again.
    std::ofstream(path, std::ios::app) << "{\"line\":1,\"state\":\"sending\"}\n{\"line\":1,\"sta";
    {
        cli::Journal journal(path, "b", batch, 2);
        // Only the complete entry survives. Earlier() is looked up by batch line number, not by
        // position: its single element is found at 1.
        ASSERT_EQ(journal.Earlier().size(), 1u);
        EXPECT_EQ(journal.Earlier().at(1).state, cli::LineState::Sending);
        // Written after the cut, to show that new entries start on a clean line instead of
        // continuing the torn one.
        journal.Record(2, cli::LineState::NotSent, R"({"x":1})");
    }
    EXPECT_EQ(ReadFile(path), head + "{\"line\":1,\"state\":\"sending\"}\n" +
                                  "{\"line\":2,\"state\":\"not-sent\",\"output\":{\"x\":1}}\n");
}

TEST(CliJournalFile, OneRunAtATime) {
    const TempDir dir;
    const std::string path = dir.Path() + "/j";
    // Stays open until the test ends. The second journal gets identical arguments, so the only
    // ground for refusing it is that the first is in use.
    cli::Journal first(path, "b", "x\n", 1);
    try {
        // Both are opened in one process, so the exclusion has to work there too; a POSIX fcntl
        // record lock, which belongs to the process, would not refuse this.
        cli::Journal second(path, "b", "x\n", 1);
        FAIL() << "a second run opened the journal";
    } catch (const cli::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("another run is using it"), std::string::npos);
    }
}

// --parallel: output in input order, every line sent once, over at most N
// connections.
TEST(CliParallel, InInputOrderEachLineOnce) {
    Gateway gateway;
    const CliResult run =
        RunCli({"--endpoint", gateway.URL(), "--parallel", "4", "--batch", "-"}, Lines(1, 60));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(lines[i]["result"], "OK +49" + std::to_string(i + 1));
    // Together with the count for each recipient below, this rules out both duplicates and
    // requests for anyone else.
    EXPECT_EQ(gateway.Total(), 60u);
    for (int i = 1; i <= 60; ++i) EXPECT_EQ(gateway.Received("+49" + std::to_string(i)), 1);
    // An upper bound only: how many connections are really opened depends on how quickly answers
    // come back.
    EXPECT_LE(gateway.Connections(), 4);
}

// The first failure stops taking lines; those in flight finish and are
// written, in order, and the status is the first failure's.
TEST(CliParallel, StopsTakingLinesAtTheFirstFailure) {
    Gateway gateway({}, {"+495"});
    const TempFile batch(Lines(1, 200));
    const TempDir dir;
    const CliResult run = RunCli({"--endpoint", gateway.URL(), "--parallel", "4", "--batch",
                                  batch.Path(), "--journal", dir.Path() + "/j"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::vector<json> lines = JsonLines(run.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_LT(lines.size(), 200u);
    EXPECT_EQ(gateway.Total(), lines.size());  // each line sent was written
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 4) {
            EXPECT_EQ(lines[i]["fault"]["string"], "nein");
        } else {
            EXPECT_EQ(lines[i]["result"], "OK +49" + std::to_string(i + 1));
        }
    }
    EXPECT_NE(run.err.find("batch stopped at its first failure, line 5"), std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace korvane::test
