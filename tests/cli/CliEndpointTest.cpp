// Where korvane-cli sends: --endpoint URL, or in WSDL mode the endpoint the
// service description names.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "CliProcess.h"
#include "CommandLine.h"
#include "LoopbackServer.h"
#include "SOAP_Velmora.h"
#include "SentRequest.h"

namespace korvane::test {
namespace {

// The build's own service description, its endpoint moved to `endpoint`.
std::string ServiceDescriptionAt(const std::string& endpoint) {
    std::ifstream file(KORVANE_WSDL_FILE, std::ios::binary);
    std::string wsdl{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string from = NS_send::DefaultEndpointURL;
    for (auto at = wsdl.find(from); at != std::string::npos; at = wsdl.find(from, at)) {
        wsdl.replace(at, from.size(), endpoint);
    }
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
        const CliResult run = RunCli(args);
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
    };
    for (const Case& c : cases) {
        const cli::Invocation inv = cli::ParseCommandLine(c.args);
        EXPECT_TRUE(inv.useWSDL) << c.args[1];
        EXPECT_EQ(inv.address, c.address) << c.args[1];
        EXPECT_EQ(inv.operation, c.operation) << c.args[1];
    }
}

}  // namespace
}  // namespace korvane::test
