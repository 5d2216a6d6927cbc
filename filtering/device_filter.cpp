/*
 * Turns the device list text into sorted, joined instance ranges and runs the per-run
 * DeviceFilter. Configure resets it from the settings. Learn records the sending station of each
 * I-Am from a listed instance. Apply then narrows the classifier's kept decisions to frames whose
 * sender or receiver is a learned station. Each learned station's entry points into one of two age
 * lists, which choose what a full table forgets. A bitset of heard instances tracks the lowest
 * listed instance not yet announced.
 */
#include "filtering/device_filter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <iterator>

#include "bacnet/apdu_codes.h"

namespace talvik {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ParseInstance(std::string_view text, std::uint32_t& instance) {
  text = Trimmed(text);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects a sign, trailing text such as "12x", values above kMaxDeviceInstance, and numbers that
  // from_chars reports as out of range.
  if (error != std::errc() || end != text.data() + text.size() || value > kMaxDeviceInstance) return false;
  instance = static_cast<std::uint32_t>(value);
  return true;
}

bool IsIAm(const FrameFacts& facts) {
  return facts.apdu && facts.apdu_type == apdu::kUnconfirmedRequest && facts.has_service_choice &&
         facts.service_choice == apdu::kServiceIAm && facts.has_i_am;
}

}  // namespace

bool ParseDeviceList(std::string_view text, DeviceList& list, std::string& error) {
  DeviceList parsed;
  if (Trimmed(text).empty()) {
    error = "no device instance given";
    return false;
  }
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trimmed(text.substr(0, comma));
    const std::size_t dash = item.find('-');
    DeviceRange range;
    // A lone instance is parsed into both ends, so "1001" becomes 1001-1001. In "1-2-3" the part
    // "2-3" leaves text unparsed, and an empty item from "1,,2" or a trailing comma fails.
    const bool read = dash == std::string_view::npos
                          ? ParseInstance(item, range.low) && ParseInstance(item, range.high)
                          : ParseInstance(item.substr(0, dash), range.low) &&
                                ParseInstance(item.substr(dash + 1), range.high);
    if (!read) {
      error = "\"" + std::string(item) + "\" is no device instance (0 to " + std::to_string(kMaxDeviceInstance) +
              ") or range of them (LOW-HIGH)";
      return false;
    }
    if (range.low > range.high) {
      error = "the range \"" + std::string(item) + "\" runs backwards";
      return false;
    }
    parsed.push_back(range);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Sorted and joined, so a look-up walks few ranges and the text reads back alike.
  std::sort(parsed.begin(), parsed.end(),
            [](const DeviceRange& a, const DeviceRange& b) { return a.low < b.low; });
  list.clear();
  for (const DeviceRange& range : parsed) {
    // Joins ranges that overlap or touch: "5-7,8,3-4" sorts to 3-4, 5-7, 8-8 and joins to 3-8. On
    // any failure above `list` was never cleared.
    if (!list.empty() && range.low <= list.back().high + std::uint64_t{1}) {
      list.back().high = std::max(list.back().high, range.high);
    } else {
      list.push_back(range);
    }
  }
  return true;
}

std::string DeviceListText(const DeviceList& list) {
  std::string text;
  for (const DeviceRange& range : list) {
    if (!text.empty()) text += ',';
    text += std::to_string(range.low);
    if (range.high != range.low) text += '-' + std::to_string(range.high);
  }
  return text;
}

bool DeviceListed(const DeviceList& list, std::uint32_t instance) {
  // Sorted and joined: the one range that may hold it is the last starting at or below it.
  const auto after = std::upper_bound(list.begin(), list.end(), instance,
                                      [](std::uint32_t value, const DeviceRange& r) { return value < r.low; });
  // Example with {1-3, 10-20}: for 12, `after` is end and its predecessor 10-20 holds it; for 5,
  // `after` is 10-20 and 1-3 ends below 5; for 0, `after` is the first range, so nothing holds it.
  return after != list.begin() && instance <= std::prev(after)->high;
}

std::string DeviceTableFullWords(std::size_t capacity) {
  return "the device filter's table of learned addresses is full (" + std::to_string(capacity) +
         " stations): the oldest are forgotten to learn new ones, and a forgotten device's frames are dropped "
         "until it announces itself again";
}

void DeviceFilter::Configure(const CaptureSettings& settings) {
  stations_.clear();
  newest_.clear();
  older_.clear();
  newest_of_.clear();
  forgotten_ = 0;
  heard_.clear();
  list_.clear();
  std::string error;
  active_ = settings.enable_filter_bacnet_device != 0 &&
            ParseDeviceList(settings.filter_bacnet_device_list, list_, error);
  // One bit per instance from 0 to the highest listed: a highest of 2010 gives 2010 / 64 + 1 = 32
  // words. Learn calls Heard only for listed instances, so indexes stay in range.
  if (active_) heard_.assign(list_.back().high / 64 + 1, 0);
  FindFirstUnknown(0);
}

