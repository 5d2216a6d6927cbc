// --read over the recorded peers' traffic, with the filters set through
// settings.ini and through --set. The kept frames are read back and checked
// against what tshark's independent decoding (bacnet-peers.tsv) says each
// filter must keep, and against the classifier run in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "filtering/filter_switches.h"
#include "filtering/frame_step.h"
#include "filtering/frame_classifier.h"
#include "config/settings_store.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"
#include "tools/settings_overrides.h"

namespace talvik::test {
namespace {

using Row = TsvRow;

int Number(const Row& row, const std::string& name) { return std::stoi(Cell(row, name), nullptr, 0); }

// A plain BACnet/IP frame that Talvik and tshark read alike: IPv4/UDP on the
// BACnet port, an original unicast or broadcast or a Forwarded-NPDU, no
// network-layer message, no fragment, no tag, no malformed part, and an APDU
// that tshark decoded.
bool Comparable(const Row& row) {
  const bool port = Cell(row, "udp.srcport") == "47808" || Cell(row, "udp.dstport") == "47808";
  const std::string& bvlc = Cell(row, "bvlc.function");
  return Cell(row, "eth.type") == "0x0800" && Cell(row, "ip.proto") == "17" && port &&
         (bvlc == "0x0a" || bvlc == "0x0b" || bvlc == "0x04") && Cell(row, "bacnet.version") == "1" &&
         Cell(row, "bacnet.mesgtyp").empty() && Cell(row, "ip.frag_offset") == "0" &&
         Cell(row, "ip.flags.mf") == "0" && Cell(row, "vlan.id").empty() &&
         !Cell(row, "bacapp.type").empty() && (Number(row, "bacnet.control") & 0x10) == 0 &&
         !(!Cell(row, "bacnet.snet").empty() && Cell(row, "bacnet.slen") == "0") &&
         Cell(row, "frame.protocols").find("malformed") == std::string::npos;
}

// The NPCI address as hex without separators, whichever column tshark used.
std::string AddressHex(const Row& row, const std::string& prefix) {
  std::string hex;
  for (const char* column : {"_eth", "_mstp", "_tmp"}) {
    const std::string& value = Cell(row, prefix + column);
    if (value.empty()) continue;
    if (std::string(column) == "_mstp") {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "%02x", std::stoi(value));
      return buffer;
    }
    for (char c : value) {
      if (c != ':') hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return hex;
}

// What one case admits, stated in BACnet's terms rather than Talvik's.
struct Admits {
  std::function<bool(int)> confirmed_service = [](int) { return false; };
  std::function<bool(int)> unconfirmed_service = [](int) { return false; };
  std::function<bool(int)> object_type = [](int) { return false; };
  std::optional<int> instance;
  std::function<bool(const Row&)> addressing = [](const Row&) { return true; };
};

// Whether a comparable frame must be kept; nullopt when tshark's view cannot
// say (a Complex-ACK whose service data need not open with the object
// identifier, or a segment of one).
std::optional<bool> ExpectedKeep(const Row& row, const Admits& admits) {
  if (!admits.addressing(row)) return false;
  const int type = Number(row, "bacapp.type");
  switch (type) {
    case 0:
      return admits.confirmed_service(Number(row, "bacapp.confirmed_service"));
    case 1:
      return admits.unconfirmed_service(Number(row, "bacapp.unconfirmed_service"));
    case 3: {
      const int service = Number(row, "bacapp.confirmed_service");
      const bool segmented = !Cell(row, "bacapp.pduflags").empty() && (Number(row, "bacapp.pduflags") & 0x08);
      // readProperty, readPropertyMultiple and readRange ACKs open with the object identifier.
      if (segmented || (service != 12 && service != 14 && service != 26)) return std::nullopt;
      if (Cell(row, "bacapp.objectType").empty()) return std::nullopt;
      if (!admits.confirmed_service(service)) return false;
      if (!admits.object_type(Number(row, "bacapp.objectType"))) return false;
      return !admits.instance || Number(row, "bacapp.instance_number") == *admits.instance;
    }
    default:
      return true;  // SimpleACK, SegmentACK, Error, Reject, Abort
  }
}

// Every service and object type has a switch (and the numbers above the
// standard ones their group's "other"): with every switch on, all pass.
bool Any(int) { return true; }
// The switches a settings.ini had before the others were added: a file that
// turns only those off leaves the added ones on.
const std::set<int> kSeedConfirmedSwitches{0, 1, 2, 3, 4, 29, 5, 28, 12, 13, 14, 26, 15, 16};
bool WithoutSeedSwitch(int s) { return kSeedConfirmedSwitches.count(s) == 0; }
bool WithoutSeedObjectSwitch(int t) { return t > 22; }

using Settings = std::vector<std::pair<std::string, std::string>>;

// The three APDU filters on with every switch on.
Settings AllApduFiltersOn() {
  return {{"enable_filter_apdu_service_choice", "1"},
          {"enable_filter_apdu_service_choice_unconfirmed", "1"},
          {"enable_filter_apdu_object_type", "1"}};
}

struct ReadCase {
  std::string name;
  std::optional<Settings> settings_ini;  // nullopt: no settings.ini at all
  std::vector<std::string> overrides;
  Admits admits;
  bool drops_some = true;  // false: the case keeps every frame tshark can judge
};

std::vector<ReadCase> Cases() {
  std::vector<ReadCase> cases;
  {
    // No settings.ini: the values the window starts with when it has none.
    ReadCase c{"NoSettingsFile", std::nullopt, {}, {}};
    c.admits.confirmed_service = Any;
    c.admits.unconfirmed_service = Any;
    c.admits.object_type = Any;
    // Every filter on with every switch on: nothing is dropped that nobody unticked.
    c.drops_some = false;
    cases.push_back(c);
  }
  // A settings file with the section only: every filter at its initial value,
  // so service and object-type filters admit nothing.
  cases.push_back(ReadCase{"InitialValues", Settings{}, {}, {}});
  {
    Settings ini{{"enable_filter_apdu_service_choice", "1"}};
    for (const char* name :
         {"filert_apdu_service_choice_ack_alarm", "filert_apdu_service_choice_confirmedCOVNotification",
          "filert_apdu_service_choice_confirmedEventNotification", "filert_apdu_service_choice_getAlarmSummary",
          "filert_apdu_service_choice__getEnrollmentSummary", "filert_apdu_service_choice_getEventInformation",
          "filert_apdu_service_choice_subscribeCOV", "filert_apdu_service_choice_subscribeCOVProperty",
          "filter_apdu_service_choice_read_property_conditional",
          "filter_apdu_service_choice_read_property_multiple", "filter_apdu_service_choice_read_range",
          "filter_apdu_service_choice_write_property", "filter_apdu_service_choice_write_property_multiple"}) {
      ini.emplace_back(name, "0");
    }
    ini.emplace_back("filter_apdu_service_choice_read_property", "1");
    ReadCase c{"ReadPropertyOnly", ini, {}, {}};
    c.admits.confirmed_service = [](int s) { return s == 12 || WithoutSeedSwitch(s); };
    cases.push_back(c);
  }
  {
    Settings ini = AllApduFiltersOn();
    for (const auto& name :
         {"analog_output", "analog_value", "binary_input", "binary_output", "binary_value", "calendar",
          "command", "device", "event_enrollment", "file", "group", "life_safety_point", "life_safety_zone",
          "loop", "multi_state_input", "multi_state_output", "multi_state_value", "notification_class",
          "program", "schedule", "averaging", "trend_log"}) {
      ini.emplace_back(std::string("filter_apdu_object_type_") + name, "0");
    }
    ReadCase c{"AnalogInputOnly", ini, {}, {}};
    c.admits.confirmed_service = Any;
    c.admits.unconfirmed_service = Any;
    c.admits.object_type = [](int t) { return t == 0 || WithoutSeedObjectSwitch(t); };
    cases.push_back(c);
  }
  {
    Settings ini = AllApduFiltersOn();
    ini.emplace_back("enable_filter_apdu_object_instance", "1");
    ini.emplace_back("filter_apdu_object_instance", "2");
    ReadCase c{"InstanceFilter", ini, {}, {}};
    c.admits.confirmed_service = Any;
    c.admits.unconfirmed_service = Any;
    c.admits.object_type = Any;
    c.admits.instance = 2;
    cases.push_back(c);
  }
  {
    Settings ini = AllApduFiltersOn();
    ini.emplace_back("enable_filter_npdu_network", "1");
    ini.emplace_back("filter_npdu_network", "1001");
    ReadCase c{"NetworkFilter", ini, {}, {}};
    c.admits.confirmed_service = Any;
    c.admits.unconfirmed_service = Any;
    c.admits.object_type = Any;
    c.admits.addressing = [](const Row& row) { return Cell(row, "bacnet.snet") == "1001"; };
    cases.push_back(c);
  }
  {
    // 276 is 0x0114, the last two octets of the 4-octet address c0:a8:01:14.
    ReadCase c{"MacFilterThroughSet", std::nullopt, {"enable_filter_npdu_mac=1", "filter_npdu_mac=276"}, {}};
    c.admits.confirmed_service = Any;
    c.admits.unconfirmed_service = Any;
    c.admits.object_type = Any;
    c.admits.addressing = [](const Row& row) {
      auto matches = [&row](const char* length, const char* prefix) {
        const std::string hex = AddressHex(row, prefix);
        return Cell(row, length) == "4" && hex.size() == 8 && hex.substr(4) == "0114";
      };
      return matches("bacnet.slen", "bacnet.sadr") || matches("bacnet.dlen", "bacnet.dadr");
    };
    cases.push_back(c);
  }
  {
    ReadCase c{"IpAddressThroughSet", AllApduFiltersOn(),
               {"enable_filter_bacnetip_ip_address=1", "filter_bacnetip_ip_address=127.0.0.21"}, {}};
    c.admits.confirmed_service = Any;
    c.admits.unconfirmed_service = Any;
    c.admits.object_type = Any;
    c.admits.addressing = [](const Row& row) {
      return Cell(row, "ip.src") == "127.0.0.21" || Cell(row, "ip.dst") == "127.0.0.21";
    };
    cases.push_back(c);
  }
  return cases;
}

class ReadCaptureTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCaptureTest, KeepsWhatTheFiltersAdmit) {
  const ReadCase& c = GetParam();
  TempDir dir;
  if (c.settings_ini) WriteSettingsIni(dir / "settings.ini", *c.settings_ini);
  const std::string settings_before =
      c.settings_ini ? ReadFileBytes(dir / "settings.ini") : std::string();

