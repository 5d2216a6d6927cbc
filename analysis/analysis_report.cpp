/*
 * Turns an AnalysisReport into a terminal text report, a JSON document and a CSV device table.
 * ReportText writes a header with frame and station counts and the capture span, then the findings
 * up to kMostTextFindings, then AppendDeviceTable's rows. Its totals add what a limited report
 * counted in `omitted`, so a report limited by TextReportLimits prints the same numbers as a full
 * one. ReportJson and DeviceTableCsv list every station and finding they are given. The
 * unnamed-namespace helpers format times, durations, wrapped lines and table cells.
 */
#include "analysis/analysis_report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace talvik {
namespace {

constexpr std::size_t kTextWidth = 118;
constexpr std::size_t kIndent = 11;  // below the severity word and its space
// The most findings and device rows the terminal report shows.
constexpr std::size_t kMostTextFindings = 100;
constexpr std::size_t kMostTextDevices = 200;

// "2026-12-14 01:00:05.123 UTC"
std::string TimeText(std::int64_t time_us) {
  // Flooring rather than truncating keeps the millisecond part non-negative for times before the
  // epoch: -1500 us gives seconds -1 and (998500)/1000 = 998 ms.
  const std::time_t seconds = static_cast<std::time_t>(std::floor(static_cast<double>(time_us) / 1e6));
  const auto milliseconds = static_cast<int>((time_us - static_cast<std::int64_t>(seconds) * 1'000'000) / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, milliseconds);
  return text;
}

constexpr std::int64_t kSecondsPerDay = 24 * 3600;

// Picks the unit by size: 90 s prints "1 min 30 s", anything under two days stays in hours (30 h
// prints "30 h 0 min"), and 200000 s prints "2 days 7 h".
std::string DurationText(std::int64_t us) {
  const std::int64_t seconds = us / 1'000'000;
  char text[48];
  if (seconds < 60) {
    // Only below a minute is a fraction kept: 12345678 us prints "12.3 s".
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(us) / 1e6);
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else if (seconds < 2 * kSecondsPerDay) {
    std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  } else {
    // Files of different years read together: days, not thousands of hours.
    std::snprintf(text, sizeof text, "%lld days %lld h", static_cast<long long>(seconds / kSecondsPerDay),
                  static_cast<long long>(seconds / 3600 % 24));
  }
  return text;
}

// "1 error", "2 errors".
std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Words of `text` in lines of at most kTextWidth, each after `indent` spaces.
void AppendWrapped(std::string& out, const std::string& text, std::size_t indent) {
  // Splits on single spaces only, so two spaces in a row yield an empty word. A word longer than
  // the width is never broken; it takes a line to itself.
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // A line is flushed only when it already holds a word; with indent 11, a 100-character line
    // and an 8-character word, 11 + 100 + 1 + 8 = 120 > 118 starts a new line.
    if (!line.empty() && indent + line.size() + 1 + word.size() > kTextWidth) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Past the last word `end` is text.size(), so `start` moves beyond it and the loop ends.
    start = end + 1;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
}

std::string Upper(std::string_view word) {
  std::string text(word);
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void AppendFinding(std::string& out, const Finding& finding) {
  char head[64];
  // The severity is padded to 10 columns plus a space, which is why kIndent is 11.
  std::snprintf(head, sizeof head, "%-10s %s", Upper(SeverityName(finding.severity)).c_str(),
                std::string(CheckIdentifier(finding.check)).c_str());
  out += head;
  out += "\n";
  AppendWrapped(out, finding.text, kIndent);
  std::string when = std::to_string(finding.count) + " in all, ";
  // A finding whose first and last times are equal is one moment and reads "at"; otherwise it
  // reads as a span.
  when += finding.first_time_us == finding.last_time_us
              ? "at " + TimeText(finding.first_time_us) + "."
              : "from " + TimeText(finding.first_time_us) + " to " + TimeText(finding.last_time_us) + ".";
  AppendWrapped(out, when, kIndent);
  AppendWrapped(out, "What to do: " + finding.advice, kIndent);
}

// Absent figures print as "-"; present ones with one decimal.
std::string MsCell(const std::optional<double>& ms) {
  if (!ms) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *ms);
  return text;
}

void AppendDeviceTable(std::string& out, const AnalysisReport& report) {
  std::vector<const StationReport*> rows;
  for (const StationReport& station : report.stations) {
    if (InDeviceTable(station)) rows.push_back(&station);
  }
  // Counts the rows before any cut plus the device rows a limited report left out, so the heading
  // gives the site's total.
  const std::uint64_t in_table = rows.size() + report.omitted.device_rows;
  // A terminal holds a readable table only: the stations with the most
  // trouble, then the busiest; the JSON report lists every one.
  if (rows.size() > kMostTextDevices) {
    // Takes the kMostTextDevices rows MoreTroubleFirst puts first. The pointers all point into
    // report.stations, so the following sort by pointer value restores the vector's order.
    std::partial_sort(rows.begin(), rows.begin() + kMostTextDevices, rows.end(),
                      [](const StationReport* a, const StationReport* b) { return MoreTroubleFirst(*a, *b); });
    rows.resize(kMostTextDevices);
    std::sort(rows.begin(), rows.end());  // back in the report's order, by address
  }
  // Devices by instance first, then the other stations by address.
  std::stable_sort(rows.begin(), rows.end(), [](const StationReport* a, const StationReport* b) {
    // Stations with a device come before those without. Among devices the order is by ascending
    // instance. Ties, and stations without a device, keep their order because the sort is stable.
    if (a->device.has_value() != b->device.has_value()) return a->device.has_value();
    return a->device && a->device->instance < b->device->instance;
  });
  AppendWrapped(out,
                "Devices (" + std::to_string(in_table) +
                    (rows.size() < in_table ? ", the " + std::to_string(rows.size()) + " with the most trouble shown"
                                            : std::string()) +
                    "): requests, answered, unanswered and retries are those the station received; errors, rejects "
                    "and aborts those it sent.",
                0);
  // The heading sentence is written even when the table has no rows.
  if (rows.empty()) return;
  // One format serves the header and every row, so the columns line up.
  const char* const kRow = "%8s  %-24s %6s %8s %8s %10s %7s %6s %7s %6s %9s %8s\n";
  char line[256];
  std::snprintf(line, sizeof line, kRow, "Instance", "Address", "Vendor", "Requests", "Answered", "Unanswered",
                "Retries", "Errors", "Rejects", "Aborts", "Median ms", "P95 ms");
  out += line;
  for (const StationReport* s : rows) {
    auto n = [](std::uint64_t value) { return std::to_string(value); };
    std::snprintf(line, sizeof line, kRow, s->device ? n(s->device->instance).c_str() : "-",
                  StationText(s->address).c_str(), s->device ? n(s->device->vendor_id).c_str() : "-",
                  n(s->requests_received).c_str(), n(s->answered).c_str(), n(s->unanswered).c_str(),
                  n(s->retries_received).c_str(), n(s->errors_sent).c_str(), n(s->rejects_sent).c_str(),
                  n(s->aborts_sent).c_str(), MsCell(s->response.median_ms).c_str(), MsCell(s->response.p95_ms).c_str());
    out += line;
  }
  if (rows.size() < in_table) {
    out += "and " + Counted(in_table - rows.size(), "further device", "further devices") +
           "; --report-json lists every station.\n";
  }
  // Every station known minus the table rows: with 50 listed, 10 device rows and 5 others omitted,
  // and 40 listed rows, in_table is 50 and others is 50 + 10 + 5 - 50 = 15.
  const std::uint64_t others =
      report.stations.size() + report.omitted.device_rows + report.omitted.other_stations - in_table;
  if (others > 0) {
    out += "and " + std::to_string(others) + (others == 1 ? " further station" : " further stations") +
           " with only unconfirmed, network-layer or BVLC traffic.\n";
  }
}

// Seconds since the epoch with a fraction, for the JSON document.
nlohmann::ordered_json Seconds(const std::optional<std::int64_t>& time_us) {
  // Null when absent; 2500000 us becomes 2.5.
  if (!time_us) return nullptr;
  return static_cast<double>(*time_us) / 1e6;
}

nlohmann::ordered_json Milliseconds(const std::optional<double>& ms) {
  if (!ms) return nullptr;
  // Rounded to three decimals: 12.34567 becomes 12.346.
  return std::round(*ms * 1000.0) / 1000.0;  // to the microsecond
}

nlohmann::ordered_json StationKey(const StationAddress& address) {
  nlohmann::ordered_json key;
  // A local station has JSON null as its network.
  key["network"] = address.routed ? nlohmann::ordered_json(address.network) : nlohmann::ordered_json(nullptr);
  key["mac"] = MacHex(address);
  return key;
}

}  // namespace

