// The analysis over a generated site with known faults, decoded frame by
// frame as a run decodes them: every finding with its stations, instances,
// count and times, the station figures, and the report's two views. The same
// site without the faults gives no finding.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>
#include <nlohmann/json.hpp>
#include <sstream>

#include "analysis/analysis_report.h"
#include "bacnet/frame_facts.h"
#include "analysis/network_analysis.h"
#include "tests/support/faulty_site.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::SiteFrame;
namespace site = test::site;

// Builds the address of a station on the local network (no network number) at the site's one port;
// the expected tables name stations this way so they compare equal with what the analysis puts in
// its report.
StationAddress Local(site::Ip ip) { return StationAddress::Local({ip, site::kPort}); }
// A station behind a router: kRoutedNetwork plus a MAC of length 1, so only octets[0] is set. The
// JSON report shows such a station as network 5 with a one-octet mac.
StationAddress OnNetwork5(std::uint8_t mac) {
  NpciAddress npci;
  npci.network = site::kRoutedNetwork;
  npci.length = 1;
  npci.octets[0] = mac;
  return StationAddress::Routed(npci);
}
// Turns seconds after the site's start into the report's microsecond timestamps; the + 0.5 rounds
// to the nearest microsecond rather than truncating, so a time such as 298.37 s, whose product
// with 1e6 may land a hair below 298370000, still gives kStartUs + 298370000.
std::int64_t At(double seconds) { return site::kStartUs + static_cast<std::int64_t>(seconds * 1e6 + 0.5); }

// Decodes every frame as Ethernet and feeds it, with its own timestamp and in order, to one fresh
// analysis, then takes the report once at the end; the pcap test relies on file-read frames taking
// exactly this path.
AnalysisReport Analyse(const std::vector<SiteFrame>& frames) {
  NetworkAnalysis analysis;
  for (const SiteFrame& frame : frames) analysis.Observe(DecodeFrame(frame.frame, LinkLayer::kEthernet), frame.time_us);
  return analysis.Report();
}

// Linear search by address. When no station matches, it records a failure and returns a static
// empty report, so callers still get a valid reference and their field checks fail as well instead
// of crashing.
const StationReport& Station(const AnalysisReport& report, const StationAddress& address) {
  static const StationReport kNone;
  for (const StationReport& station : report.stations) {
    if (station.address == address) return station;
  }
  ADD_FAILURE() << "no station " << StationText(address);
  return kNone;
}

