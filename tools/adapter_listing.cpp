/*
 * Looks up and prints the capture adapters that AdapterList finds. AdapterWithId turns a name or
 * ID typed by the user into the adapter's device name. ListAdapters prints a column-aligned table
 * of every adapter and stars the row that selected_row() reports. Both build an AdapterList over
 * the settings and must call DiscoverAdapters before reading rows().
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/adapter_discovery.h"
#include "tools/commands.h"

namespace talvik::tool {

std::optional<std::string> AdapterWithId(const CaptureSettings& settings, const std::string& id) {
  CaptureSettings scratch = settings;  // discovery may remember a choice; not this one
  AdapterList adapters(scratch);
  if (!adapters.DiscoverAdapters()) return std::nullopt;
  // Device names are tried before IDs, so a device name that equals another row's ID wins. Either
  // match returns the device name, never the ID.
  for (const AdapterRow& row : adapters.rows()) {
    if (row.name == id) return row.name;
  }
  for (const AdapterRow& row : adapters.rows()) {
    if (row.id == id) return row.name;
  }
  return std::nullopt;
}

int ListAdapters(CaptureSettings& settings) {
  AdapterList adapters(settings);
  if (!adapters.DiscoverAdapters()) return kExitFailure;  // the box said why

  const std::vector<AdapterRow>& rows = adapters.rows();
  if (rows.empty()) {
    std::fprintf(stderr, "%s: the capture library reports no adapter (is capture permitted?)\n",
                 kProgramName);
    return kExitFailure;
  }
  // The starting widths are the lengths of the titles "ID", "IP Address" and "Name", so a title
  // never overflows its column.
  std::size_t id_width = 2, ip_width = 10, name_width = 4;
  for (const AdapterRow& row : rows) {
    id_width = std::max(id_width, row.id.size());
    ip_width = std::max(ip_width, row.ip_text.size());
    name_width = std::max(name_width, row.description.size());
  }
  auto print_row = [&](const std::string& mark, const std::string& id, const std::string& ip,
                       const std::string& name, const std::string& device) {
    std::printf("%-1s %-*s  %-*s  %-*s  %s\n", mark.c_str(), static_cast<int>(id_width), id.c_str(),
                static_cast<int>(ip_width), ip.c_str(), static_cast<int>(name_width), name.c_str(),
                device.c_str());
  };
  // The window's column titles, and the device name that --device takes.
  print_row("", "ID", "IP Address", "Name", "Device name");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AdapterRow& row = rows[i];
    // selected_row() is negative when no adapter is remembered. Then no row gets the star and the
    // footnote below is skipped.
    const bool remembered = static_cast<int>(i) == adapters.selected_row();
    print_row(remembered ? "*" : "", row.id, row.ip_text, row.description, row.name);
  }
  if (adapters.selected_row() >= 0) {
    std::printf("(* the adapter DeviceName in settings.ini names)\n");
  }
  // A failed flush, such as a write to a closed pipe, turns into a failing exit status.
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace talvik::tool