std::string ReportTimeText(std::int64_t time_us) { return TimeText(time_us); }

// Writes every device-table row of the given report with no cap; the 17 header names match the 17
// cells in order. Response times here carry three decimals, not the text report's one.
std::string DeviceTableCsv(const AnalysisReport& report) {
  std::string out =
      "instance,address,ip,port,network,mac,vendor_id,requests,answered,unanswered,retries,errors,rejects,aborts,"
      "median_ms,p95_ms,last_seen\r\n";
  auto number = [](std::uint64_t value) { return std::to_string(value); };
  auto ms = [](const std::optional<double>& value) {
    if (!value) return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *value);
    return std::string(text);
  };
  for (const StationReport& s : report.stations) {
    if (!InDeviceTable(s)) continue;
    // No cell holds a comma or a quote: addresses are digits, dots, colons and hex.
    const std::string cells[] = {
        s.device ? number(s.device->instance) : std::string(),
        StationText(s.address),
        IpText(s.bip.ip),
        number(s.bip.port),
        s.address.routed ? number(s.address.network) : std::string(),
        MacHex(s.address),
        s.device ? number(s.device->vendor_id) : std::string(),
        number(s.requests_received),
        number(s.answered),
        number(s.unanswered),
        number(s.retries_received),
        number(s.errors_sent),
        number(s.rejects_sent),
        number(s.aborts_sent),
        ms(s.response.median_ms),
        ms(s.response.p95_ms),
        s.last_seen_us ? TimeText(*s.last_seen_us) : std::string(),
    };
    // Cells are joined with commas and never quoted.
    for (std::size_t i = 0; i < std::size(cells); ++i) out += (i == 0 ? "" : ",") + cells[i];
    out += "\r\n";
  }
  return out;
}