// Findings are compared by position, so the order of the expected table (severity, then count,
// then check order) is itself under test.
TEST(AnalysisSite, EveryFaultIsFoundWithItsFigures) {
  struct Expected {
    const char* check;
    Severity severity;
    std::vector<StationAddress> stations;
    std::vector<std::uint32_t> instances;
    std::uint64_t count;
    double first_s, last_s;
  };
  // Worst first: severity, then the larger count, then the check's order.
  const std::vector<Expected> expected = {
      {"unanswered-requests", Severity::kError, {Local(site::kDevice1002)}, {1002}, 10, 5.5, 275.5},
      {"duplicate-instance", Severity::kError, {Local(site::kDevice1001), Local(site::kSecondAnnouncer)}, {1001}, 2, 0.6, 0.6},
      {"duplicate-network", Severity::kError, {Local(site::kRouter1), Local(site::kRouter2)}, {}, 2, 1.1, 1.1},
      {"low-hop-count", Severity::kError, {OnNetwork5(site::kLoopSenderMac)}, {}, 1, 70, 70},
      {"slow-responses", Severity::kWarning, {Local(site::kDevice1003)}, {1003}, 30, 7.5, 298.37},
      {"global-who-is", Severity::kWarning, {Local(site::kWorkstation)}, {100}, 30, 100, 129},
      {"request-retries", Severity::kWarning, {Local(site::kDevice1004)}, {1004}, 6, 9.5, 259.5},
      {"rejects", Severity::kWarning, {Local(site::kDevice1005)}, {1005}, 4, 7.015, 37.015},
      {"aborts", Severity::kWarning, {Local(site::kDevice1005)}, {1005}, 2, 47.015, 57.015},
      {"network-rejects", Severity::kWarning, {Local(site::kRouter1)}, {}, 2, 50, 51},
      {"aborts", Severity::kWarning, {Local(site::kWorkstation)}, {100}, 1, 75.3, 75.3},
      {"router-busy", Severity::kWarning, {Local(site::kRouter2)}, {}, 1, 60, 60},
      {"bvlc-nak", Severity::kWarning, {Local(site::kBbmd1)}, {}, 1, 80, 80},
      {"duplicate-bbmd", Severity::kWarning, {Local(site::kBbmd1), Local(site::kBbmd2)}, {}, 1, 90.2, 90.2},
      {"errors", Severity::kInfo, {Local(site::kDevice1005)}, {1005}, 6, 67.015, 117.015},
  };
  // Asserting the size first ends the test on a mismatch, so report.findings[i] below is never
  // read past its end.
  const AnalysisReport report = Analyse(test::FaultySite(true));
  ASSERT_EQ(report.findings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Finding& found = report.findings[i];
    const Expected& want = expected[i];
    // "aborts" appears twice in the table, so the trace label alone does not identify a row; its
    // position in the loop does.
    SCOPED_TRACE(want.check);
    EXPECT_EQ(CheckIdentifier(found.check), want.check);
    EXPECT_EQ(found.severity, want.severity);
    EXPECT_EQ(found.stations, want.stations);
    EXPECT_EQ(found.instances, want.instances);
    EXPECT_EQ(found.count, want.count);
    EXPECT_EQ(found.first_time_us, At(want.first_s));
    EXPECT_EQ(found.last_time_us, At(want.last_s));
    EXPECT_FALSE(found.text.empty());
    EXPECT_FALSE(found.advice.empty());
  }
  // The reasons and codes, as people read them.
  EXPECT_NE(report.findings[7].text.find("unrecognized-service x4"), std::string::npos) << report.findings[7].text;
  // These indexes follow the expected table: 8 is device 1005's aborts, 9 router 1's network
  // rejects, 12 the BVLC NAK and 14 device 1005's errors.
  EXPECT_NE(report.findings[8].text.find("segmentation-not-supported x2"), std::string::npos);
  EXPECT_NE(report.findings[9].text.find("unknown-network for network 9 x2"), std::string::npos);
  EXPECT_NE(report.findings[12].text.find("register-foreign-device-nak x1"), std::string::npos);
  // The errors finding's count of 6 is the sum of its reasons shown here, 5 + 1.
  EXPECT_NE(report.findings[14].text.find("property/unknown-property x5, object/unknown-object x1"), std::string::npos);
}

// A live run asks for new findings after every drain: asked after every
// frame, each finding is told once, as soon as the report holds it. The
// counts its status line shows follow the report frame by frame.
TEST(AnalysisSite, FindingsAreToldOnceAsSoonAsTheyArise) {
  NetworkAnalysis analysis;
  std::vector<Finding> told;
  // Matches on check, stations and instances only, because a finding's count and last time grow as
  // frames arrive while it stays the same finding.
  const auto was_told = [&told](const Finding& finding) {
    return std::count_if(told.begin(), told.end(), [&finding](const Finding& other) {
      return other.check == finding.check && other.stations == finding.stations && other.instances == finding.instances;
    });
  };
  // Observe, then drain, then compare with the report, once per frame, so a finding told late
  // would fail at the frame that first put it into the report.
  for (const SiteFrame& frame : test::FaultySite(true)) {
    analysis.Observe(DecodeFrame(frame.frame, LinkLayer::kEthernet), frame.time_us);
    // A finding returned by TakeNewFindings a second time would make was_told give 2, and one in
    // the report but never returned would give 0; both fail the assertion below.
    for (Finding& finding : analysis.TakeNewFindings()) told.push_back(std::move(finding));
    const AnalysisReport report = analysis.Report();
    for (const Finding& finding : report.findings) {
      ASSERT_EQ(was_told(finding), 1) << CheckIdentifier(finding.check) << " at " << frame.time_us;
    }
    // The cheap counts must agree with the full report at every frame, for both findings and
    // stations that carry a device.
    const AnalysisCounts counts = analysis.Counts();
    ASSERT_EQ(counts.findings, report.findings.size()) << frame.time_us;
    const auto devices = std::count_if(report.stations.begin(), report.stations.end(),
                                       [](const StationReport& station) { return station.device.has_value(); });
    ASSERT_EQ(counts.devices, static_cast<std::uint64_t>(devices)) << frame.time_us;
  }
  // Together with every reported finding being told exactly once, equal sizes mean nothing was
  // told that the final report lacks.
  EXPECT_EQ(told.size(), analysis.Report().findings.size());
  // Only a lower bound on devices; the exact figures are checked per station in the next test.
  EXPECT_GE(analysis.Counts().devices, 6u);
}

