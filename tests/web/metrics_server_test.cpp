// The metrics endpoint over real HTTP on the loopback adapter: what each
// path answers, that stalled clients and clients dripping their headers do
// not keep scrapes out, HTTPS with basic authentication and the web
// configuration's errors, that a port in use is refused in words, and the
// [ADDR:]PORT forms.
#include "web/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/test_support.h"

namespace talvik {
namespace {

std::shared_ptr<const MetricsSnapshot> Snapshot(std::uint64_t kept) {
  auto snapshot = std::make_shared<MetricsSnapshot>();
  snapshot->run.version = "1.0";
  snapshot->run.frames_kept = kept;
  return snapshot;
}

std::string Url(const MetricsServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// A started server on a port the system chooses.
struct Served {
  MetricsServer server;
  explicit Served(MetricsServerOptions options = {}) : server(std::move(options)) {
    ListenAddress address;
    address.port = 0;
    std::string error;
    EXPECT_TRUE(server.Start(address, error)) << error;
  }
};

TEST(MetricsServer, ServesTheLatestSnapshotAndNothingElse) {
  Served served;
  served.server.Publish(Snapshot(5));
  served.server.Publish(Snapshot(7));

  const test::HttpAnswer metrics = test::HttpGet(Url(served.server, "/metrics"));
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(metrics.body, MetricsText(*Snapshot(7)));
  EXPECT_EQ(test::MetricSamples(metrics.body).at("talvik_frames_total{decision=\"kept\"}"), 7);

  const test::HttpAnswer index = test::HttpGet(Url(served.server, "/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("href=\"/metrics\""), std::string::npos) << index.body;
  EXPECT_EQ(std::count(index.body.begin(), index.body.end(), '\n'), 1);

  for (const char* path : {"/metrics/", "/favicon.ico", "/metric", "/index.html"}) {
    EXPECT_EQ(test::HttpGet(Url(served.server, path)).status, 404) << path;
  }
  // A body is never read: a POST is turned away before it.
  EXPECT_EQ(test::HttpPost(Url(served.server, "/metrics"), std::string(100'000, 'x')).status, 405);
  EXPECT_EQ(test::HttpGet(Url(served.server, "/metrics")).status, 200);
}

// A client that opened a connection and sends nothing (or half a request)
// does not keep others from scraping.
TEST(MetricsServer, StalledClientsDoNotHoldUpScrapes) {
  Served served;
  served.server.Publish(Snapshot(1));
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(served.server.port());
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const char half[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    if (i % 2 == 1) {
      ASSERT_GT(write(fd, half, sizeof half - 1), 0);
    }
    stalled.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test::HttpGet(Url(served.server, "/metrics"), std::chrono::seconds(2)).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (const int fd : stalled) close(fd);
}

// A client sending its request a byte at a time, from a loopback address of
// its choice.
class DrippingClient {
 public:
  DrippingClient(std::uint16_t port, const char* from) : port_(port), from_(from) { Connect(); }
  ~DrippingClient() { close(fd_); }
  DrippingClient(const DrippingClient&) = delete;
  DrippingClient& operator=(const DrippingClient&) = delete;

  // One more byte; false once the server has closed the connection.
  bool Drip() {
    if (Closed()) return false;
    const char byte = kRequest[sent_ % (sizeof kRequest - 1)];
    if (send(fd_, &byte, 1, MSG_NOSIGNAL) != 1) return false;
    ++sent_;
    return true;
  }
  // A new connection, as an attacker keeps up the pressure.
  void Reconnect() {
    close(fd_);
    Connect();
  }

 private:
  // The headers never end: the line after the request line repeats.
  static constexpr char kRequest[] = "GET /metrics HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  void Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from_, &local.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << from_;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sent_ = 0;
  }
  bool Closed() const {
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, 0) <= 0) return false;
    char byte;
    return recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
  }

  std::uint16_t port_;
  const char* from_;
  int fd_ = -1;
  std::size_t sent_ = 0;
};

// Sixteen clients dripping a header byte now and then, half of them from
// the scraper's own address, reconnecting whenever they are closed: every
// scrape still gets its answer.
TEST(MetricsServer, SlowHeaderClientsDoNotStarveScrapes) {
  Served served;
  served.server.Publish(Snapshot(3));
  const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  std::vector<std::unique_ptr<DrippingClient>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<DrippingClient>(served.server.port(), sources[i < 8 ? 0 : 1 + i % 2]));
  }
  std::atomic<bool> done = false;
  std::atomic<int> reconnects = 0;
  std::thread attacker([&] {
    while (!done) {
      for (auto& client : slow) {
        if (!client->Drip()) {
          client->Reconnect();
          ++reconnects;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every slot the attacker can take, taken
  int answered = 0;
  for (int scrape = 0; scrape < 12; ++scrape) {
    // A scraper's usual timeout: a loaded machine (sanitizers, parallel
    // tests) may take a second or two to serve, never forever.
    const test::HttpAnswer answer = test::HttpGet(Url(served.server, "/metrics"), std::chrono::seconds(5));
    if (answer.status == 200 && answer.body == MetricsText(*Snapshot(3))) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  done = true;
  attacker.join();
  EXPECT_EQ(answered, 12);
  // The guard closed the clients past 4 waiting from one address.
  EXPECT_GT(reconnects, 0);
}

// However steadily a client sends, its request's headers must be complete
// within the time limit; a client that sent all in time is answered.
TEST(MetricsServer, HeadersHaveATotalTimeLimit) {
  MetricsServerOptions options;
  options.header_time_limit = std::chrono::milliseconds(1500);
  Served served(options);
  served.server.Publish(Snapshot(1));
  DrippingClient slow(served.server.port(), "127.0.0.1");
  bool closed = false;
  // Far short of the 10 s idle timeout between bytes, for up to 8 s.
  for (int i = 0; i < 40 && !closed; ++i) {
    closed = !slow.Drip();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(test::HttpGet(Url(served.server, "/metrics"), std::chrono::seconds(2)).status, 200);
}

// The web configuration's HTTPS and users, with a certificate and a hash
// made now by openssl and the system's crypt.
struct Credentials {
  test::TempDir folder;
  bool made = test::MakeTestCertificate(folder.path());
  std::filesystem::path config = folder / "web.yml";
  Credentials() {
    test::WriteFileBytes(config, "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                 "basic_auth_users:\n  prometheus: " + test::BcryptHash("s3cret pass") +
                                     "\n  other: " + test::BcryptHash("another") + "\n");
  }
};

TEST(MetricsServer, HttpsWithBasicAuthentication) {
  const Credentials credentials;
  if (!credentials.made) GTEST_SKIP() << "openssl is not installed: no certificate to serve";
  std::string error;
  std::optional<MetricsWebConfig> web = LoadMetricsWebConfig(credentials.config, error);
  ASSERT_TRUE(web) << error;
  EXPECT_TRUE(web->tls());
  EXPECT_EQ(web->users.size(), 2u);
  MetricsServerOptions options;
  options.web = *web;
  Served served(options);
  served.server.Publish(Snapshot(9));
  const std::string url = "https://127.0.0.1:" + std::to_string(served.server.port()) + "/metrics";
  const std::filesystem::path ca = credentials.folder / "server.crt";

  for (int i = 0; i < 2; ++i) {  // the second time from the cache of verified passwords
    const test::HttpAnswer answer = test::HttpsGet(url, ca, "prometheus:s3cret pass");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, MetricsText(*Snapshot(9)));
  }
  for (const char* wrong : {"", "prometheus:s3cret", "prometheus:another", "nobody:s3cret pass", "other:"}) {
    const test::HttpAnswer answer = test::HttpsGet(url, ca, wrong);
    EXPECT_EQ(answer.status, 401) << wrong;
    EXPECT_EQ(answer.body.find("talvik_"), std::string::npos) << wrong;
  }
  EXPECT_EQ(test::HttpsGet(url, ca, "other:another").status, 200);
  // Every path needs the password; plain HTTP gets no answer.
  EXPECT_EQ(test::HttpsGet("https://127.0.0.1:" + std::to_string(served.server.port()) + "/", ca, "").status, 401);
  EXPECT_EQ(test::HttpGet(Url(served.server, "/metrics"), std::chrono::seconds(2)).status, 0);
}

TEST(MetricsServer, WebConfigErrorsAreOneLine) {
  const Credentials credentials;
  if (!credentials.made) GTEST_SKIP() << "openssl is not installed: no certificate to check";
  const std::string hash = test::BcryptHash("x");
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  struct Case {
    std::string text;  // nullptr-like "-": no file at all
    std::string error;  // a part of the line
  };
  const Case cases[] = {
      {"-", "cannot be read"},
      {"tls_server_config: [unclosed", "line 1"},
      {"- a\n- b\n", "needs a mapping"},
      {"tls_config:\n  cert_file: a\n", "tls_config is not supported"},
      {"tls_server_config:\n  cert_file: server.crt\n", "tls_server_config needs key_file"},
      {"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_ca_file: ca.crt\n",
       "tls_server_config: client_ca_file is not supported"},
      {"tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n", "missing.crt cannot be read"},
      {"tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n", "cannot be used"},
      {tls + "basic_auth_users:\n  prometheus: secret\n", "prometheus needs a bcrypt hash"},
      {tls + "basic_auth_users:\n  prometheus: $1$abcdefgh$abcdefghijklmnopqrstuv\n", "needs a bcrypt hash"},
      {tls + "basic_auth_users:\n  'a:b': " + hash + "\n", "holds a colon"},
      {"basic_auth_users:\n  prometheus: " + hash + "\n", "basic_auth_users needs tls_server_config"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path file = credentials.folder / (c.text == "-" ? "absent.yml" : "case.yml");
    if (c.text != "-") test::WriteFileBytes(file, c.text);
    std::string error;
    EXPECT_FALSE(LoadMetricsWebConfig(file, error)) << c.text;
    EXPECT_TRUE(error.starts_with(file.string() + ": ") || error.starts_with(file.string() + " ")) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // An empty file and one with only TLS are fine.
  test::WriteFileBytes(credentials.folder / "case.yml", "");
  std::string error;
  EXPECT_TRUE(LoadMetricsWebConfig(credentials.folder / "case.yml", error)) << error;
  test::WriteFileBytes(credentials.folder / "case.yml", tls);
  const auto only_tls = LoadMetricsWebConfig(credentials.folder / "case.yml", error);
  ASSERT_TRUE(only_tls) << error;
  EXPECT_TRUE(only_tls->users.empty());
}

TEST(MetricsServer, PortInUseIsRefusedInWords) {
  Served first;
  MetricsServer second;
  ListenAddress address;
  address.port = first.server.port();
  std::string error;
  EXPECT_FALSE(second.Start(address, error));
  EXPECT_EQ(error, "127.0.0.1:" + std::to_string(address.port) +
                       " is in use by another program; choose another port with --metrics");
  // The first one still serves.
  EXPECT_EQ(test::HttpGet(Url(first.server, "/")).status, 200);
}

TEST(MetricsServer, ListenAddressForms) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    std::uint16_t port;
  };
  const Case cases[] = {
      {"10478", "127.0.0.1", 10478},   {"0.0.0.0:9999", "0.0.0.0", 9999}, {"192.0.2.7:1", "192.0.2.7", 1},
      {"[::1]:65535", "::1", 65535},   {"[::]:10478", "::", 10478},       {"0", nullptr, 0},
      {"65536", nullptr, 0},           {"", nullptr, 0},                  {"localhost:10478", nullptr, 0},
      {"1.2.3.4:", nullptr, 0},        {"[::1]", nullptr, 0},             {"::1:10478", nullptr, 0},
      {"1.2.3:10478", nullptr, 0},     {"10478x", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<ListenAddress> address = ParseListenAddress(c.text, error);
    if (c.host == nullptr) {
      EXPECT_FALSE(address) << c.text;
      EXPECT_TRUE(error.starts_with("--metrics needs")) << c.text << ": " << error;
    } else {
      ASSERT_TRUE(address) << c.text << ": " << error;
      EXPECT_EQ(address->host, c.host) << c.text;
      EXPECT_EQ(address->port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace talvik
