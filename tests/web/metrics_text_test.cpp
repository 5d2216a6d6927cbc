// The metrics page of a snapshot: every figure as the analysis' report has
// it, the histogram's buckets, the caps on per-station and finding series,
// the address label's forms, and a page that
// Prometheus' own linter (promtool check metrics) accepts.
#include "web/metrics_text.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include "analysis/network_analysis.h"
#include "bacnet/frame_facts.h"
#include "tests/support/device_metrics.h"
#include "tests/support/faulty_site.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::MetricSamples;

// The analysis' default timeout for an unanswered request, read from a default-constructed
// AnalysisOptions.
constexpr std::int64_t kApduTimeoutUs = AnalysisOptions{}.apdu_timeout_us;

// The faulty site, analysed to its end with every request decided.
AnalysisReport SiteReport() {
  NetworkAnalysis analysis;
  std::int64_t last = 0;
  for (const test::SiteFrame& frame : test::FaultySite(true)) {
    analysis.Observe(DecodeFrame(frame.frame), frame.time_us);
    last = frame.time_us;
  }
  // Moving one microsecond past the last frame plus the timeout decides every request still open.
  // That is why the page is expected to show talvik_open_transactions as 0.
  analysis.AdvanceTo(last + kApduTimeoutUs + 1);
  return analysis.Report();
}

// Run figures are fixed so each can be matched exactly on the page; only the analysis part comes
// from the faulty site.
MetricsSnapshot SiteSnapshot() {
  MetricsSnapshot snapshot;
  snapshot.run.version = "9.8.7";
  // In microseconds: 1'700'000'000'250'000 µs is 1'700'000'000.25 s, the value expected for
  // talvik_start_time_seconds.
  snapshot.run.start_time_us = 1'700'000'000'250'000;
  snapshot.run.frames_kept = 500;
  snapshot.run.frames_dropped = 25;
  snapshot.run.kernel_drops = 3;
  snapshot.run.interface_drops = 1;
  snapshot.run.bytes_written = 123'456;
  snapshot.run.files_written = 2;
  snapshot.run.free_bytes = 7'000'000'000;
  snapshot.run.reserve_bytes = 100'000'000;
  snapshot.run.device_addresses_forgotten = 4465;
  snapshot.analysis = SiteReport();
  return snapshot;
}

// The label text the page should carry for a station. The instance is empty when no device is
// known, and the address is in MetricsAddress form. The text is used alone inside braces and also
// ahead of an le label.
std::string Labels(const StationReport& station) {
  return "bacnet_instance=\"" + (station.device ? std::to_string(station.device->instance) : std::string()) +
         "\",address=\"" + MetricsAddress(station.address) + "\"";
}

// Requiring received requests picks, for an instance claimed twice, the station that was actually
// asked. The throw fails the calling test when no such station exists.
const StationReport& Station(const AnalysisReport& report, std::uint32_t instance) {
  for (const StationReport& station : report.stations) {
    if (station.device && station.device->instance == instance && station.requests_received > 0) return station;
  }
  throw std::runtime_error("no device " + std::to_string(instance));
}

