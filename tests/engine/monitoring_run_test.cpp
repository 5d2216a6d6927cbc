// Monitoring runs on the real loopback adapter: datagrams go out over real
// UDP sockets, the engine drains them, and the output file is read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "filtering/frame_classifier.h"
#include "capture/monitoring_run.h"
#include "tests/engine/engine_fixture.h"

namespace talvik::test {
namespace {

namespace fs = std::filesystem;

// Ethernet (14), an IPv4 header without options (20) and UDP (8) make 42 octets. This gives the
// offsets checked below: source address at 26, destination address at 30 and destination port at
// 36.
constexpr std::size_t kLoopbackHeaders = 14 + 20 + 8;  // Ethernet, IPv4, UDP

// The run writes its files under dir_. The view, message list and message boxes it reports to are
// recorded in the other members, and each test reads them back after OnStartStop.
class MonitoringRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TALVIK_REQUIRE_LOOPBACK_CAPTURE();
    // Log paths and the count of frames since the last flush outlive a MonitoringRun. The
    // stop-then-start test shows that count carrying over. Each test therefore starts them from
    // zero, and TearDown clears the log paths again so they do not reach the next test.
    ResetLogPathsForTesting();
    ResetFramesSinceFlushForTesting();
  }
  void TearDown() override { ResetLogPathsForTesting(); }

  // The UDP payload of a captured loopback frame (as much as was captured).
  static Bytes UdpPayloadOf(const CapturedFrame& frame) {
    // A frame shorter than the three headers gives an empty payload rather than a read past the
    // end. A frame cut at the 1518-octet snapshot gives only its captured part, 1518 - 42 = 1476
    // octets.
    if (frame.data.size() < kLoopbackHeaders) return {};
    return Bytes(frame.data.begin() + kLoopbackHeaders, frame.data.end());
  }

  // The empty-path test finds log.pcap in this directory, so during a test it is also the working
  // directory.
  TempDir dir_{true};
  RecordedBoxes boxes_;
  RecordingView view_;
  MessageList messages_;
};

