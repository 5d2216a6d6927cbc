// Start and run failures: each gives its message and leaves no run open.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "capture/monitoring_run.h"
#include "tests/engine/engine_fixture.h"

namespace talvik::test {
namespace {

namespace fs = std::filesystem;

// Shared setup for start and run failures, each of which must leave the view idle and no capture
// open.
class MonitoringRunFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogPathsForTesting();
    // Each test starts counting frames toward a flush from zero.
    ResetFramesSinceFlushForTesting();
  }
  void TearDown() override { ResetLogPathsForTesting(); }

  // After a stop or a failure, the view shows "Start", the controls are enabled, and the drain
  // timer is stopped (period 0).
  void ExpectIdle(const MonitoringRun& run) {
    EXPECT_FALSE(run.monitoring());
    EXPECT_EQ(view_.caption, "Start");
    EXPECT_TRUE(view_.controls_enabled);
    EXPECT_EQ(view_.timer_period_ms, 0);
  }
  std::string DebugLogText() { return ReadFileBytes(dir_ / "Debuglog.txt"); }

  TempDir dir_{true};
  RecordedBoxes boxes_;
  RecordingView view_;
  // One message list is shared by each run in a test, so its numbering carries across runs.
  MessageList messages_;
};

TEST_F(MonitoringRunFailureTest, NoAdapterSelected) {
  CaptureSettings settings;
  settings.DeviceName = "";
  messages_.AddMessage("an earlier line");
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path((dir_ / "none.pcap").string());
  // The start fails before anything else, so no file is made and the message list is untouched.
  run.OnStartStop();

  EXPECT_EQ(boxes_.texts, std::vector<std::string>{"Error. No network device selected"});
  EXPECT_EQ(run.failure_reason(), "Error. No network device selected");
  ExpectIdle(run);
  EXPECT_FALSE(fs::exists(dir_ / "none.pcap"));
  ASSERT_EQ(messages_.size(), 1u) << "nothing changes, not even the message list";
  // With no run open, draining takes no frames.
  EXPECT_EQ(run.DrainCapture(), 0);
}

TEST_F(MonitoringRunFailureTest, AdapterThatDoesNotExist) {
  CaptureSettings settings;
  settings.DeviceName = "talvik-nosuch0";
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path((dir_ / "nosuch.pcap").string());
  run.OnStartStop();

  ExpectIdle(run);
  EXPECT_FALSE(fs::exists(dir_ / "nosuch.pcap"));
  ASSERT_EQ(messages_.size(), 1u);
  // The "Connecting" line is added before opening the device fails.
  EXPECT_EQ(messages_.line(0), "  1. Connecting to Network device  talvik-nosuch0");
  EXPECT_NE(DebugLogText().find("Err #1326. pcap_open() errbuf=["), std::string::npos);
  // Shown to the user too, with the library's own words.
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], run.failure_reason());
  // The library's words depend on capture permission: with permission libpcap reports the missing
  // device; without it the text carries a setcap hint.
  if (LoopbackCaptureUnavailable().empty()) {
    EXPECT_NE(boxes_.texts[0].find("The network device talvik-nosuch0 does not exist."), std::string::npos)
        << boxes_.texts[0];
  } else {
    EXPECT_NE(boxes_.texts[0].find("setcap cap_net_raw,cap_net_admin+eip"), std::string::npos) << boxes_.texts[0];
  }
}

TEST_F(MonitoringRunFailureTest, OutputFileInAFolderThatDoesNotExist) {
  TALVIK_REQUIRE_LOOPBACK_CAPTURE();
  CaptureSettings settings = LoopbackSettings({127, 0, 0, 1});
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path((dir_ / "missing" / "out.pcap").string());
  run.OnStartStop();

  EXPECT_EQ(boxes_.texts,
            std::vector<std::string>{"Error. Could not open the output file for dump\nPlease Select a new file"});
  ExpectIdle(run);
  // The missing folder is not created.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_NE(DebugLogText().find("the folder does not exist"), std::string::npos);
}