TEST(AnalysisSite, StationFiguresCountEachOutcome) {
  struct Expected {
    StationAddress address;
    std::optional<std::uint32_t> instance;
    std::uint64_t requests_sent, retries_sent, requests_received, retries_received, answered, unanswered;
    std::uint64_t simple_acks, complex_acks, errors, rejects, aborts;
    std::uint64_t responses;
    std::optional<double> median_ms, p95_ms, max_ms;
  };
  // Worked figures: device 1002 received 30 requests and answered 20, leaving the 10 unanswered
  // that the unanswered-requests finding counts; device 1004's 6 retries received match the
  // request-retries count of 6; the workstation's one abort matches its aborts finding.
  const std::vector<Expected> expected = {
      {Local(site::kWorkstation), 100, 182, 6, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, {}, {}, {}},
      {Local(site::kDevice1001), 1001, 0, 0, 32, 0, 30, 0, 0, 30, 0, 0, 0, 30, 15.0, 15.0, 15.0},
      {Local(site::kDevice1002), 1002, 0, 0, 30, 0, 20, 10, 0, 20, 0, 0, 0, 20, 15.0, 15.0, 15.0},
      {Local(site::kDevice1003), 1003, 0, 0, 30, 0, 30, 0, 0, 30, 0, 0, 0, 30, 1920.0, 2340.0, 2370.0},
      {Local(site::kDevice1004), 1004, 0, 0, 30, 6, 30, 0, 0, 30, 0, 0, 0, 30, 20.0, 20.0, 20.0},
      {Local(site::kDevice1005), 1005, 0, 0, 30, 0, 30, 0, 1, 18, 6, 4, 2, 30, 15.0, 15.0, 15.0},
      {OnNetwork5(site::kRoutedDeviceMac), 5010, 0, 0, 30, 0, 30, 0, 30, 0, 0, 0, 0, 30, 25.0, 25.0, 25.0},
      {Local(site::kRouter1), std::nullopt, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}, {}},
  };
  const AnalysisReport report = Analyse(test::FaultySite(true));
  for (const Expected& want : expected) {
    SCOPED_TRACE(StationText(want.address));
    const StationReport& s = Station(report, want.address);
    // A station without a device yields nullopt, so router 1's row, whose instance is
    // std::nullopt, compares equal.
    EXPECT_EQ(s.device ? std::optional(s.device->instance) : std::nullopt, want.instance);
    EXPECT_EQ(s.requests_sent, want.requests_sent);
    EXPECT_EQ(s.retries_sent, want.retries_sent);
    EXPECT_EQ(s.requests_received, want.requests_received);
    EXPECT_EQ(s.retries_received, want.retries_received);
    EXPECT_EQ(s.answered, want.answered);
    EXPECT_EQ(s.unanswered, want.unanswered);
    EXPECT_EQ(s.simple_acks_sent, want.simple_acks);
    EXPECT_EQ(s.complex_acks_sent, want.complex_acks);
    EXPECT_EQ(s.errors_sent, want.errors);
    EXPECT_EQ(s.rejects_sent, want.rejects);
    EXPECT_EQ(s.aborts_sent, want.aborts);
    EXPECT_EQ(s.response.count, want.responses);
    // Median, p95 and max are empty optionals when a station gave no responses, as for the
    // workstation and router 1.
    EXPECT_EQ(s.response.median_ms, want.median_ms);
    EXPECT_EQ(s.response.p95_ms, want.p95_ms);
    EXPECT_EQ(s.response.max_ms, want.max_ms);
  }
  // The routed device is reached through router 1.
  EXPECT_EQ(Station(report, OnNetwork5(site::kRoutedDeviceMac)).bip.ip, site::kRouter1);
  EXPECT_EQ(report.open_transactions, 1u);  // the request 2 s before the end
  // Every generated frame is counted, and bacnet_frames equal to frames means each one decoded as
  // BACnet.
  EXPECT_EQ(report.frames, test::FaultySite(true).size());
  EXPECT_EQ(report.bacnet_frames, report.frames);
  // The report spans from the first frame at 0 s to the last at 332 s.
  EXPECT_EQ(report.first_time_us, At(0));
  EXPECT_EQ(report.last_time_us, At(332));
}