// Sends a mix of datagrams: Who-Is on every pass, plus a version-2 NPDU, a network-layer message,
// plain text, a Who-Is to port 47809 and a routed confirmed request on some passes. Only the
// Who-Is datagrams and the routed request sent to 47808 may reach the file.
TEST_F(MonitoringRunTest, KeepsExactlyTheBacnetFramesItsFiltersAdmit) {
  LoopbackSender sender(UniqueLoopbackSource());
  CaptureSettings settings = LoopbackSettings(sender.source());
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path((dir_ / "run.pcap").string());

  // The first OnStartStop starts monitoring. line(0) is the newest message, so the connect line is
  // line(1) and the "Monitoring network" line is line(0).
  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();
  EXPECT_EQ(view_.caption, "Stop");
  EXPECT_FALSE(view_.controls_enabled);
  EXPECT_EQ(view_.timer_period_ms, 500);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_.line(1), "  1. Connecting to Network device  lo");
  EXPECT_EQ(messages_.line(0), "  2. Monitoring network");

  const Bytes who_is = WhoIsPayload();
  // A routed request: DNET 5 with a four-octet DADR, which the filters keep.
  NpduFields routed;
  routed.dnet = 5;
  routed.dadr = {0x0A, 0x00, 0xBA, 0xC0};
  const Bytes read_property =
      Bvlc(kBvlcOriginalUnicast, Npdu(routed, {0x00, 0x05, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55}));
  // An NPDU whose version field is 2; it is sent but never added to kept.
  NpduFields version_2;
  version_2.version = 2;
  const Bytes wrong_version = Bvlc(kBvlcOriginalUnicast, Npdu(version_2, {0x10, 0x08}));
  // Setting extra_control makes this a network-layer message; like the version-2 NPDU it is sent
  // but never kept.
  NpduFields network_layer;
  network_layer.extra_control = 0x10;
  const Bytes network_message = Bvlc(kBvlcOriginalUnicast, Npdu(network_layer, {0x10, 0x08}));
  const Bytes not_bacnet = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};

  std::vector<Bytes> kept;
  // Over 20 passes the loop sends 20 Who-Is, and the routed request at i = 0, 7 and 14. kept
  // therefore holds 23 payloads in sending order. The other datagrams go out whenever i is a
  // multiple of 3, 4, 5 or 6, and all of them must be dropped.
  for (int i = 0; i < 20; ++i) {
    sender.Send(who_is);
    kept.push_back(who_is);
    if (i % 3 == 0) sender.Send(wrong_version);
    if (i % 4 == 0) sender.Send(network_message);
    if (i % 5 == 0) sender.Send(not_bacnet);
    if (i % 6 == 0) sender.Send(who_is, 47809);  // another port: the port filter drops it
    if (i % 7 == 0) {
      sender.Send(read_property);
      kept.push_back(read_property);
    }
  }
  const auto expected = static_cast<std::int32_t>(kept.size());
  // DrainUntil stops as soon as the count reaches 23. The extra DrainCapture then takes anything
  // still buffered, so a dropped datagram that slipped through would show up as a count above 23.
  DrainUntil(run, [&] { return run.saved_packets() >= expected; });
  run.DrainCapture();
  EXPECT_EQ(run.saved_packets(), expected);
  // Two startup lines plus one numbered line per saved frame: with 23 kept, the newest line is
  // number 25.
  EXPECT_EQ(messages_.line(0), NumberedLine(2 + expected, "FYI. Packet saved PDU TYPE = Unconfirmed Request PDU"))
      << "silent drops take no number; the last datagram kept was a Who-Is";

  run.OnStartStop();
  EXPECT_FALSE(run.monitoring());
  EXPECT_EQ(view_.caption, "Start");
  EXPECT_TRUE(view_.controls_enabled);
  EXPECT_EQ(view_.timer_period_ms, 0);
  EXPECT_EQ(messages_.line(0), NumberedLine(3 + expected, "Stoped monitoring"));
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], std::to_string(expected) + " Packets Saved\nFile: " + (dir_ / "run.pcap").string());
  EXPECT_EQ(MessageBoxIcon(boxes_.types[0]), kMbIconInformation);
  EXPECT_EQ(run.statistics().frames_kept, static_cast<std::uint64_t>(expected));
  // Zero kernel drops shows the capture buffer lost nothing, which the exact counts above depend
  // on.
  EXPECT_EQ(run.statistics().kernel_drops, 0u);

  // The file is read back independently of the run. Frames appear in sending order, so frame i is
  // compared with kept[i].
  const CaptureFile file = ReadCaptureFile(dir_ / "run.pcap");
  EXPECT_EQ(file.link_type, DLT_EN10MB);
  EXPECT_EQ(file.snapshot_length, 1518);
  ASSERT_EQ(file.frames.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Bytes& data = file.frames[i].data;
    // None of these payloads comes near the 1518-octet snapshot, so every frame is whole and its
    // wire length equals its captured length.
    ASSERT_EQ(data.size(), kLoopbackHeaders + kept[i].size());
    EXPECT_EQ(file.frames[i].wire_length, data.size());
    // Loopback frames carry zero MAC addresses and the IPv4 EtherType.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 14), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00}));
    // Source address at 26..29 is the sender's unique loopback source, and the destination at
    // 30..33 is 127.0.0.1. The destination port is at 36..37: 0xBA * 256 + 0xC0 = 47808.
    EXPECT_EQ(Bytes(data.begin() + 26, data.begin() + 30), Bytes(sender.source().begin(), sender.source().end()));
    EXPECT_EQ(Bytes(data.begin() + 30, data.begin() + 34), Bytes({127, 0, 0, 1}));
    EXPECT_EQ(data[36], 0xBA);
    EXPECT_EQ(data[37], 0xC0);
    EXPECT_EQ(UdpPayloadOf(file.frames[i]), kept[i]) << "frame " << i;
  }
}

