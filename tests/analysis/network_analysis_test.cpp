// The analysis' own rules, fed hand-made frame facts: transactions and their
// outcomes, response times, the port in force, full tables, new findings.
#include "analysis/network_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis_report.h"
#include "bacnet/apdu_codes.h"

namespace talvik {
namespace {

using Ip = std::array<std::uint8_t, 4>;
// kClient and kServer are the two ends of most transactions below; StationOf looks stations up on
// the port BipFacts uses by default.
constexpr Ip kClient{192, 168, 1, 10};
constexpr Ip kServer{192, 168, 1, 20};
// Observe takes microseconds: a step at 10 s becomes 10'000'000, and the first life case expects
// 10'000.0 ms for it.
constexpr std::int64_t kSecond = 1'000'000;

// A minimal frame the analysis accepts as BACnet/IP: UDP, BVLC, original-unicast and a decoded
// NPCI, with the same port on both ends unless a test picks another, as the port cases do.
FrameFacts BipFacts(Ip from, Ip to, std::uint16_t port = 47808) {
  FrameFacts facts;
  facts.udp = true;
  facts.source = {from, port};
  facts.destination = {to, port};
  facts.bvlc = true;
  facts.bip = true;
  facts.bvlc_function = bvlc::kOriginalUnicastNpdu;
  facts.npci = NpciStatus::kOk;
  return facts;
}

// Adds an APDU with an invoke ID to BipFacts; `flags` goes into pdu_flags as given, so the caller
// chooses bits such as the 0x01 the Abort cases pass.
FrameFacts Apdu(Ip from, Ip to, std::uint8_t type, std::uint8_t invoke, std::uint8_t flags = 0) {
  FrameFacts facts = BipFacts(from, to);
  facts.apdu = true;
  facts.apdu_type = type;
  facts.pdu_flags = flags;
  facts.has_invoke_id = true;
  facts.invoke_id = invoke;
  return facts;
}

// A confirmed request from kClient to kServer, so the server is the station whose counters each
// life case reads.
FrameFacts Request(std::uint8_t invoke) { return Apdu(kClient, kServer, apdu::kConfirmedRequest, invoke); }

// Finds the report row for a local address on the default port by comparing whole StationAddress
// values; a missing row is recorded as a test failure.
const StationReport& StationOf(const AnalysisReport& report, Ip ip) {
  const StationAddress address = StationAddress::Local({ip, 47808});
  const auto it = std::find_if(report.stations.begin(), report.stations.end(),
                               [&](const StationReport& s) { return s.address == address; });
  EXPECT_NE(it, report.stations.end());
  return *it;
}

// One step of a transaction's life: at `seconds`, this frame.
struct Step {
  double seconds;
  FrameFacts facts;
};

// Expected server counters, the report-wide open count, and the response-time maximum, which is
// nullopt where no answer was timed.
struct LifeCase {
  const char* name;
  std::vector<Step> steps;
  std::uint64_t requests_received, retries_received, answered, unanswered, open, response_count;
  std::optional<double> response_ms;
};

TEST(NetworkAnalysis, TransactionOutcomesFollowTheRules) {
  // A frame between two other hosts; it touches neither station, so its role in a case is to move
  // time forward.
  const FrameFacts kOtherFrame = BipFacts({192, 168, 1, 99}, {192, 168, 1, 255});
  // The timings imply a 10 s timeout. An answer at exactly 10 s is still timed at 10'000 ms, but a
  // frame at 10.000001 s closes the request as unanswered. A retry restarts the clock: with a
  // request at 0 s and a retry at 9 s, a frame at 18 s is only 9 s past the retry, so the request
  // stays open. Invoke ID 1 reused at 11 s starts a new request rather than a retry, so the first
  // is unanswered and the second is answered in 500 ms.
  const std::vector<LifeCase> cases = {
      {"answered at exactly the timeout",
       {{0, Request(1)}, {10, Apdu(kServer, kClient, apdu::kComplexAck, 1)}},
       1, 0, 1, 0, 0, 1, 10'000.0},
      {"unanswered once the timeout has run out",
       {{0, Request(1)}, {10.000001, kOtherFrame}},
       1, 0, 0, 1, 0, 0, std::nullopt},
      {"a retry is timed from the latest sending",
       {{0, Request(1)}, {5, Request(1)}, {14, Apdu(kServer, kClient, apdu::kSimpleAck, 1)}},
       1, 1, 1, 0, 0, 1, 9'000.0},
      {"a retry restarts the timeout",
       {{0, Request(1)}, {9, Request(1)}, {18, kOtherFrame}},
       1, 1, 0, 0, 1, 0, std::nullopt},
      {"the same invoke ID after the timeout is a new request",
       {{0, Request(1)}, {11, Request(1)}, {11.5, Apdu(kServer, kClient, apdu::kSimpleAck, 1)}},
       2, 0, 1, 1, 0, 1, 500.0},
      {"a client Abort closes as neither answered nor unanswered",
       {{0, Request(1)}, {1, Apdu(kClient, kServer, apdu::kAbort, 1)}, {30, kOtherFrame}},
       1, 0, 0, 0, 0, 0, std::nullopt},
      {"a server Abort answers",
       {{0, Request(1)}, {0.25, Apdu(kServer, kClient, apdu::kAbort, 1, 0x01)}},
       1, 0, 1, 0, 0, 1, 250.0},
      {"Error and Reject answer",
       {{0, Request(1)}, {0, Request(2)}, {1, Apdu(kServer, kClient, apdu::kError, 1)},
        {2, Apdu(kServer, kClient, apdu::kReject, 2)}},
       2, 0, 2, 0, 0, 2, 2'000.0},
      {"still open at the end is not unanswered",
       {{0, Request(1)}, {9, kOtherFrame}},
       1, 0, 0, 0, 1, 0, std::nullopt},
      {"an answer without a request has no response time",
       {{0, Apdu(kServer, kClient, apdu::kSimpleAck, 7)}},
       0, 0, 0, 0, 0, 0, std::nullopt},
      {"a Complex-ACK's later segment is no answer",
       {{0, Request(1)},
        {1, [] {
           FrameFacts f = Apdu(kServer, kClient, apdu::kComplexAck, 1, apdu::kSegmentedMessage);
           f.has_sequence_number = true;
           f.sequence_number = 1;
           return f;
         }()},
        {2, Apdu(kServer, kClient, apdu::kComplexAck, 1)}},
       1, 0, 1, 0, 0, 1, 2'000.0},
      {"invoke IDs keep transactions apart",
       {{0, Request(1)}, {0, Request(2)}, {0.1, Apdu(kServer, kClient, apdu::kSimpleAck, 2)}, {20, kOtherFrame}},
       2, 0, 1, 1, 0, 1, 100.0},
  };
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh analysis per case, so no transaction or counter carries over.
    NetworkAnalysis analysis;
    for (const Step& step : c.steps) {
      // llround rather than truncation: 10.000001 * kSecond may come out just below 10'000'001,
      // and truncating could land on exactly 10 s, where the request is still inside its timeout.
      analysis.Observe(step.facts, static_cast<std::int64_t>(std::llround(step.seconds * kSecond)));
    }
    const AnalysisReport report = analysis.Report();
    const StationReport& server = StationOf(report, kServer);
    EXPECT_EQ(server.requests_received, c.requests_received);
    EXPECT_EQ(server.retries_received, c.retries_received);
    EXPECT_EQ(server.answered, c.answered);
    EXPECT_EQ(server.unanswered, c.unanswered);
    // open_transactions belongs to the whole report; a request still inside its timeout at the
    // last frame counts here and not as unanswered.
    EXPECT_EQ(report.open_transactions, c.open);
    EXPECT_EQ(server.response.count, c.response_count);
    EXPECT_EQ(server.response.max_ms, c.response_ms);
  }
}

// Nearest rank over the values as given: the value at position ceil(p n).
double NearestRank(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  // The 1e-9 keeps products that should be whole from rounding up. With n = 20 and p = 0.95, p n
  // may come out as 19.000000000000004, and ceil would then pick rank 20. For n = 7 and p = 0.5,
  // 3.5 gives rank 4.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()) - 1e-9));
  return values[rank - 1];
}

TEST(NetworkAnalysis, ResponseTimePercentilesAreNearestRank) {
  // Exact below 10,000 answers, within 1% beyond.
  for (const std::size_t answers : {1u, 2u, 7u, 20u, 9'999u, 25'000u}) {
    SCOPED_TRACE(answers);
    NetworkAnalysis analysis;
    std::vector<double> expected_ms;
    std::int64_t now = 0;
    for (std::size_t i = 0; i < answers; ++i) {
      // A spread of times, from 0.2 ms to about 4 s, in no order.
      const std::int64_t delay_us = 200 + static_cast<std::int64_t>((i * 7919) % 4000) * 997;
      // The invoke ID wraps every 256 requests, which causes no clash because each request is
      // answered before the next is sent.
      const auto invoke = static_cast<std::uint8_t>(i);
      analysis.Observe(Request(invoke), now);
      analysis.Observe(Apdu(kServer, kClient, apdu::kComplexAck, invoke), now + delay_us);
      expected_ms.push_back(static_cast<double>(delay_us) / 1000.0);
      // The next request starts 1 µs after this answer, so no two transactions overlap.
      now += delay_us + 1;
    }
    const ResponseTimes times = StationOf(analysis.Report(), kServer).response;
    ASSERT_EQ(times.count, answers);
    // The tolerance is 1% of the expected value, so a 2'000 ms median may be off by 20 ms.
    const double tolerance = answers >= 10'000 ? 0.01 : 0.0;
    EXPECT_NEAR(*times.median_ms, NearestRank(expected_ms, 0.5), NearestRank(expected_ms, 0.5) * tolerance);
    EXPECT_NEAR(*times.p95_ms, NearestRank(expected_ms, 0.95), NearestRank(expected_ms, 0.95) * tolerance);
    // The maximum is checked exactly at every size, unlike the two percentiles.
    EXPECT_EQ(*times.max_ms, *std::max_element(expected_ms.begin(), expected_ms.end()));
  }
}

TEST(NetworkAnalysis, OnlyBacnetIpOnThePortInForceIsAnalysed) {
  struct Case {
    std::optional<std::uint16_t> port;
    FrameFacts facts;
    std::uint64_t bacnet_frames;
  };
  FrameFacts not_bip = BipFacts(kClient, kServer);
  not_bip.bip = false;
  FrameFacts not_udp = BipFacts(kClient, kServer);
  not_udp.udp = false;
  // bip_port selects the one UDP port analysed: a frame on 47809 is ignored under 47808 and
  // counted under 47809. With no port set, any port passes, but the frame must still be UDP and
  // B/IP.
  const std::vector<Case> cases = {
      {47808, BipFacts(kClient, kServer), 1},
      {47808, BipFacts(kClient, kServer, 47809), 0},
      {47809, BipFacts(kClient, kServer, 47809), 1},
      {std::nullopt, BipFacts(kClient, kServer, 1234), 1},
      {std::nullopt, not_bip, 0},
      {std::nullopt, not_udp, 0},
  };
  for (const Case& c : cases) {
    AnalysisOptions options;
    options.bip_port = c.port;
    NetworkAnalysis analysis(options);
    analysis.Observe(c.facts, 5 * kSecond);
    const AnalysisReport report = analysis.Report();
    // Every frame is counted and sets first_time_us, even one that is not analysed as BACnet.
    EXPECT_EQ(report.frames, 1u);
    EXPECT_EQ(report.bacnet_frames, c.bacnet_frames);
    // One analysed frame here yields one station row and an ignored frame yields none, so the row
    // count follows bacnet_frames.
    EXPECT_EQ(report.stations.size(), c.bacnet_frames);
    EXPECT_EQ(report.first_time_us, 5 * kSecond);
  }
}

TEST(NetworkAnalysis, FullTablesAreAFindingNotALoss) {
  AnalysisOptions options;
  // The client and server fill two of the four station slots. Requests 0 and 1 fill both
  // transaction slots, so request 2 at 2 s is the first overflow. Of the five hosts at 4 s, hosts
  // 1 and 2 take the last station slots and hosts 3 to 5 overflow. That gives one capacity finding
  // with count 4, spanning 2 s to 4 s.
  options.max_stations = 4;
  options.max_open_transactions = 2;
  NetworkAnalysis analysis(options);
  // Three requests from the client to the server: the third finds the table full.
  for (std::uint8_t invoke = 0; invoke < 3; ++invoke) analysis.Observe(Request(invoke), invoke * kSecond);
  // Five senders more: two fit, three do not.
  for (std::uint8_t host = 1; host <= 5; ++host) {
    analysis.Observe(BipFacts({10, 0, 0, host}, {10, 0, 0, 255}), 4 * kSecond);
  }
  const AnalysisReport report = analysis.Report();
  EXPECT_EQ(report.stations.size(), 4u);
  // Both tracked requests are still inside their timeout at 4 s, so they remain open.
  EXPECT_EQ(report.open_transactions, 2u);
  // The overflowing request is still counted as received, even though it is not tracked.
  EXPECT_EQ(StationOf(report, kServer).requests_received, 3u);
  ASSERT_EQ(report.findings.size(), 1u);
  const Finding& finding = report.findings[0];
  EXPECT_EQ(CheckIdentifier(finding.check), "analysis-capacity");
  EXPECT_EQ(finding.count, 4u);  // one request, three frames
  EXPECT_EQ(finding.first_time_us, 2 * kSecond);
  EXPECT_EQ(finding.last_time_us, 4 * kSecond);
}

// A large site: the tables grow through every size, to megabytes, and keep
// each station, transaction and announcement apart.
TEST(NetworkAnalysis, ALargeSiteIsCountedStationByStation) {
  constexpr int kServers = 40'000;
  // Packs n into the last three octets, so each of the 40'000 servers gets its own address; n =
  // 4097 gives 10.0.16.1.
  const auto server_ip = [](int n) { return Ip{10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}; };
  NetworkAnalysis analysis;
  std::int64_t now = 0;
  for (int n = 0; n < kServers; ++n) {
    // Invoke IDs wrap at 256, but every server has its own address, so requests to different
    // servers never clash. Time moves 10 µs per frame.
    analysis.Observe(Apdu(kClient, server_ip(n), apdu::kConfirmedRequest, static_cast<std::uint8_t>(n)), now += 10);
    // Two servers announce each instance.
    FrameFacts i_am = BipFacts(server_ip(n), {10, 255, 255, 255});
    i_am.apdu = true;
    i_am.apdu_type = apdu::kUnconfirmedRequest;
    i_am.has_service_choice = true;
    i_am.service_choice = 0;  // I-Am
    i_am.has_i_am = true;
    // Servers 2k and 2k+1 both announce instance k, so each instance has exactly two announcers
    // and yields one duplicate-instance finding with count 2.
    i_am.i_am_instance = static_cast<std::uint32_t>(n / 2);
    analysis.Observe(i_am, now += 10);
  }
  // Every even server answers; the odd ones time out.
  for (int n = 0; n < kServers; n += 2) {
    analysis.Observe(Apdu(server_ip(n), kClient, apdu::kSimpleAck, static_cast<std::uint8_t>(n)), now += 10);
  }
  // Moves the clock 11 s past the last frame without observing one, long enough for every odd
  // server's request to time out.
  analysis.AdvanceTo(now + 11 * kSecond);

  const AnalysisReport report = analysis.Report();
  // One row per server plus the client; the broadcast destination gets no row.
  ASSERT_EQ(report.stations.size(), kServers + 1u);
  EXPECT_EQ(report.open_transactions, 0u);
  EXPECT_EQ(StationOf(report, kClient).requests_sent, static_cast<std::uint64_t>(kServers));
  // Samples the first pair, the last pair, and 4097, whose middle octet is non-zero.
  for (int n : {0, 1, 4097, kServers - 2, kServers - 1}) {
    const StationReport& server = StationOf(report, server_ip(n));
    EXPECT_EQ(server.requests_received, 1u) << n;
    EXPECT_EQ(server.answered, n % 2 == 0 ? 1u : 0u) << n;
    EXPECT_EQ(server.unanswered, n % 2 == 0 ? 0u : 1u) << n;
    ASSERT_TRUE(server.device.has_value()) << n;
    EXPECT_EQ(server.device->instance, static_cast<std::uint32_t>(n / 2)) << n;
  }
  std::size_t unanswered = 0, duplicates = 0;
  for (const Finding& finding : report.findings) {
    if (finding.check == Check::kUnansweredRequests) ++unanswered;
    if (finding.check == Check::kDuplicateInstance) {
      ++duplicates;
      EXPECT_EQ(finding.count, 2u);
    }
  }
  // One unanswered-requests finding per odd server, so these findings are kept per station.
  EXPECT_EQ(unanswered, kServers / 2u);
  EXPECT_EQ(duplicates, kServers / 2u);
}

TEST(NetworkAnalysis, NewFindingsAreToldOnce) {
  NetworkAnalysis analysis;
  // Nothing is new before the first frame.
  EXPECT_TRUE(analysis.TakeNewFindings().empty());
  // A Reject with no matching request still raises the rejects finding.
  analysis.Observe(Apdu(kServer, kClient, apdu::kReject, 1), 0);
  std::vector<Finding> fresh = analysis.TakeNewFindings();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(CheckIdentifier(fresh[0].check), "rejects");
  analysis.Observe(Apdu(kServer, kClient, apdu::kReject, 2), kSecond);
  // A second Reject only raises the count of the existing finding, so nothing new is handed out.
  EXPECT_TRUE(analysis.TakeNewFindings().empty());
  analysis.Observe(Apdu(kServer, kClient, apdu::kAbort, 3, 0x01), 2 * kSecond);
  fresh = analysis.TakeNewFindings();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(CheckIdentifier(fresh[0].check), "aborts");
  // The report still holds both, with the counts up to now.
  const AnalysisReport report = analysis.Report();
  ASSERT_EQ(report.findings.size(), 2u);
  // Findings are ordered by count: rejects with 2 ahead of aborts with 1.
  EXPECT_EQ(report.findings[0].count, 2u);  // the rejects: more of them, so first
}

FrameFacts GlobalWhoIs() {
  // A global Who-Is: broadcast BVLC function, service choice 8, and who_is_has_range left false.
  FrameFacts facts = BipFacts(kClient, {192, 168, 1, 255});
  facts.bvlc_function = bvlc::kOriginalBroadcastNpdu;
  facts.apdu = true;
  facts.apdu_type = apdu::kUnconfirmedRequest;
  facts.has_service_choice = true;
  facts.service_choice = 8;  // who-Is
  return facts;
}

// The same broadcast NPDU from `origin`, forwarded by `bbmd` to `to`.
FrameFacts Forwarded(Ip bbmd, Ip to, std::span<const std::uint8_t> npdu) {
  // The origin is fixed, so every Forwarded frame carries the same origin and NPDU, and only the
  // forwarding BBMD and the destination vary between calls.
  FrameFacts facts = BipFacts(bbmd, to);
  facts.bvlc_function = bvlc::kForwardedNpdu;
  facts.forwarded = true;
  facts.origin = {{10, 0, 0, 60}, 47808};
  facts.npdu = npdu;
  return facts;
}

TEST(NetworkAnalysis, BurstChecksCountOnlyWithinTheirWindows) {
  static const std::vector<std::uint8_t> kNpdu{0x01, 0x00, 0x10, 0x08};
  constexpr Ip kBbmd1{192, 168, 1, 40}, kBbmd2{192, 168, 1, 41}, kBroadcast{192, 168, 1, 255};
  FrameFacts ranged = GlobalWhoIs();
  ranged.who_is_has_range = true;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* check;  // nullptr: no finding
    std::uint64_t count;
  };
  // Spaces n copies every_s apart, starting at from_s: 11 copies at 5.9 s span 59 s, and 11 at 6.0
  // s span exactly 60 s.
  auto who_is = [](const FrameFacts& facts, int n, double every_s, double from_s = 0) {
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i) steps.push_back({from_s + i * every_s, facts});
    return steps;
  };
  auto joined = [](std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Eleven Who-Is spanning 59 s make a finding, but spanning exactly 60 s they do not. Three
  // Who-Is 100 s apart followed by 12 one second apart count 12, not 15. Ranged Who-Is never
  // count, even 30 in 3 s. A duplicate needs two different BBMDs forwarding the same NPDU to the
  // broadcast address within 1 s. The two-hop case first forwards to a BBMD, not to the broadcast
  // address.
  const std::vector<Case> cases = {
      {"11 Who-Is within 60 s", who_is(GlobalWhoIs(), 11, 5.9), "global-who-is", 11},
      {"11 Who-Is over 60 s", who_is(GlobalWhoIs(), 11, 6.0), nullptr, 0},
      {"a burst counts its Who-Is only", joined(who_is(GlobalWhoIs(), 3, 100), who_is(GlobalWhoIs(), 12, 1, 1000)),
       "global-who-is", 12},
      {"Who-Is with a range", who_is(ranged, 30, 0.1), nullptr, 0},
      {"two BBMDs within 1 s",
       {{0, Forwarded(kBbmd1, kBroadcast, kNpdu)}, {0.9, Forwarded(kBbmd2, kBroadcast, kNpdu)}}, "duplicate-bbmd", 1},
      {"two BBMDs 1.5 s apart",
       {{0, Forwarded(kBbmd1, kBroadcast, kNpdu)}, {1.5, Forwarded(kBbmd2, kBroadcast, kNpdu)}}, nullptr, 0},
      {"one BBMD twice",
       {{0, Forwarded(kBbmd1, kBroadcast, kNpdu)}, {0.1, Forwarded(kBbmd1, kBroadcast, kNpdu)}}, nullptr, 0},
      {"two-hop distribution: to the BBMD, then its broadcast",
       {{0, Forwarded(kBbmd2, kBbmd1, kNpdu)}, {0.01, Forwarded(kBbmd1, kBroadcast, kNpdu)}}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkAnalysis analysis;
    for (const Step& step : c.steps) {
      // The same rounding as in the life cases keeps 5.9 s steps on whole microseconds.
      analysis.Observe(step.facts, static_cast<std::int64_t>(std::llround(step.seconds * kSecond)));
    }
    const AnalysisReport report = analysis.Report();
    if (c.check == nullptr) {
      // The streamed message is evaluated only when the expectation fails, that is, when findings
      // is non-empty, so findings[0] exists at that point.
      EXPECT_TRUE(report.findings.empty()) << CheckIdentifier(report.findings[0].check);
      continue;
    }
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(CheckIdentifier(report.findings[0].check), c.check);
    EXPECT_EQ(report.findings[0].count, c.count);
  }
}

}  // namespace
}  // namespace talvik

namespace talvik {
namespace {

// A site larger than a terminal shows, with ties in trouble and in counts: a
// report limited to what the text shows holds only that, counts the rest,
// and gives the same text as the full report.
TEST(NetworkAnalysis, ALimitedReportGivesTheTextOfTheFullOne) {
  NetworkAnalysis analysis;
  std::int64_t now = 0;
  for (int i = 0; i < 400; ++i) {
    const Ip server{10, 1, static_cast<std::uint8_t>(i / 200), static_cast<std::uint8_t>(i % 200 + 1)};
    // 1 to 3 requests left unanswered, and as many answered for every second one.
    for (int r = 0; r <= i % 3; ++r) {
      analysis.Observe(Apdu(kClient, server, apdu::kConfirmedRequest, static_cast<std::uint8_t>(r)), now);
      if (i % 2 == 0) {
        // The answered requests use invoke r + 100, so they never match the unanswered ones with
        // invoke r. Each is answered 1 ms later.
        analysis.Observe(Apdu(kClient, server, apdu::kConfirmedRequest, static_cast<std::uint8_t>(r + 100)), now);
        analysis.Observe(Apdu(server, kClient, apdu::kSimpleAck, static_cast<std::uint8_t>(r + 100)), now + 1000);
      }
    }
    // Every fifth server sends an Error with invoke 200, for which no request exists.
    if (i % 5 == 0) analysis.Observe(Apdu(server, kClient, apdu::kError, 200), now);
    // A station with only unconfirmed traffic: no row of the device table.
    FrameFacts who_is = BipFacts({10, 2, static_cast<std::uint8_t>(i / 200), static_cast<std::uint8_t>(i % 200 + 1)},
                                 {10, 2, 255, 255});
    analysis.Observe(who_is, now);
    // 0.1 s per server, so the last requests go out at 39.9 s.
    now += kSecond / 10;
  }
  // At 60 s past the last step, every unanswered request has outrun its timeout, so none stays
  // open.
  analysis.AdvanceTo(now + 60 * kSecond);

  const AnalysisReport full = analysis.Report();
  // The same analysis is reported twice: once in full and once cut to TextReportLimits.
  const AnalysisReport limited = analysis.Report(TextReportLimits());
  ASSERT_GT(full.findings.size(), TextReportLimits().findings);
  EXPECT_EQ(limited.findings.size(), TextReportLimits().findings);
  EXPECT_EQ(limited.stations.size(), TextReportLimits().stations);
  // Omitted findings are counted in three buckets; together with the kept ones they add up to the
  // full list.
  EXPECT_EQ(limited.findings.size() + limited.omitted.findings[0] + limited.omitted.findings[1] +
                limited.omitted.findings[2],
            full.findings.size());
  // The 400 Who-Is-only senders on 10.2.x.x are counted here rather than listed.
  EXPECT_EQ(limited.omitted.other_stations, 400u);
  // Each full row is either kept, counted as an omitted device row, or counted among
  // other_stations.
  EXPECT_EQ(limited.stations.size() + limited.omitted.device_rows + limited.omitted.other_stations,
            full.stations.size());
  for (std::size_t i = 0; i < limited.findings.size(); ++i) {
    // The kept findings are the full report's leading ones, in the same order.
    EXPECT_EQ(limited.findings[i].text, full.findings[i].text) << i;
  }
  EXPECT_TRUE(std::is_sorted(limited.stations.begin(), limited.stations.end(),
                             [](const StationReport& a, const StationReport& b) { return a.address < b.address; }));
  EXPECT_EQ(ReportText(limited), ReportText(full));
  // The rows with the most trouble: three unanswered and an error outrank the rest.
  EXPECT_TRUE(std::any_of(limited.stations.begin(), limited.stations.end(), [](const StationReport& s) {
    return s.unanswered == 3 && s.errors_sent == 1;
  }));
}

}  // namespace
}  // namespace talvik
