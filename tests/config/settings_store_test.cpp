// settings.ini: what LoadSettings makes of the file (or of its absence) and
// the exact file that SaveSettings writes.
#include "config/settings_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "filtering/capture_settings.h"
#include "filtering/filter_switches.h"
#include "config/settings_schema.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Splits at each CR LF and returns the text before each one. Bytes after the last CR LF fail the
// expectation instead of becoming a line. For example, "[Talvik]\r\n\r\n" gives "[Talvik]" and "",
// so a saved file's closing blank line is the last element.
std::vector<std::string> SplitCrLfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // start moves past both bytes of each separator, so the next search begins at the following
  // line.
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "bytes after the last CR LF";
  return lines;
}

// Every persisted field as "key=value", in settings.ini order.
std::vector<std::string> PersistedValues(const CaptureSettings& settings) {
  // One string per schema row, in table order. Two records compare equal exactly when every saved
  // field matches, and fields that have no key are left out.
  std::vector<std::string> values;
  for (const SettingsKey& key : SettingsSchema()) {
    values.push_back(std::string(key.key) + "=" + SettingsValueText(settings, key));
  }
  return values;
}

// These three fields have no settings.ini key, so a load never changes their construction values:
// the all-zero address, switch 0 and MAC 0.
void ExpectFieldsWithoutKeyAtConstruction(const CaptureSettings& settings) {
  EXPECT_EQ(settings.filter_bacnetip_ip_address, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(settings.enable_filter_npdu_mac, 0);
  EXPECT_EQ(settings.filter_npdu_mac, 0);
}

// With no file, LoadSettings returns false and applies the unreadable values. These turn the four
// group enables on and set the object instance to 3001, unlike a readable file without keys, which
// keeps 0 for both.
TEST(SettingsStore, FirstStartWithoutAFile) {
  TempDir dir(/*enter=*/true);
  CaptureSettings settings;
  EXPECT_FALSE(LoadSettings(settings));
  EXPECT_EQ(settings.enable_filter_apdu_type, 1);
  EXPECT_EQ(settings.enable_filter_apdu_service_choice, 1);
  EXPECT_EQ(settings.enable_filter_apdu_service_choice_unconfirmed, 1);
  EXPECT_EQ(settings.enable_filter_apdu_object_type, 1);
  EXPECT_EQ(settings.filter_apdu_object_instance, 3001);
  EXPECT_EQ(settings.filter_bacnetip_port, 47808);
  EXPECT_EQ(settings.setting_packets_before_flush, 10);
  EXPECT_EQ(settings.DeviceName, "");
  ExpectFieldsWithoutKeyAtConstruction(settings);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini")) << "loading never writes";

  // The first save writes every row of the table and must match the stored first-start file byte
  // for byte.
  ASSERT_TRUE(SaveSettings(settings));
  const std::string written = ReadFileBytes(dir / "settings.ini");
  EXPECT_EQ(written, ReadFileBytes(test::TestDataFile("config/first-start-settings.ini")));

  const std::vector<std::string> lines = SplitCrLfLines(written);
  // 147 lines: the section header, the 145 key lines and the empty line before the final CR LF.
  ASSERT_EQ(lines.size(), 147u);
  EXPECT_EQ(lines.front(), "[Talvik]");
  EXPECT_EQ(lines.back(), "");
  for (std::size_t i = 0; i < SettingsSchema().size(); ++i) {
    // The text before the first '=' must be the row's key with any trailing blank, so keys are
    // written in table order and with their exact spelling.
    EXPECT_EQ(lines[i + 1].substr(0, lines[i + 1].find('=')), SettingsSchema()[i].key);
  }
}

// A failed load writes only the rows that have an unreadable value. The first six fields set here
// have none and survive, while the four set after them are overwritten: enable_filter_bacnetip
// becomes 1, filter_npdu_network 0, write_property 1 and the object-instance enable 0.
TEST(SettingsStore, UnreadableFileLeavesTheUntouchedFieldsAlone) {
  TempDir dir(/*enter=*/true);
  CaptureSettings settings;
  settings.setting_packets_before_flush = 99;
  settings.DeviceName = "eth7";
  settings.enable_filter_bacnetip_ip_address = 1;
  settings.enable_filter_bacnetip_port = 0;
  settings.filert_apdu_service_choice_subscribeCOV = 0;
  settings.filter_apdu_service_choice_read_range = 5;
  // and some that the unreadable case does set
  settings.enable_filter_bacnetip = 0;
  settings.filter_npdu_network = 12;
  settings.filter_apdu_service_choice_write_property = 0;
  settings.enable_filter_apdu_object_instance = 1;

  EXPECT_FALSE(LoadSettings(settings));
  EXPECT_EQ(settings.setting_packets_before_flush, 99);
  EXPECT_EQ(settings.DeviceName, "eth7");
  EXPECT_EQ(settings.enable_filter_bacnetip_ip_address, 1);
  EXPECT_EQ(settings.enable_filter_bacnetip_port, 0);
  EXPECT_EQ(settings.filert_apdu_service_choice_subscribeCOV, 0);
  EXPECT_EQ(settings.filter_apdu_service_choice_read_range, 5);
  EXPECT_EQ(settings.enable_filter_bacnetip, 1);
  EXPECT_EQ(settings.filter_npdu_network, 0);
  EXPECT_EQ(settings.filter_apdu_service_choice_write_property, 1);
  EXPECT_EQ(settings.enable_filter_apdu_object_instance, 0);
}

struct UnreadableCase {
  const char* name;
  std::string bytes;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class SettingsUnreadableTest : public testing::TestWithParam<UnreadableCase> {};

// Each file is rejected as a whole. Stdout is captured and discarded, so anything the load prints
// stays out of the test output.
TEST_P(SettingsUnreadableTest, GivesTheUnreadableValues) {
  TempDir dir(/*enter=*/true);
  WriteFileBytes(dir / "settings.ini", GetParam().bytes);
  CaptureSettings settings;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(LoadSettings(settings));
  testing::internal::GetCapturedStdout();
  // Whatever was read before the failing line is not used.
  EXPECT_EQ(settings.setting_packets_before_flush, 10);
  EXPECT_EQ(settings.filter_npdu_network, 0);
  EXPECT_EQ(settings.DeviceName, "");
  EXPECT_EQ(settings.enable_filter_apdu_type, 1);
  EXPECT_EQ(settings.enable_filter_apdu_object_type, 1);
  EXPECT_EQ(settings.filter_apdu_object_instance, 3001);
}

// The rejected shapes are: a tab before a key line, three bytes before the header, comment lines
// only, a line with no '=' and no section, and an empty file. Each parameter's name becomes the
// test's name.
INSTANTIATE_TEST_SUITE_P(
    UnreadableSettings, SettingsUnreadableTest,
    testing::Values(
        UnreadableCase{"TabAtLineStart",
                       "[Talvik]\r\nsetting_packets_before_flush=77\r\nDeviceName=eth0\r\n"
                       "\tfilter_npdu_network=5\r\n"},
        UnreadableCase{"ByteOrderMark", "\xEF\xBB\xBF[Talvik]\r\nsetting_packets_before_flush=77\r\n"},
        UnreadableCase{"CommentsOnly", "; settings\r\n# none yet\r\n"},
        UnreadableCase{"NoSection", "setting_packets_before_flush 77\r\n"},
        UnreadableCase{"Empty", ""}),
    [](const testing::TestParamInfo<UnreadableCase>& test_info) { return std::string(test_info.param.name); });

// A directory where the file should be fails like a missing or rejected file and so gives the
// unreadable value 3001.
TEST(SettingsStore, DirectoryNamedSettingsIniIsUnreadable) {
  TempDir dir(/*enter=*/true);
  std::filesystem::create_directory(dir / "settings.ini");
  CaptureSettings settings;
  EXPECT_FALSE(LoadSettings(settings));
  EXPECT_EQ(settings.filter_apdu_object_instance, 3001);
}

struct ReadableCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const ReadableCase& c, std::ostream* os) { *os << c.name; }

class SettingsInitialTest : public testing::TestWithParam<ReadableCase> {};

// A readable file without the keys: every field keeps its construction value,
// unlike the no-file case.
TEST_P(SettingsInitialTest, KeepsTheInitialValues) {
  TempDir dir(/*enter=*/true);
  WriteFileBytes(dir / "settings.ini", GetParam().bytes);
  CaptureSettings settings;
  // Each of these parses, so the load returns true. Keys before the header or under another
  // section are ignored, so their flush=5 is never applied.
  EXPECT_TRUE(LoadSettings(settings));
  EXPECT_EQ(PersistedValues(settings), PersistedValues(CaptureSettings{}));
  // The construction value of 0 here stands against the 1 and the 3001 that the no-file case
  // gives.
  EXPECT_EQ(settings.enable_filter_apdu_type, 0);
  EXPECT_EQ(settings.filter_apdu_object_instance, 0);
  ExpectFieldsWithoutKeyAtConstruction(settings);
}

INSTANTIATE_TEST_SUITE_P(
    ReadableSettings, SettingsInitialTest,
    testing::Values(ReadableCase{"OnlyTheHeader", "[Talvik]\r\n"},
                    ReadableCase{"OnlyTheHeaderNoLineEnd", "[Talvik]"},
                    ReadableCase{"AnotherSectionOnly",
                                 "[Other]\r\nsetting_packets_before_flush=5\r\n"},
                    ReadableCase{"KeysBeforeTheHeader",
                                 "setting_packets_before_flush=5\r\n[Talvik]\r\n"}),
    [](const testing::TestParamInfo<ReadableCase>& test_info) { return std::string(test_info.param.name); });

// One line under the header, the integer member it should reach and the value that member must
// hold after the load.
struct KeyLineCase {
  const char* name;
  std::string line;
  std::int32_t CaptureSettings::*field;
  std::int32_t expected;
};

void PrintTo(const KeyLineCase& c, std::ostream* os) { *os << c.name; }

class SettingsKeyLineTest : public testing::TestWithParam<KeyLineCase> {};

TEST_P(SettingsKeyLineTest, ReadsTheField) {
  const KeyLineCase& c = GetParam();
  TempDir dir(/*enter=*/true);
  WriteFileBytes(dir / "settings.ini", "[Talvik]\r\n" + c.line + "\r\n");
  CaptureSettings settings;
  ASSERT_TRUE(LoadSettings(settings));
  EXPECT_EQ(settings.*c.field, c.expected);
}

// Values are the leading integer, neither clamped nor range-checked. Blanks around '=' become part
// of the key and match nothing, so the field keeps 1. Key case is ignored. Unlike FindSettingsKey,
// the loader needs a key's trailing blank, and misspelled keys are read only as spelled. The
// npdu_mac fields are never read.
INSTANTIATE_TEST_SUITE_P(
    SettingsLines, SettingsKeyLineTest,
    testing::Values(
        KeyLineCase{"LettersGiveZero", "setting_packets_before_flush=abc",
                    &CaptureSettings::setting_packets_before_flush, 0},
        KeyLineCase{"DigitsThenLetters", "setting_packets_before_flush=12abc",
                    &CaptureSettings::setting_packets_before_flush, 12},
        KeyLineCase{"NegativeFlushUnchanged", "setting_packets_before_flush=-5",
                    &CaptureSettings::setting_packets_before_flush, -5},
        KeyLineCase{"NetworkNotClamped", "filter_npdu_network=300",
                    &CaptureSettings::filter_npdu_network, 300},
        KeyLineCase{"AnySwitchValue", "filter_apdu_type_error=-1",
                    &CaptureSettings::filter_apdu_type_error, -1},
        KeyLineCase{"BlanksAroundEqualsNotTheKey", "enable_filter_bacnetip = 0",
                    &CaptureSettings::enable_filter_bacnetip, 1},
        KeyLineCase{"CapitalsInTheKey", "ENABLE_FILTER_BACNETIP=0",
                    &CaptureSettings::enable_filter_bacnetip, 0},
        KeyLineCase{"TrailingBlankKeyRead", "filert_apdu_service_choice_subscribeCOV =0",
                    &CaptureSettings::filert_apdu_service_choice_subscribeCOV, 0},
        KeyLineCase{"TrailingBlankKeyWithoutBlankNotFound",
                    "filert_apdu_service_choice_subscribeCOV=0",
                    &CaptureSettings::filert_apdu_service_choice_subscribeCOV, 1},
        KeyLineCase{"SecondTrailingBlankKey",
                    "filert_apdu_service_choice_confirmedEventNotification =0",
                    &CaptureSettings::filert_apdu_service_choice_confirmedEventNotification, 0},
        KeyLineCase{"SecondTrailingBlankKeyWithoutBlank",
                    "filert_apdu_service_choice_confirmedEventNotification=0",
                    &CaptureSettings::filert_apdu_service_choice_confirmedEventNotification, 1},
        KeyLineCase{"ThirdTrailingBlankKey",
                    "filter_apdu_service_choice_write_property_multiple =0",
                    &CaptureSettings::filter_apdu_service_choice_write_property_multiple, 0},
        KeyLineCase{"ThirdTrailingBlankKeyWithoutBlank",
                    "filter_apdu_service_choice_write_property_multiple=0",
                    &CaptureSettings::filter_apdu_service_choice_write_property_multiple, 1},
        KeyLineCase{"DoubleUnderscoreKey", "filert_apdu_service_choice__getEnrollmentSummary=0",
                    &CaptureSettings::filert_apdu_service_choice__getEnrollmentSummary, 0},
        KeyLineCase{"SingleUnderscoreIsNotIt", "filert_apdu_service_choice_getEnrollmentSummary=0",
                    &CaptureSettings::filert_apdu_service_choice__getEnrollmentSummary, 1},
        KeyLineCase{"CorrectedSpellingIsNotIt", "filter_apdu_service_choice_ack_alarm=0",
                    &CaptureSettings::filert_apdu_service_choice_ack_alarm, 1},
        KeyLineCase{"MacNeverRead", "filter_npdu_mac=7", &CaptureSettings::filter_npdu_mac, 0},
        KeyLineCase{"MacSwitchNeverRead", "enable_filter_npdu_mac=1",
                    &CaptureSettings::enable_filter_npdu_mac, 0}),
    [](const testing::TestParamInfo<KeyLineCase>& test_info) { return std::string(test_info.param.name); });

// The section name is compared without regard to case, like the keys.
TEST(SettingsStore, SmallLetterSectionAndCapitalKeysAreFound) {
  TempDir dir(/*enter=*/true);
  WriteFileBytes(dir / "settings.ini",
                 "[talvik]\r\nDEVICENAME=enp0s3\r\nSETTING_PACKETS_BEFORE_FLUSH=3\r\n");
  CaptureSettings settings;
  ASSERT_TRUE(LoadSettings(settings));
  EXPECT_EQ(settings.DeviceName, "enp0s3");
  EXPECT_EQ(settings.setting_packets_before_flush, 3);
}

// The address line is ignored while its switch is read, so after a load the address switch can be
// on with the all-zero address.
TEST(SettingsStore, IpAddressFilterComesBackWithoutAnAddress) {
  TempDir dir(/*enter=*/true);
  WriteFileBytes(dir / "settings.ini",
                 "[Talvik]\r\nenable_filter_bacnetip_ip_address=1\r\n"
                 "filter_bacnetip_ip_address=192.168.1.1\r\nenable_filter_npdu_mac=1\r\n");
  CaptureSettings settings;
  ASSERT_TRUE(LoadSettings(settings));
  EXPECT_EQ(settings.enable_filter_bacnetip_ip_address, 1);
  ExpectFieldsWithoutKeyAtConstruction(settings);
}

// Each integer field gets a distinct value: next starts at -3, giving -2993, -1993, -993, 7, 1007
// and so on. DeviceName mixes backslashes, braces, a blank, '=', ';', '#' and brackets, which look
// like INI syntax but must come back unchanged.
TEST(SettingsStore, EveryFieldRoundTrips) {
  TempDir dir(/*enter=*/true);
  CaptureSettings saved;
  // The load fixes the directory that SaveSettings writes to (see the working-directory test);
  // with no file, its false result is ignored.
  LoadSettings(saved);
  std::int32_t next = -3;
  for (const SettingsKey& key : SettingsSchema()) {
    if (key.kind == SettingsValueKind::kInteger) saved.*key.integer_field = next++ * 1000 + 7;
  }
  saved.DeviceName = "\\Device\\NPF_{6B2F} \xC3\xA4 =;#[x]";
  saved.filter_bacnetip_ip_address = {10, 0, 0, 1};
  saved.enable_filter_npdu_mac = 1;
  saved.filter_npdu_mac = 0x1234;
  ASSERT_TRUE(SaveSettings(saved));

  CaptureSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded));
  EXPECT_EQ(PersistedValues(loaded), PersistedValues(saved));
  ExpectFieldsWithoutKeyAtConstruction(loaded);
  const std::string written = ReadFileBytes(dir / "settings.ini");
  EXPECT_EQ(written.find("npdu_mac"), std::string::npos);
  // The leading LF keeps enable_filter_bacnetip_ip_address, which contains this name, from
  // matching. So the address never starts a line.
  EXPECT_EQ(written.find("\nfilter_bacnetip_ip_address"), std::string::npos);
}

