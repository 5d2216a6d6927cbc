/*
 * Builds the talvik-capture and talvik manual pages in roff, and a bash completion script, from
 * the option, exit-status and window-option tables. Every piece of free text passes through Roff
 * before it joins a page, so backslashes, hyphens and leading dots cannot act as roff syntax. The
 * capture page is built in a fixed order: header, synopsis and description, one section per option
 * group, list values, examples, exit statuses and cross-references. The completion script has one
 * case arm per value kind and falls back to the full option list.
 */
#include "tools/manual.h"

#include <cstring>

#include "app/window_options.h"
#include "capture/adapter_open_advice.h"
#include "filtering/filter_switches.h"
#include "tools/command_line.h"
#include "tools/filter_options.h"

namespace talvik::tool {
namespace {

// Text for roff: backslashes doubled, hyphens and leading dots kept literal.
std::string Roff(std::string_view text) {
  // Backslashes are escaped in this first pass, and the backslash added before a hyphen is not
  // doubled again: "a-b\c" becomes "a\-b\\c".
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A dot or apostrophe that starts a line, including the first, would make roff read that line as
  // a request, so it gets a \& prefix: "x\n.y" becomes "x\n\&.y".
  std::string guarded;
  bool line_start = true;
  for (const char c : out) {
    if (line_start && (c == '.' || c == '\'')) guarded += "\\&";
    guarded += c;
    line_start = c == '\n';
  }
  return guarded;
}

std::string Header(const char* name, const char* summary) {
  // The version joins the format text by string-literal concatenation, so TALVIK_VERSION must
  // expand to a string literal.
  return std::string(".TH ") + Roff(name) + " 1 \"\" \"Talvik " TALVIK_VERSION "\" \"User Commands\"\n" +
         ".SH NAME\n" + Roff(name) + " \\- " + Roff(summary) + "\n";
}

std::string Names(const FilterSwitchGroup& group, const char* separator) {
  std::string names;
  // The separator goes only between names: "a" and "b" with ", " give "a, b", and an empty group
  // gives an empty string.
  for (const std::string& name : UserNames(group)) names += (names.empty() ? "" : separator) + name;
  return names;
}

// Each row holds a description and then the command it illustrates; the examples section prints
// them as a paragraph tag and a bold line.
const char* kCaptureExamples[][2] = {
    {"WriteProperty requests and their answers, from a recording",
     "talvik-capture -r site.pcap --service writeProperty --answers -w wp.pcap"},
    {"One device's traffic", "talvik-capture -i eth0 --ip 192.168.1.20 -w device.pcap"},
    {"Who-Is and I-Am storms", "talvik-capture -i eth0 --unconfirmed-service who-Is,i-Am -w discovery.pcap"},
    {"A week-long ring of hourly files",
     "talvik-capture -i eth0 -q --rotate-seconds 3600 --keep-files 168 -w /var/lib/talvik/site.pcap"},
    {"Live into Wireshark", "talvik-capture -i eth0 -w - | wireshark -k -i -"},
};

}  // namespace

std::string CaptureManualPage() {
  std::string page = Header("talvik-capture", "record and filter BACnet/IP traffic into capture files");
  page +=
      ".SH SYNOPSIS\n"
      ".B talvik\\-capture\n"
      "[\\fIoptions\\fR]\n"
      ".br\n"
      ".B talvik\\-capture \\-r\n"
      "\\fIFILE\\fR [\\fIoptions\\fR]\n"
      ".SH DESCRIPTION\n" +
      Roff("Records the BACnet/IP traffic that a network adapter sees into a libpcap capture file, or cuts an "
           "existing capture file down to the BACnet traffic that matters, with the same settings, filters and "
           "logs as the Talvik window. The filters of settings.ini in the working directory are read, never "
           "written; the filter options below change them for one run.") +
      "\n";
  const char* group = nullptr;
  for (const OptionRow& row : OptionTable()) {
    // A new .SH heading starts whenever the group text changes, so rows of one group must be
    // adjacent in OptionTable or the heading repeats.
    if (group == nullptr || std::strcmp(group, row.group) != 0) {
      group = row.group;
      page += std::string(".SH ") + Roff(group) + "\n";
    }
    page += ".TP\n";
    // A zero short_name means the option has only its long form.
    if (row.short_name != 0) page += std::string("\\fB\\-") + std::string(1, row.short_name) + "\\fR, ";
    page += std::string("\\fB\\-\\-") + Roff(row.long_name) + "\\fR";
    if (row.value_name != nullptr) page += std::string(" \\fI") + Roff(row.value_name) + "\\fR";
    page += std::string("\n") + Roff(row.help) + "\n";
  }
  page += std::string(".SH BACNET NAMES\n") + Roff("A LIST is comma-separated names or numbers; letter case, hyphens and "
                                       "underscores do not count.") + "\n";
  for (const OptionRow& row : OptionTable()) {
    // Only options whose value kind has a name list get an entry here.
    if (const FilterSwitchGroup* names = ListNames(row.value_kind)) {
      // Here the whole option name, dashes included, passes through Roff, which escapes the
      // hyphens that the options section writes escaped by hand.
      page += std::string(".TP\n\\fB") + Roff(std::string("--") + row.long_name) + "\\fR\n" + Roff(Names(*names, ", ")) +
              "\n";
    }
  }
  page += ".SH EXAMPLES\n";
  for (const auto& example : kCaptureExamples) {
    page += std::string(".TP\n") + Roff(example[0]) + "\n.B " + Roff(example[1]) + "\n";
  }
  page += ".SH EXIT STATUS\n";
  for (const ExitStatusRow& row : ExitStatusTable()) {
    page += std::string(".TP\n.B ") + std::to_string(row.status) + "\n" + Roff(row.meaning) + "\n";
  }
  page += ".SH SEE ALSO\n.BR talvik (1),\n.BR tcpdump (1),\n.BR wireshark (1)\n";
  return page;
}

std::string WindowManualPage() {
  std::string page = Header("talvik", "record BACnet/IP traffic with BACnet-aware filters, in a window");
  page += std::string(".SH SYNOPSIS\n.B talvik\n[\\fB\\-h\\fR | \\fB\\-V\\fR]\n.SH DESCRIPTION\n") + Roff(kWindowSummary) +
          "\n" +
          Roff(std::string("Live capture needs the capture capability: run it as root, or grant it once with ") +
               kGrantCaptureCommand + " on the installed program.") +
          "\n.SH OPTIONS\n";
  for (const WindowOption& option : kWindowOptions) {
    // Every window option is written with both a short and a long form.
    page += std::string(".TP\n\\fB\\-") + std::string(1, option.short_name) + "\\fR, \\fB\\-\\-" + Roff(option.long_name) +
            "\\fR\n" + Roff(option.help) + "\n";
  }
  page += ".SH SEE ALSO\n.BR talvik\\-capture (1)\n";
  return page;
}

std::string BashCompletion() {
  std::string options;
  for (const OptionRow& row : OptionTable()) {
    // This is the fallback word list: each long name, followed by its short form when it has one,
    // separated by spaces.
    options += std::string(options.empty() ? "" : " ") + "--" + row.long_name;
    if (row.short_name != 0) options += std::string(" -") + row.short_name;
  }
  std::string cases;
  // Each arm sets COMPREPLY and returns, so the generic option list after the case statement is
  // not reached.
  auto add_case = [&cases](const std::string& pattern, const std::string& action) {
    cases += "    " + pattern + ")\n      " + action + "\n      return ;;\n";
  };
  // All options of one value kind are joined into one bash alternation: two options, one with a
  // short form, give "--x|-x|--y".
  auto option_pattern = [](ValueKind kind) {
    std::string pattern;
    for (const OptionRow& row : OptionTable()) {
      if (row.value_kind != kind) continue;
      pattern += std::string(pattern.empty() ? "" : "|") + "--" + row.long_name;
      if (row.short_name != 0) pattern += std::string("|-") + row.short_name;
    }
    return pattern;
  };
  // A LIST completes its last item, after the last comma.
  auto list_action = [](const FilterSwitchGroup& group) {
    return std::string("_talvik_capture_list \"") + Names(group, " ") + "\"";
  };
  for (const OptionRow& row : OptionTable()) {
    // One arm is added per row that has a name list; rows that share a value kind add the same
    // pattern again, and bash takes the first arm that matches.
    if (const FilterSwitchGroup* names = ListNames(row.value_kind)) add_case(option_pattern(row.value_kind), list_action(*names));
  }
  add_case(option_pattern(ValueKind::kFile), "COMPREPLY=( $(compgen -f -- \"$cur\") )");
  add_case(option_pattern(ValueKind::kAdapter),
           "COMPREPLY=( $(compgen -W \"$(ls /sys/class/net 2>/dev/null) any\" -- \"$cur\") )");
  // Numbers and free text complete to nothing instead of falling through to the option list.
  add_case(option_pattern(ValueKind::kNumber) + "|" + option_pattern(ValueKind::kText), "COMPREPLY=()");

  // _talvik_capture_list completes only the part after the last comma and puts the earlier items
  // back as a prefix: "who-Is,i-" offers "who-Is,i-Am". With nospace, another comma can follow.
  return "# bash completion for talvik-capture; written from its option table.\n"
         "_talvik_capture_list() {\n"
         "  local prefix=\"\" item=\"$cur\"\n"
         "  if [[ $cur == *,* ]]; then prefix=\"${cur%,*},\"; item=\"${cur##*,}\"; fi\n"
         "  COMPREPLY=( $(compgen -P \"$prefix\" -W \"$1\" -- \"$item\") )\n"
         "  compopt -o nospace 2>/dev/null\n"
         "}\n"
         "_talvik_capture() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  case \"$prev\" in\n" +
         cases +
         "  esac\n"
         "  COMPREPLY=( $(compgen -W \"" + options + "\" -- \"$cur\") )\n"
         "}\n"
         "complete -F _talvik_capture talvik-capture\n";
}

}  // namespace talvik::tool
