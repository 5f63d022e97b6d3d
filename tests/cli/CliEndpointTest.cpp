// Where korvane-cli sends: --endpoint URL, or in WSDL mode the endpoint the
// service description names.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "korvane/SOAP_Velmora.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SentRequest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SoapMessages.h"
#include "tests/support/TlsServer.h"
#include "tools/cli/CommandLine.h"

namespace korvane::test {
namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The build's own service description, its endpoint moved to `endpoint`
// and, when one is given, its namespace (schema, actions) to `nameSpace`.
std::string ServiceDescriptionAt(const std::string& endpoint, const std::string& nameSpace = "") {
    std::ifstream file(KORVANE_WSDL_FILE, std::ios::binary);
    std::string wsdl{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ReplaceAll(wsdl, NS_send::DefaultEndpointURL, endpoint);
    if (!nameSpace.empty()) ReplaceAll(wsdl, NS_send::ServiceNamespace, nameSpace);
    return wsdl;
}

TEST(CliWsdl, TakesTheEndpointFromTheServiceDescription) {
    // The description is built from the request's Host, not from a string
    // the test writes while the server runs: such a write precedes the server
    // thread's read only because korvane-cli starts after it, an order
    // ThreadSanitizer cannot see across the child process.
    LoopbackServer server([](const RecordedRequest& request) {
        if (request.method == "GET") {
            const std::string wsdl =
                ServiceDescriptionAt("http://" + request.Header("host") + "/from-wsdl.asmx");
            return Reply{LoopbackServer::HttpReply(200, "OK", wsdl)};
        }
        return Reply{ResultReply("QueryBalance", "12.50")};
    });
    ASSERT_NE(ServiceDescriptionAt(server.URL("/from-wsdl.asmx")).find("/from-wsdl.asmx"),
              std::string::npos);

    for (const std::string_view option : {"--wsdl", "--wsdl="}) {
        std::vector<std::string> args{std::string(option)};
        if (option == "--wsdl") {
            args.push_back(server.URL("/send.asmx?WSDL"));
        } else {
            args[0] += server.URL("/send.asmx?WSDL");
        }
        args.insert(args.end(), {"QueryBalance", "User=a", "Password=b"});
        const ProcessResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "12.50\n");
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/send.asmx?WSDL");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/from-wsdl.asmx");
    EXPECT_EQ(ReadOperation(requests[1]).name, "QueryBalance");
}

// --wsdl's location is optional: a following word is the location only when
// it is a URL, so "--wsdl QueryBalance" means the default location.
TEST(CliWsdl, LocationIsOptional) {
    struct Case {
        std::vector<std::string> args;
        std::string address, operation;
    };
    const Case cases[] = {
        {{"--wsdl", "QueryBalance", "User=a"}, "", "QueryBalance"},
        {{"--wsdl", "http://127.0.0.1:9/x?WSDL", "QueryBalance"},
         "http://127.0.0.1:9/x?WSDL",
         "QueryBalance"},
        {{"--trace", "--wsdl=http://127.0.0.1:9/x", "GetJobs"}, "http://127.0.0.1:9/x", "GetJobs"},
        {{"--wsdl", "--trace", "GetJobs"}, "", "GetJobs"},
        // A file's name: a path, or a name with a dot; a file: URL.
        {{"--wsdl", "./Send.wsdl", "QueryBalance"}, "./Send.wsdl", "QueryBalance"},
        {{"--wsdl", "Send.wsdl", "QueryBalance"}, "Send.wsdl", "QueryBalance"},
        {{"--wsdl", "/etc/Send.wsdl", "QueryBalance"}, "/etc/Send.wsdl", "QueryBalance"},
        {{"--wsdl", "file:///tmp/Send.wsdl", "QueryBalance"},
         "file:///tmp/Send.wsdl",
         "QueryBalance"},
    };
    for (const Case& c : cases) {
        const cli::Invocation inv = cli::ParseCommandLine(c.args);
        EXPECT_TRUE(inv.useWSDL) << c.args[1];
        EXPECT_EQ(inv.address, c.address) << c.args[1];
        EXPECT_EQ(inv.operation, c.operation) << c.args[1];
    }
}

// Another server's description on disk, with its own service and port
// names: --wsdl FILE reads it, --service and --port choose among its ports.
TEST(CliWsdl, LocalDescriptionWithOtherNames) {
    LoopbackServer server([](const RecordedRequest& request) {
        return Reply{ResultReply(CalledOperation(request.body), "12.50")};
    });
    std::string wsdl = ServiceDescriptionAt(server.URL("/eins.asmx"));
    ReplaceAll(wsdl, "<wsdl:service name=\"Send\">", "<wsdl:service name=\"Versand\">");
    ReplaceAll(wsdl, "name=\"SendSoap\" binding", "name=\"VersandSoap\" binding");
    const std::string path = ::testing::TempDir() + "/Versand.wsdl";
    std::ofstream(path, std::ios::binary) << wsdl;

    ProcessResult run = RunCli({"--wsdl", path, "QueryBalance", "User=a", "Password=b"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "12.50\n");
    run = RunCli({"--wsdl", "file://" + path, "--service", "Versand", "--port", "VersandSoap",
                  "QueryBalance", "User=a", "Password=b"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].target, "/eins.asmx");

    run = RunCli({"--service", "Versand", "QueryBalance"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("--wsdl"), std::string::npos) << run.err;
}

// A description in another namespace: the request element is in the
// namespace of the schema element the description names, and the action is
// the description's, so a validating server accepts the call.
TEST(CliWsdl, TakesTheNamespaceFromTheServiceDescription) {
    const std::string other = "http://www.other.example/Korvane";
    LoopbackServer server([other](const RecordedRequest& request) {
        if (request.method == "GET") {
            const std::string wsdl =
                ServiceDescriptionAt("http://" + request.Header("host") + "/send.asmx", other);
            return Reply{LoopbackServer::HttpReply(200, "OK", wsdl)};
        }
        return Reply{LoopbackServer::HttpReply(
            200, "OK", LoopbackServer::ResultEnvelope("QueryBalance", "7.00", other))};
    });
    const ProcessResult run =
        RunCli({"--wsdl", server.URL("/send.asmx?WSDL"), "QueryBalance", "User=a", "Password=b"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "7.00\n");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("soapaction"), "\"" + other + "/QueryBalance\"");
    const SentOperation sent = ReadOperation(requests[1]);
    EXPECT_EQ(sent.nameSpace, other);
    EXPECT_EQ(sent.name, "QueryBalance");
}

// What a description gives that cannot be used is not the user's mistake:
// exit 1, not the usage status 2, and nothing posted.
TEST(CliWsdl, UnusableDescriptionIsNoUsageError) {
    const std::string addresses[] = {"ftp://127.0.0.1:9/send.asmx", "http://127.0.0.1:99999/x",
                                     "http://127.0.0.1:9/a&#13;&#10;X-Injected: yes"};
    for (const std::string& address : addresses) {
        LoopbackServer server([address](const RecordedRequest&) {
            return Reply{LoopbackServer::HttpReply(200, "OK", ServiceDescriptionAt(address))};
        });
        const ProcessResult run = RunCli(
            {"--wsdl", server.URL("/send.asmx?WSDL"), "QueryBalance", "User=a", "Password=b"});
        EXPECT_EQ(run.exitCode, 1) << address << ": " << run.err;
        EXPECT_NE(run.err.find("Ungültige URL"), std::string::npos) << run.err;
        EXPECT_EQ(server.Requests().size(), 1u) << "only the GET";
    }
}

}  // namespace
// --cacert names the CA an https endpoint's certificate is verified against.
TEST(CliCACert, TrustsThePrivateCAItNames) {
    const TestCertificates certificates;
    TlsServer server(certificates, ResultReply("QueryBalance", "12.50"));
    const std::vector<std::string> call{"--endpoint", server.URL(), "QueryBalance", "User=anna",
                                        "Password=geheim"};

    const CliResult untrusted = RunCli(call);
    EXPECT_EQ(untrusted.exitCode, 1) << untrusted.err;

    std::vector<std::string> trusting{"--cacert", certificates.CAFile()};
    trusting.insert(trusting.end(), call.begin(), call.end());
    const CliResult trusted = RunCli(trusting);
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_EQ(trusted.out, "12.50\n");

    const CliResult missingFile = RunCli({"--cacert"});
    EXPECT_EQ(missingFile.exitCode, 2);
    EXPECT_NE(missingFile.err.find("--cacert needs a file of CA certificates"), std::string::npos)
        << missingFile.err;
}

// Credentials in --endpoint reach the server but no line on standard error,
// the trace included.
TEST(CliEndpoint, CredentialsInTheURLAreNotPrinted) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(404, "Not Found", "")};
    });
    std::string url = server.URL("/missing");
    url.insert(7, "anna:Secret@");
    const CliResult result =
        RunCli({"--trace", "--endpoint", url, "QueryBalance", "User=anna", "Password=geheim"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Not Found (404) - 'http://***@127.0.0.1:"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("Secret"), std::string::npos) << result.err;
}

}  // namespace korvane::test