  std::vector<std::string> arguments{"--read", RecordedCapture().string(), "--output", "kept.pcap"};
  for (const std::string& assignment : c.overrides) {
    arguments.push_back("--set");
    arguments.push_back(assignment);
  }
  const ProgramResult result = RunProgram(arguments, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const CaptureFile input = ReadCaptureFile(RecordedCapture());
  const CaptureFile output = ReadCaptureFile(dir / "kept.pcap");
  EXPECT_EQ(output.link_type, input.link_type);
  EXPECT_EQ(output.snapshot_length, input.snapshot_length);
  const std::vector<std::size_t> kept = KeptIndices(input, output);
  const std::set<std::size_t> kept_set(kept.begin(), kept.end());

  // tshark's view of each frame against what the case admits.
  const std::vector<Row> rows = ReadTsv(RecordedCapture("bacnet-peers.tsv"));
  ASSERT_EQ(rows.size(), input.frames.size());
  std::size_t decided = 0, expected_kept = 0, expected_dropped = 0;
  std::vector<int> wrong;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!Comparable(rows[i])) continue;
    const std::optional<bool> expected = ExpectedKeep(rows[i], c.admits);
    if (!expected) continue;
    ++decided;
    ++(*expected ? expected_kept : expected_dropped);
    if (*expected != (kept_set.count(i) != 0)) wrong.push_back(Number(rows[i], "frame.number"));
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " frames decided otherwise than tshark's fields say, first frame "
                             << (wrong.empty() ? 0 : wrong.front());
  EXPECT_GT(decided, 1000u);
  EXPECT_GT(expected_kept, 0u);
  if (c.drops_some) {
    EXPECT_GT(expected_dropped, 0u);
  } else {
    EXPECT_EQ(expected_dropped, 0u);
  }

