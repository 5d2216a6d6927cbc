// The web-service client against a real server on 127.0.0.1: the requests
// it sends, how it reads the answers, the bounded wait and the shared slot.
#include "web/web_service_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/local_http_server.h"
#include "web/maker_site.h"
#include "web/url_opener.h"
#include "web/web_request_slot.h"

namespace talvik {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;
using test::ScriptedResponse;
using Clock = std::chrono::steady_clock;

// The exact POST body of an update check, the same text ProductQuery gives for the check action.
constexpr const char* kCheckBody = "action=checkforupdates&product=Talvik&productv=1.02aC";
// Every feedback body starts with this, and the encoded message follows the final '='.
constexpr const char* kFeedbackPrefix = "action=sendfeedback&product=Talvik&productv=1.02aC&message=";

// Reads the "Threads:" line of Linux's /proc/self/status; substr(8) drops the label and stoi skips
// the spaces after it. Returns -1 when no such line is found. Used to show that an action started
// no thread.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Elapsed steady-clock time in fractional seconds, used to time the bounded waits.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits until the slot's status is no longer Pending, at most `limit`.
WebResult AwaitSlot(std::chrono::milliseconds limit) {
  // Polls every 5 ms; at the deadline it returns the status as it stands, which may still be
  // Pending.
  const auto end = Clock::now() + limit;
  while (TheWebRequestSlot().status.load() == WebResult::Pending && Clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  return TheWebRequestSlot().status.load();
}

// The URL opener is swapped for a recorder, so no browser is launched and each test can see which
// addresses would have been opened.
class WebClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    SetUrlOpener([this](const std::string& address) { opened_.push_back(address); });
  }
  // The recorder captures this fixture, and clearing the opener keeps later tests from writing
  // into a destroyed vector.
  void TearDown() override { SetUrlOpener({}); }

  // An empty root means the local server; every client made here carries the product Talvik at
  // ProductVersion().
  std::unique_ptr<CWebServiceClient> ConfiguredClient(std::string root = {}) {
    auto client = std::make_unique<CWebServiceClient>(root.empty() ? server_.Root() : root);
    client->SetProduct("Talvik", ProductVersion());
    return client;
  }
  // A root on RefusingPort(), for tests where every connection must fail.
  std::string RefusingRoot() const {
    return "http://127.0.0.1:" + std::to_string(test::RefusingPort()) + "/";
  }

  LocalHttpServer server_;
  std::vector<std::string> opened_;
};

// The query joins action, product and productv with '&', with no trailing '&'.
TEST(ProductIdentity, VersionAndQueries) {
  EXPECT_EQ(ProductVersion(), "1.02aC");
  CWebServiceClient client("http://127.0.0.1:1/");
  client.SetProduct("Talvik", ProductVersion());
  EXPECT_EQ(client.ProductQuery(CWebServiceClient::kCheckForUpdatesAction), kCheckBody);
  EXPECT_EQ(client.ProductQuery(CWebServiceClient::kSendFeedbackAction),
            "action=sendfeedback&product=Talvik&productv=1.02aC");
  EXPECT_EQ(client.ProductQuery(CWebServiceClient::kReferralAction),
            "action=referral&product=Talvik&productv=1.02aC");
}

// The built-in site root uses HTTPS and ends in '/', so WebServiceUrl only has to append
// "script/mcp/".
TEST(ProductIdentity, BuildRootIsHttps) {
  const std::string_view root = MakerSiteRoot();
  EXPECT_TRUE(root.starts_with("https://")) << root;
  EXPECT_TRUE(root.ends_with("/")) << root;
  EXPECT_EQ(WebServiceUrl(root), std::string(root) + "script/mcp/");
}

struct EncodeCase {
  std::string text;
  std::string encoded;
};

