// talvik-capture --metrics as operations use it: Debian's Prometheus
// scrapes a live capture while a site with known faults plays on the
// loopback adapter of the test's own network namespace, and what Prometheus
// stored equals the network analysis of the very frames the run captured.
// Every query of the Grafana dashboard runs against what Prometheus stored
// and finds data. Also: Prometheus scraping over HTTPS with basic authentication, and a
// scrape with a wrong password refused; a port that cannot be had, or a web
// configuration with an error, stops the run before it captures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "bacnet/frame_facts.h"
#include "analysis/network_analysis.h"
#include "tests/support/device_metrics.h"
#include "tests/support/faulty_site.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "web/metrics_server.h"
#include "web/metrics_text.h"

namespace talvik::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint16_t kPrometheusPort = 19090;
// The site's 330 s play in about 16 s.
constexpr std::int64_t kTimeScale = 20;

// Debian's server (package prometheus).
constexpr const char* kPrometheus = "/usr/bin/prometheus";

// A listening TCP socket on 127.0.0.1:port, closed on destruction.
struct Occupied {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  explicit Occupied(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 1), 0);
  }
  ~Occupied() { close(fd); }
};

TEST(TalvikCaptureMetrics, PortThatCannotBeHadStopsBeforeCapturing) {
  ENTER_OWN_NETWORK_OR_SKIP();
  const Occupied occupied(kMetricsPort);
  struct Case {
    std::string address;
    std::string web_config;  // its text; "" for none
    std::string error;
  };
  const Case cases[] = {
      {"10478", "", "talvik-capture: 127.0.0.1:10478 is in use by another program; choose another port with --metrics\n"},
      {"192.0.2.1:10478", "",
       "talvik-capture: 192.0.2.1 is not an address of this machine; give one of its addresses, or 0.0.0.0 for all\n"},
      {"10479", "basic_auth_users:\n  prometheus: REPLACE-WITH-A-BCRYPT-HASH\n",
       "talvik-capture: --metrics-web-config web.yml: line 2: basic_auth_users: prometheus needs a bcrypt hash "
       "($2y$..., 60 characters)\n"},
  };
  for (const Case& c : cases) {
    const TempDir folder;
    std::vector<std::string> arguments = {"-i", "lo", "-w", (folder / "out.pcap").string(), "--metrics", c.address,
                                          "--duration", "5"};
    if (!c.web_config.empty()) {
      WriteFileBytes(folder / "web.yml", c.web_config);
      arguments.insert(arguments.end(), {"--metrics-web-config", "web.yml"});
    }
    const ProgramResult result = RunProgram(arguments, ProgramOptions(folder.path()));
    EXPECT_EQ(result.exit_code, 1) << c.address;
    EXPECT_EQ(result.err, c.error);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.pcap")) << c.address;
  }
}

// One query of Prometheus' HTTP API: the vector's samples, by their
// `address` label (or "" for a series without one).
std::map<std::string, double> Query(const std::string& expression) {
  std::string url = "http://127.0.0.1:" + std::to_string(kPrometheusPort) + "/api/v1/query?query=";
  for (const char c : expression) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    url += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? std::string(1, c) : std::string(hex);
  }
  const HttpAnswer answer = HttpGet(url);
  std::map<std::string, double> values;
  if (answer.status != 200) return values;
  const json document = json::parse(answer.body, nullptr, false);
  if (document.is_discarded() || document.value("status", "") != "success") return values;
  for (const json& sample : document["data"]["result"]) {
    const json& labels = sample["metric"];
    std::string key = labels.value("address", "");
    if (labels.contains("le")) key += " le=" + labels["le"].get<std::string>();
    if (labels.contains("check")) {
      key = labels["check"].get<std::string>() + "/" + labels["severity"].get<std::string>();
      // Prometheus drops empty labels.
      if (labels.value("__name__", "") == "talvik_finding_active") {
        key += "/" + labels.value("bacnet_instance", "") + "/" + labels.value("address", "");
      }
    }
    values[key] = std::stod(sample["value"][1].get<std::string>());
  }
  return values;
}

// The samples of an instant query; a document with status "error" (or no
// answer) yields nullopt, with Prometheus' words in `error`.
std::optional<json> QueryResult(const std::string& expression, std::string& error) {
  std::string url = "http://127.0.0.1:" + std::to_string(kPrometheusPort) + "/api/v1/query?query=";
  for (const char c : expression) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    url += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(hex);
  }
  const HttpAnswer answer = HttpGet(url);
  const json document = json::parse(answer.body, nullptr, false);
  if (document.is_discarded() || document.value("status", "") != "success") {
    error = answer.body.substr(0, 300);
    return std::nullopt;
  }
  return document["data"]["result"];
}