bool DeviceFilter::Learn(const FrameFacts& facts) {
  if (!active_ || !IsIAm(facts)) return false;
  const std::uint32_t instance = facts.i_am_instance;
  const StationAddress sender = SenderStation(facts);
  // A station holds one instance. The same instance only refreshes its age; a different one drops
  // the entry first, so an address taken over by an unlisted device stops matching.
  if (const auto known = stations_.find(sender); known != stations_.end()) {
    if (known->second.instance == instance) {
      Refresh(known);
      return false;
    }
    // Another device announces from it: the listed one moved away.
    Forget(known);
  }
  if (!DeviceListed(list_, instance)) return false;
  bool first_full = false;
  // Evicts before inserting, so the size never passes capacity_. Evicts from older_ while it has
  // entries, else the oldest newest address. `first_full` is true only on the run's first
  // eviction.
  if (stations_.size() >= capacity_) {
    first_full = forgotten_ == 0;
    Forget(!older_.empty() ? older_.front() : newest_.front());
    ++forgotten_;
  }
  Entry entry;
  entry.instance = instance;
  const auto added = stations_.emplace(sender, entry).first;
  // New entries start in older_ with `newest` false, because Refresh splices from the list that
  // the flag names.
  added->second.age = older_.insert(older_.end(), added);  // Refresh() moves it
  Refresh(added);
  Heard(instance);
  return first_full;
}

void DeviceFilter::Refresh(Stations::iterator station) {
  Entry& entry = station->second;
  auto [newest, added] = newest_of_.try_emplace(entry.instance, station);
  // The instance's previous newest station moves to the back of older_: it is forgotten after the
  // older addresses already there.
  if (!added && newest->second != station) {
    Entry& before = newest->second->second;
    before.newest = false;
    older_.splice(older_.end(), newest_, before.age);
    newest->second = station;
  }
  // splice moves the node without invalidating `entry.age`, and this station becomes the youngest
  // in newest_.
  newest_.splice(newest_.end(), entry.newest ? newest_ : older_, entry.age);
  entry.newest = true;
}

void DeviceFilter::Forget(Stations::iterator station) {
  const Entry& entry = station->second;
  if (entry.newest) {
    newest_.erase(entry.age);
    newest_of_.erase(entry.instance);
  } else {
    older_.erase(entry.age);
  }
  stations_.erase(station);
}

Decision DeviceFilter::Apply(Decision classified, const FrameFacts& facts) const {
  if (!active_ || !VerdictKeeps(classified.verdict)) return classified;
  if (Matches(SenderStation(facts))) return classified;
  if (const std::optional<StationAddress> receiver = ReceiverStation(facts); receiver && Matches(*receiver)) {
    return classified;
  }
  if (first_unknown_) return {Verdict::kDeviceAddressUnknown, unknown_message_.c_str()};
  return {Verdict::kDeviceFiltered, VerdictMessage(Verdict::kDeviceFiltered)};
}

void DeviceFilter::Heard(std::uint32_t instance) {
  heard_[instance / 64] |= std::uint64_t{1} << (instance % 64);
  // Instances are never unheard: the search goes on from where it stopped,
  // so a run's searches together pass each listed instance once.
  if (first_unknown_ == instance) FindFirstUnknown(std::uint64_t{instance} + 1);
}

void DeviceFilter::FindFirstUnknown(std::uint64_t from) {
  first_unknown_.reset();
  auto range = std::lower_bound(list_.begin(), list_.end(), from,
                                [](const DeviceRange& r, std::uint64_t value) { return r.high < value; });
  for (; range != list_.end() && !first_unknown_; ++range) {
    std::uint64_t at = std::max<std::uint64_t>(from, range->low);
    while (at <= range->high) {
      // The instances from `at` to the end of its word that were not heard.
      const std::uint64_t unheard = ~heard_[at / 64] >> (at % 64);
      // `~` turns unheard instances into 1-bits. The shift puts `at` at bit 0 and fills the top
      // with zeros, so instances below `at` drop out.
      if (unheard != 0) {
        // Example: range 2000-2010 with 2000 and 2001 heard. 2000 is bit 16 of word 31, bits 0 and
        // 1 of the shifted word are clear, countr_zero gives 2, and the candidate is 2002.
        const std::uint64_t candidate = at + static_cast<unsigned>(std::countr_zero(unheard));
        // A candidate past `range->high` is not listed. The break leaves first_unknown_ unset, so
        // the for loop goes on to the next range.
        if (candidate <= range->high) first_unknown_ = static_cast<std::uint32_t>(candidate);
        break;
      }
      // A word with every instance heard moves `at` to the next word's first instance, e.g. 70 to
      // 128.
      at = (at / 64 + 1) * 64;
    }
  }
  if (first_unknown_) {
    unknown_message_ = "FYI. Packet droped, device " + std::to_string(*first_unknown_) +
                       " address not known yet (no I-Am from it so far)";
  }
}

}  // namespace talvik
