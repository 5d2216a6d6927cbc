// In-memory store of one INI file: ordered sections of ordered keys, plus
// comment lines. Names match without regard to the case of ASCII letters and
// the first match wins; everything else is kept byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace talvik {

struct IniSection {
  std::vector<std::string> key_names;  // in order of creation
  std::vector<std::string> values;     // parallel to key_names
  std::vector<std::string> comments;   // without their comment character

  bool operator==(const IniSection&) const = default;
};

// The integer reading of a value: leading white space, one optional sign,
// then decimal digits up to the first non-digit. No digits gives 0; a number
// beyond the 32-bit range gives the nearest limit.
std::int32_t IniTextToInt(std::string_view text);

// Every ASCII capital A to Z becomes its small letter; all other bytes stay.
// Names of sections and keys match when their folded texts are equal.
std::string FoldAsciiCase(std::string_view text);

class CIniFile {
 public:
  explicit CIniFile(std::string path);
  virtual ~CIniFile();
  CIniFile(const CIniFile&) = default;
  CIniFile& operator=(const CIniFile&) = default;
  CIniFile(CIniFile&&) = default;
  CIniFile& operator=(CIniFile&&) = default;

  // Adds the file's contents to the store. False when the file cannot be
  // opened or read, when a line starts with a non-printable character (what
  // was read before stays), or when the store ends up with no section.
  bool Load();
  // The same reading rules on bytes already in memory (no file involved).
  bool LoadText(std::string_view bytes);

  // Writes the whole store: CR LF line ends, comments with ";", an empty
  // line after each section. The file is replaced atomically (a temporary
  // file beside it, synced, then renamed over it), so any failure leaves
  // the previous file whole and gives false.
  bool Save() const;
  // The bytes Save writes.
  std::string Serialize() const;

  std::string GetText(std::string_view section, std::string_view key,
                      std::string_view default_text) const;
  std::int32_t GetInt(std::string_view section, std::string_view key,
                      std::int32_t default_value) const;
  bool SetText(std::string_view section, std::string_view key, std::string_view value,
               bool create);
  // Creates the section and the key when they are missing.
  bool SetInt(std::string_view section, std::string_view key, std::int32_t value);

  // Index of the first match, or -1.
  int FindSection(std::string_view name) const;
  int FindKey(int section_index, std::string_view key) const;
  // Appends even when a section of that name exists; returns its index.
  int AddSection(std::string_view name);
  void AddHeaderComment(std::string_view text);
  bool AddSectionComment(std::string_view section_name, std::string_view text);
  bool AddSectionComment(int section_index, std::string_view text);
  std::string FoldCase(std::string_view text) const;

  bool case_insensitive() const { return case_insensitive_; }
  const std::string& path() const { return path_; }
  const std::vector<IniSection>& sections() const { return sections_; }
  const std::vector<std::string>& section_names() const { return section_names_; }
  const std::vector<std::string>& header_comments() const { return header_comments_; }

 private:
  bool NamesMatch(std::string_view a, std::string_view b) const;
  bool LoadStream(std::FILE* file);

  bool case_insensitive_ = true;
  std::string path_;
  std::vector<IniSection> sections_;
  std::vector<std::string> section_names_;  // entry i names sections_[i]
  std::vector<std::string> header_comments_;
};

}  // namespace talvik