// The dashboard's queries as Grafana sends them with the site "test", every
// segment, and the test's whole run as the time shown.
std::string GrafanaExpression(std::string expression) {
  const std::pair<const char*, const char*> variables[] = {
      {"$__rate_interval", "1m"}, {"$__range", "5m"}, {"$site", "test"}, {"$segment", ".*"}};
  for (const auto& [name, value] : variables) {
    for (std::size_t at; (at = expression.find(name)) != std::string::npos;) {
      expression.replace(at, std::strlen(name), value);
    }
  }
  return expression;
}

// Every panel's every query answers without error and with at least one
// finite value: the faulty site has data for each of them.
void ExpectDashboardShowsTheSite() {
  std::ifstream file(TALVIK_GRAFANA_DASHBOARD);
  const json dashboard = json::parse(file, nullptr, false);
  ASSERT_FALSE(dashboard.is_discarded()) << TALVIK_GRAFANA_DASHBOARD;
  std::set<int> ids;
  std::size_t queries = 0;
  for (const json& panel : dashboard["panels"]) {
    EXPECT_TRUE(ids.insert(panel["id"].get<int>()).second) << panel["title"];
    EXPECT_TRUE(panel.contains("gridPos")) << panel["title"];
    if (panel["type"] == "row") continue;
    const std::string title = panel["title"];
    EXPECT_EQ(panel["datasource"]["uid"], "${datasource}") << title;
    ASSERT_FALSE(panel["targets"].empty()) << title;
    for (const json& target : panel["targets"]) {
      const std::string expression = GrafanaExpression(target["expr"]);
      std::string error;
      const std::optional<json> result = QueryResult(expression, error);
      ASSERT_TRUE(result) << title << ": " << expression << ": " << error;
      bool shown = false;
      for (const json& sample : *result) {
        const double value = std::stod(sample["value"][1].get<std::string>());
        shown = shown || std::isfinite(value);
      }
      EXPECT_TRUE(shown) << title << ": " << expression << " stays empty: " << result->dump().substr(0, 300);
      ++queries;
    }
  }
  EXPECT_GT(queries, 10u);
  // The variables offer the site and its segment.
  const std::regex label_values(R"(label_values\((.*), (\w+)\))");
  for (const json& variable : dashboard["templating"]["list"]) {
    if (variable["type"] != "query") continue;
    std::smatch match;
    const std::string definition = variable["definition"];
    ASSERT_TRUE(std::regex_match(definition, match, label_values)) << definition;
    std::string error;
    const std::optional<json> result = QueryResult(GrafanaExpression(match[1]), error);
    ASSERT_TRUE(result && !result->empty()) << definition << ": " << error;
    const std::string value = (*result)[0]["metric"].value(match[2].str(), "");
    EXPECT_TRUE(value == "test" || value == "loopback") << definition << ": " << value;
  }
}

double Single(const std::string& expression) {
  const auto values = Query(expression);
  return values.size() == 1 ? values.begin()->second : -1;
}