// The UDP payloads of the recorded peers, replayed through the socket layer.
TEST_F(MonitoringRunTest, RecordedPeerTrafficReplayedIsKeptAsTheClassifierDecides) {
  // The recorded capture must be large enough for the thresholds asserted after the replay.
  const CaptureFile recorded = ReadCaptureFile(RecordedCapture());
  ASSERT_GT(recorded.frames.size(), 1000u);

  LoopbackSender sender(UniqueLoopbackSource());
  CaptureSettings settings = LoopbackSettings(sender.source());
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path((dir_ / "peers.pcap").string());
  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();

  FrameFields fields;
  fields.src_ip = sender.source();
  fields.dst_ip = {127, 0, 0, 1};
  fields.src_port = sender.local_port();
  fields.dst_port = 47808;
  std::vector<Bytes> kept;  // full payloads, in sending order
  std::size_t sent = 0;
  for (const CapturedFrame& frame : recorded.frames) {
    const Bytes& d = frame.data;
    // Whole, unfragmented IPv4/UDP datagrams only: those a socket can send again.
    if (d.size() < 34 || d[12] != 0x08 || d[13] != 0x00 || d[23] != 17) continue;
    // Octets 20..21 hold the flags and fragment offset. The mask 0x3FFF keeps the more-fragments
    // bit and the 13-bit offset but ignores don't-fragment, so any fragment is skipped.
    if (((d[20] << 8 | d[21]) & 0x3FFF) != 0) continue;
    // The IHL nibble counts 32-bit words; the usual 5 puts the UDP header at 14 + 20 = 34.
    const std::size_t udp = 14 + 4 * static_cast<std::size_t>(d[14] & 0x0F);
    if (d.size() < udp + 8) continue;
    // The UDP length counts its own 8-octet header. A value below 8 is malformed, and a frame
    // shorter than the UDP header plus that length was cut by the recording. Taking exactly
    // udp_length octets leaves out any Ethernet padding after the datagram.
    const std::size_t udp_length = static_cast<std::size_t>(d[udp + 4] << 8 | d[udp + 5]);
    if (udp_length < 8 || d.size() < udp + udp_length) continue;
    const Bytes payload(d.begin() + static_cast<std::ptrdiff_t>(udp + 8),
                        d.begin() + static_cast<std::ptrdiff_t>(udp + udp_length));
    sender.Send(payload);
    ++sent;
    // The expectation: the decision on the frame as it will travel, built here.
    if (VerdictKeeps(ClassifyFrameOctets(settings, UdpFrame(payload, fields)))) kept.push_back(payload);
  }
  // The thresholds make sure the replay really ran both ways: many datagrams kept and at least one
  // dropped.
  ASSERT_GT(sent, 1500u);
  ASSERT_GT(kept.size(), 1000u);
  ASSERT_LT(kept.size(), sent) << "some recorded datagrams are not BACnet and must be dropped";

  const auto expected = static_cast<std::int32_t>(kept.size());
  // As in the first test, the final DrainCapture collects stragglers before the stop closes the
  // file.
  DrainUntil(run, [&] { return run.saved_packets() >= expected; });
  run.DrainCapture();
  run.OnStartStop();
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], std::to_string(expected) + " Packets Saved\nFile: " + (dir_ / "peers.pcap").string());

  const CaptureFile file = ReadCaptureFile(dir_ / "peers.pcap");
  EXPECT_EQ(file.link_type, DLT_EN10MB);
  EXPECT_EQ(file.snapshot_length, 1518);
  ASSERT_EQ(file.frames.size(), kept.size());
  std::size_t truncated = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const CapturedFrame& frame = file.frames[i];
    // Payloads are compared only as far as captured. For example, a 1600-octet payload gives full
    // = 1642, 1518 octets captured and a 1476-octet payload, which is checked against the first
    // 1476 of kept[i].
    const std::size_t full = kLoopbackHeaders + kept[i].size();
    EXPECT_EQ(frame.wire_length, full);
    EXPECT_EQ(frame.data.size(), std::min<std::size_t>(full, 1518));
    if (full > 1518) ++truncated;
    const Bytes payload = UdpPayloadOf(frame);
    EXPECT_EQ(payload, Bytes(kept[i].begin(), kept[i].begin() + static_cast<std::ptrdiff_t>(payload.size())))
        << "frame " << i;
  }
  // At least one long frame is required, so the snapshot truncation path is actually exercised.
  EXPECT_GT(truncated, 0u) << "the recording holds frames longer than the snapshot length";
}