// Each confirmed-service switch is turned off alone, in a fresh directory. A switch whose written
// key the loader cannot match, such as a trailing-blank or misspelled one, would come back as 1.
TEST(SettingsStore, ConfirmedServiceSwitchesTurnedOffComeBackOff) {
  for (const FilterSwitch& entry : kConfirmedServiceSwitches.switches) {
    TempDir dir(/*enter=*/true);
    CaptureSettings saved;
    LoadSettings(saved);
    saved.*entry.field = 0;
    ASSERT_TRUE(SaveSettings(saved));
    CaptureSettings loaded;
    ASSERT_TRUE(LoadSettings(loaded));
    EXPECT_EQ(loaded.*entry.field, 0) << entry.field_name;
    EXPECT_EQ(PersistedValues(loaded), PersistedValues(saved)) << entry.field_name;
  }
}

// A settings.ini saved before every service and object type had a switch:
// its own keys mean what they meant, and the added switches read as on, so
// what its filters dropped for want of a switch is now kept.
TEST(SettingsStore, AFileWithoutTheAddedSwitchesKeepsItsOwnAndGainsThemOn) {
  TempDir dir(/*enter=*/true);
  const std::string before = ReadFileBytes(test::TestDataFile("config/settings-before-the-added-switches.ini"));
  WriteFileBytes(dir / "settings.ini", before);
  CaptureSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded));
  // The seed's keys, as the file says.
  for (const SettingsKey& key : SettingsSchema().first(70)) {
    std::string line = "\n";
    line.append(key.key).append("=").append(SettingsValueText(loaded, key)).append("\r");
    EXPECT_NE(before.find(line), std::string::npos) << key.key;
  }
  EXPECT_EQ(loaded.filter_apdu_service_choice_read_property, 0);
  EXPECT_EQ(loaded.filter_apdu_service_choice_who_is, 0);
  EXPECT_EQ(loaded.filter_apdu_object_type_device, 0);
  for (const FilterSwitchGroup* group :
       {&kApduTypeSwitches, &kConfirmedServiceSwitches, &kUnconfirmedServiceSwitches, &kObjectTypeSwitches}) {
    // added() gives each group's switches that the older file lacks. A readable file leaves them
    // at their construction value, 1.
    for (const FilterSwitch& entry : group->added()) EXPECT_EQ(loaded.*entry.field, 1) << entry.field_name;
  }
  EXPECT_FALSE(loaded.ConfirmedServiceAllowed(12));  // readProperty, off in the file
  EXPECT_TRUE(loaded.ConfirmedServiceAllowed(20));   // reinitializeDevice
  EXPECT_TRUE(loaded.UnconfirmedServiceAllowed(13));  // who-Am-I
  EXPECT_FALSE(loaded.ObjectTypeAllowed(8));          // device, off in the file
  EXPECT_TRUE(loaded.ObjectTypeAllowed(56));          // network-port
  EXPECT_TRUE(loaded.NetworkMessageAllowed());

  // Saved again, the file gains the added keys after its own, which keep their place.
  ASSERT_TRUE(SaveSettings(loaded));
  const std::string after = ReadFileBytes(dir / "settings.ini");
  // The older file ends with "\r\n\r\n"; dropping two bytes leaves everything through its last key
  // line's CR LF, which must open the new file unchanged.
  const std::string own_keys = before.substr(0, before.size() - 2);  // less the blank line that ends the file
  ASSERT_EQ(after.substr(0, own_keys.size()), own_keys);
  const std::vector<std::string> lines = SplitCrLfLines(after);
  ASSERT_EQ(lines.size(), 147u);
  // The device filter's keys follow, off; then the MS/TP control-frame switch, on, and the baud rate.
  EXPECT_EQ(lines[142], "enable_filter_bacnet_device=0");
  EXPECT_EQ(lines[143], "filter_bacnet_device_list=");
  EXPECT_EQ(lines[144], "filter_apdu_type_mstp_control=1");
  EXPECT_EQ(lines[145], "mstp_baud=38400");
}

