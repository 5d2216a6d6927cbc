/*
 * Pins the behaviour of ParseCommandLine, which turns an argument list into either a command or an
 * error message. The success cases check the parsed fields: mode, device, inputs in order, output
 * and pcapng choice, counts, durations, unattended rotation and metrics options, and filter
 * choices with their resolved names. The parameterised suite feeds refused lines and checks only
 * that no command comes back and that the error holds a given fragment; some fragments are whole
 * messages. Limits are tested from both sides: the refused values in the suite and the largest
 * accepted ones in the last test.
 */
#include "tools/command_line.h"

#include <gtest/gtest.h>

namespace talvik::tool {
namespace {

// Long options take their value either as the next argument or after '='. Without a read option
// the mode is live.
TEST(CommandLineTest, LiveRunTakesItsOptionsInEitherForm) {
  const auto parsed = ParseCommandLine({"--device", "eth1", "--output=run.pcap", "--duration", "2.5",
                                        "--count=40", "--set", "enable_filter_apdu_type=1"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  EXPECT_EQ(parsed.command->mode, Mode::kLive);
  EXPECT_EQ(parsed.command->device, "eth1");
  EXPECT_EQ(parsed.command->output, "run.pcap");
  EXPECT_DOUBLE_EQ(*parsed.command->duration_seconds, 2.5);
  EXPECT_EQ(*parsed.command->count, 40u);
  EXPECT_EQ(parsed.command->settings_overrides, std::vector<std::string>{"enable_filter_apdu_type=1"});
}

// With no arguments: live mode, output log.pcap, no device chosen and not quiet.
TEST(CommandLineTest, DefaultsAreTheWindowsOnes) {
  const auto parsed = ParseCommandLine({});
  ASSERT_TRUE(parsed.command);
  EXPECT_EQ(parsed.command->mode, Mode::kLive);
  EXPECT_EQ(parsed.command->output, "log.pcap");
  EXPECT_FALSE(parsed.command->device);
  EXPECT_FALSE(parsed.command->quiet);
}

// --set may be repeated in both forms, and the overrides keep command-line order; --read switches
// the mode to kRead.
TEST(CommandLineTest, ReadKeepsOverridesInOrder) {
  const auto parsed = ParseCommandLine({"--read", "in.pcapng", "--quiet", "--set", "a=1", "--set=b=2"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  EXPECT_EQ(parsed.command->mode, Mode::kRead);
  EXPECT_EQ(parsed.command->inputs, std::vector<std::string>{"in.pcapng"});
  EXPECT_TRUE(parsed.command->quiet);
  EXPECT_EQ(parsed.command->settings_overrides, (std::vector<std::string>{"a=1", "b=2"}));
}

// Several inputs are one stream in the order given, however they are named.
TEST(CommandLineTest, SeveralReadInputsKeepTheirOrder) {
  // Inputs may follow one --read or -r or be split across several. They survive other options
  // between them and continue after "--". Each line must give a.pcap to d.pcap in that order.
  const std::vector<std::vector<std::string>> lines = {
      {"--read", "a.pcap", "b.pcap", "-q", "--read", "c.pcap", "d.pcap"},
      {"-r", "a.pcap", "-r", "b.pcap", "c.pcap", "--report", "d.pcap"},
      {"--read=a.pcap", "b.pcap", "--", "c.pcap", "d.pcap"},
  };
  for (const auto& line : lines) {
    const auto parsed = ParseCommandLine(line);
    ASSERT_TRUE(parsed.command) << parsed.error;
    // line[0] in the message tells which of the three spellings failed.
    EXPECT_EQ(parsed.command->inputs, (std::vector<std::string>{"a.pcap", "b.pcap", "c.pcap", "d.pcap"})) << line[0];
  }
  // A file name before any read option is refused, and the error quotes it.
  const auto stray = ParseCommandLine({"a.pcap", "--read", "b.pcap"});
  EXPECT_FALSE(stray.command);
  EXPECT_EQ(stray.error, "unexpected argument 'a.pcap'");
}

// pcapng is written when asked for, or when the output's name says so; the
// input's name does not count.
TEST(CommandLineTest, PcapngByOptionOrOutputName) {
  struct Case {
    std::vector<std::string> arguments;
    bool pcapng;
  };
  // "-w -" becomes pcapng with --pcapng, while a name that is only ".pcapng" does not count as the
  // extension. With no -w, the default output is not pcapng either.
  for (const Case& c : {Case{{"-r", "in.pcapng", "-w", "out.pcap"}, false},
                        Case{{"-r", "in.pcap", "-w", "out.pcapng"}, true},
                        Case{{"-r", "in.pcap", "-w", "out", "--pcapng"}, true},
                        Case{{"-i", "eth0", "-w", "-", "--pcapng"}, true},
                        Case{{"-i", "eth0", "-w", ".pcapng"}, false},
                        Case{{"-i", "eth0"}, false}}) {
    const auto parsed = ParseCommandLine(c.arguments);
    ASSERT_TRUE(parsed.command) << parsed.error;
    EXPECT_EQ(parsed.command->WantsPcapng(), c.pcapng) << testing::PrintToString(c.arguments);
  }
}

struct BadLine {
  std::vector<std::string> arguments;
  // A fragment the error message must contain, not the whole message.
  std::string named;  // the error names this
};

class CommandLineErrorTest : public testing::TestWithParam<BadLine> {};

TEST_P(CommandLineErrorTest, IsRefusedNamingTheProblem) {
  const auto parsed = ParseCommandLine(GetParam().arguments);
  EXPECT_FALSE(parsed.command);
  // Only the missing command and the fragment are checked, so the rest of the wording may change
  // freely.
  EXPECT_NE(parsed.error.find(GetParam().named), std::string::npos) << parsed.error;
}

// --duration 31536001 is refused with "a year", while 31536000 s (365 × 86400) is accepted in the
// last test. --count 2^63 is refused while 2^63 − 1 is taken. Zero or negative counts, durations,
// rotation sizes and keep-files are refused, as is zero metrics stations, though zero findings
// passes elsewhere. Lines with a missing dependency or a live-only option under --read name the
// option at fault, and a flag given a value (--quiet=yes) is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineErrorTest,
    testing::Values(BadLine{{"--bogus"}, "--bogus"}, BadLine{{"stray"}, "stray"},
                    BadLine{{"--read"}, "--read"}, BadLine{{"--output"}, "--output"},
                    BadLine{{"--count", "0"}, "--count"}, BadLine{{"--count", "-3"}, "--count"},
                    BadLine{{"--count", "5x"}, "5x"}, BadLine{{"--duration", "soon"}, "soon"},
                    BadLine{{"--duration", "0"}, "--duration"}, BadLine{{"--duration", "nan"}, "--duration"},
                    BadLine{{"--list", "--quiet"}, "--list"},
                    BadLine{{"--read", "x.pcap", "--device", "lo"}, "--device"},
                    BadLine{{"--read", "x.pcap", "--count", "3"}, "--count"},
                    BadLine{{"--quiet=yes"}, "--quiet"},
                    // Numbers beyond what the run can count or time.
                    BadLine{{"--duration", "1e10"}, "1e10"}, BadLine{{"--duration", "31536001"}, "a year"},
                    BadLine{{"--duration", "inf"}, "--duration"},
                    BadLine{{"--count", "9223372036854775808"}, "9223372036854775808"},
                    BadLine{{"--count", "99999999999999999999"}, "--count"},
                    // Filter values outside their fields.
                    BadLine{{"--port", "0"}, "--port needs a whole number from 1 to 65535, not '0'"},
                    BadLine{{"--port", "70000"}, "'70000'"}, BadLine{{"--port", "-1"}, "'-1'"},
                    BadLine{{"--network", "65536"}, "--network"}, BadLine{{"--mac", "0x10000"}, "--mac"},
                    BadLine{{"--mac", "0xZZ"}, "--mac"}, BadLine{{"--instance", "4194304"}, "--instance"},
                    BadLine{{"--ip", "10.0.0"}, "--ip"},
                    BadLine{{"--service", "writeProprety"}, "unknown or unfiltered name 'writeProprety'"},
                    BadLine{{"--service", "34"}, "'34'"},  // past the standard services: "other" has no number
                    BadLine{{"--object-type", "analog-input,,device"}, "--object-type"},
                    BadLine{{"--apdu-type", "complex"}, "valid names: confirmed-request, unconfirmed-request"},
                    // Unattended options.
                    BadLine{{"--rotate-size", "0"}, "--rotate-size"}, BadLine{{"--rotate-size", "-5"}, "--rotate-size"},
                    BadLine{{"--rotate-size", "big"}, "'big'"}, BadLine{{"--keep-files", "0"}, "--keep-files"},
                    BadLine{{"--keep-files", "3"}, "--keep-files needs a rotation"},
                    BadLine{{"--read", "x.pcap", "--rotate-seconds", "60"}, "--rotate-seconds is for live capture"},
                    BadLine{{"--metrics", "0"}, "--metrics needs a port from 1 to 65535, not '0'"},
                    BadLine{{"--metrics", "sensor:10478"}, "--metrics needs a numeric address"},
                    BadLine{{"--metrics-stations", "5"}, "--metrics-stations needs --metrics"},
                    BadLine{{"--metrics", "10478", "--metrics-stations", "0"}, "--metrics-stations"},
                    BadLine{{"--metrics-findings", "5"}, "--metrics-findings needs --metrics"},
                    BadLine{{"--metrics-web-config", "web.yml"}, "--metrics-web-config needs --metrics"},
                    BadLine{{"--metrics", "10478", "--metrics-web-config", ""}, "--metrics-web-config"},
                    BadLine{{"--read", "x.pcap", "--metrics", "10478"}, "--metrics is for live capture"},
                    // Misspelt options are guessed.
                    BadLine{{"--sevice", "writeProperty"}, "unknown option '--sevice'; did you mean '--service'?"},
                    BadLine{{"-x"}, "unknown option '-x'"}));

TEST(CommandLineTest, ShortFormsAreTcpdumpsLetters) {
  // The short letters follow tcpdump: -i device, -w output, -c count, -q quiet and -B buffer in
  // MiB.
  const auto parsed = ParseCommandLine({"-i", "eth1", "-w", "out.pcap", "-c", "5", "-q", "-B", "128"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  EXPECT_EQ(parsed.command->device, "eth1");
  EXPECT_EQ(parsed.command->output, "out.pcap");
  EXPECT_EQ(*parsed.command->count, 5u);
  EXPECT_TRUE(parsed.command->quiet);
  EXPECT_EQ(*parsed.command->buffer_mib, 128);
  // "-" is accepted as an input name.
  EXPECT_EQ(ParseCommandLine({"-r", "-"}).command->mode, Mode::kRead);
  EXPECT_EQ(ParseCommandLine({"-r", "-"}).command->inputs, std::vector<std::string>{"-"});
  EXPECT_EQ(ParseCommandLine({"-D"}).command->mode, Mode::kList);
  EXPECT_EQ(ParseCommandLine({"-V"}).command->mode, Mode::kVersion);
  // Help wins over everything else given with it.
  EXPECT_EQ(ParseCommandLine({"--service", "readProperty", "-h"}).command->mode, Mode::kHelp);
  // --show-settings also takes over the mode from -r.
  EXPECT_EQ(ParseCommandLine({"-r", "x.pcap", "--show-settings"}).command->mode, Mode::kShowSettings);
}

TEST(CommandLineTest, UnattendedOptionsInTheirUnits) {
  const auto parsed = ParseCommandLine({"--rotate-size", "250", "--rotate-seconds", "3600", "--keep-files", "24",
                                        "--min-free", "500", "--status-seconds", "30"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  EXPECT_EQ(*parsed.command->rotate_size_bytes, 250'000'000u);  // decimal megabytes, as tcpdump -C
  EXPECT_EQ(*parsed.command->rotate_seconds, 3600u);
  EXPECT_EQ(*parsed.command->keep_files, 24u);
  // min_free_bytes always has a value in decimal megabytes: 500 gives 500'000'000, and the default
  // is 100'000'000 (checked below).
  EXPECT_EQ(parsed.command->min_free_bytes, 500'000'000u);
  EXPECT_DOUBLE_EQ(*parsed.command->status_seconds, 30.0);
  EXPECT_EQ(ParseCommandLine({}).command->min_free_bytes, 100'000'000u);

  // --metrics takes host:port; the other metrics options are accepted only together with it.
  const auto metrics = ParseCommandLine({"--metrics", "0.0.0.0:10478", "--metrics-stations", "50",
                                         "--metrics-findings", "0", "--metrics-web-config", "/etc/talvik/web.yml"});
  ASSERT_TRUE(metrics.command) << metrics.error;
  EXPECT_EQ(metrics.command->metrics->host, "0.0.0.0");
  EXPECT_EQ(metrics.command->metrics->port, 10478);
  EXPECT_EQ(metrics.command->metrics_stations, 50u);
  // Zero findings is accepted, unlike zero stations, which the error suite refuses.
  EXPECT_EQ(metrics.command->metrics_findings, 0u);
  EXPECT_EQ(metrics.command->metrics_web_config, "/etc/talvik/web.yml");
  // A bare port binds to 127.0.0.1.
  EXPECT_EQ(ParseCommandLine({"--metrics", "9999"}).command->metrics->host, "127.0.0.1");
  EXPECT_EQ(ParseCommandLine({}).command->metrics_stations, 1000u);
  EXPECT_EQ(ParseCommandLine({}).command->metrics_findings, 100u);
}

TEST(CommandLineTest, FilterOptionsAreReadIntoChoices) {
  const auto parsed = ParseCommandLine({"--ip", "192.168.1.20", "--port", "any", "--network", "5", "--mac", "0x1F",
                                        "--instance", "3001", "--service", "write-property,READ_PROPERTY",
                                        "--object-type", "8"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  const FilterChoices& filters = parsed.command->filters;
  EXPECT_EQ(*filters.ip, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
  EXPECT_TRUE(filters.port_given);
  // "any" marks the port as given but with no port, which differs from leaving --port out.
  EXPECT_FALSE(filters.port);
  EXPECT_EQ(*filters.network, 5);
  // --mac reads hexadecimal: 0x1F is 31.
  EXPECT_EQ(*filters.mac, 31);
  EXPECT_EQ(*filters.instance, 3001);
  ASSERT_EQ(filters.services->size(), 2u);
  // Service names in other spellings, with dashes or in upper case with underscores, resolve to
  // BACnet names and keep the given order.
  EXPECT_STREQ((*filters.services)[0]->bacnet_name, "writeProperty");
  EXPECT_STREQ((*filters.services)[1]->bacnet_name, "readProperty");
  ASSERT_EQ(filters.object_types->size(), 1u);
  // The numeric object type 8 resolves to device.
  EXPECT_STREQ((*filters.object_types)[0]->bacnet_name, "device");
}

TEST(CommandLineTest, TheLargestDurationAndCountAreTaken) {
  // Both upper bounds are inclusive: exactly a year and 2^63 − 1 are accepted.
  const auto parsed = ParseCommandLine({"--duration", "31536000", "--count", "9223372036854775807"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  EXPECT_DOUBLE_EQ(*parsed.command->duration_seconds, 31536000.0);
  EXPECT_EQ(*parsed.command->count, 9223372036854775807ULL);
}

}  // namespace
}  // namespace talvik::tool