TEST(AnalysisSite, TheSameTrafficWithoutFaultsGivesNoFinding) {
  const AnalysisReport report = Analyse(test::FaultySite(false));
  for (const Finding& finding : report.findings) ADD_FAILURE() << CheckIdentifier(finding.check) << ": " << finding.text;
  // Without the faults device 1002 answers all 30 requests it receives; device 1001 answers 31.
  EXPECT_EQ(Station(report, Local(site::kDevice1002)).answered, 30u);
  EXPECT_EQ(Station(report, Local(site::kDevice1001)).answered, 31u);
  EXPECT_NE(ReportText(report).find("No findings"), std::string::npos);
}

TEST(AnalysisSite, TheJsonReportFollowsItsSchema) {
  const AnalysisReport report = Analyse(test::FaultySite(true));
  // Parsed twice: nlohmann::json keeps object keys sorted, so the key order as written is read
  // from ordered_json.
  const auto json = nlohmann::json::parse(ReportJson(report));
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(ReportJson(report));
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"talvik_report", "first_time", "last_time", "frames", "bacnet_frames",
                                            "stations", "findings"}));
  EXPECT_EQ(json["talvik_report"], 1);
  // Report times appear in JSON as seconds with a fraction; At(0) corresponds to 1'700'000'000, so
  // 5.5 s later is 1'700'000'005.5, as the first finding shows below.
  EXPECT_DOUBLE_EQ(json["first_time"].get<double>(), 1'700'000'000.0);
  EXPECT_DOUBLE_EQ(json["last_time"].get<double>(), 1'700'000'332.0);
  EXPECT_EQ(json["frames"], report.frames);
  ASSERT_EQ(json["stations"].size(), report.stations.size());

  // Returns a copy of the matching station object; when none matches it records a failure and
  // returns an empty value.
  const auto station_with = [&](const std::string& mac) {
    for (const auto& station : json["stations"]) {
      if (station["mac"] == mac) return station;
    }
    ADD_FAILURE() << "no station " << mac;
    return nlohmann::json{};
  };
  const auto slow = station_with("c0a80116bac0");  // 192.168.1.22:47808
  EXPECT_TRUE(slow["network"].is_null());
  EXPECT_EQ(slow["ip"], "192.168.1.22");
  EXPECT_EQ(slow["port"], 47808);
  EXPECT_EQ(slow["instance"], 1003);
  EXPECT_EQ(slow["vendor_id"], 260);
  EXPECT_EQ(slow["requests_received"], 30);
  EXPECT_EQ(slow["answered"], 30);
  EXPECT_EQ(slow["response_ms"], (nlohmann::json{{"count", 30}, {"median", 1920.0}, {"p95", 2340.0}, {"max", 2370.0}}));
  // The routed station's mac is its one octet, and its ip is the router through which it was
  // reached.
  const auto routed = station_with("0a");
  EXPECT_EQ(routed["network"], 5);
  EXPECT_EQ(routed["ip"], "192.168.1.30");
  EXPECT_EQ(routed["instance"], 5010);
  const auto router = station_with("c0a8011ebac0");
  // A router without a device has a null instance, and without responses a null median, rather
  // than the key being absent or zero.
  EXPECT_TRUE(router["instance"].is_null());
  EXPECT_TRUE(router["response_ms"]["median"].is_null());

  ASSERT_EQ(json["findings"].size(), report.findings.size());
  const auto& first = json["findings"][0];
  EXPECT_EQ(first["check"], "unanswered-requests");
  EXPECT_EQ(first["severity"], "error");
  // Each station in a finding is a network/mac pair; a local station has a null network.
  EXPECT_EQ(first["stations"], (nlohmann::json::array({{{"network", nullptr}, {"mac", "c0a80115bac0"}}})));
  EXPECT_EQ(first["instances"], (nlohmann::json::array({1002})));
  EXPECT_EQ(first["count"], 10);
  EXPECT_DOUBLE_EQ(first["first_time"].get<double>(), 1'700'000'005.5);
  EXPECT_DOUBLE_EQ(first["last_time"].get<double>(), 1'700'000'275.5);
  // The JSON text only has to begin with the finding's text; it may carry more after it.
  EXPECT_TRUE(first["text"].get<std::string>().starts_with(report.findings[0].text));
  // The low-hop-count finding names the routed sender and no instance, so its instances is an
  // empty array, not null.
  const auto& hop = json["findings"][3];
  EXPECT_EQ(hop["stations"], (nlohmann::json::array({{{"network", 5}, {"mac", "07"}}})));
  EXPECT_EQ(hop["instances"], nlohmann::json::array());
}

TEST(AnalysisSite, TheTextReportNamesEveryFindingAndFitsATerminal) {
  const AnalysisReport report = Analyse(test::FaultySite(true));
  const std::string text = ReportText(report);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 120u) << line;
  // The sentences as words, whatever the wrapping.
  std::string words;
  // Rejoining the words with single spaces undoes any line wrapping, so a finding's text still
  // matches as one string wherever the report broke its lines.
  std::istringstream in(text);
  for (std::string word; in >> word;) words += word + " ";
  // Each search starts where the previous identifier was found, so identifiers must appear in
  // report order; starting at the match rather than after it lets the two aborts findings match
  // the same place.
  std::size_t at = 0;
  for (const Finding& finding : report.findings) {
    const auto found = text.find(std::string(CheckIdentifier(finding.check)), at);
    ASSERT_NE(found, std::string::npos) << CheckIdentifier(finding.check) << " missing or out of order";
    EXPECT_NE(words.find(finding.text), std::string::npos) << finding.text;
    EXPECT_NE(words.find("What to do: " + finding.advice), std::string::npos) << finding.advice;
    at = found;
  }
  // From the expected table: four errors, ten warnings and one info, fifteen in all.
  EXPECT_NE(text.find("Findings (15, worst first: 4 errors, 10 warnings, 1 info)"), std::string::npos) << text;
  // The device table: the slow device's row with its figures.
  EXPECT_NE(text.find("Instance  Address"), std::string::npos) << text;
  // The device row begins after a newline with the instance right-aligned; the line is cut out
  // from just after that newline up to the next one.
  const auto row = text.find("\n    1003  192.168.1.22:47808");
  ASSERT_NE(row, std::string::npos) << text;
  const std::string line = text.substr(row + 1, text.find('\n', row + 1) - row - 1);
  // The spaces around 30 keep it from matching inside a longer number.
  EXPECT_NE(line.find(" 30 "), std::string::npos) << line;
  EXPECT_NE(line.find("1920.0"), std::string::npos) << line;
  EXPECT_NE(line.find("2340.0"), std::string::npos) << line;
}

// docs/report.schema.json documents the JSON report: every check by its
// identifier, and reports with every kind of finding, with none and without
// frames are valid against it (by the jsonschema validator, when installed).
TEST(AnalysisSite, TheJsonReportsMatchTheirSchema) {
  std::ifstream schema_file(TALVIK_REPORT_SCHEMA);
  const nlohmann::json schema = nlohmann::json::parse(schema_file);
  // The schema's list of check identifiers; the loop runs up to and including kAnalysisCapacity,
  // and both lists are sorted, so the comparison ignores order but not a missing or extra check.
  std::vector<std::string> documented = schema["$defs"]["finding"]["properties"]["check"]["enum"];
  std::vector<std::string> checks;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(Check::kAnalysisCapacity); ++i) {
    checks.emplace_back(CheckIdentifier(static_cast<Check>(i)));
  }
  std::sort(documented.begin(), documented.end());
  std::sort(checks.begin(), checks.end());
  EXPECT_EQ(documented, checks);

  // An empty interpreter path skips only the validation; the identifier comparison above has
  // already run.
  if (std::string(TALVIK_PYTHON3).empty()) GTEST_SKIP() << "no python3 to run the schema validator";
  test::TempDir directory;
  // The command line: interpreter, checking script, schema, then each report file appended below.
  std::string command = std::string(TALVIK_PYTHON3) + " " + TALVIK_REPORT_SCHEMA_CHECK + " " + TALVIK_REPORT_SCHEMA;
  const AnalysisReport faulty = Analyse(test::FaultySite(true));
  const std::pair<const char*, std::string> reports[] = {
      {"faulty.json", ReportJson(faulty)},
      {"sound.json", ReportJson(Analyse(test::FaultySite(false)))},
      {"empty.json", ReportJson(NetworkAnalysis().Report())},
  };
  for (const auto& [name, json] : reports) {
    std::ofstream(directory / name) << json;
    command += " " + (directory / name).string();
  }
  // Output goes to a file so that every failure message below can show it.
  const int status = std::system((command + " >" + (directory / "out.txt").string() + " 2>&1").c_str());
  std::ifstream out_file(directory / "out.txt");
  const std::string out((std::istreambuf_iterator<char>(out_file)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status)) << out;
  // Exit status 77 is taken as a skip, with the checker's own explanation.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  // The checker echoes the station and finding counts, which must match those of the report that
  // was written.
  EXPECT_NE(out.find("faulty.json: valid (" + std::to_string(faulty.stations.size()) + " stations, " +
                     std::to_string(faulty.findings.size()) + " findings)"),
            std::string::npos)
      << out;
}

TEST(AnalysisSite, ThePcapFileGivesTheSameReport) {
  test::TempDir directory;
  const auto path = directory / "faulty-site.pcap";
  test::WriteFaultySite(path, true);
  const test::CaptureFile file = test::ReadCaptureFile(path);
  // Link type 1 is Ethernet, the layer Analyse decodes with.
  ASSERT_EQ(file.link_type, 1);
  std::vector<SiteFrame> frames;
  for (const test::CapturedFrame& frame : file.frames) {
    // Seconds and microseconds rejoin into the same microsecond timestamps the generated frames
    // carry.
    frames.push_back({frame.ts_sec * 1'000'000 + frame.ts_usec, frame.data});
  }
  // The whole JSON, times included, must be equal, so writing and reading the file loses neither a
  // frame nor a microsecond.
  EXPECT_EQ(ReportJson(Analyse(frames)), ReportJson(Analyse(test::FaultySite(true))));
}

}  // namespace
}  // namespace talvik