TEST(EncodeMessage, SubstitutesAndEscapes) {
  // A line feed becomes "<br>" and a '%' becomes "__p__" before escaping, so the underscores go
  // out unchanged; letters, digits and -._~ stay, and every other byte, each byte of UTF-8
  // included, becomes %XX.
  const EncodeCase cases[] = {
      {"Thanks", "Thanks"},
      {"\n", "%3Cbr%3E"},
      {"\n\n\n", "%3Cbr%3E%3Cbr%3E%3Cbr%3E"},
      // The comments box ends lines with CR LF: CR stays, escaped.
      {"one\r\ntwo", "one%0D%3Cbr%3Etwo"},
      {"%", "__p__"},
      {"100% sure", "100__p__%20sure"},
      {"%%\n", "__p____p__%3Cbr%3E"},
      // One token of a URL query: nothing that could end or split it.
      {"a&b=c?d#e+f/g", "a%26b%3Dc%3Fd%23e%2Bf%2Fg"},
      {"-._~AZaz09", "-._~AZaz09"},
      {"../..", "..%2F.."},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"", ""},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(CWebServiceClient::EncodeMessage(c.text), c.encoded) << "text: " << c.text;
  }
}

TEST(EncodeMessage, LengthLimits) {
  struct LengthCase {
    std::string text;
    std::size_t encoded_length;  // 0: refused
  };
  // A refusal shows as an empty result, hence the expected length 0. The result may hold at most
  // 2047 characters, so 683 '&' (2049) and 256 line feeds (2048) are refused.
  const LengthCase cases[] = {
      {std::string(2047, 'a'), 2047},
      // 2048 characters fit the input limit but not the 2047-character result.
      {std::string(2048, 'a'), 0},
      {std::string(2049, 'a'), 0},
      {std::string(100000, 'a'), 0},
      // Escaping triples a character: 682 of them still fit, 683 do not.
      {std::string(682, '&'), 2046},
      {std::string(683, '&'), 0},
      // A line feed becomes "<br>", escaped to eight characters.
      {std::string(255, '\n'), 2040},
      {std::string(256, '\n'), 0},
  };
  for (const LengthCase& c : cases) {
    // The failure message prints the count and the first character, with a line feed shown as \n,
    // instead of the whole long text.
    EXPECT_EQ(CWebServiceClient::EncodeMessage(c.text).size(), c.encoded_length)
        << c.text.size() << " x '" << (c.text[0] == '\n' ? std::string("\\n") : c.text.substr(0, 1))
        << "'";
  }
}