  // No kept frame lacks the address in its IPv4 header (the recording has no
  // Forwarded-NPDU originated by 127.0.0.21, which would match on that).
  if (c.name == "IpAddressThroughSet") {
    for (std::size_t i : kept) {
      EXPECT_TRUE(Cell(rows[i], "ip.src") == "127.0.0.21" || Cell(rows[i], "ip.dst") == "127.0.0.21")
          << "frame " << i + 1;
    }
  }

  // The same settings in this process: the same frames and the same counts.
  CaptureSettings settings;
  {
    TempDir inside(/*enter=*/true);
    if (c.settings_ini) WriteSettingsIni(inside / "settings.ini", *c.settings_ini);
    LoadSettings(settings);
  }
  ASSERT_EQ(tool::ApplySettingOverrides(settings, c.overrides), "");
  std::vector<std::size_t> classifier_kept;
  std::map<std::string, std::uint64_t> counts;
  // The per-frame step: the classifier, and the segments of an answer
  // decided as their first segment was.
  FrameStep step(settings, nullptr);
  for (std::size_t i = 0; i < input.frames.size(); ++i) {
    step.Step(input.frames[i].data, input.frames[i].ts_sec * 1'000'000 + input.frames[i].ts_usec);
    const Verdict verdict = step.last_verdict();
    const char* message = VerdictMessage(verdict);
    ++counts[message != nullptr ? message : ""];
    if (VerdictKeeps(verdict)) classifier_kept.push_back(i);
  }
  EXPECT_EQ(kept, classifier_kept);