TEST(MetricsText, RunFiguresAndEveryStationAsTheReportHasThem) {
  const MetricsSnapshot snapshot = SiteSnapshot();
  // MetricSamples maps each sample's full name, labels included, to its value, so lookups below
  // use exact label order and quoting.
  const auto samples = MetricSamples(MetricsText(snapshot));

  const std::map<std::string, double> run = {
      {"talvik_build_info{version=\"9.8.7\"}", 1},
      {"talvik_start_time_seconds", 1'700'000'000.25},
      {"talvik_frames_total{decision=\"kept\"}", 500},
      {"talvik_frames_total{decision=\"dropped\"}", 25},
      {"talvik_kernel_drops_total", 3},
      {"talvik_interface_drops_total", 1},
      {"talvik_written_bytes_total", 123'456},
      {"talvik_files_written_total", 2},
      {"talvik_output_free_bytes", 7e9},
      {"talvik_output_reserve_bytes", 1e8},
      {"talvik_device_filter_forgotten_total", 4465},
      {"talvik_bacnet_frames_total", static_cast<double>(snapshot.analysis.bacnet_frames)},
      {"talvik_open_transactions", 0},
      {"talvik_devices", static_cast<double>(snapshot.analysis.stations.size())},
      {"talvik_metrics_stations_omitted", 0},
      {"talvik_metrics_findings_omitted", 0},
  };
  for (const auto& [name, value] : run) {
    ASSERT_TRUE(samples.contains(name)) << name;
    EXPECT_DOUBLE_EQ(samples.at(name), value) << name;
  }

  // More than ten stations keeps the per-station loop from passing trivially on a near-empty
  // report.
  ASSERT_GT(snapshot.analysis.stations.size(), 10u);
  for (const StationReport& station : snapshot.analysis.stations) {
    const std::string labels = "{" + Labels(station) + "}";
    // Every counter the shared helper lists for a station must appear with that station's labels
    // and the report's value.
    for (const auto& [name, value] : test::DeviceCounterFigures(station)) {
      ASSERT_TRUE(samples.contains(name + labels)) << name << labels;
      EXPECT_EQ(samples.at(name + labels), static_cast<double>(value)) << name << labels;
    }
  }

  // The known faults, through the page.
  const std::string d1002 = "{" + Labels(Station(snapshot.analysis, 1002)) + "}";
  // For device 1002, the 30 received requests split into 10 unanswered and 20 answered.
  EXPECT_EQ(samples.at("talvik_device_requests_received_total" + d1002), 30);
  EXPECT_EQ(samples.at("talvik_device_requests_unanswered_total" + d1002), 10);
  EXPECT_EQ(samples.at("talvik_device_requests_answered_total" + d1002), 20);
  const std::string d1005 = "{" + Labels(Station(snapshot.analysis, 1005)) + "}";
  EXPECT_EQ(samples.at("talvik_device_rejects_sent_total" + d1005), 4);
  EXPECT_EQ(samples.at("talvik_device_aborts_sent_total" + d1005), 2);
  EXPECT_EQ(samples.at("talvik_device_errors_sent_total" + d1005), 6);
  EXPECT_EQ(samples.at("talvik_findings{check=\"unanswered-requests\",severity=\"error\"}"), 1);
  EXPECT_EQ(samples.at("talvik_findings{check=\"duplicate-instance\",severity=\"error\"}"), 1);
  // A check with no finding still has a series, at zero.
  EXPECT_EQ(samples.at("talvik_findings{check=\"analysis-capacity\",severity=\"warning\"}"), 0);
  // The talvik_findings series must add up to the report's finding count, so each finding falls in
  // exactly one check and severity series.
  double findings = 0;
  for (const auto& [name, value] : samples) {
    if (name.starts_with("talvik_findings{")) findings += value;
  }
  EXPECT_EQ(findings, static_cast<double>(snapshot.analysis.findings.size()));
}

// Device 1003 answers after 1500 + 30 i ms (i = 0..29): none within 1 s,
// all within 2.5 s, 58.05 s in all.
TEST(MetricsText, ResponseHistogramIsCumulativeInSeconds) {
  const MetricsSnapshot snapshot = SiteSnapshot();
  const auto samples = MetricSamples(MetricsText(snapshot));
  const std::string labels = Labels(Station(snapshot.analysis, 1003));
  // Cumulative buckets. Answers run from 1500 to 1500 + 30·29 = 2370 ms, so every bucket up to 1 s
  // holds 0 and every bucket from 2.5 s holds all 30. The sum is 30·1500 + 30·(0+…+29) = 45000 +
  // 13050 = 58050 ms, or 58.05 s.
  const std::pair<const char*, double> buckets[] = {
      {"0.005", 0}, {"0.01", 0}, {"0.025", 0}, {"0.05", 0}, {"0.1", 0}, {"0.25", 0},
      {"0.5", 0},   {"1", 0},    {"2.5", 30},  {"5", 30},   {"10", 30}, {"+Inf", 30},
  };
  for (const auto& [le, count] : buckets) {
    const std::string name = "talvik_device_response_seconds_bucket{" + labels + ",le=\"" + le + "\"}";
    ASSERT_TRUE(samples.contains(name)) << name;
    EXPECT_EQ(samples.at(name), count) << name;
  }
  EXPECT_NEAR(samples.at("talvik_device_response_seconds_sum{" + labels + "}"), 58.05, 1e-6);
  EXPECT_EQ(samples.at("talvik_device_response_seconds_count{" + labels + "}"), 30);
}

TEST(MetricsText, PerStationSeriesAreCappedBusiestFirst) {
  const MetricsSnapshot snapshot = SiteSnapshot();
  const std::size_t stations = snapshot.analysis.stations.size();
  // MetricsLimits{3} caps the per-station series at three; the rest are counted in
  // talvik_metrics_stations_omitted.
  const auto samples = MetricSamples(MetricsText(snapshot, MetricsLimits{3}));
  std::set<std::string> shown;
  for (const auto& [name, value] : samples) {
    if (name.starts_with("talvik_device_requests_received_total{")) shown.insert(name);
  }
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(samples.at("talvik_metrics_stations_omitted"), static_cast<double>(stations - 3));
  // The workstation sends most; then the two servers that got the most
  // requests (retries not counted, the same for all) and sent the most.
  std::vector<std::uint64_t> activity;
  // Activity is requests received plus frames sent, sorted from highest to lowest. activity[2] is
  // then the third-busiest value and activity[3] the fourth.
  for (const StationReport& station : snapshot.analysis.stations) {
    activity.push_back(station.requests_received + station.frames_sent);
  }
  std::sort(activity.rbegin(), activity.rend());
  for (const StationReport& station : snapshot.analysis.stations) {
    const bool in = shown.contains("talvik_device_requests_received_total{" + Labels(station) + "}");
    const std::uint64_t busy = station.requests_received + station.frames_sent;
    // A station strictly busier than the fourth must be shown, and one strictly less busy than the
    // third must be hidden; a tie at the boundary may go either way. With activity 90, 60, 60, 40,
    // both stations at 60 are shown and one at 40 is hidden.
    if (busy > activity[3]) {
      EXPECT_TRUE(in) << StationText(station.address);
    }
    if (busy < activity[2]) {
      EXPECT_FALSE(in) << StationText(station.address);
    }
  }
  // A cap of zero shows no station and counts all of them as omitted.
  EXPECT_EQ(MetricSamples(MetricsText(snapshot, MetricsLimits{0})).at("talvik_metrics_stations_omitted"),
            static_cast<double>(stations));
}

TEST(MetricsText, AddressLabelsHaveNoSpaces) {
  // A local address is the dotted IPv4 address and UDP port joined by a colon.
  StationAddress local = StationAddress::Local(BipAddress{{192, 168, 1, 20}, 47808});
  StationAddress routed;
  routed.routed = true;
  routed.network = 7002;
  routed.mac_length = 3;
  // A routed address is its network, a colon, then each MAC byte as two hex digits: 0x0a, 0x00,
  // 0x01 gives "0a0001".
  routed.mac[0] = 0x0a;
  routed.mac[2] = 0x01;
  StationAddress mstp = routed;
  mstp.network = 5;
  mstp.mac_length = 1;
  // The copy stays routed; with mac_length 1 only the first byte is printed.
  mstp.mac = {0x7f};
  EXPECT_EQ(MetricsAddress(local), "192.168.1.20:47808");
  EXPECT_EQ(MetricsAddress(routed), "7002:0a0001");
  EXPECT_EQ(MetricsAddress(mstp), "5:7f");
  // A station built by StationAddress::Mstp is printed with the "mstp:" prefix instead of a
  // network number.
  EXPECT_EQ(MetricsAddress(StationAddress::Mstp(25)), "mstp:25");
}

// Each station an active finding names is a series with its check,
// severity, instance and address; the worst findings first, as many series
// as the cap allows.
TEST(MetricsText, FindingSeriesNameTheDeviceWorstFirst) {
  const MetricsSnapshot snapshot = SiteSnapshot();
  const auto samples = MetricSamples(MetricsText(snapshot));
  std::vector<std::string> active;
  for (const auto& [name, value] : samples) {
    if (!name.starts_with("talvik_finding_active{")) continue;
    // Each active-finding series is a presence marker with value 1.
    EXPECT_EQ(value, 1) << name;
    active.push_back(name);
  }
  std::size_t expected = 0;
  // A finding that names no station still gives one series, hence the max with 1. A finding naming
  // two stations adds 2.
  for (const Finding& finding : snapshot.analysis.findings) expected += std::max<std::size_t>(finding.stations.size(), 1);
  EXPECT_EQ(active.size(), expected);
  EXPECT_TRUE(samples.contains("talvik_finding_active{check=\"unanswered-requests\",severity=\"error\","
                               "bacnet_instance=\"1002\",address=\"192.168.1.21:47808\"}"));
  // A duplicated instance: both stations that claim it, each named.
  const auto duplicate = std::find_if(snapshot.analysis.findings.begin(), snapshot.analysis.findings.end(),
                                      [](const Finding& f) { return f.check == Check::kDuplicateInstance; });
  ASSERT_NE(duplicate, snapshot.analysis.findings.end());
  ASSERT_EQ(duplicate->stations.size(), 2u);
  // Both claimants of the duplicated instance get a series, each with its own address but the same
  // instance.
  for (const StationAddress& station : duplicate->stations) {
    const std::string name = "talvik_finding_active{check=\"duplicate-instance\",severity=\"error\",bacnet_instance=\"" +
                             std::to_string(duplicate->instances.front()) + "\",address=\"" + MetricsAddress(station) +
                             "\"}";
    EXPECT_TRUE(samples.contains(name)) << name;
  }

  // Capped at 2: the first two series of the worst findings (errors), the rest counted.
  MetricsLimits limits;
  // With a cap of 2, both shown series must be of error severity, which shows that errors are
  // ordered first. The omitted count is the rest of the expected series.
  limits.findings = 2;
  const auto capped = MetricSamples(MetricsText(snapshot, limits));
  std::size_t shown = 0;
  for (const auto& [name, value] : capped) {
    if (!name.starts_with("talvik_finding_active{")) continue;
    ++shown;
    EXPECT_NE(name.find("severity=\"error\""), std::string::npos) << name;
  }
  EXPECT_EQ(shown, 2u);
  EXPECT_EQ(capped.at("talvik_metrics_findings_omitted"), static_cast<double>(expected - 2));
}

// Every family has one HELP and one TYPE line before its samples, and
// Prometheus' own linter finds nothing to say.
TEST(MetricsText, PageIsValidExposition) {
  const std::string page = MetricsText(SiteSnapshot());
  ASSERT_FALSE(page.empty());
  // The exposition text must end with a newline after its last sample.
  EXPECT_EQ(page.back(), '\n');
  std::istringstream in(page);
  std::set<std::string> typed;
  // A sample line is a lowercase name, optional braced labels, one space and one value. A line
  // with a timestamp or a second space fails the match.
  const std::regex sample(R"(^([a-z_]+)(\{[^}]*\})? (\S+)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (line.starts_with("# TYPE ")) {
      // insert returns false in .second when the family was already typed, which catches a second
      // TYPE line.
      EXPECT_TRUE(typed.insert(line.substr(7, line.find(' ', 7) - 7)).second) << line;
    } else if (!line.starts_with("# HELP ")) {
      ASSERT_TRUE(std::regex_match(line, match, sample)) << line;
      std::string family = match[1];
      // A histogram's _bucket, _sum and _count samples share their family's TYPE. The suffix is
      // stripped only when the full name has no TYPE of its own, so a family whose name itself
      // ends in _count keeps its name.
      for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        if (!typed.contains(family) && family.ends_with(suffix)) family.resize(family.size() - std::strlen(suffix));
      }
      EXPECT_TRUE(typed.contains(family)) << "no TYPE before " << line;
      // Prometheus' own labels, and node_exporter's `device`, are never set.
      for (const char* label : {"instance", "job", "device"}) {
        // The label must follow a brace or a comma, so bacnet_instance= does not count as
        // instance=.
        const std::regex set(std::string("[{,]") + label + "=");
        EXPECT_FALSE(std::regex_search(std::string(match[2]), set)) << line;
      }
    }
  }

  // The linter part is skipped, not failed, when promtool is absent; the checks above still ran.
  if (std::system("command -v promtool > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus): the page was not linted";
  }
  const test::TempDir folder;
  test::WriteFileBytes(folder / "metrics.txt", page);
  // promtool's output goes to lint.txt so that a failure shows its complaints in the test message.
  const std::string command =
      "promtool check metrics < " + (folder / "metrics.txt").string() + " > " + (folder / "lint.txt").string() + " 2>&1";
  const int status = std::system(command.c_str());
  // system returns a wait status, so the exit code is read with WIFEXITED and WEXITSTATUS; a
  // command killed by a signal also fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::ReadFileBytes(folder / "lint.txt");
}

}  // namespace
}  // namespace talvik