TEST(ReplaceAll, ReplacesEveryOccurrence) {
  struct Case {
    std::string text, find, replacement, result;
  };
  // Traced: "aabb" becomes "aab" and then "aa", and "xxxy" goes to "xxy", then "xy", then "y".
  const Case cases[] = {
      {"a\nb\n\nc", "\n", "<br>", "a<br>b<br><br>c"},
      {"50%%", "%", "__p__", "50__p____p__"},
      {"nothing here", "%", "__p__", "nothing here"},
      {"", "\n", "<br>", ""},
      // Searching again from the start finds occurrences a replacement forms.
      {"aabb", "ab", "a", "aa"},
      {"xxxy", "xy", "y", "y"},
      // A replacement that holds what it replaces still ends.
      {"a-a", "a", "aa", "aa-aa"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    CWebServiceClient::ReplaceAll(text, c.find, c.replacement);
    EXPECT_EQ(text, c.result) << c.text << " / " << c.find;
  }
}

TEST_F(WebClientTest, OpenUrlTakesOnlyWebAddresses) {
  struct Case {
    std::string address;
    WebResult result;
  };
  const Case cases[] = {
      {"http://a.bc/", WebResult::Success},
      {"https://www.talvik.example/a/x", WebResult::Success},
      {"http://a.b/", WebResult::NotAWebAddress},  // 11 characters
      {"", WebResult::NotAWebAddress},
      {"www.talvik.example/page", WebResult::NotAWebAddress},
      {"ftp://files.talvik.example/x", WebResult::NotAWebAddress},
      {"file:///home/user/x?http://y.example", WebResult::NotAWebAddress},
      {"see http://www.talvik.example/", WebResult::NotAWebAddress},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(CWebServiceClient::OpenUrl(c.address), c.result) << c.address;
    if (c.result == WebResult::Success) expected.push_back(c.address);
  }
  // Only the accepted addresses reach the opener, in the order they were given.
  EXPECT_EQ(opened_, expected);
}

TEST_F(WebClientTest, ReferralOpensTheScriptWithTheProductQuery) {
  auto client = ConfiguredClient();
  // Setting NoUpdate first shows that Referral leaves the shared slot's status untouched.
  TheWebRequestSlot().status.store(WebResult::NoUpdate);
  EXPECT_EQ(client->Referral(), WebResult::Success);
  // Referral joins the service URL, a '?' and the referral query into one address for the opener.
  EXPECT_EQ(opened_, (std::vector<std::string>{
                         server_.Root() + "script/mcp/?action=referral&product=Talvik&productv=1.02aC"}));
  EXPECT_EQ(server_.RequestCount(), 0u);  // the browser makes the request, not we
  EXPECT_EQ(TheWebRequestSlot().status.load(), WebResult::NoUpdate);
}

TEST_F(WebClientTest, ReferralSucceedsWithoutNetwork) {
  // Referral needs no connection, so a refusing root still gives Success and one opened address.
  auto client = ConfiguredClient(RefusingRoot());
  EXPECT_EQ(client->Referral(), WebResult::Success);
  EXPECT_EQ(opened_.size(), 1u);
}

// A missing name, a missing version or both must stop every action before any request, new thread
// or change to the slot.
TEST_F(WebClientTest, ProductNotSetStopsEveryActionAtOnce) {
  const std::pair<std::string, std::string> products[] = {
      {"", ""}, {"Talvik", ""}, {"", "1.02aC"}};
  for (const auto& [name, version] : products) {
    SCOPED_TRACE(name + "/" + version);
    CWebServiceClient client(server_.Root());
    client.SetProduct(name, version);
    // Left Pending: a wait or a worker would show in the slot.
    TheWebRequestSlot().status.store(WebResult::Pending);
    const int threads = ThreadCount();
    EXPECT_EQ(client.IsConfigured(), WebResult::ProductNotSet);
    EXPECT_EQ(client.CheckForUpdates(), WebResult::ProductNotSet);
    EXPECT_EQ(client.SendFeedback("Thanks"), WebResult::ProductNotSet);
    EXPECT_EQ(client.Referral(), WebResult::ProductNotSet);
    // An unchanged thread count shows that no worker was started.
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(TheWebRequestSlot().status.load(), WebResult::Pending);
    EXPECT_FALSE(TheWebRequestSlot().busy.load());
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(opened_.empty());
  // The slot is shared by every test in the process, so it is left at Success for the tests that
  // follow.
  TheWebRequestSlot().status.store(WebResult::Success);
}

TEST_F(WebClientTest, NewClientResetsAnIdleSlot) {
  {
    // The fields are set under the lock, and the block releases it before the client is built.
    WebRequestSlot& slot = TheWebRequestSlot();
    std::lock_guard lock(slot.text_mutex);
    slot.request_body = "old body";
    slot.response_text = "old answer";
    slot.status.store(WebResult::NoAnswer);
  }
  // Building a client while the slot is not busy sets the status to Success and empties the stored
  // texts.
  CWebServiceClient client(server_.Root());
  EXPECT_EQ(client.IsConfigured(), WebResult::ProductNotSet);
  WebRequestSlot& slot = TheWebRequestSlot();
  EXPECT_EQ(slot.status.load(), WebResult::Success);
  EXPECT_EQ(slot.request_body, "");
  EXPECT_EQ(slot.response_text, "");
}

struct MarkerCase {
  std::string response;
  int http_status;
  WebResult check;     // CheckForUpdates
  WebResult feedback;  // SendFeedback
};

TEST_F(WebClientTest, AnswersAreJudgedByTheirMarkers) {
  // Markers are case-sensitive and need the space after "Status:". They may sit anywhere in the
  // text, "no update" wins over "update" in either order, and the HTTP status plays no part. An
  // empty answer is EmptyResponse for both actions.
  const MarkerCase cases[] = {
      {"Status: no update", 200, WebResult::NoUpdate, WebResult::UnexpectedResponse},
      {"Status: update", 200, WebResult::UpdateAvailable, WebResult::UnexpectedResponse},
      {"Status: update\nStatus: no update", 200, WebResult::NoUpdate, WebResult::UnexpectedResponse},
      {"Status: no update<br>Status: update", 200, WebResult::NoUpdate,
       WebResult::UnexpectedResponse},
      {"Status: pass", 200, WebResult::UnexpectedResponse, WebResult::Success},
      {"<p>Result Status: passed here</p>", 200, WebResult::UnexpectedResponse, WebResult::Success},
      {"<html>Status: update available</html>", 200, WebResult::UpdateAvailable,
       WebResult::UnexpectedResponse},
      {"status: pass", 200, WebResult::UnexpectedResponse, WebResult::UnexpectedResponse},
      {"Status:pass", 200, WebResult::UnexpectedResponse, WebResult::UnexpectedResponse},
      {"", 200, WebResult::EmptyResponse, WebResult::EmptyResponse},
      {"<html>Not Found</html>", 404, WebResult::UnexpectedResponse, WebResult::UnexpectedResponse},
      // An error page is judged by its content like any other answer.
      {"Status: pass", 500, WebResult::UnexpectedResponse, WebResult::Success},
      {"", 404, WebResult::EmptyResponse, WebResult::EmptyResponse},
  };
  auto client = ConfiguredClient();
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE("\"" + c.response + "\" " + std::to_string(c.http_status));
    server_.RespondWith(c.response, c.http_status, c.http_status == 200 ? "OK" : "Error");
    // Comparing names rather than values gives readable failure messages.
    EXPECT_EQ(WebResultName(client->CheckForUpdates()), WebResultName(c.check));
    EXPECT_EQ(WebResultName(client->SendFeedback("Thanks")), WebResultName(c.feedback));
  }
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2 * std::size(cases));
  // Requests alternate between a check and a feedback, so even positions carry the check body.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/script/mcp/");
    EXPECT_EQ(requests[i].body, i % 2 == 0 ? std::string(kCheckBody)
                                           : std::string(kFeedbackPrefix) + "Thanks");
  }
}