// The save rebuilds the file from the table alone. The note, the user's key, the other section and
// the "[TALVIK]" spelling disappear. "enable_filter_bacnetip = 0" matches no key, so that field
// keeps its construction value. Only Filter_Npdu_Network, matched without regard to case, changes.
TEST(SettingsStore, SaveDropsWhatTheUserAddedByHand) {
  TempDir dir(/*enter=*/true);
  WriteFileBytes(dir / "settings.ini",
                 "; my notes\r\n[TALVIK]\r\nenable_filter_bacnetip = 0\r\n"
                 "Filter_Npdu_Network=4\r\nmy_key=1\r\n[Extra]\r\nx=1\r\n");
  CaptureSettings settings;
  ASSERT_TRUE(LoadSettings(settings));
  EXPECT_EQ(settings.filter_npdu_network, 4);
  ASSERT_TRUE(SaveSettings(settings));

  CaptureSettings expected;
  expected.filter_npdu_network = 4;
  std::string golden = "[Talvik]\r\n";
  for (const std::string& line : PersistedValues(expected)) golden += line + "\r\n";
  // The saved file ends with one empty line after the last key line.
  golden += "\r\n";
  EXPECT_EQ(ReadFileBytes(dir / "settings.ini"), golden);
}

// LoadSettings records the working directory current at that time, and SaveSettings writes there
// even after the process has changed directory.
TEST(SettingsStore, SavesWhereItLoadedAfterTheWorkingDirectoryChanged) {
  TempDir start(/*enter=*/true);
  CaptureSettings settings;
  LoadSettings(settings);
  EXPECT_EQ(std::filesystem::path(SettingsDirectory()), std::filesystem::current_path());
  EXPECT_EQ(SettingsSavePath(), (std::filesystem::current_path() / "settings.ini").string());

  TempDir elsewhere(/*enter=*/true);
  settings.DeviceName = "lo";
  ASSERT_TRUE(SaveSettings(settings));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "settings.ini"));
  EXPECT_NE(ReadFileBytes(start / "settings.ini").find("\r\nDeviceName=lo\r\n"),
            std::string::npos);
  CaptureSettings again;
  // Back in the first directory, a new load finds the DeviceName saved from elsewhere.
  ASSERT_EQ(::chdir(start.path().c_str()), 0);
  ASSERT_TRUE(LoadSettings(again));
  EXPECT_EQ(again.DeviceName, "lo");
}

// GlobalCaptureSettings returns a reference to one shared record. The test copies it first and
// restores it, so later tests see it unchanged.
TEST(SettingsStore, GlobalRecordLoadsAndSaves) {
  TempDir dir(/*enter=*/true);
  WriteFileBytes(dir / "settings.ini", "[Talvik]\r\nDeviceName=eth1\r\n");
  CaptureSettings& global = GlobalCaptureSettings();
  const CaptureSettings before = global;
  ASSERT_TRUE(LoadSettings(global));
  EXPECT_EQ(GlobalCaptureSettings().DeviceName, "eth1");
  EXPECT_TRUE(SaveSettings(GlobalCaptureSettings()));
  global = before;
}

}  // namespace
}  // namespace talvik