  Summary summary = ParseSummary(result.err);
  ASSERT_TRUE(summary.found) << result.err;
  EXPECT_EQ(summary.read, input.frames.size());
  EXPECT_EQ(summary.kept, output.frames.size());
  EXPECT_EQ(summary.dropped, input.frames.size() - output.frames.size());
  EXPECT_EQ(summary.per_message.size(), kVerdictCount);
  for (const auto& [message, count] : counts) EXPECT_EQ(summary.per_message[message], count) << message;

  // One numbered line per reported decision, as the window's list shows it.
  std::uint64_t reported = 0;
  for (const auto& [message, count] : counts) {
    if (!message.empty()) reported += count;
  }
  std::istringstream lines(result.out);
  std::uint64_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "% 3d. ", static_cast<int>(number));
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  }
  EXPECT_EQ(number, reported);

  // Settings are never saved.
  if (c.settings_ini) {
    EXPECT_EQ(ReadFileBytes(dir / "settings.ini"), settings_before);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, ReadCaptureTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ReadCase>& param_info) { return param_info.param.name; });

TEST(ReadCaptureQuietTest, FormatsNoMessagesAndKeepsTheSameFrames) {
  TempDir dir;
  const ProgramResult loud = RunProgram({"--read", RecordedCapture().string(), "--output", "loud.pcap"}, {dir.path(), {}});
  ASSERT_EQ(loud.exit_code, 0) << loud.err;
  const std::string debug_log = ReadFileBytes(dir / "Debuglog.txt");
  EXPECT_NE(debug_log.find("FYI. Packet saved"), std::string::npos);

  const ProgramResult quiet =
      RunProgram({"--read", RecordedCapture().string(), "--output", "quiet.pcap", "--quiet"}, {dir.path(), {}});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(ReadFileBytes(dir / "Debuglog.txt"), debug_log) << "a quiet run logs no frame";
  EXPECT_EQ(ReadFileBytes(dir / "quiet.pcap"), ReadFileBytes(dir / "loud.pcap"));
  const Summary loud_summary = ParseSummary(loud.err);
  const Summary quiet_summary = ParseSummary(quiet.err);
  EXPECT_EQ(quiet_summary.per_message, loud_summary.per_message);

  // --verbose: one line per frame on standard output, the same messages in
  // Debuglog.txt and the same frames kept.
  std::filesystem::remove(dir / "Debuglog.txt");
  const ProgramResult verbose =
      RunProgram({"--read", RecordedCapture().string(), "--output", "verbose.pcap", "-v"}, {dir.path(), {}});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  std::size_t lines = 0;
  std::size_t kept_lines = 0;
  for (std::size_t start = 0; start < verbose.out.size();) {
    const std::size_t end = verbose.out.find('\n', start);
    const std::string line = verbose.out.substr(start, end - start);
    ++lines;
    kept_lines += line.find("; kept") != std::string::npos ? 1 : 0;
    start = end + 1;
  }
  EXPECT_EQ(lines, loud_summary.read);
  EXPECT_EQ(kept_lines, loud_summary.kept);
  EXPECT_NE(verbose.out.find(": Original-Broadcast-NPDU, Unconfirmed-Request i-Am device,30307 vendor 24; kept\n"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir / "verbose.pcap"), ReadFileBytes(dir / "loud.pcap"));
  const std::string verbose_log = ReadFileBytes(dir / "Debuglog.txt");
  EXPECT_EQ(std::count(verbose_log.begin(), verbose_log.end(), '\n'),
            std::count(debug_log.begin(), debug_log.end(), '\n'));
}

