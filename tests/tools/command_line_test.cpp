#include "tools/command_line.h"

#include <gtest/gtest.h>

namespace talvik::tool {
namespace {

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

TEST(CommandLineTest, DefaultsAreTheWindowsOnes) {
  const auto parsed = ParseCommandLine({});
  ASSERT_TRUE(parsed.command);
  EXPECT_EQ(parsed.command->mode, Mode::kLive);
  EXPECT_EQ(parsed.command->output, "log.pcap");
  EXPECT_FALSE(parsed.command->device);
  EXPECT_FALSE(parsed.command->quiet);
}

TEST(CommandLineTest, ReadKeepsOverridesInOrder) {
  const auto parsed = ParseCommandLine({"--read", "in.pcapng", "--quiet", "--set", "a=1", "--set=b=2"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  EXPECT_EQ(parsed.command->mode, Mode::kRead);
  EXPECT_EQ(parsed.command->input, "in.pcapng");
  EXPECT_TRUE(parsed.command->quiet);
  EXPECT_EQ(parsed.command->settings_overrides, (std::vector<std::string>{"a=1", "b=2"}));
}

struct BadLine {
  std::vector<std::string> arguments;
  std::string named;  // the error names this
};

class CommandLineErrorTest : public testing::TestWithParam<BadLine> {};

TEST_P(CommandLineErrorTest, IsRefusedNamingTheProblem) {
  const auto parsed = ParseCommandLine(GetParam().arguments);
  EXPECT_FALSE(parsed.command);
  EXPECT_NE(parsed.error.find(GetParam().named), std::string::npos) << parsed.error;
}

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
                    BadLine{{"--count", "99999999999999999999"}, "--count"}));

TEST(CommandLineTest, TheLargestDurationAndCountAreTaken) {
  const auto parsed = ParseCommandLine({"--duration", "31536000", "--count", "9223372036854775807"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  EXPECT_DOUBLE_EQ(*parsed.command->duration_seconds, 31536000.0);
  EXPECT_EQ(*parsed.command->count, 9223372036854775807ULL);
}

}  // namespace
}  // namespace talvik::tool
