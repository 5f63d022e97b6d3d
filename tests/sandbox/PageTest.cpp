// The sandbox's page as a browser shows it, in headless Chromium: after a
// message was sent its DOM holds the message, as text, not as markup; left
// open, it shows the next message without a reload and searches through the
// API; it follows the system's light or dark theme and fits at 150 % zoom;
// at 800 pixels only the text column breaks words. A page of another
// origin (served from a second loopback port) can neither change the
// sandbox nor, under a name that resolves to 127.0.0.1, read it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFiles.h"

namespace korvane::test {
namespace {

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

// Chromium's options for a quiet headless run with a profile of its own,
// the program name and what to do not included.
std::vector<std::string> HeadlessChromium(const std::string& profile) {
    std::vector<std::string> args{"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile};
    // Chromium's own sandbox cannot run as root; never switch it off otherwise.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    return args;
}

// A running sandbox, the browser to open its page with and a profile
// folder of the test's own.
class SandboxBrowserTest : public SandboxFixture {
  protected:
    void SetUp() override {
        chromium_ = FindOnPath("chromium");
        if (chromium_.empty())
            GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
        ASSERT_FALSE(profile_.Path().empty());
        SandboxFixture::SetUp();
    }

    std::string chromium_;
    TempDir profile_;
};

TEST_F(SandboxBrowserTest, PageShowsTheMessageJustSent) {
    ASSERT_EQ(JobIdOf(SendText("+49 170 1234567", "Grüße <i>aus</i> dem Browser & mehr")), 1001);

    std::vector<std::string> args = HeadlessChromium(profile_.Path());
    args.push_back("--dump-dom");
    args.push_back(sandbox_->PageURL());

    const ProcessResult browser = RunProcess(chromium_, args);
    ASSERT_EQ(browser.exitCode, 0) << browser.err;
    const std::string& dom = browser.out;
    EXPECT_NE(dom.find("<title>korvane-sandbox</title>"), std::string::npos) << dom;
    // Serialised back from the DOM, text is escaped again; an <i> element
    // would mean the message had become markup.
    EXPECT_NE(dom.find("Grüße &lt;i&gt;aus&lt;/i&gt; dem Browser &amp; mehr"), std::string::npos)
        << dom;
    EXPECT_EQ(dom.find("<i>aus</i>"), std::string::npos);
    EXPECT_NE(dom.find("+49 170 1234567"), std::string::npos);
    EXPECT_NE(dom.find("OK JobId=1001"), std::string::npos);
}

// Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe:
// commands go to the browser's fd 3, answers come from its fd 4, each a JSON
// text ended by a NUL byte), so a test can act while the page stays open.
class DevToolsBrowser {
  public:
    DevToolsBrowser(const std::string& chromium, const std::string& profile) {
        int toBrowser[2], fromBrowser[2];
        if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) return;
        UniqueFd childIn(toBrowser[0]), childOut(fromBrowser[1]);
        out_ = UniqueFd(toBrowser[1]);
        in_ = UniqueFd(fromBrowser[0]);
        SubprocessOptions options;
        options.argv = HeadlessChromium(profile);
        options.argv.insert(options.argv.begin(), chromium);
        options.argv.push_back("--remote-debugging-pipe");
        options.argv.push_back("about:blank");
        options.environment.unset = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};
        options.err = ChildStream::Given(devNull_.Get());
        options.extraFds = {childIn.Get(), childOut.Get()};
        process_.emplace(options);
    }
    ~DevToolsBrowser() {
        if (process_ && !process_->Reaped()) {
            try {
                Command("Browser.close");
            } catch (const std::exception&) {
            }
            process_->Signal(SIGKILL);
            process_->Wait();
        }
    }

    bool Started() const { return process_.has_value(); }