TEST_F(MonitoringRunTest, FlushesEveryNKeptFramesReadAsUnsigned) {
  const Bytes who_is = WhoIsPayload();
  // Each record is a 16-octet record header plus the 42 header octets plus the payload. The file
  // header takes 24 octets.
  const std::uint64_t record = 16 + kLoopbackHeaders + who_is.size();
  struct Case {
    std::int32_t packets_before_flush;
    std::uint64_t records_on_disk_after_25;  // before the file is closed
  };
  // 10: flushed before the 11th and 21st frame; 0: before every frame;
  // -1 (read as 4294967295): never before the close.
  for (const Case& c : {Case{10, 20}, Case{0, 24}, Case{-1, 0}, Case{24, 24}}) {
    SCOPED_TRACE("setting_packets_before_flush " + std::to_string(c.packets_before_flush));
    // The count since the last flush carries across runs, so each case clears it or the previous
    // case would shift the flushes.
    ResetFramesSinceFlushForTesting();
    LoopbackSender sender(UniqueLoopbackSource());
    CaptureSettings settings = LoopbackSettings(sender.source());
    settings.setting_packets_before_flush = c.packets_before_flush;
    MonitoringRun run(settings, messages_, &view_);
    const fs::path path = dir_ / "cadence.pcap";
    run.set_output_path(path.string());
    run.OnStartStop();
    ASSERT_TRUE(run.monitoring()) << run.failure_reason();
    EXPECT_EQ(fs::file_size(path), 24u) << "the file header is on disk from the start";

    for (int i = 0; i < 25; ++i) sender.Send(who_is);
    DrainUntil(run, [&] { return run.saved_packets() >= 25; });
    ASSERT_EQ(run.saved_packets(), 25);
    // For example, the case 10 gives 24 + 20 * record, with frames 21..25 still buffered.
    EXPECT_EQ(fs::file_size(path), 24 + c.records_on_disk_after_25 * record);

    run.OnStartStop();
    EXPECT_EQ(fs::file_size(path), 24 + 25 * record) << "closing writes the rest";
  }
}

TEST_F(MonitoringRunTest, StopThenStartReplacesTheFileAndCarriesTheFlushCountOver) {
  const Bytes who_is = WhoIsPayload();
  const std::uint64_t record = 16 + kLoopbackHeaders + who_is.size();
  LoopbackSender sender(UniqueLoopbackSource());
  CaptureSettings settings = LoopbackSettings(sender.source());
  settings.setting_packets_before_flush = 10;
  MonitoringRun run(settings, messages_, &view_);
  const fs::path path = dir_ / "again.pcap";
  run.set_output_path(path.string());

  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();
  for (int i = 0; i < 25; ++i) sender.Send(who_is);
  DrainUntil(run, [&] { return run.saved_packets() >= 25; });
  // With a flush every 10 kept frames, 25 frames flush before the 11th and 21st. This leaves 5
  // counted, and stopping does not clear that count.
  run.OnStartStop();
  EXPECT_EQ(FramesSinceFlush(), 5u);
  EXPECT_EQ(ReadCaptureFile(path).frames.size(), 25u);

  // Starting again truncates the file back to its 24-octet header. It also resets saved_packets
  // and the message counter, so numbering restarts at the same two startup lines.
  run.OnStartStop();  // a second run to the same file
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();
  EXPECT_EQ(run.saved_packets(), 0);
  EXPECT_EQ(messages_.message_counter(), 2);
  EXPECT_EQ(messages_.line(0), "  2. Monitoring network");
  EXPECT_EQ(fs::file_size(path), 24u) << "the first run's file is replaced";

  for (int i = 0; i < 10; ++i) sender.Send(who_is);
  DrainUntil(run, [&] { return run.saved_packets() >= 10; });
  // The count goes on from 5, so it reaches 10 before the 6th frame of this run and only frames
  // 1..5 are on disk.
  ASSERT_EQ(run.saved_packets(), 10);
  // Five frames were carried over, so the first flush comes before the 6th.
  EXPECT_EQ(fs::file_size(path), 24 + 5 * record);
  run.OnStartStop();

  EXPECT_EQ(ReadCaptureFile(path).frames.size(), 10u);
  // Each run raised its own box with its own count, in order, both naming the same path.
  EXPECT_EQ(boxes_.texts, (std::vector<std::string>{"25 Packets Saved\nFile: " + path.string(), "10 Packets Saved\nFile: " + path.string()}));
}