// These are the same caps ReportText and AppendDeviceTable apply, so text from a limited report
// matches text from a full one.
ReportLimits TextReportLimits() { return {.findings = kMostTextFindings, .stations = kMostTextDevices}; }

std::string ReportText(const AnalysisReport& report) {
  // Adds stations a limited report left out, both device rows and others.
  const std::uint64_t stations =
      report.stations.size() + report.omitted.device_rows + report.omitted.other_stations;
  std::string out = "BACnet network health: " + std::to_string(report.frames) + " frames, " +
                    std::to_string(report.bacnet_frames) + " BACnet/IP, " + std::to_string(stations) +
                    " stations.\n";
  // The span is shown only when both ends are known.
  if (report.first_time_us && report.last_time_us) {
    out += "From " + TimeText(*report.first_time_us) + " to " + TimeText(*report.last_time_us) + " (" +
           DurationText(*report.last_time_us - *report.first_time_us) + ").\n";
  }
  if (report.open_transactions > 0) {
    AppendWrapped(out,
                  std::to_string(report.open_transactions) +
                      (report.open_transactions == 1 ? " request was" : " requests were") +
                      " still waiting for an answer at the end (neither answered nor unanswered).",
                  0);
  }
  out += "\n";
  // Starts from the omitted findings' counts and adds the listed ones, indexed by the Severity
  // value. The heading reads index 0 as errors, 1 as warnings and 2 as info.
  std::array<std::uint64_t, 3> by_severity = report.omitted.findings;
  for (const Finding& finding : report.findings) ++by_severity[static_cast<std::size_t>(finding.severity)];
  const std::uint64_t findings = by_severity[0] + by_severity[1] + by_severity[2];
  if (findings == 0) {
    out += "No findings: every check passed.\n";
  } else {
    out += "Findings (" + std::to_string(findings) + ", worst first: " + Counted(by_severity[0], "error", "errors") +
           ", " + Counted(by_severity[1], "warning", "warnings") + ", " + std::to_string(by_severity[2]) + " info):\n";
    // Worst first, as many as a person reads; the JSON report has them all.
    const std::size_t shown = std::min(report.findings.size(), kMostTextFindings);
    for (std::size_t i = 0; i < shown; ++i) {
      out += "\n";
      AppendFinding(out, report.findings[i]);
    }
    // The remainder covers both findings cut here and those a limited report only counted.
    if (shown < findings) {
      out += "\nand " + Counted(findings - shown, "further finding", "further findings") +
             ", none worse than those above; --report-json lists them all.\n";
    }
  }
  out += "\n";
  AppendDeviceTable(out, report);
  return out;
}

