/*
 * Holds one INI file in memory as parallel vectors: section_names_[i] names sections_[i], whose
 * key_names and values run in step, with header comments kept apart. LoadStream reads lines with
 * getline, sorts each by the first of ';', '#', '[' or '=', and feeds it to AddSection, SetText or
 * a comment adder, so parsing uses the same first-match lookups as later reads. Serialize writes
 * the vectors back in stored order with CR LF ends, and Save passes that text to
 * ReplaceFileAtomically. Integers travel as text: SetInt stores std::to_string, and GetInt parses
 * with IniTextToInt.
 */
#include "config/ini_file.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include <sys/types.h>

#include "config/atomic_file.h"

namespace talvik {
namespace {

// unique_ptr never calls its deleter on a null pointer, so fclose only sees a stream that fopen or
// fmemopen actually opened.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The buffer that POSIX getline grows as it needs.
struct LineBuffer {
  char* data = nullptr;
  std::size_t capacity = 0;
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  // getline allocates and grows data itself; this frees it on every return from LoadStream, the
  // early false for a bad first character included.
  ~LineBuffer() { std::free(data); }
};

bool IsPrintableAscii(char c) { return c >= 0x20 && c <= 0x7E; }

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t IniTextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude, stopping just past the largest one that still
  // fits: 2147483648 for a negative number, 2147483647 otherwise.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Since magnitude never exceeds limit + 1 before the next multiply, the int64 cannot overflow
    // however many digits follow. Example: "-2147483649" climbs past 2147483648, saturates at
    // 2147483649, clamps back to 2147483648 and returns -2147483648; "  +12ab" stops at 'a' and
    // gives 12.
    if (magnitude > limit) magnitude = limit + 1;  // saturate; later digits change nothing
  }
  if (magnitude > limit) magnitude = limit;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

CIniFile::CIniFile(std::string path) : path_(std::move(path)) {}

CIniFile::~CIniFile() = default;

std::string FoldAsciiCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string CIniFile::FoldCase(std::string_view text) const {
  return case_insensitive_ ? FoldAsciiCase(text) : std::string(text);
}

// Compared letter by letter: lookups run for every key of every load, and
// folded copies would cost an allocation each.
bool CIniFile::NamesMatch(std::string_view a, std::string_view b) const {
  if (!case_insensitive_) return a == b;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return fold(x) == fold(y); });
}

int CIniFile::FindSection(std::string_view name) const {
  for (std::size_t i = 0; i < section_names_.size(); ++i) {
    if (NamesMatch(section_names_[i], name)) return static_cast<int>(i);
  }
  return -1;
}