    // Sends one command and returns its result; throws on an error answer,
    // or when the browser says nothing for the hang guard's time.
    nlohmann::json Command(const std::string& method,
                           nlohmann::json params = nlohmann::json::object(),
                           const std::string& session = {}) {
        nlohmann::json message = {{"id", ++lastId_}, {"method", method}, {"params", params}};
        if (!session.empty()) message["sessionId"] = session;
        const std::string text = message.dump() + '\0';
        if (write(out_.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot write to the browser");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (auto end = buffer_.find('\0'); end != std::string::npos;
                 end = buffer_.find('\0')) {
                const auto answer = nlohmann::json::parse(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                if (answer.value("id", 0) != lastId_) continue;  // an event
                if (answer.contains("error")) throw std::runtime_error(answer["error"].dump());
                return answer.at("result");
            }
            pollfd p{in_.Get(), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                !ReadSome(in_.Get(), buffer_)) {
                throw std::runtime_error("the browser did not answer " + method);
            }
        }
    }

  private:
    UniqueFd devNull_{open("/dev/null", O_WRONLY | O_CLOEXEC)};
    UniqueFd out_, in_;
    std::optional<Subprocess> process_;
    int lastId_ = 0;
    std::string buffer_;
};

// One page of the browser, attached.
class BrowserPage {
  public:
    BrowserPage(DevToolsBrowser& browser, const std::string& url) : browser_(browser) {
        const auto target = browser_.Command("Target.createTarget", {{"url", url}});
        session_ = browser_
                       .Command("Target.attachToTarget",
                                {{"targetId", target.at("targetId")}, {"flatten", true}})
                       .at("sessionId");
    }

    // The value of a JavaScript expression in the page.
    nlohmann::json Evaluate(const std::string& expression) {
        const auto result = browser_.Command(
            "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session_);
        if (result.contains("exceptionDetails")) {
            throw std::runtime_error(result["exceptionDetails"].dump());
        }
        return result.at("result").value("value", nlohmann::json());
    }

    // Asks until the expression is true (one that throws is not true yet);
    // false when the hang guard ran out.
    bool WaitFor(const std::string& expression) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                if (Evaluate(expression) == true) return true;
            } catch (const std::runtime_error&) {
                // The page is still loading: no document yet, or the
                // context went away with the navigation.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Command(const std::string& method, nlohmann::json params) {
        browser_.Command(method, std::move(params), session_);
    }

