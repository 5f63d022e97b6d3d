// korvane-cli's local inputs: batch lines read strictly and never quoted,
// every file it reads bounded and refused when it is no regular file,
// password files as their first line, the config file with its refusals,
// and no core file with a password in it.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "korvane/Errors.h"
#include "service/soap/WSDLReader.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SentRequest.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFiles.h"
#include "tools/cli/CoreDumps.h"

namespace korvane::test {
namespace {

using nlohmann::json;

constexpr std::string_view kSecret = "s3cretPW";

// The answer names the operation and the User and Password it was sent.
Reply Echo(const RecordedRequest& request) {
    const SentOperation sent = ReadOperation(request);
    return {ResultReply(sent.name, sent.name + " " + sent.Param("User").text + " " +
                                       sent.Param("Password").text),
            Reply::Then::KeepAlive};
}

// A malformed batch line holding a password: refused with its line number,
// nothing sent, and the password nowhere in what korvane-cli writes.
struct BadLineCase {
    const char* name;
    std::string line;
    const char* mustSay;  // after "line 2: "
};

void PrintTo(const BadLineCase& c, std::ostream* os) { *os << c.name; }

class BadBatchLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadBatchLine, RefusedByLineNumberWithoutItsValues) {
    const BadLineCase& c = GetParam();
    LoopbackServer server(Echo);
    const std::string input =
        "\n" + c.line + "\n" + R"({"operation":"QueryBalance","params":{"User":"u"}})" + "\n";
    const CliResult run = RunCli({"--endpoint", server.URL(), "--batch", "-"}, input);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_NE(run.err.find("korvane-cli: line 2: " + std::string(c.mustSay)), std::string::npos)
        << run.err;
    for (const std::string* text : {&run.out, &run.err}) {
        EXPECT_EQ(text->find(kSecret), std::string::npos) << *text;
        EXPECT_EQ(text->find(kSecret.substr(0, 4)), std::string::npos) << *text;
    }
    ASSERT_TRUE(run.out.ends_with('\n')) << run.out;
    EXPECT_EQ(json::parse(run.out)["error"]["kind"], "usage");
}

const BadLineCase kBadLines[] = {
    // nlohmann's message quotes what it read last: the password's start.
    {"UnclosedString", R"({"operation":"QueryBalance","params":{"Password":"s3cretPW}})",
     "not valid JSON (at byte"},
    {"BadEscape", R"({"operation":"QueryBalance","params":{"Password":"s3cretPW\q"}})",
     "not valid JSON (at byte"},
    {"NulByte",
     std::string(R"({"operation":"QueryBalance","params":{"Password":"s3cretPW)") + '\0' + R"("}})",
     "holds a NUL byte"},
    {"NulEscape", R"({"operation":"QueryBalance","params":{"Password":"s3cretPW\u0000x"}})",
     "holds a NUL (\\u0000) in a value"},
    // The last "operation" would win: a balance query that sends an SMS.
    {"OperationTwice",
     R"({"operation":"QueryBalance","params":{"Password":"s3cretPW"},"operation":"SendText"})",
     "gives the member \"operation\" twice"},
    {"ParameterTwice", R"({"operation":"QueryBalance","params":{"User":"a","User":"s3cretPW"}})",
     "gives the member \"User\" twice"},
    // "Password=@FILE" as a name would make a NAME=VALUE word that reads a file.
    {"NameWithAssignment",
     R"({"operation":"QueryBalance","params":{"Password=@/etc/passwd":"s3cretPW"}})",
     "params: a parameter's name is letters, digits and _ only"},
    {"SecretInAnInt", R"({"operation":"StornoOpenJob","params":{"JobId":"s3cretPW"}})",
     "JobId: not a decimal integer"},
    {"SecretInADate", R"({"operation":"Korvane","params":{"SmsTyp":6,"SendDate":"s3cretPW"}})",
     "SendDate: not an XML Schema dateTime"},
    {"SecretAsOperation", R"({"operation":"s3cretPW!","params":{}})",
     "\"operation\" holds no operation's name"},
    {"SecretAsMemberName", R"({"operation":"QueryBalance","s3cretPW!":1})",
     "unknown member with a name that is no plain name"},
    {"FloatValue", R"({"operation":"StornoOpenJob","params":{"JobId":1.5,"Password":"s3cretPW"}})",
     "params.JobId: a value is a string"},
};

INSTANTIATE_TEST_SUITE_P(Cli, BadBatchLine, ::testing::ValuesIn(kBadLines),
                         korvane::test::CaseName);