// The sensor over HTTPS with a password, as contrib/prometheus scrapes it:
// Prometheus with the right password stores its figures; a job with a wrong
// one gets 401 and is down.
TEST(TalvikCaptureMetrics, PrometheusScrapesOverHttpsWithAPassword) {
  ENTER_OWN_NETWORK_OR_SKIP();
  if (access(kPrometheus, X_OK) != 0) {
    GTEST_SKIP() << kPrometheus << " is not installed (Debian package prometheus; setup.sh installs it)";
  }
  const TempDir folder;
  if (!MakeTestCertificate(folder.path())) GTEST_SKIP() << "openssl is not installed: no certificate to serve";
  WriteFileBytes(folder / "web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                     "basic_auth_users:\n  prometheus: " + BcryptHash("scrape me") + "\n");
  WriteFileBytes(folder / "password", "scrape me");
  WriteFileBytes(folder / "wrong", "guess");
  RunningProgram capture({"-i", "lo", "-w", (folder / "out.pcap").string(), "-q", "--metrics",
                          "127.0.0.1:" + std::to_string(kMetricsPort), "--metrics-web-config",
                          (folder / "web.yml").string()},
                         ProgramOptions(folder.path()));
  const std::string metrics_url = "https://127.0.0.1:" + std::to_string(kMetricsPort) + "/metrics";
  bool serving = false;
  for (int i = 0; i < 100 && !serving; ++i) {
    serving = HttpsGet(metrics_url, folder / "server.crt", "prometheus:scrape me", 1s).status == 200;
    if (!serving) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(serving) << capture.Wait(1s).err;

  const std::string job =
      "    scheme: https\n"
      "    tls_config:\n"
      "      ca_file: " + (folder / "server.crt").string() + "\n"
      "    static_configs:\n"
      "      - targets: ['127.0.0.1:" + std::to_string(kMetricsPort) + "']\n"
      "    basic_auth:\n"
      "      username: prometheus\n";
  WriteFileBytes(folder / "prometheus.yml",
                 "global:\n"
                 "  scrape_interval: 1s\n"
                 "  scrape_timeout: 1s\n"
                 "scrape_configs:\n"
                 "  - job_name: talvik\n" + job + "      password_file: " + (folder / "password").string() + "\n" +
                 "  - job_name: refused\n" + job + "      password_file: " + (folder / "wrong").string() + "\n");
  ProgramOptions prometheus_options(folder.path());
  prometheus_options.program = kPrometheus;
  RunningProgram server({"--config.file=" + (folder / "prometheus.yml").string(),
                         "--storage.tsdb.path=" + (folder / "data").string(),
                         "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort)},
                        prometheus_options);
  bool scraped = false;
  for (int i = 0; i < 300 && !scraped; ++i) {
    scraped = Single("up{job=\"talvik\"}") == 1 && Single("up{job=\"refused\"}") == 0;
    if (!scraped) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(scraped) << "up " << Single("up{job=\"talvik\"}") << ", refused " << Single("up{job=\"refused\"}");
  EXPECT_EQ(Single("talvik_build_info{job=\"talvik\"}"), 1);
  EXPECT_EQ(Single("talvik_build_info{job=\"refused\"}"), -1);  // nothing stored
  // Prometheus says why: the sensor answered 401.
  const HttpAnswer targets = HttpGet("http://127.0.0.1:" + std::to_string(kPrometheusPort) + "/api/v1/targets");
  EXPECT_NE(targets.body.find("401 Unauthorized"), std::string::npos) << targets.body.substr(0, 2000);

  capture.Signal(SIGTERM);
  EXPECT_EQ(capture.Wait(30s).exit_code, 0);
}

// The network analysis over a capture file's frames, every request decided.
AnalysisReport AnalyseFile(const std::filesystem::path& path) {
  NetworkAnalysis analysis;
  std::int64_t last = 0;
  for (const CapturedFrame& frame : ReadCaptureFile(path).frames) {
    last = frame.ts_sec * 1'000'000 + frame.ts_usec;
    analysis.Observe(DecodeFrame(frame.data), last);
  }
  analysis.AdvanceTo(last + analysis.options().apdu_timeout_us + 1);
  return analysis.Report();
}

TEST(TalvikCaptureMetrics, PrometheusScrapesWhatTheAnalysisOfTheRunFinds) {
  ENTER_OWN_NETWORK_OR_SKIP();
  if (access(kPrometheus, X_OK) != 0) {
    GTEST_SKIP() << kPrometheus << " is not installed (Debian package prometheus; setup.sh installs it)";
  }

  const TempDir folder;
  const std::filesystem::path output = folder / "site.pcap";
  // The APDU-type filter off keeps every frame of the site, so that the
  // file holds all the analysis saw.
  RunningProgram capture({"-i", "lo", "-w", output.string(), "-q", "--set", "enable_filter_apdu_type=0", "--metrics",
                          "127.0.0.1:" + std::to_string(kMetricsPort)},
                         ProgramOptions(folder.path()));
  const std::string metrics_url = "http://127.0.0.1:" + std::to_string(kMetricsPort) + "/metrics";
  bool serving = false;
  for (int i = 0; i < 100 && !serving; ++i) {
    serving = HttpGet(metrics_url, 1s).status == 200;
    if (!serving) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(serving) << capture.Wait(1s).err;

  WriteFileBytes(folder / "prometheus.yml",
                 "global:\n"
                 "  scrape_interval: 1s\n"
                 "  scrape_timeout: 1s\n"
                 "scrape_configs:\n"
                 "  - job_name: talvik\n"
                 "    static_configs:\n"
                 "      - targets: ['127.0.0.1:" + std::to_string(kMetricsPort) + "']\n"
                 "        labels: {site: test, segment: loopback}\n");
  ProgramOptions prometheus_options(folder.path());
  prometheus_options.program = kPrometheus;
  RunningProgram server({"--config.file=" + (folder / "prometheus.yml").string(),
                         "--storage.tsdb.path=" + (folder / "data").string(),
                         "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort)},
                        prometheus_options);
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = Single("up") == 1;
    if (!up) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(up) << "Prometheus did not scrape talvik-capture: " << server.Wait(1s).err;

  // The site, its gaps shortened, onto the loopback adapter.
  const std::vector<SiteFrame> site = FaultySite(true);
  const auto start = std::chrono::steady_clock::now();
  for (const SiteFrame& frame : site) {
    std::this_thread::sleep_until(start + std::chrono::microseconds((frame.time_us - site.front().time_us) / kTimeScale));
    ASSERT_TRUE(SendEthernetFrame("lo", frame.frame));
  }

  // Every frame seen and every request decided (the open ones time out
  // 10 s after their sending), as Prometheus has it.
  bool settled = false;
  for (int i = 0; i < 400 && !settled; ++i) {
    settled = Single("talvik_bacnet_frames_total") == static_cast<double>(site.size()) &&
              Single("talvik_open_transactions") == 0;
    if (!settled) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(settled) << "frames " << Single("talvik_bacnet_frames_total") << " of " << site.size() << ", open "
                       << Single("talvik_open_transactions");
  std::this_thread::sleep_for(2500ms);  // at least one more scrape of the settled figures

  std::map<std::string, std::map<std::string, double>> scraped;
  for (const char* name :
       {"talvik_device_requests_received_total", "talvik_device_requests_answered_total",
        "talvik_device_requests_unanswered_total", "talvik_device_retries_received_total",
        "talvik_device_errors_sent_total", "talvik_device_rejects_sent_total", "talvik_device_aborts_sent_total",
        "talvik_device_response_seconds_count", "talvik_device_response_seconds_sum",
        "talvik_device_response_seconds_bucket", "talvik_findings", "talvik_frames_total", "talvik_finding_active"}) {
    scraped[name] = Query(name);
  }
  const double kept = Single("talvik_frames_total{decision=\"kept\"}");
  ExpectDashboardShowsTheSite();
  const auto labels = HttpGet("http://127.0.0.1:" + std::to_string(kPrometheusPort) +
                              "/api/v1/series?match%5B%5D=talvik_device_requests_received_total");

  capture.Signal(SIGTERM);
  const ProgramResult captured = capture.Wait(30s);
  ASSERT_EQ(captured.exit_code, 0) << captured.err;
  EXPECT_EQ(kept, static_cast<double>(site.size()));

  // What the run captured, analysed again: the same figures.
  const AnalysisReport report = AnalyseFile(output);
  ASSERT_EQ(ReadCaptureFile(output).frames.size(), site.size());
  ASSERT_EQ(scraped["talvik_device_requests_received_total"].size(), report.stations.size());
  for (const StationReport& station : report.stations) {
    const std::string address = MetricsAddress(station.address);
    for (const auto& [name, value] : test::DeviceCounterFigures(station)) {
      ASSERT_TRUE(scraped[name].contains(address)) << name << " " << address;
      EXPECT_EQ(scraped[name][address], static_cast<double>(value)) << name << " " << address;
    }
    EXPECT_NEAR(scraped["talvik_device_response_seconds_sum"][address], static_cast<double>(station.response.sum_us) / 1e6,
                1e-6)
        << address;
    for (std::size_t b = 0; b < kResponseBucketBoundsUs.size(); ++b) {
      char le[32];
      std::snprintf(le, sizeof le, "%g", static_cast<double>(kResponseBucketBoundsUs[b]) / 1e6);
      const std::string key = address + " le=" + le;
      ASSERT_TRUE(scraped["talvik_device_response_seconds_bucket"].contains(key)) << key;
      EXPECT_EQ(scraped["talvik_device_response_seconds_bucket"][key], static_cast<double>(station.response.at_most[b]))
          << key;
    }
    if (station.device) {
      // bacnet_instance carries the instance; Prometheus adds site, segment, job and instance.
      EXPECT_NE(labels.body.find("\"bacnet_instance\":\"" + std::to_string(station.device->instance) + "\""),
                std::string::npos)
          << address;
    }
  }
  for (const char* label : {"\"site\":\"test\"", "\"segment\":\"loopback\"", "\"job\":\"talvik\"",
                            "\"instance\":\"127.0.0.1:10478\""}) {
    EXPECT_NE(labels.body.find(label), std::string::npos) << label << " in " << labels.body.substr(0, 400);
  }

  std::map<std::string, double> findings;
  for (const Finding& finding : report.findings) {
    ++findings[std::string(CheckIdentifier(finding.check)) + "/" + std::string(SeverityName(finding.severity))];
  }
  for (const auto& [key, value] : scraped["talvik_findings"]) {
    EXPECT_EQ(value, findings[key]) << key;
  }
  // The known faults are there: device 1002 left 10 of its 30 requests unanswered.
  EXPECT_EQ(scraped["talvik_device_requests_unanswered_total"]["192.168.1.21:47808"], 10);
  EXPECT_EQ(scraped["talvik_findings"]["unanswered-requests/error"], 1);
  // Each station a finding names is a series of its own, the device named.
  std::size_t named = 0;
  for (const Finding& finding : report.findings) named += std::max<std::size_t>(finding.stations.size(), 1);
  EXPECT_EQ(scraped["talvik_finding_active"].size(), named);
  EXPECT_EQ(scraped["talvik_finding_active"]["unanswered-requests/error/1002/192.168.1.21:47808"], 1);
}

}  // namespace
}  // namespace talvik::test