  private:
    DevToolsBrowser& browser_;
    std::string session_;
};

TEST_F(SandboxBrowserTest, OpenPageShowsANewMessageWithoutReloadingAndSearches) {
    ASSERT_EQ(JobIdOf(SendText("+49 170 1", "vorher")), 1001);

    DevToolsBrowser browser(chromium_, profile_.Path());
    ASSERT_TRUE(browser.Started());
    BrowserPage page(browser, sandbox_->PageURL());
    ASSERT_TRUE(page.WaitFor("document.documentElement?.dataset.live === 'yes'"));
    EXPECT_EQ(page.Evaluate("document.querySelectorAll('#messages tbody tr').length"), 1);
    // A reload would make a new window object and lose this.
    page.Evaluate("window.sameDocument = true");

    ASSERT_EQ(JobIdOf(SendText("+49 170 2", "Grüße <i>live</i> & mehr")), 1002);
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('#messages tbody tr').length === 2"));
    EXPECT_EQ(page.Evaluate("window.sameDocument"), true) << "the page reloaded";
    EXPECT_EQ(page.Evaluate("document.querySelector('#messages tbody td.text').textContent"),
              "Grüße <i>live</i> & mehr")
        << "newest first, as text";
    EXPECT_EQ(page.Evaluate("document.querySelectorAll('#messages tbody i').length"), 0);
    EXPECT_EQ(page.Evaluate("document.getElementById('balance').textContent"), "99.82 EUR");

    // The search fields filter through the API.
    page.Evaluate(
        "(() => { const f = document.getElementById('search').elements.text;"
        " f.value = 'LIVE'; f.dispatchEvent(new Event('input', {bubbles: true})); })()");
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('#messages tbody tr').length === 1"));
    EXPECT_EQ(page.Evaluate("location.search"), "?text=LIVE");
    EXPECT_EQ(page.Evaluate("document.querySelector('#messages tbody td.text').textContent"),
              "Grüße <i>live</i> & mehr");
    EXPECT_EQ(page.Evaluate("window.sameDocument"), true);
}

TEST_F(SandboxBrowserTest, OpenPageShowsAnIncomingSmsWithoutReloading) {
    DevToolsBrowser browser(chromium_, profile_.Path());
    ASSERT_TRUE(browser.Started());
    BrowserPage page(browser, sandbox_->PageURL());
    ASSERT_TRUE(page.WaitFor("document.documentElement?.dataset.live === 'yes'"));
    // Connected to the event stream: from here on nothing polls.
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('#inbox tbody tr').length === 0"));
    page.Evaluate("window.sameDocument = true");

    const auto posted = std::chrono::steady_clock::now();
    const std::string body =
        nlohmann::json({{"from", "+491701"}, {"text", "Ja; <b>passt</b>\nbis gleich"}}).dump();
    const auto reply = Exchange(sandbox_->Port(),
                                "POST /api/v1/inbox HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(reply.status, 201) << reply.body;
    ASSERT_TRUE(page.WaitFor("document.querySelectorAll('#inbox tbody tr').length === 1"));
    const auto shown = std::chrono::steady_clock::now() - posted;
    EXPECT_EQ(page.Evaluate("window.sameDocument"), true) << "the page reloaded";
    EXPECT_EQ(page.Evaluate("document.querySelector('#inbox tbody td.text').textContent"),
              "Ja; <b>passt</b>\nbis gleich");
    EXPECT_EQ(page.Evaluate("document.querySelectorAll('#inbox tbody b').length"), 0);
    EXPECT_EQ(page.Evaluate("document.getElementById('inbox-count').textContent"), "1");
    // For the record, not a pass mark: how long the SMS took to show.
    RecordProperty(
        "shown_after_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(shown).count()));

    // Fetched by GetNewRecivedSMS: the row says so, again without a reload.
    EXPECT_FALSE(proxy_->GetNewRecivedSMS(kUser, kPassword).empty());
    ASSERT_TRUE(page.WaitFor(
        "document.querySelector('#inbox tbody tr td:last-child').textContent === 'yes'"));
    EXPECT_EQ(page.Evaluate("window.sameDocument"), true);
}

TEST_F(SandboxBrowserTest, PageFollowsTheSystemThemeAndFitsAt150PercentZoom) {
    SendText("+49 170 1234567", std::string(300, 'x') + " ein langer Text ohne Umbruch");

    DevToolsBrowser browser(chromium_, profile_.Path());
    ASSERT_TRUE(browser.Started());
    BrowserPage page(browser, sandbox_->PageURL());
    ASSERT_TRUE(page.WaitFor("document.documentElement?.dataset.live === 'yes'"));

    const std::string background = "getComputedStyle(document.body).backgroundColor";
    page.Command("Emulation.setEmulatedMedia",
                 {{"features", {{{"name", "prefers-color-scheme"}, {"value", "light"}}}}});
    const auto light = page.Evaluate(background);
    page.Command("Emulation.setEmulatedMedia",
                 {{"features", {{{"name", "prefers-color-scheme"}, {"value", "dark"}}}}});
    const auto dark = page.Evaluate(background);
    EXPECT_EQ(light, "rgb(253, 253, 252)");
    EXPECT_EQ(dark, "rgb(28, 28, 30)");

    // A 1280 pixel wide window at 150 %: 853 CSS pixels. Nothing makes the
    // page itself scroll sideways; a wide table scrolls in its own box.
    page.Command("Emulation.setDeviceMetricsOverride",
                 {{"width", 853}, {"height", 600}, {"deviceScaleFactor", 1.5}, {"mobile", false}});
    EXPECT_EQ(page.Evaluate("document.documentElement.scrollWidth <= window.innerWidth"), true)
        << page.Evaluate("document.documentElement.scrollWidth");
    EXPECT_EQ(page.Evaluate("parseFloat(getComputedStyle(document.body).fontSize) >= 16"), true);
}

// In an 800 pixel wide window a long unbroken text breaks inside the text
// column, and nothing else breaks a word in two: a column too narrow for its
// words makes the table scroll in its own box instead.
TEST_F(SandboxBrowserTest, OnlyTheTextColumnBreaksWordsAt800Pixels) {
    SendText("+49 170 1234567", std::string(300, 'x') + " und ein Satz mit Empfängern");

    DevToolsBrowser browser(chromium_, profile_.Path());
    ASSERT_TRUE(browser.Started());
    BrowserPage page(browser, sandbox_->PageURL());
    ASSERT_TRUE(page.WaitFor("document.documentElement?.dataset.live === 'yes'"));
    page.Command("Emulation.setDeviceMetricsOverride",
                 {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}});
    ASSERT_TRUE(page.WaitFor("window.innerWidth === 800"));

    // Every word outside the text column on one line: its boxes share a top.
    const auto broken = page.Evaluate(R"js((() => {
        const broken = [];
        for (const cell of document.querySelectorAll("#messages th, #messages td:not(.text)")) {
            const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                for (const word of node.data.matchAll(/\S+/g)) {
                    const range = document.createRange();
                    range.setStart(node, word.index);
                    range.setEnd(node, word.index + word[0].length);
                    const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
                    if (tops.size > 1) broken.push(word[0]);
                }
            }
        }
        return broken.join(" ");
    })())js");
    EXPECT_EQ(broken, "") << "words broken in two outside the text column";
    // The text column breaks the long text and stays narrower than the window.
    EXPECT_EQ(page.Evaluate("(() => { const c = document.querySelector('#messages td.text');"
                            " return c.scrollWidth <= c.clientWidth && c.clientWidth < 800; })()"),
              true)
        << page.Evaluate("document.querySelector('#messages td.text').clientWidth");
}

