/*
 * Renders a MetricsSnapshot as Prometheus text: MetricsText fills a Page with the run-wide figures
 * and then the network analysis. Page appends a HELP and TYPE header per family followed by its
 * samples, so each family's samples stay together under its header. Per-station series are capped
 * at limits.stations, busiest stations first. Per-finding series are capped at limits.findings.
 * Each cap is paired with a gauge counting what it left out.
 */
#include "web/metrics_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <numeric>
#include <string_view>
#include <vector>

namespace talvik {
namespace {

// The shortest text that reads back as the same double ("0.005", "2.5", "1").
std::string Number(double value) {
  // to_chars without a format picks the shortest form that reads back as the same double, which
  // never needs more than 24 characters, so 32 leaves room.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Microseconds to seconds: 5000 gives "0.005" and 1500000 gives "1.5".
std::string Seconds(std::int64_t us) { return Number(static_cast<double>(us) / 1e6); }

// A label value with backslash, double quote and line feed escaped.
std::string Escaped(std::string_view value) {
  std::string out;
  // Escaping only adds characters, so the input's size is a lower bound for the output's.
  out.reserve(value.size());
  for (const char c : value) {
    // For example, a"b becomes a\"b and a backslash becomes two.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Collects the exposition text. Each Family call must come before its samples, since the format
// groups a family's samples under its HELP and TYPE lines.
class Page {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  // `labels` is "" or `a="x",b="y"` (values already escaped).
  void Sample(std::string_view name, std::string_view labels, std::string_view value) {
    text_.append(name);
    // Without labels the braces are left out, as in "talvik_devices 3".
    if (!labels.empty()) text_.append("{").append(labels).append("}");
    text_.append(" ").append(value).append("\n");
  }
  void Sample(std::string_view name, std::string_view labels, std::uint64_t value) {
    // Integers go through to_string, not Number, so 64-bit counters keep every digit instead of a
    // double's rounding.
    Sample(name, labels, std::to_string(value));
  }
  // A family of one sample without labels.
  void Single(std::string_view name, std::string_view type, std::string_view help, std::string_view value) {
    Family(name, type, help);
    Sample(name, "", value);
  }
  void Single(std::string_view name, std::string_view type, std::string_view help, std::uint64_t value) {
    Single(name, type, help, std::to_string(value));
  }
  // Moves the text out: call it once, after everything is appended.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string StationLabels(std::optional<std::uint32_t> instance, const StationAddress& address) {
  return "bacnet_instance=\"" + (instance ? std::to_string(*instance) : std::string()) + "\",address=\"" +
         Escaped(MetricsAddress(address)) + "\"";
}

std::string DeviceLabels(const StationReport& station) {
  // A station has an instance only when it announced a device.
  return StationLabels(station.device ? std::optional(station.device->instance) : std::nullopt, station.address);
}

// How busy a station is, for the cap on per-device series.
std::uint64_t Activity(const StationReport& station) { return station.requests_received + station.frames_sent; }

// A counter per device, from one field of its figures.
struct DeviceCounter {
  const char* name;
  const char* help;
  // Pointer to member, read with .* when the samples are written, so one loop serves every
  // counter.
  std::uint64_t StationReport::*field;
};
// The table's order is the order the families appear on the page.
constexpr DeviceCounter kDeviceCounters[] = {
    {"talvik_device_requests_received_total", "Confirmed requests the device received (retries not counted).",
     &StationReport::requests_received},
    {"talvik_device_requests_answered_total", "Requests the device received and answered.", &StationReport::answered},
    {"talvik_device_requests_unanswered_total",
     "Requests the device received and left unanswered past the APDU timeout.",
     &StationReport::unanswered},
    {"talvik_device_retries_received_total", "Requests sent to the device a second time or more.",
     &StationReport::retries_received},
    {"talvik_device_errors_sent_total", "Error PDUs the device sent.", &StationReport::errors_sent},
    {"talvik_device_rejects_sent_total", "Reject PDUs the device sent.", &StationReport::rejects_sent},
    {"talvik_device_aborts_sent_total", "Abort PDUs the device sent.", &StationReport::aborts_sent},
};

void AppendRun(Page& page, const RunFigures& run) {
  page.Family("talvik_build_info", "gauge", "Talvik's version; the value is always 1.");
  // The version is carried as a label; the sample's value is always 1.
  page.Sample("talvik_build_info", "version=\"" + Escaped(run.version) + "\"", "1");
  page.Single("talvik_start_time_seconds", "gauge", "When the capture started, in seconds since the epoch.",
              Seconds(run.start_time_us));
  page.Family("talvik_frames_total", "counter", "Frames the capture read, by the filters' decision.");
  // One family, with two samples told apart by the decision label.
  page.Sample("talvik_frames_total", "decision=\"kept\"", run.frames_kept);
  page.Sample("talvik_frames_total", "decision=\"dropped\"", run.frames_dropped);
  page.Single("talvik_kernel_drops_total", "counter", "Frames the kernel dropped before Talvik read them.",
              run.kernel_drops);
  page.Single("talvik_interface_drops_total", "counter", "Frames the adapter dropped.", run.interface_drops);
  page.Single("talvik_written_bytes_total", "counter", "Octets written to capture files (deleted ones too).",
              run.bytes_written);
  page.Single("talvik_files_written_total", "counter", "Capture files started.", run.files_written);
  // When the free space is unknown, the whole family is left out rather than shown as 0.
  if (run.free_bytes) {
    page.Single("talvik_output_free_bytes", "gauge", "Free space on the output's file system.", *run.free_bytes);
  }
  page.Single("talvik_output_reserve_bytes", "gauge", "Free space the capture keeps (--min-free); 0 for none.",
              run.reserve_bytes);
  page.Single("talvik_device_filter_forgotten_total", "counter",
              "Learned device addresses the device filter forgot because its table was full.",
              run.device_addresses_forgotten);
}

// One series per station a finding names, the worst findings first, at most
// `limit` in all; the instance is the finding's own when it gives one per
// station or one for all, else the one the station announced.
void AppendFindingSeries(Page& page, const AnalysisReport& analysis, std::size_t limit) {
  // Address to announced instance. emplace keeps the first station if an address repeats.
  std::map<StationAddress, std::uint32_t> announced;
  for (const StationReport& station : analysis.stations) {
    if (station.device) announced.emplace(station.address, station.device->instance);
  }
  std::uint64_t omitted = 0;
  std::size_t shown = 0;
  page.Family("talvik_finding_active", "gauge",
              "1 for each station an active finding of the network analysis names, the worst findings first "
              "(--metrics-findings).");
  // Nothing is sorted here: the cap keeps series in the order analysis.findings lists them.
  for (const Finding& finding : analysis.findings) {
    const std::string check_labels = "check=\"" + std::string(CheckIdentifier(finding.check)) + "\",severity=\"" +
                                     std::string(SeverityName(finding.severity)) + "\",";
    // With one instance per station, station i gets its own instance. With exactly one instance,
    // every station shares it. Otherwise the instance the station announced is used, or an empty
    // label if it announced none.
    const auto instance_of = [&](std::size_t i) -> std::optional<std::uint32_t> {
      if (finding.instances.size() == finding.stations.size()) return finding.instances[i];
      if (finding.instances.size() == 1) return finding.instances.front();
      const auto found = announced.find(finding.stations[i]);
      return found == announced.end() ? std::nullopt : std::optional(found->second);
    };
    // A finding about the network as a whole names no station.
    const std::size_t series = std::max<std::size_t>(finding.stations.size(), 1);
    for (std::size_t i = 0; i < series; ++i) {
      // Past the cap the loop keeps going, only counting; with a limit of 0 every series is
      // counted as omitted.
      if (shown == limit) {
        ++omitted;
        continue;
      }
      ++shown;
      std::string labels = check_labels;
      if (finding.stations.empty()) {
        // A network-wide finding shows an instance only when it carries exactly one, and always an
        // empty address.
        labels += "bacnet_instance=\"" +
                  (finding.instances.size() == 1 ? std::to_string(finding.instances.front()) : std::string()) +
                  "\",address=\"\"";
      } else {
        labels += StationLabels(instance_of(i), finding.stations[i]);
      }
      page.Sample("talvik_finding_active", labels, "1");
    }
  }
  // Counts in analysis.omitted.findings are added to those cut here, so the one gauge reports
  // both.
  std::uint64_t not_in_snapshot = 0;
  for (const std::uint64_t count : analysis.omitted.findings) not_in_snapshot += count;
  page.Single("talvik_metrics_findings_omitted", "gauge",
              "Active findings' series left out by the cap (--metrics-findings), the least severe ones.",
              omitted + not_in_snapshot);
}

void AppendAnalysis(Page& page, const AnalysisReport& analysis, const MetricsLimits& limits) {
  page.Single("talvik_bacnet_frames_total", "counter", "BACnet/IP frames the network analysis saw.",
              analysis.bacnet_frames);
  page.Single("talvik_open_transactions", "gauge", "Requests still waiting for an answer.",
              analysis.open_transactions);
  page.Single("talvik_devices", "gauge", "Stations the network analysis tracks.", analysis.stations.size());

  // The busiest first; among equals, the report's order.
  std::vector<std::size_t> order(analysis.stations.size());
  // Indices are sorted instead of the stations themselves, so the report stays untouched.
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable sort keeps ties in report order: activities 5, 9, 5 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return Activity(analysis.stations[a]) > Activity(analysis.stations[b]);
  });
  // With a cap of 0, the families still get their headers but no samples.
  const std::size_t shown = std::min(order.size(), limits.stations);
  page.Single("talvik_metrics_stations_omitted", "gauge",
              "Stations left out of the per-station series by the cap (--metrics-stations), the least busy ones.",
              order.size() - shown);

  std::vector<std::string> labels;
  labels.reserve(shown);
  // Labels are built once per shown station and reused for every counter and for the histogram.
  for (std::size_t i = 0; i < shown; ++i) labels.push_back(DeviceLabels(analysis.stations[order[i]]));

  // Each family is written out in full before the next, as the format requires.
  for (const DeviceCounter& counter : kDeviceCounters) {
    page.Family(counter.name, "counter", counter.help);
    for (std::size_t i = 0; i < shown; ++i) {
      page.Sample(counter.name, labels[i], analysis.stations[order[i]].*counter.field);
    }
  }

  page.Family("talvik_device_response_seconds", "histogram", "Time from a request's latest sending to its answer.");
  for (std::size_t i = 0; i < shown; ++i) {
    const ResponseTimes& response = analysis.stations[order[i]].response;
    for (std::size_t b = 0; b < kResponseBucketBoundsUs.size(); ++b) {
      // Bounds are stored in microseconds; 5000 becomes le="0.005".
      const std::string bound = Seconds(kResponseBucketBoundsUs[b]);
      page.Sample("talvik_device_response_seconds_bucket", labels[i] + ",le=\"" + bound + "\"", response.at_most[b]);
    }
    // The +Inf bucket takes the total count, which the format requires to equal _count.
    page.Sample("talvik_device_response_seconds_bucket", labels[i] + ",le=\"+Inf\"", response.count);
    page.Sample("talvik_device_response_seconds_sum", labels[i], Seconds(static_cast<std::int64_t>(response.sum_us)));
    page.Sample("talvik_device_response_seconds_count", labels[i], response.count);
  }

  // Every check and severity, zero when none is active, so that alerts see
  // a series from the start.
  std::array<std::array<std::uint64_t, kSeverityCount>, kChecks.size()> findings{};
  for (const Finding& finding : analysis.findings) {
    ++findings[static_cast<std::size_t>(finding.check)][static_cast<std::size_t>(finding.severity)];
  }
  page.Family("talvik_findings", "gauge", "Active findings of the network analysis, by check and severity.");
  // The loop walks kChecks, not the findings, so every check and severity pair appears even with
  // no findings.
  for (const CheckRow& row : kChecks) {
    for (std::size_t s = 0; s < kSeverityCount; ++s) {
      page.Sample("talvik_findings",
                  "check=\"" + std::string(row.identifier) + "\",severity=\"" +
                      std::string(SeverityName(static_cast<Severity>(s))) + "\"",
                  findings[static_cast<std::size_t>(row.check)][s]);
    }
  }
  // Per-station finding series come after the totals, under their own cap.
  AppendFindingSeries(page, analysis, limits.findings);
}

}  // namespace

std::string MetricsAddress(const StationAddress& station) {
  // A routed station is shown as its network number, a colon, then MacHex of its MAC.
  if (station.routed) return std::to_string(station.network) + ":" + MacHex(station);
  // A one-octet MAC gives, for example, "mstp:12".
  if (station.mac_length == 1) return "mstp:" + std::to_string(station.mac[0]);  // a station on the MS/TP trunk
  return StationText(station);  // "192.168.1.20:47808"
}

std::string MetricsText(const MetricsSnapshot& snapshot, const MetricsLimits& limits) {
  Page page;
  // Run figures come first, then the analysis.
  AppendRun(page, snapshot.run);
  AppendAnalysis(page, snapshot.analysis, limits);
  return page.Take();
}

}  // namespace talvik