// With nothing flushed before the close, only ShutdownCapture can put these frames into the file.
TEST_F(MonitoringRunTest, ExitDuringARunClosesTheFileWithoutTheSavedBox) {
  LoopbackSender sender(UniqueLoopbackSource());
  CaptureSettings settings = LoopbackSettings(sender.source());
  settings.setting_packets_before_flush = -1;  // nothing reaches the disk before the close
  MonitoringRun run(settings, messages_, &view_);
  const fs::path path = dir_ / "exit.pcap";
  run.set_output_path(path.string());
  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();

  // Six frames are drained on ticks. The next two are sent without a drain, and the sleep gives
  // them time to reach the adapter.
  for (int i = 0; i < 6; ++i) sender.Send(WhoIsPayload());
  DrainUntil(run, [&] { return run.saved_packets() >= 6; });
  // Two more arrive after the last tick: the adapter still holds them.
  sender.Send(WhoIsPayload());
  sender.Send(WhoIsPayload());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // ShutdownCapture takes the two frames still held by the adapter before closing, so the file
  // holds 8. It stops the timer and raises no saved box.
  run.ShutdownCapture();
  EXPECT_FALSE(run.monitoring());
  EXPECT_EQ(view_.timer_period_ms, 0);
  EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts.front();
  EXPECT_EQ(ReadCaptureFile(path).frames.size(), 8u);

  // The adapter is closed: later traffic goes nowhere.
  sender.Send(WhoIsPayload());
  // After the shutdown a drain finds nothing, and the count stays at 8.
  EXPECT_EQ(run.DrainCapture(), 0);
  EXPECT_EQ(run.saved_packets(), 8);
}

// Only the destructor ends this run; it must write the buffered frames without raising a box.
TEST_F(MonitoringRunTest, DestructionDuringARunKeepsEveryWrittenFrame) {
  LoopbackSender sender(UniqueLoopbackSource());
  CaptureSettings settings = LoopbackSettings(sender.source());
  settings.setting_packets_before_flush = -1;
  const fs::path path = dir_ / "closed.pcap";
  {
    MonitoringRun run(settings, messages_, &view_);
    run.set_output_path(path.string());
    run.OnStartStop();
    ASSERT_TRUE(run.monitoring()) << run.failure_reason();
    for (int i = 0; i < 7; ++i) sender.Send(WhoIsPayload());
    DrainUntil(run, [&] { return run.saved_packets() >= 7; });
    // With flushing off, only the file header is on disk while the run is alive.
    EXPECT_EQ(fs::file_size(path), 24u);
  }
  EXPECT_EQ(ReadCaptureFile(path).frames.size(), 7u);
  EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(MonitoringRunTest, AnEmptyOutputPathWritesLogPcapInTheWorkingDirectory) {
  LoopbackSender sender(UniqueLoopbackSource());
  CaptureSettings settings = LoopbackSettings(sender.source());
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path("");
  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();
  // An empty path is replaced by the relative name log.pcap, which lands in the working directory.
  EXPECT_EQ(run.output_path(), "log.pcap");
  // Loopback is Ethernet: the port behind none, one or two VLAN tags.
  EXPECT_EQ(run.capture_filter(), "udp port 47808 or (vlan and (udp port 47808 or (vlan and udp port 47808)))");
  run.OnStartStop();
  EXPECT_TRUE(fs::exists(dir_ / "log.pcap"));
  // Even with no frames saved, the stop raises the box, naming the relative path.
  EXPECT_EQ(boxes_.texts, std::vector<std::string>{"0 Packets Saved\nFile: log.pcap"});
}

TEST_F(MonitoringRunTest, WithThePortFilterOffEveryPortIsExamined) {
  LoopbackSender sender(UniqueLoopbackSource());
  CaptureSettings settings = LoopbackSettings(sender.source());
  // With the port filter off, the capture filter is empty and datagrams to all three ports below
  // reach the classifier and are saved.
  settings.enable_filter_bacnetip_port = 0;
  MonitoringRun run(settings, messages_, &view_);
  run.set_output_path((dir_ / "ports.pcap").string());
  run.OnStartStop();
  ASSERT_TRUE(run.monitoring()) << run.failure_reason();
  EXPECT_EQ(run.capture_filter(), "");
  sender.Send(WhoIsPayload(), 47808);
  sender.Send(WhoIsPayload(), 47809);
  sender.Send(WhoIsPayload(), 40000);
  DrainUntil(run, [&] { return run.saved_packets() >= 3; });
  run.OnStartStop();
  EXPECT_EQ(ReadCaptureFile(dir_ / "ports.pcap").frames.size(), 3u);
}

}  // namespace
}  // namespace talvik::test