// "WriteProperty requests and their answers" from settings.ini, with the
// answers switch turned on by --set: the loud and the quiet loop keep the
// same frames as the classifier and the pairing in this process, and every
// kept answer carries the invoke ID of a kept request between the same two
// devices, as tshark reads it.
TEST(ReadCaptureAnswersTest, KeepsTheAnswersToKeptRequests) {
  Settings ini{{"enable_filter_apdu_service_choice", "1"}, {"enable_filter_apdu_type", "1"}};
  for (const char* name :
       {"filert_apdu_service_choice_ack_alarm", "filert_apdu_service_choice_confirmedCOVNotification",
        "filert_apdu_service_choice_confirmedEventNotification", "filert_apdu_service_choice_getAlarmSummary",
        "filert_apdu_service_choice__getEnrollmentSummary", "filert_apdu_service_choice_getEventInformation",
        "filert_apdu_service_choice_subscribeCOV", "filert_apdu_service_choice_subscribeCOVProperty",
        "filter_apdu_service_choice_read_property", "filter_apdu_service_choice_read_property_conditional",
        "filter_apdu_service_choice_read_property_multiple", "filter_apdu_service_choice_read_range",
        "filter_apdu_service_choice_write_property_multiple", "filter_apdu_type_unconfirmed_request",
        "filter_apdu_type_simple_ack", "filter_apdu_type_complex_ack", "filter_apdu_type_segment_ack",
        "filter_apdu_type_error", "filter_apdu_type_reject", "filter_apdu_type_abort"}) {
    ini.emplace_back(name, "0");
  }
  // And the switches added after those: every other service, and the frames without an APDU.
  for (const FilterSwitchGroup* group : {&kConfirmedServiceSwitches, &kApduTypeSwitches}) {
    for (const FilterSwitch& entry : group->added()) ini.emplace_back(entry.field_name, "0");
  }
  TempDir dir;
  WriteSettingsIni(dir / "settings.ini", ini);
  const CaptureFile input = ReadCaptureFile(RecordedCapture());
  const std::vector<Row> rows = ReadTsv(RecordedCapture("bacnet-peers.tsv"));
  ASSERT_EQ(rows.size(), input.frames.size());
  const char* const answer_message = "FYI. Packet saved, answer to a kept request";

  struct Run {
    const char* output;
    std::vector<std::string> extra;
    bool answers;
  };
  std::map<std::string, std::vector<std::size_t>> kept_by_run;
  for (const Run& run : {Run{"off.pcap", {}, false}, Run{"on.pcap", {"--set", "filter_keep_answers=1"}, true},
                         Run{"quiet.pcap", {"--set", "filter_keep_answers=1", "--quiet"}, true}}) {
    std::vector<std::string> arguments{"--read", RecordedCapture().string(), "--output", run.output};
    arguments.insert(arguments.end(), run.extra.begin(), run.extra.end());
    const ProgramResult result = RunProgram(arguments, {dir.path(), {}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::vector<std::size_t> kept = KeptIndices(input, ReadCaptureFile(dir / run.output));
    kept_by_run[run.output] = kept;

    CaptureSettings settings;
    {
      TempDir inside(/*enter=*/true);
      WriteSettingsIni(inside / "settings.ini", ini);
      LoadSettings(settings);
    }
    settings.filter_keep_answers = run.answers ? 1 : 0;
    FrameStep step(settings, nullptr);
    std::vector<std::size_t> expected;
    std::uint64_t answers = 0;
    for (std::size_t i = 0; i < input.frames.size(); ++i) {
      const CapturedFrame& frame = input.frames[i];
      const bool keep = step.Step(frame.data, frame.ts_sec * 1'000'000 + frame.ts_usec);
      const Verdict verdict = step.last_verdict();
      if (keep) expected.push_back(i);
      answers += verdict == Verdict::kSavedAnswer;
    }
    EXPECT_EQ(kept, expected) << run.output;
    Summary summary = ParseSummary(result.err);
    ASSERT_TRUE(summary.found) << result.err;
    EXPECT_EQ(summary.per_message[answer_message], answers) << run.output;
    EXPECT_EQ(answers > 0, run.answers) << run.output;
  }
  EXPECT_EQ(ReadFileBytes(dir / "quiet.pcap"), ReadFileBytes(dir / "on.pcap"));
  EXPECT_GT(kept_by_run["on.pcap"].size(), kept_by_run["off.pcap"].size());

  // The same job in the user's words, without the 20-odd switches above.
  TempDir plain;
  const ProgramResult words = RunProgram(
      {"-r", RecordedCapture().string(), "--service", "writeProperty", "--answers", "-w", "wp.pcap"}, {plain.path()});
  ASSERT_EQ(words.exit_code, 0) << words.err;
  EXPECT_EQ(ReadFileBytes(plain / "wp.pcap"), ReadFileBytes(dir / "on.pcap"));
  EXPECT_EQ(kept_by_run["on.pcap"].size(), 125u) << "the writeProperty requests and their answers";

  // Every kept frame that is not a writeProperty request answers one kept before it.
  std::set<std::string> kept_requests;  // "device device invoke", either order
  for (const std::size_t i : kept_by_run["on.pcap"]) {
    const Row& row = rows[i];
    const std::string src = Cell(row, "ip.src") + ":" + Cell(row, "udp.srcport");
    const std::string dst = Cell(row, "ip.dst") + ":" + Cell(row, "udp.dstport");
    const std::string& invoke = Cell(row, "bacapp.invoke_id");
    if (Cell(row, "bacapp.type") == "0" && Cell(row, "bacapp.confirmed_service") == "15") {
      kept_requests.insert(src + " " + dst + " " + invoke);
    } else {
      const bool answers_one = kept_requests.count(dst + " " + src + " " + invoke) != 0 ||
                               kept_requests.count(src + " " + dst + " " + invoke) != 0;
      EXPECT_TRUE(answers_one) << "frame " << i + 1 << " answers no kept request";
    }
  }
}

}  // namespace
}  // namespace talvik::test