// With --keep-going a bad line is one failure among calls that go out.
TEST(CliBatchInput, KeepGoingPastABadLine) {
    LoopbackServer server(Echo);
    const std::string input = std::string(R"({"operation":"QueryBalance","params":{"User":"a"}})") +
                              "\n" + R"({"operation":"QueryBalance","operation":"SendText"})" +
                              "\n" + R"({"operation":"QueryBalance","params":{"User":"c"}})";
    const CliResult run =
        RunCli({"--endpoint", server.URL(), "--keep-going", "--batch", "-"}, input);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_NE(run.out.find("QueryBalance c "), std::string::npos) << run.out;  // no final LF needed
    EXPECT_NE(run.err.find("line 2: gives the member \"operation\" twice"), std::string::npos);
}

// /dev/zero as standard input: a line that never ends stops at the cap
// (before this, it grew without end).
TEST(CliBatchInput, EndlessLineStopsAtTheCap) {
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    const CliResult run =
        RunCliReading(zero, {"--endpoint", "http://127.0.0.1:9/", "--batch", "-"});
    ::close(zero);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("line 1: longer than 8 MiB"), std::string::npos) << run.err;
}

// An over-long line after calls that went out is a failure of its own in
// the batch: its JSON line and the count of calls sent are written, and
// --keep-going does not read past it.
TEST(CliBatchInput, AnOverlongLineEndsTheBatchWithItsSummary) {
    LoopbackServer server(Echo);
    const TempDir dir;
    const std::string batch = dir.Path() + "/batch.jsonl";
    {
        std::ofstream file(batch, std::ios::binary);
        file << R"({"operation":"QueryBalance","params":{"User":"a"}})" << '\n'
             << std::string(9u * 1024u * 1024u, 'x') << '\n'
             << R"({"operation":"QueryBalance","params":{"User":"c"}})" << '\n';
    }
    for (const bool keepGoing : {false, true}) {
        std::vector<std::string> args{"--endpoint", server.URL(), "--batch", batch};
        if (keepGoing) args.emplace_back("--keep-going");
        const std::size_t before = server.Requests().size();
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(server.Requests().size() - before, 1u) << keepGoing;
        EXPECT_NE(run.err.find("line 2: longer than 8 MiB"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("line 2: line 2:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("1 call sent"), std::string::npos) << run.err;
        std::istringstream lines(run.out);
        std::string first, second, third;
        std::getline(lines, first);
        std::getline(lines, second);
        EXPECT_FALSE(std::getline(lines, third)) << run.out;
        const nlohmann::json line = nlohmann::json::parse(second, nullptr, false);
        ASSERT_TRUE(line.is_object() && line.contains("error")) << second;
        EXPECT_EQ(line["error"].value("kind", ""), "usage") << second;
        EXPECT_EQ(line["error"].value("requestSent", true), false) << second;
    }
}

// A value read from standard input is bounded as a file is.
TEST(CliBatchInput, EndlessStandardInputValueStopsAtTheCap) {
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    const CliResult run =
        RunCliReading(zero, {"--endpoint", "http://127.0.0.1:9/", "SendText", "SMSText=@-"});
    ::close(zero);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("standard input (@-) holds more than 64 MiB"), std::string::npos)
        << run.err;
}

// Where a regular file is expected, a FIFO (which would wait for a writer
// forever), a device (endless) and a directory are usage errors at once.
TEST(CliLocalFiles, OnlyRegularFilesAreRead) {
    const TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    LoopbackServer server(Echo);
    struct Use {
        const char* label;
        std::vector<std::string> args;  // "F" stands for the file
    };
    const Use uses[] = {
        {"--batch", {"--batch", "F"}},
        {"--password-file", {"--password-file", "F", "QueryBalance"}},
        {"--http-password-file", {"--http-user", "u", "--http-password-file", "F", "QueryBalance"}},
        {"--wsdl", {"--wsdl", "F", "QueryBalance"}},
        {"--cacert", {"--cacert", "F", "QueryBalance"}},
        {"the file", {"QueryBalance", "Password=@F"}},
    };
    for (const std::string& file : {fifo, std::string("/dev/zero"), dir.Path()}) {
        for (const Use& use : uses) {
            std::vector<std::string> args;
            if (std::string_view(use.label) != "--wsdl") args = {"--endpoint", server.URL()};
            for (const std::string& a : use.args) {
                args.push_back(a == "F" ? file : a == "Password=@F" ? "Password=@" + file : a);
            }
            const CliResult run = RunCli(args);
            EXPECT_EQ(run.exitCode, 2) << use.label << " " << file << ": " << run.err;
            EXPECT_NE(run.err.find(std::string(use.label) + " '" + file + "' is "),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("a regular file is expected"), std::string::npos) << run.err;
        }
    }
    EXPECT_TRUE(server.Requests().empty());
}

// The library itself: a local description is read up to the cap of one
// over HTTP, and a FIFO is refused without waiting for a writer.
TEST(CliLocalFiles, LocalWsdlIsBoundedInTheLibrary) {
    const TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(korvane::soap::ReadLocalWSDL(fifo, korvane::ByteSize{1024}), korvane::EWSDLError);
    EXPECT_THROW(korvane::soap::ReadLocalWSDL("/dev/zero", korvane::ByteSize{1024}),
                 korvane::EWSDLError);
    const TempFile exact(std::string(1024, 'x'));
    EXPECT_EQ(korvane::soap::ReadLocalWSDL(exact.Path(), korvane::ByteSize{1024}).size(), 1024u);
    try {
        korvane::soap::ReadLocalWSDL(exact.Path(), korvane::ByteSize{1023});
        ADD_FAILURE() << "a file over the cap was read";
    } catch (const korvane::EWSDLError& e) {
        EXPECT_NE(std::string(e.what()).find("1023"), std::string::npos) << e.what();
    }
}

// A password file is its first line, as korvane-sandbox reads its own.
TEST(CliPasswordFile, IsItsFirstLine) {
    LoopbackServer server(Echo);
    for (const auto& [content, sent] : std::vector<std::pair<std::string, std::string>>{
             {"pw\n", "pw"},
             {"pw", "pw"},
             {"pw\r\nsecond line\n", "pw"},
             {"pass word\nignored\n", "pass word"},
             {std::string(4096, 'p') + "\n", std::string(4096, 'p')}}) {
        const TempFile file(content);
        const CliResult run = RunCli(
            {"--endpoint", server.URL(), "--password-file", file.Path(), "QueryBalance", "User=u"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "QueryBalance u " + sent + "\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(CliPasswordFile, EmptyOrOverlongIsAnError) {
    for (const auto& [content, says] : std::vector<std::pair<std::string, std::string>>{
             {"", "holds no password on its first line"},
             {"\nsecond\n", "holds no password on its first line"},
             {"\r\n", "holds no password on its first line"},
             {std::string(4097, 'p'), "is longer than 4 KiB"}}) {
        const TempFile file(content);
        const CliResult run = RunCli({"--endpoint", "http://127.0.0.1:9/", "--http-user", "u",
                                      "--http-password-file", file.Path(), "QueryBalance"});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("--http-password-file '" + file.Path() + "'"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
}

TEST(CliPasswordFile, ReadableByOthersIsUsedWithAWarning) {
    LoopbackServer server(Echo);
    const TempFile file("pw\n");
    ASSERT_EQ(::chmod(file.Path().c_str(), 0640), 0);
    const CliResult run = RunCli(
        {"--endpoint", server.URL(), "--password-file", file.Path(), "QueryBalance", "User=u"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "QueryBalance u pw\n");
    EXPECT_EQ(run.err, "korvane-cli: warning: --password-file '" + file.Path() +
                           "' can be read by other users; make it yours alone (chmod 600)\n");
}

// The config file: what a script repeats, under the command line.
class CliConfig : public ::testing::Test {
  protected:
    void Write(const std::string& text, mode_t mode = 0600) {
        std::ofstream(path_) << text;
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    }
    CliResult Run(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
        environment.push_back("KORVANE_CONFIG=" + path_);
        return RunCliWith(environment, args);
    }

    TempDir dir_;
    std::string path_ = dir_.Path() + "/korvane-cli.conf";
    LoopbackServer server_{Echo};
    TempFile password_{"from-file\n"};
};

TEST_F(CliConfig, GivesEndpointUserAndPasswordFile) {
    std::ofstream(dir_.Path() + "/pw") << "near\n";
    ::chmod((dir_.Path() + "/pw").c_str(), 0600);
    Write("# for the nightly job\nendpoint = " + server_.URL() +
          "\nuser anna\n\npassword-file=pw\nmax-time = 20\nconnect-timeout: 5\n");
    CliResult run = Run({"QueryBalance"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A relative file is taken from the config file's folder.
    EXPECT_EQ(run.out, "QueryBalance anna near\n");

    // The command line and the environment come first.
    LoopbackServer other(Echo);
    run = Run({"--password-file", password_.Path(), "QueryBalance", "User=bert", "--endpoint",
               other.URL()});
    EXPECT_EQ(run.out, "QueryBalance bert from-file\n") << run.err;
    run = Run({"QueryBalance"}, {"KORVANE_USER=carla", "KORVANE_ENDPOINT=" + other.URL()});
    EXPECT_EQ(run.out, "QueryBalance carla near\n") << run.err;
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(other.Requests().size(), 2u);  // and one more below

    // --no-config reads none.
    EXPECT_EQ(Run({"--no-config", "--endpoint", other.URL(), "QueryBalance"}).out,
              "QueryBalance  \n");
}

TEST_F(CliConfig, TheDefaultPlaceAndKorvaneUser) {
    const std::string folder = dir_.Path() + "/korvane";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/korvane-cli.conf") << "endpoint " << server_.URL() << "\n";
    ::chmod((folder + "/korvane-cli.conf").c_str(), 0600);
    const CliResult run =
        RunCliWith({"XDG_CONFIG_HOME=" + dir_.Path(), "KORVANE_USER=dora"}, {"QueryBalance"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "QueryBalance dora \n");
}

// The password for --http-user, named once for the calls that need it.
TEST_F(CliConfig, HttpPasswordFileWaitsForItsUser) {
    LoopbackServer guarded([](const RecordedRequest& request) {
        if (request.Header("authorization") == "Basic " + Base64Of("anna:from-file")) {
            return Reply{ResultReply("QueryBalance", "5.00")};
        }
        return Reply{LoopbackServer::HttpReply(401, "Unauthorized", "",
                                               "WWW-Authenticate: Basic realm=\"gw\"\r\n")};
    });
    Write("endpoint " + guarded.URL() + "\nhttp-password-file " + password_.Path() + "\n");
    CliResult run = Run({"QueryBalance", "--http-user", "anna"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "5.00\n");
    // Without a user the file is not taken: the 401 is the outcome, not a usage error.
    run = Run({"QueryBalance"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("(401)"), std::string::npos) << run.err;
}

// A config file says where passwords go: one that others may change is refused.
TEST_F(CliConfig, RefusedWhenOthersMayWriteIt) {
    for (const mode_t mode : {0620, 0602, 0666}) {
        Write("endpoint " + server_.URL() + "\n", mode);
        const CliResult run = Run({"QueryBalance"});
        EXPECT_EQ(run.exitCode, 2) << std::oct << mode;
        EXPECT_NE(run.err.find("others may change it"), std::string::npos) << run.err;
    }
    Write("endpoint " + server_.URL() + "\n", 0644);
    EXPECT_EQ(Run({"QueryBalance"}).exitCode, 0);
    EXPECT_TRUE(server_.Requests().size() == 1u);
}

TEST_F(CliConfig, BadSettingsNameTheirLine) {
    Write("endpoint " + server_.URL() + "\nmax-tme 5\n");
    CliResult run = Run({"QueryBalance"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("line 2: unknown setting 'max-tme' (did you mean max-time?)"),
              std::string::npos)
        << run.err;
    Write("max-time soon\n");
    EXPECT_NE(Run({"QueryBalance"}).err.find("line 1: max-time needs a number of seconds"),
              std::string::npos);
    // A file KORVANE_CONFIG names must be there.
    const CliResult missing =
        RunCliWith({"KORVANE_CONFIG=" + dir_.Path() + "/none.conf"}, {"QueryBalance"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("none.conf"), std::string::npos) << missing.err;
    EXPECT_TRUE(server_.Requests().empty());
}

// Options stand after the operation and its parameters too; -v traces as --trace.
TEST(CliOptionsAnywhere, AfterTheOperationAndV) {
    LoopbackServer server(Echo);
    const CliResult run = RunCli(
        {"QueryBalance", "User=u", "--json", "Password=p", "--endpoint", server.URL(), "-v"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["result"], "QueryBalance u p");
    EXPECT_NE(run.err.find("POST /"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("<Password>p<"), std::string::npos) << run.err;
}

// While a password may be held, no core file: checked on a korvane-cli
// that waits at its password prompt, and for the switch itself.
TEST(CliCoreDumps, AreOffForTheWholeRun) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(401, "Unauthorized", "",
                                               "WWW-Authenticate: Basic realm=\"gw\"\r\n")};
    });
    CliOnTerminal cli({"--endpoint", server.URL(), "QueryBalance"});
    ASSERT_TRUE(cli.WaitForError("User name: "));
    std::ifstream limits("/proc/" + std::to_string(cli.Pid()) + "/limits");
    std::string line;
    bool found = false;
    while (std::getline(limits, line)) {
        if (!line.starts_with("Max core file size")) continue;
        found = true;
        std::istringstream fields(line.substr(sizeof "Max core file size"));
        std::string soft, hard;
        fields >> soft >> hard;
        EXPECT_EQ(soft, "0") << line;
        EXPECT_EQ(hard, "0") << line;
    }
    EXPECT_TRUE(found);
    cli.Type("\n");
    EXPECT_EQ(cli.Finish().exitCode, 130);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        korvane::cli::KeepSecretsOutOfCoreDumps();
        ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace korvane::test