// The text of the view's field `name` ("caption", "parts", ...).
std::string Field(const std::string& name) {
    return "document.querySelector('#view [data-field=" + name + "]')?.textContent";
}

// A row opens its message's view: every parameter of the operation, the raw
// request with the password masked and the answer; the same for an SMS the
// account received, in its own tab.
TEST_F(SandboxBrowserTest, ARowOpensTheMessageInFull) {
    ASSERT_EQ(JobIdOf(proxy_->SendText(kUser, kPassword, "Betreff", "Korvane", "+49 170 1234567",
                                       "Hallo <b>Welt</b>", "18", "")),
              1001);
    const std::string sms = nlohmann::json({{"from", "+491701"}, {"text", "Grüße zurück"}}).dump();
    ASSERT_EQ(SendJson(sandbox_->Port(), "POST", "/api/v1/inbox", sms).status, 201);

    DevToolsBrowser browser(chromium_, profile_.Path());
    ASSERT_TRUE(browser.Started());
    BrowserPage page(browser, sandbox_->PageURL());
    ASSERT_TRUE(page.WaitFor("document.documentElement?.dataset.live === 'yes'"));
    EXPECT_EQ(page.Evaluate("document.getElementById('view').hidden"), true);
    page.Evaluate("document.querySelector('#messages tbody tr td.text').click()");
    ASSERT_TRUE(page.WaitFor(Field("caption") + " === 'Betreff'"));
    EXPECT_EQ(page.Evaluate("location.hash"), "#message/1");
    EXPECT_EQ(page.Evaluate("document.getElementById('sent').hidden"), true);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"operation", "SendText"},
        {"state", "sent"},
        {"jobId", "1001"},
        {"sender", "Korvane"},
        {"recipients", "+49 170 1234567"},
        {"messageType", "18: with sender id"},
        {"sendDate", "(empty: at once)"},
        {"text", "Hallo <b>Welt</b>"},
        {"length", "17 septets"},
        {"encoding", "GSM 7-bit"},
        {"parts", "1"},
        {"cost", "0.09 EUR"},
    };
    for (const auto& [name, shown] : fields) EXPECT_EQ(page.Evaluate(Field(name)), shown) << name;
    EXPECT_EQ(page.Evaluate("document.querySelectorAll('#view b').length"), 0)
        << "text, not markup";
    EXPECT_EQ(page.Evaluate(Field("answer") + ".startsWith('OK JobId=1001 Recipients=1 ')"), true);
    EXPECT_EQ(page.Evaluate("[...document.querySelectorAll('#view-parameters tbody tr')]"
                            ".map((r) => r.cells[0].textContent + '=' + r.cells[1].textContent)"
                            ".join(' ')"),
              "User=demo Password=*** Caption=Betreff Sender=Korvane Recipient=+49 170 1234567 "
              "SMSText=Hallo <b>Welt</b> SmsTyp=18 SendDate=");
    const std::string request = page.Evaluate("document.getElementById('raw-request').textContent");
    EXPECT_TRUE(request.starts_with("POST /send.asmx HTTP/1.1\n")) << request;
    EXPECT_NE(request.find("<Password>***</Password>"), std::string::npos) << request;
    EXPECT_EQ(request.find(kPassword), std::string::npos) << request;
    EXPECT_EQ(page.Evaluate("document.getElementById('raw-answer').textContent.includes("
                            "'<SendTextResult>OK JobId=1001 ')"),
              true);

    // Back to the list, then the received SMS from its own tab.
    page.Evaluate("document.getElementById('back').click()");
    ASSERT_TRUE(page.WaitFor("document.getElementById('sent').hidden === false"));
    EXPECT_EQ(page.Evaluate("document.getElementById('view').hidden"), true);
    page.Evaluate("document.getElementById('tab-received').click()");
    ASSERT_TRUE(page.WaitFor("document.getElementById('received').hidden === false"));
    page.Evaluate("document.querySelector('#inbox tbody tr td.text').click()");
    ASSERT_TRUE(page.WaitFor(Field("from") + " === '+491701'"));
    EXPECT_EQ(page.Evaluate(Field("text")), "Grüße zurück");
    EXPECT_EQ(page.Evaluate(Field("encoding")), "GSM 7-bit");
    EXPECT_EQ(page.Evaluate(Field("parts")), "1");
    EXPECT_EQ(page.Evaluate("document.getElementById('raw-request').textContent"
                            ".endsWith(';+491701;+4915199990000;Grüße zurück')"),
              true);
}