std::string ReportJson(const AnalysisReport& report) {
  using nlohmann::ordered_json;
  ordered_json document;
  // Marks the document's format with the number 1.
  document["talvik_report"] = 1;
  document["first_time"] = Seconds(report.first_time_us);
  document["last_time"] = Seconds(report.last_time_us);
  document["frames"] = report.frames;
  document["bacnet_frames"] = report.bacnet_frames;
  document["stations"] = ordered_json::array();
  for (const StationReport& s : report.stations) {
    ordered_json station = StationKey(s.address);
    station["ip"] = IpText(s.bip.ip);
    station["port"] = s.bip.port;
    station["instance"] = s.device ? ordered_json(s.device->instance) : ordered_json(nullptr);
    station["vendor_id"] = s.device ? ordered_json(s.device->vendor_id) : ordered_json(nullptr);
    station["frames_sent"] = s.frames_sent;
    station["last_seen"] = Seconds(s.last_seen_us);
    station["requests_sent"] = s.requests_sent;
    station["retries_sent"] = s.retries_sent;
    station["requests_received"] = s.requests_received;
    station["answered"] = s.answered;
    station["unanswered"] = s.unanswered;
    station["errors_sent"] = s.errors_sent;
    station["rejects_sent"] = s.rejects_sent;
    station["aborts_sent"] = s.aborts_sent;
    // The response count is always present; median, p95 and max are null without an answer.
    station["response_ms"] = {{"count", s.response.count},
                              {"median", Milliseconds(s.response.median_ms)},
                              {"p95", Milliseconds(s.response.p95_ms)},
                              {"max", Milliseconds(s.response.max_ms)}};
    document["stations"].push_back(std::move(station));
  }
  document["findings"] = ordered_json::array();
  for (const Finding& f : report.findings) {
    ordered_json finding;
    finding["check"] = CheckIdentifier(f.check);
    finding["severity"] = SeverityName(f.severity);
    finding["stations"] = ordered_json::array();
    for (const StationAddress& address : f.stations) finding["stations"].push_back(StationKey(address));
    finding["instances"] = f.instances;
    finding["count"] = f.count;
    finding["first_time"] = Seconds(f.first_time_us);
    finding["last_time"] = Seconds(f.last_time_us);
    // Text and advice are joined into one string, unlike the separate lines of the text report.
    finding["text"] = f.text + " What to do: " + f.advice;
    document["findings"].push_back(std::move(finding));
  }
  // Indented by two spaces, with a trailing newline.
  return document.dump(2) + "\n";
}

}  // namespace talvik