TEST_F(WebClientTest, FeedbackTextsAsSent) {
  struct Case {
    std::string message;
    WebResult result;
    std::string sent;  // the message value on the wire; empty: no request
  };
  // An empty message, or one whose encoding passes 2047 characters, gives NothingToSend without
  // contacting the server; a message of blanks alone is still sent.
  const Case cases[] = {
      {"Thanks", WebResult::Success, "Thanks"},
      {"\n\n", WebResult::Success, "%3Cbr%3E%3Cbr%3E"},
      {"Great tool!\r\nJane, jane@example.com", WebResult::Success,
       "Great%20tool%21%0D%3Cbr%3EJane%2C%20jane%40example.com"},
      {"Saves 100% of my time", WebResult::Success, "Saves%20100__p__%20of%20my%20time"},
      {"   ", WebResult::Success, "%20%20%20"},
      {std::string(2047, 'k'), WebResult::Success, std::string(2047, 'k')},
      {std::string(2048, 'k'), WebResult::NothingToSend, ""},
      {std::string(2049, 'k'), WebResult::NothingToSend, ""},
      {"", WebResult::NothingToSend, ""},
  };
  server_.RespondWith("Status: pass");
  auto client = ConfiguredClient();
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(client->SendFeedback(c.message), c.result) << c.message.size();
    if (!c.sent.empty()) expected.push_back(kFeedbackPrefix + c.sent);
  }
  std::vector<std::string> bodies;
  for (const auto& request : server_.Requests()) bodies.push_back(request.body);
  // The bodies must equal the expected list, so requests went out only for the accepted messages,
  // in order.
  EXPECT_EQ(bodies, expected);
}