// 250 messages: the page pages past the first 100 to the last 50; a search
// and a delete from a message's view change what is listed.
TEST_F(SandboxBrowserTest, PagesPastTheFirstHundredSearchesAndDeletes) {
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(JobIdOf(SendText("+49 170 1", "Nr. " + std::to_string(i))), 1001 + i);
    }
    DevToolsBrowser browser(chromium_, profile_.Path());
    ASSERT_TRUE(browser.Started());
    BrowserPage page(browser, sandbox_->PageURL());
    ASSERT_TRUE(page.WaitFor("document.documentElement?.dataset.live === 'yes'"));
    const std::string rows = "document.querySelectorAll('#messages tbody tr').length";
    const std::string first = "document.querySelector('#messages tbody td.text').textContent";
    const std::string range = "document.querySelector('#pager .range').textContent";
    EXPECT_EQ(page.Evaluate(rows), 100);
    EXPECT_EQ(page.Evaluate(range), "1–100 of 250");
    EXPECT_EQ(page.Evaluate("document.getElementById('count').textContent"), "250");

    page.Evaluate("document.querySelector('#pager .older').click()");
    ASSERT_TRUE(page.WaitFor(first + " === 'Nr. 149'"));
    page.Evaluate("document.querySelector('#pager .older').click()");
    ASSERT_TRUE(page.WaitFor(first + " === 'Nr. 49'"));
    EXPECT_EQ(page.Evaluate(rows), 50);
    EXPECT_EQ(page.Evaluate(range), "201–250 of 250");
    EXPECT_EQ(page.Evaluate("document.querySelector('#pager .older').disabled"), true);
    EXPECT_EQ(page.Evaluate("location.search"), "?offset=200");

    // A search starts again at its first page.
    page.Evaluate(
        "(() => { const f = document.getElementById('search').elements.text;"
        " f.value = 'Nr. 7'; f.dispatchEvent(new Event('input', {bubbles: true})); })()");
    ASSERT_TRUE(page.WaitFor(rows + " === 11")) << page.Evaluate(range);  // 7 and 70-79
    EXPECT_EQ(page.Evaluate("location.search"), "?text=Nr.+7");
    EXPECT_EQ(page.Evaluate(first), "Nr. 79");

    // Deleted from its view: gone from the list, the search still applied.
    page.Evaluate("document.querySelector('#messages tbody tr td.text').click()");
    ASSERT_TRUE(page.WaitFor(Field("text") + " === 'Nr. 79'"));
    page.Evaluate("document.getElementById('delete-one').click()");
    ASSERT_TRUE(page.WaitFor(rows + " === 10 && document.getElementById('view').hidden"));
    EXPECT_EQ(page.Evaluate(first), "Nr. 78");
    const auto messages = nlohmann::json::parse(Get(sandbox_->Port(), "/api/v1/messages").body);
    EXPECT_EQ(messages.at("total"), 249);
}