namespace talvik {
namespace {

// A site far larger than a terminal shows: the text report keeps the worst
// findings and the devices with the most trouble, and says what it left to
// the JSON report, which keeps everything.
TEST(AnalysisReportText, ALargeSiteIsCutToWhatAPersonReads) {
  AnalysisReport report;
  for (std::uint32_t i = 0; i < 300; ++i) {
    StationReport station;
    station.address = StationAddress::Local(BipAddress{{10, 0, static_cast<std::uint8_t>(i / 256),
                                                        static_cast<std::uint8_t>(i % 256)}, 47808});
    // Instance 1000 + i, so the troubled station 250 is device 1250, the row looked for below.
    station.device = DeviceInfo{1000 + i, 7, 1476, 0};
    station.requests_received = 10;
    station.answered = 10;
    report.stations.push_back(station);
  }
  // Four unanswered requests give this station the most trouble, so it ranks among the 200 shown
  // although it comes after the first 200 in the list.
  report.stations[250].unanswered = 4;  // the one device in trouble, far down the list
  // 150 findings of equal severity: the text keeps numbers 0 to 99 and says how many it left out.
  for (std::uint32_t i = 0; i < 150; ++i) {
    Finding finding;
    finding.check = Check::kErrors;
    finding.severity = Severity::kInfo;
    finding.count = 1;
    finding.text = "Finding number " + std::to_string(i) + ".";
    finding.advice = "Nothing.";
    report.findings.push_back(finding);
  }
  const std::string text = ReportText(report);
  EXPECT_NE(text.find("Finding number 99."), std::string::npos);
  EXPECT_EQ(text.find("Finding number 100."), std::string::npos);
  EXPECT_NE(text.find("and 50 further findings"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("Devices (300, the 200 with the most trouble shown)"), std::string::npos);
  EXPECT_NE(text.find("and 100 further devices; --report-json lists every station."), std::string::npos);
  EXPECT_NE(text.find("    1250  10.0.0.250:47808"), std::string::npos) << "the device in trouble is shown";
  const std::string json = ReportJson(report);
  // The JSON report keeps every finding, including the last.
  EXPECT_NE(json.find("Finding number 149."), std::string::npos);

  // One of a kind is said in the singular.
  report.stations.resize(201);
  report.findings.resize(101);
  report.findings[0].severity = Severity::kError;
  report.findings[1].severity = Severity::kWarning;
  const std::string one = ReportText(report);
  EXPECT_NE(one.find("Findings (101, worst first: 1 error, 1 warning, 99 info)"), std::string::npos) << one;
  EXPECT_NE(one.find("and 1 further finding, none worse"), std::string::npos) << one;
  EXPECT_NE(one.find("and 1 further device; --report-json"), std::string::npos) << one;
  // This json was made before the resize, so it still lists all 300 stations.
  EXPECT_NE(json.find("\"mac\": \"0a00012bbac0\""), std::string::npos) << "station 299 is in the JSON report";
}

}  // namespace
}  // namespace talvik