TEST_F(MonitoringRunFailureTest, OutputFileThatCannotTakeEvenItsHeaderIsNotRemovedIfItIsADevice) {
  TALVIK_REQUIRE_LOOPBACK_CAPTURE();
  // /dev/full opens but every write fails with no space left, so even the file header cannot be
  // written.
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
  CaptureSettings settings = LoopbackSettings({127, 0, 0, 1});
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path("/dev/full");
  run.OnStartStop();

  EXPECT_EQ(boxes_.texts,
            std::vector<std::string>{"Error. Could not open the output file for dump\nPlease Select a new file"});
  ExpectIdle(run);
  // A failed start must not delete a device node.
  EXPECT_TRUE(fs::is_character_file("/dev/full")) << "a failed start removes only a regular file";
  EXPECT_NE(DebugLogText().find("no space left on the file system"), std::string::npos);
}

// A small file system of its own that fills up during the run.
class FullFileSystemTest : public MonitoringRunFailureTest {
 protected:
  void SetUp() override {
    MonitoringRunFailureTest::SetUp();
    TALVIK_REQUIRE_LOOPBACK_CAPTURE();
    small_ = dir_ / "small";
    fs::create_directory(small_);
    // Mounting needs privileges, so the test is skipped where the mount fails.
    if (mount("tmpfs", small_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
    // Leave room for a single page of output.
    WriteFileBytes(small_ / "filler", std::string(60 * 1024, 'x'));
  }
  void TearDown() override {
    // MNT_DETACH unmounts even if something still holds the mount open.
    if (mounted_) umount2(small_.c_str(), MNT_DETACH);
    MonitoringRunFailureTest::TearDown();
  }

  fs::path small_;
  bool mounted_ = false;
};

TEST_F(FullFileSystemTest, StopsTheRunAndSaysSoInPlainWords) {
  LoopbackSender sender(UniqueLoopbackSource());
  CaptureSettings settings = LoopbackSettings(sender.source());
  // A flush every ten packets makes the file grow in steps of ten records, which the check on
  // whole flushes below relies on.
  settings.setting_packets_before_flush = 10;
  MonitoringRun run(settings, messages_, &view_);
  const fs::path path = small_ / "out.pcap";
  run.set_output_path(path.string());
  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();

  for (int i = 0; i < 200; ++i) sender.Send(WhoIsPayload());
  // Draining stops as soon as the run fails or all 200 packets are saved.
  DrainUntil(run, [&] { return !run.monitoring() || run.saved_packets() >= 200; });

  ExpectIdle(run);
  ASSERT_EQ(boxes_.texts.size(), 1u);
  const std::string& box = boxes_.texts[0];
  EXPECT_EQ(box, run.failure_reason());
  EXPECT_EQ(box.find("Packets Saved"), std::string::npos);
  EXPECT_NE(box.find("no space left on the file system"), std::string::npos) << box;
  EXPECT_NE(box.find(path.string()), std::string::npos) << box;
  // The run ends with a stop line numbered with the list's current counter.
  EXPECT_EQ(messages_.line(0), NumberedLine(messages_.message_counter(), "Stoped monitoring"));

  // The file is cut back to whole records and holds what the box says.
  std::smatch match;
  // The packet count is read from the box text, then checked against the file.
  ASSERT_TRUE(std::regex_search(box, match, std::regex("holds the ([0-9]+) packets")));
  const std::size_t on_disk = std::stoul(match[1]);
  EXPECT_GT(on_disk, 0u);
  EXPECT_LT(on_disk, 200u);
  EXPECT_EQ(on_disk % 10, 0u) << "only whole flushes reach the disk";
  // The capture file reads back whole, with exactly that many frames.
  EXPECT_EQ(ReadCaptureFile(path).frames.size(), on_disk);

  // No run is left open: later traffic is not taken.
  sender.Send(WhoIsPayload());
  // After the failure, no capture is open, so this datagram is not taken.
  EXPECT_EQ(run.DrainCapture(), 0);
  // Once there is room again a new run starts as usual.
  fs::remove(small_ / "filler");
  run.OnStartStop();
  EXPECT_TRUE(run.monitoring()) << run.failure_reason();
  EXPECT_TRUE(run.failure_reason().empty());
  // Closing the run releases the output file before TearDown unmounts.
  run.ShutdownCapture();
}

}  // namespace
}  // namespace talvik::test