TEST_F(WebClientTest, RefusedConnectionIsNoAnswer) {
  auto client = ConfiguredClient(RefusingRoot());
  // A refused connection gives NoAnswer, and the worker leaves that status in the slot.
  EXPECT_EQ(client->CheckForUpdates(), WebResult::NoAnswer);
  EXPECT_EQ(client->SendFeedback("Thanks"), WebResult::NoAnswer);
  EXPECT_EQ(TheWebRequestSlot().status.load(), WebResult::NoAnswer);  // set by the worker
}

TEST_F(WebClientTest, AnswerAboveTheCapIsNoAnswer) {
  ScriptedResponse response;
  // The answer starts with a valid marker but is larger than the retriever's cap, so the retrieval
  // fails and the marker is never judged.
  response.body = "Status: no update" + std::string(2 * 1024 * 1024, ' ');
  response.chunk_size = 65536;
  server_.Respond(response);
  auto client = ConfiguredClient();
  EXPECT_EQ(client->CheckForUpdates(), WebResult::NoAnswer);
}

TEST_F(WebClientTest, BackToBackRequestsEachGetTheirOwnAnswer) {
  auto client = ConfiguredClient();
  // Alternating answers over 25 checks show that each result comes from its own reply and not from
  // an earlier one.
  for (int i = 0; i < 25; ++i) {
    server_.RespondWith(i % 2 == 0 ? "Status: no update" : "Status: update");
    EXPECT_EQ(client->CheckForUpdates(), i % 2 == 0 ? WebResult::NoUpdate : WebResult::UpdateAvailable)
        << i;
  }
  EXPECT_EQ(server_.RequestCount(), 25u);
}