// An attacker's page: whatever a script or a form of another origin can
// send without asking the sandbox first, then one request that must ask
// (JSON), and a read. Its title tells what it could read, once all is done.
std::string AttackerPage(int sandboxPort) {
    const std::string api = "http://127.0.0.1:" + std::to_string(sandboxPort) + "/api/v1/";
    return R"(<!DOCTYPE html><html><head><title>working</title></head><body>
<form id="form" method="POST" action=")" +
           api + R"(faults" enctype="text/plain" target="sink">
<input name='{"status":"' value='","status":503}'></form>
<iframe name="sink" id="sink"></iframe>
<script>
(async () => {
  const api = ")" +
           api + R"(";
  const quiet = p => p.then(() => "sent", () => "refused");
  await quiet(fetch(api + "account", {method: "POST", mode: "no-cors", body: '{"balance":0.03}'}));
  await quiet(fetch(api + "faults", {method: "POST", mode: "no-cors",
                                     headers: {"Content-Type": "text/plain"},
                                     body: '{"faultRate":1}'}));
  await quiet(fetch(api + "messages", {method: "DELETE", mode: "no-cors"}));
  const json = await quiet(fetch(api + "account", {method: "POST",
      headers: {"Content-Type": "application/json"}, body: '{"balance":0.04}'}));
  const read = await fetch(api + "messages").then(r => r.text(), () => "refused");
  await new Promise(done => {
    document.getElementById("sink").addEventListener("load", done);
    document.getElementById("form").submit();
  });
  document.title = "done json=" + json + " read=" + read;
})();
</script></body></html>)";
}

TEST_F(SandboxBrowserTest, APageOfAnotherOriginChangesNothing) {
    ASSERT_EQ(JobIdOf(SendText("+49 170 1", "geheim")), 1001);
    const int sandboxPort = sandbox_->Port();
    LoopbackServer attacker([&](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(200, "OK", AttackerPage(sandboxPort),
                                               "Content-Type: text/html\r\nConnection: close\r\n")};
    });

    DevToolsBrowser browser(chromium_, profile_.Path());
    ASSERT_TRUE(browser.Started());
    BrowserPage page(browser, attacker.URL("/"));
    ASSERT_TRUE(page.WaitFor("document.title.startsWith('done')"));
    EXPECT_EQ(page.Evaluate("document.title"), "done json=refused read=refused");

    const auto account = nlohmann::json::parse(Get(sandboxPort, "/api/v1/account").body);
    EXPECT_EQ(account.at("balance"), 99.91) << "the balance changed";
    const auto faults = nlohmann::json::parse(Get(sandboxPort, "/api/v1/faults").body);
    EXPECT_EQ(faults.at("status"), nullptr) << faults;
    EXPECT_EQ(faults.at("faultRate"), 0.0) << faults;
    const auto messages = nlohmann::json::parse(Get(sandboxPort, "/api/v1/messages").body);
    EXPECT_EQ(messages.at("total"), 1) << "the messages were deleted";
}

TEST_F(SandboxBrowserTest, ANameReboundToThisMachineReadsNothing) {
    ASSERT_EQ(JobIdOf(SendText("+49 170 1", "geheim")), 1001);
    const std::string rebound =
        "http://rebind.attacker.example:" + std::to_string(sandbox_->Port());
    for (const std::string path : {"/", "/api/v1/messages"}) {
        std::vector<std::string> args = HeadlessChromium(profile_.Path());
        // The browser's own resolver gives the attacker's name this
        // machine's address, as the attacker's DNS server would.
        args.push_back("--host-resolver-rules=MAP rebind.attacker.example 127.0.0.1");
        args.push_back("--dump-dom");
        args.push_back(rebound + path);
        const ProcessResult browser = RunProcess(chromium_, args);
        ASSERT_EQ(browser.exitCode, 0) << browser.err;
        EXPECT_EQ(browser.out.find("geheim"), std::string::npos) << browser.out;
        EXPECT_NE(browser.out.find("is not this machine"), std::string::npos) << browser.out;
    }
}

}  // namespace
}  // namespace korvane::test