namespace talvik::test {
namespace {

// The window goes through the same engine: a second run into a file that a
// capture is writing is refused with a box, and the first keeps its frames.
TEST_F(MonitoringRunFailureTest, AnOutputInUseByAnotherCaptureIsRefused) {
  ENTER_OWN_NETWORK_OR_SKIP();
  CaptureSettings settings;
  settings.DeviceName = "lo";
  const std::string path = (dir_ / "shared.pcap").string();
  MonitoringRun first(settings, messages_, &view_);
  first.set_output_path(path);
  first.OnStartStop();
  // The first run stays open while the second one tries the same path.
  ASSERT_TRUE(first.monitoring()) << first.failure_reason();
  ASSERT_TRUE(SendUdp("127.0.0.1", 47808, Bvlc(kBvlcOriginalUnicast, LocalNpdu({0x20, 0x01, 0x0F}))));
  DrainUntil(first, [&] { return first.saved_packets() == 1; });

  RecordingView second_view;
  MessageList second_messages;
  MonitoringRun second(settings, second_messages, &second_view);
  second.set_output_path(path);
  second.OnStartStop();
  EXPECT_FALSE(second.monitoring());
  // The second run is refused with an output-in-use failure and one box, and it does not touch the
  // first run's file.
  EXPECT_EQ(second.failure().kind, RunFailureKind::kOutputInUse);
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], "Error. " + path + " is in use by another capture.\nPlease Select a new file");

  // Stopping the first run gives the usual saved-count box, and its one frame is in the file.
  first.OnStartStop();
  EXPECT_EQ(boxes_.texts.back(), "1 Packets Saved\nFile: " + path);
  EXPECT_EQ(ReadCaptureFile(path).frames.size(), 1u);
}

// An adapter that goes away ends the run as a failure, told in a box with
// the library's words and the count in the file; the frames stay.
TEST_F(MonitoringRunFailureTest, AnAdapterThatDisappearsStopsTheRunWithABox) {
  ENTER_OWN_NETWORK_OR_SKIP();
  // A pair of linked interfaces is created, so that one end can be deleted during the run.
  ASSERT_TRUE(AddTestVeth("tvk0", "tvk1"));
  CaptureSettings settings;
  settings.DeviceName = "tvk0";
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path((dir_ / "gone.pcap").string());
  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(SendUdp(kTestVethPeerAddress, 47808, Bvlc(kBvlcOriginalUnicast, LocalNpdu({0x20, 0x01, 0x0F}))));
  }
  DrainUntil(run, [&] { return run.saved_packets() == 2; });
  // Deleting tvk0 mid-run makes reads fail, which ends the run as a capture-read failure.
  ASSERT_TRUE(RunIp("link del tvk0"));
  DrainUntil(run, [&] { return !run.monitoring(); });

  ExpectIdle(run);
  EXPECT_EQ(run.failure().kind, RunFailureKind::kCaptureRead);
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], run.failure_reason());
  EXPECT_NE(run.failure_reason().find("the network device tvk0 could not be read ("), std::string::npos);
  // The failure text gives the count in the file instead of the "Packets Saved" box.
  EXPECT_NE(run.failure_reason().find("The file holds the 2 packets saved before the error."), std::string::npos);
  EXPECT_EQ(run.failure_reason().find("Packets Saved"), std::string::npos);
  EXPECT_EQ(ReadCaptureFile(dir_ / "gone.pcap").frames.size(), 2u);
}

// An output file deleted during the run is a failure, not a saved count.
TEST_F(MonitoringRunFailureTest, AnOutputDeletedDuringTheRunIsAFailure) {
  ENTER_OWN_NETWORK_OR_SKIP();
  CaptureSettings settings;
  settings.DeviceName = "lo";
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path((dir_ / "deleted.pcap").string());
  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();
  ASSERT_TRUE(SendUdp("127.0.0.1", 47808, Bvlc(kBvlcOriginalUnicast, LocalNpdu({0x20, 0x01, 0x0F}))));
  DrainUntil(run, [&] { return run.saved_packets() == 1; });
  // The file is removed while the run still writes it; stopping then reports an output-write
  // failure marked as deleted.
  fs::remove(dir_ / "deleted.pcap");
  run.OnStartStop();

  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], run.failure_reason());
  EXPECT_NE(run.failure_reason().find("the output file was deleted while it was being written"), std::string::npos);
  EXPECT_EQ(run.failure().kind, RunFailureKind::kOutputWrite);
  EXPECT_TRUE(run.failure().file_deleted);
}

}  // namespace
}  // namespace talvik::test