TEST_F(WebClientTest, LateAnswerLandsInTheSlotAndTheNextPreWaitReturnsAtOnce) {
  ScriptedResponse slow;
  slow.body = "Status: no update (late)";
  // The 12-second delay outlasts the client's own wait, which the timing checks below place
  // between 10 and 12 seconds.
  slow.delay = 12s;
  server_.Respond(slow);
  auto client = ConfiguredClient();

  auto start = Clock::now();
  EXPECT_EQ(client->CheckForUpdates(), WebResult::NoAnswer);
  const double waited = SecondsSince(start);
  EXPECT_GE(waited, 10.0);
  EXPECT_LT(waited, 12.0);  // the wait ended on its own, before the answer
  // After the wait gives up, the worker is still running: the status stays Pending and busy stays
  // set.
  EXPECT_EQ(TheWebRequestSlot().status.load(), WebResult::Pending);
  EXPECT_TRUE(TheWebRequestSlot().busy.load());

  // The worker goes on and stores the answer when it comes.
  EXPECT_EQ(AwaitSlot(5s), WebResult::Success);
  {
    // The answer comes about 12 seconds after the request, inside the 5-second poll, and the
    // stored text is read under the lock.
    std::lock_guard lock(TheWebRequestSlot().text_mutex);
    EXPECT_EQ(TheWebRequestSlot().response_text, "Status: no update (late)");
  }
  EXPECT_FALSE(TheWebRequestSlot().busy.load());

  // The status is no longer Pending: the next check does not wait before it sends.
  server_.RespondWith("Status: update");
  start = Clock::now();
  EXPECT_EQ(client->CheckForUpdates(), WebResult::UpdateAvailable);
  // The earlier exchange left the status at Success, so this check sends at once and returns well
  // within 5 seconds.
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(WebClientTest, ClientCreatedWhileAWorkerHoldsTheSlotLeavesItAlone) {
  ScriptedResponse slow;
  slow.body = "Status: pass (slow)";
  slow.delay = 1500ms;
  server_.Respond(slow);
  WebRequestSlot& slot = TheWebRequestSlot();
  {
    // Built and dropped only to reset the slot; the fields are then set by hand as a request ready
    // for a worker.
    CWebServiceClient first(server_.Root());  // resets the slot
    std::lock_guard lock(slot.text_mutex);
    slot.request_url = WebServiceUrl(server_.Root());
    slot.request_body = "first=1";
    slot.status.store(WebResult::Pending);
  }
  // Detached because it ends on its own once the slow answer arrives; the loop below waits up to 5
  // seconds for it to mark the slot busy.
  std::thread(&CWebServiceClient::RequestWorker).detach();
  const auto end = Clock::now() + 5s;
  while (!slot.busy.load() && Clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(slot.busy.load());

  // A new client while the worker holds the slot: nothing is reset.
  auto second = ConfiguredClient();
  EXPECT_EQ(slot.status.load(), WebResult::Pending);
  {
    std::lock_guard lock(slot.text_mutex);
    EXPECT_EQ(slot.request_body, "first=1");
  }
  // A second worker finds the slot held and ends without a request.
  std::thread extra(&CWebServiceClient::RequestWorker);
  extra.join();
  // join() returns once the extra worker has ended, and busy still being set shows that the first
  // worker holds the slot.
  EXPECT_TRUE(slot.busy.load());

  // The first worker's answer is what the waiting caller gets.
  EXPECT_EQ(CWebServiceClient::WaitForResult(10), WebResult::Success);
  {
    std::lock_guard lock(slot.text_mutex);
    EXPECT_EQ(slot.response_text, "Status: pass (slow)");
  }
  // Exactly one request reached the server, carrying the body that was set by hand.
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].body, "first=1");

  // Now idle, so the next client resets it.
  CWebServiceClient third(server_.Root());
  std::lock_guard lock(slot.text_mutex);
  EXPECT_EQ(slot.response_text, "");
  EXPECT_EQ(slot.status.load(), WebResult::Success);
}

TEST(WaitForResult, ReturnsTheStatusOnceSet) {
  CWebServiceClient client("http://127.0.0.1:1/");
  // The client's reset left the status at Success, so the wait returns at once.
  EXPECT_EQ(CWebServiceClient::WaitForResult(10), WebResult::Success);  // reset by the client

  TheWebRequestSlot().status.store(WebResult::Pending);
  // Another thread stores the final status after 200 ms, and the waiter returns that status
  // instead of running out its 10 seconds.
  std::thread setter([] {
    std::this_thread::sleep_for(200ms);
    TheWebRequestSlot().status.store(WebResult::NoRetriever, std::memory_order_release);
  });
  EXPECT_EQ(CWebServiceClient::WaitForResult(10), WebResult::NoRetriever);
  setter.join();
}

TEST(WaitForResult, RunsOutAfterTheGivenWholeSeconds) {
  CWebServiceClient client("http://127.0.0.1:1/");
  // Nothing sets the status here, so the one-second wait runs out and gives NoAnswer.
  TheWebRequestSlot().status.store(WebResult::Pending);
  const auto start = Clock::now();
  EXPECT_EQ(CWebServiceClient::WaitForResult(1), WebResult::NoAnswer);
  const double waited = SecondsSince(start);
  EXPECT_GE(waited, 1.0);
  EXPECT_LT(waited, 3.0);
  // Restores Success so later tests do not start from Pending.
  TheWebRequestSlot().status.store(WebResult::Success);
}

}  // namespace
}  // namespace talvik