int CIniFile::FindKey(int section_index, std::string_view key) const {
  // An out-of-range index, the -1 that FindSection gives for a missing section included, returns
  // -1 instead of reading past sections_.
  if (section_index < 0 || static_cast<std::size_t>(section_index) >= sections_.size()) return -1;
  const std::vector<std::string>& names = sections_[section_index].key_names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (NamesMatch(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

int CIniFile::AddSection(std::string_view name) {
  sections_.emplace_back();
  section_names_.emplace_back(name);
  return static_cast<int>(sections_.size()) - 1;
}

void CIniFile::AddHeaderComment(std::string_view text) { header_comments_.emplace_back(text); }

bool CIniFile::AddSectionComment(std::string_view section_name, std::string_view text) {
  return AddSectionComment(FindSection(section_name), text);
}

bool CIniFile::AddSectionComment(int section_index, std::string_view text) {
  if (section_index < 0 || static_cast<std::size_t>(section_index) >= sections_.size()) {
    return false;
  }
  sections_[section_index].comments.emplace_back(text);
  return true;
}

std::string CIniFile::GetText(std::string_view section, std::string_view key,
                              std::string_view default_text) const {
  const int s = FindSection(section);
  if (s < 0) return std::string(default_text);
  const int k = FindKey(s, key);
  if (k < 0) return std::string(default_text);
  return sections_[s].values[k];
}

std::int32_t CIniFile::GetInt(std::string_view section, std::string_view key,
                              std::int32_t default_value) const {
  // The default goes through text and back, and IniTextToInt reads any std::to_string of an int32
  // exactly, so -5 returns as -5. A stored "12px" gives 12, and a value without digits gives 0.
  return IniTextToInt(GetText(section, key, std::to_string(default_value)));
}

bool CIniFile::SetText(std::string_view section, std::string_view key, std::string_view value,
                       bool create) {
  int s = FindSection(section);
  if (s < 0) {
    if (!create) return false;
    // With create set, a missing section is appended before the key, so SetText("A", "k", "v",
    // true) on an empty store leaves one section A holding k=v.
    s = AddSection(section);
  }
  const int k = FindKey(s, key);
  IniSection& body = sections_[s];
  if (k < 0) {
    if (!create) return false;
    body.key_names.emplace_back(key);
    body.values.emplace_back(value);
    return true;
  }
  body.values[k] = std::string(value);
  return true;
}

bool CIniFile::SetInt(std::string_view section, std::string_view key, std::int32_t value) {
  return SetText(section, key, std::to_string(value), true);
}

bool CIniFile::Load() {
  FilePtr file(std::fopen(path_.c_str(), "rb"));
  if (!file) return false;
  return LoadStream(file.get());
}

bool CIniFile::LoadText(std::string_view bytes) {
  // Empty input reads nothing, so the result is only whether the store already holds a section, as
  // for an empty file.
  if (bytes.empty()) return LoadStream(nullptr);
  FilePtr file(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
  if (!file) return false;
  return LoadStream(file.get());
}

bool CIniFile::LoadStream(std::FILE* file) {
  if (file == nullptr) return !sections_.empty();  // nothing to read
  std::string current_section;
  LineBuffer buffer;
  for (;;) {
    const ssize_t read = ::getline(&buffer.data, &buffer.capacity, file);
    if (read < 0) break;
    std::string_view line(buffer.data, static_cast<std::size_t>(read));

    // Text mode: a CR LF pair reaches us as one LF. A line that ends the
    // file without an LF keeps its bytes.
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    // A CR left at the end goes too, unless it is the whole line.
    if (line.size() >= 2 && line.back() == '\r') line.remove_suffix(1);
    // Examples: "ab\r\r\n" ends as "ab", "\r\n" becomes empty and is skipped, and a lone "\r"
    // stays and then fails the printable test below.
    if (line.empty()) continue;

    if (!IsPrintableAscii(line.front())) {
      // The byte is printed as a signed char, so a tab shows 9 and a byte of 0x80 or above shows a
      // negative number.
      std::printf("Failing on char %d\n", static_cast<int>(static_cast<signed char>(line.front())));
      std::fflush(stdout);
      return false;
    }

    // The first of these four characters decides what kind of line it is.
    const std::size_t p = line.find_first_of(";#[=");
    if (p == std::string_view::npos) continue;
    switch (line[p]) {
      case ';':
      case '#': {
        const std::string_view text = line.substr(p + 1);
        // Comments go to the header only until a section exists; once a key before any header has
        // created the section named "", later comments attach to it.
        if (sections_.empty()) {
          AddHeaderComment(text);
        } else {
          AddSectionComment(current_section, text);
        }
        break;
      }
      case '[': {
        const std::size_t close = line.rfind(']');
        // The last ']' on the line closes the name, so "[A] note" gives A, while "[A" with no ']'
        // is ignored and current_section stays as it was.
        if (close == std::string_view::npos || close < p) break;
        current_section = std::string(line.substr(p + 1, close - p - 1));
        // A repeated header appends another empty section, but the keys and comments after it go,
        // through the first-match lookups, into the first section of that name.
        AddSection(current_section);
        break;
      }
      default:  // '='
        // Neither side is trimmed: "name = 5" gives key "name " and value " 5", and GetInt still
        // reads 5 because leading blanks are skipped. A key before any header creates a section
        // named "" here.
        SetText(current_section, line.substr(0, p), line.substr(p + 1), true);
        break;
    }
  }
  // A read error (a directory, an I/O fault) means the file could not be
  // read, not that it ended.
  if (std::ferror(file)) return false;
  return !sections_.empty();
}

std::string CIniFile::Serialize() const {
  std::string out;
  // Text mode on writing: every LF becomes CR LF, also one inside a value.
  auto put = [&out](std::string_view text) {
    for (char c : text) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
  };
  for (const std::string& comment : header_comments_) {
    put(";");
    put(comment);
    put("\n");
  }
  if (!header_comments_.empty()) put("\n");
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const IniSection& section = sections_[i];
    put("[");
    put(section_names_[i]);
    put("]\n");
    for (const std::string& comment : section.comments) {
      put(";");
      put(comment);
      put("\n");
    }
    for (std::size_t k = 0; k < section.key_names.size(); ++k) {
      put(section.key_names[k]);
      put("=");
      put(section.values[k]);
      put("\n");
    }
    put("\n");
  }
  return out;
}

// An empty std::error_code converts to false, so success gives true.
bool CIniFile::Save() const { return !ReplaceFileAtomically(path_, Serialize()); }

}  // namespace talvik
