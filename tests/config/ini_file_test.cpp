// The INI store: reading rules line by line, lookups, changes, and the
// exact bytes that Save writes.
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The store in a compact form for comparisons: "; c" for a header comment,
// "[name]" for a section, then "  ;c" for its comments and "  key=value".
std::vector<std::string> Describe(const CIniFile& store) {
  std::vector<std::string> lines;
  for (const std::string& comment : store.header_comments()) lines.push_back(";" + comment);
  // Sections and their names are kept as two parallel vectors, so every index must be valid in
  // both; a mismatch here would make the loop below read past one of them.
  EXPECT_EQ(store.sections().size(), store.section_names().size());
  for (std::size_t i = 0; i < store.sections().size(); ++i) {
    const IniSection& section = store.sections()[i];
    // The same parallel rule holds inside a section: key k's name and value share index k.
    EXPECT_EQ(section.key_names.size(), section.values.size());
    lines.push_back("[" + store.section_names()[i] + "]");
    for (const std::string& comment : section.comments) lines.push_back("  ;" + comment);
    for (std::size_t k = 0; k < section.key_names.size(); ++k) {
      lines.push_back("  " + section.key_names[k] + "=" + section.values[k]);
    }
  }
  return lines;
}

// The outcome of one Load, with the store already flattened by Describe so cases can compare it as
// plain lines.
struct Loaded {
  bool result = false;
  std::string output;  // what Load wrote to standard output
  std::vector<std::string> store;
};

// Each call writes the bytes to in.ini in the given directory and loads a fresh store, so nothing
// carries over between cases.
Loaded LoadBytes(const TempDir& dir, const std::string& bytes) {
  const std::string path = (dir / "in.ini").string();
  WriteFileBytes(path, bytes);
  CIniFile store(path);
  Loaded loaded;
  // Load reports the first byte it stops on with a line on standard output; capturing must start
  // before Load runs, or that line would reach the test log and not `output`.
  testing::internal::CaptureStdout();
  loaded.result = store.Load();
  loaded.output = testing::internal::GetCapturedStdout();
  loaded.store = Describe(store);
  return loaded;
}

struct LoadCase {
  const char* name;
  std::string bytes;
  bool result;
  std::string output;
  std::vector<std::string> store;
};

// Makes gtest print a failing case by its name and not by dumping its raw bytes, several of which
// are control characters.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class IniLoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(IniLoadTest, ReadsTheFileAsTheRulesSay) {
  const LoadCase& c = GetParam();
  TempDir dir;
  const Loaded loaded = LoadBytes(dir, c.bytes);
  EXPECT_EQ(loaded.result, c.result);
  EXPECT_EQ(loaded.output, c.output);
  EXPECT_EQ(loaded.store, c.store);
}

using namespace std::string_literals;

// The char after "Failing on char" is printed as a signed number: the byte order mark's first byte
// 0xEF is 239, and 239 - 256 gives -17, and 0x80 gives -128. A section header repeated in any case
// adds a second, empty section, while its keys and comments go to the first one found. The name
// generator returns each case's name, so every name must be a valid gtest name of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(
    IniLines, IniLoadTest,
    testing::Values(
        LoadCase{"PlainSectionCrLf", "[Talvik]\r\nA=1\r\nb=two\r\n", true, "",
                 {"[Talvik]", "  A=1", "  b=two"}},
        LoadCase{"RepeatedSectionAnyCase", "[General]\nSpeed=5\n[general]\nSpeed=7\n", true, "",
                 {"[General]", "  Speed=7", "[general]"}},
        LoadCase{"KeyTwiceKeepsFirstNameLastValue", "[A]\nKey=1\nKEY=2\n", true, "",
                 {"[A]", "  Key=2"}},
        LoadCase{"CommentAfterRepeatedHeaderGoesToFirst", "[A]\n[B]\n[a]\n;c\nx=1\n", true, "",
                 {"[A]", "  ;c", "  x=1", "[B]", "[a]"}},
        LoadCase{"TabAtLineStartStops", "[A]\nx=1\n\ty=2\nz=3\n", false, "Failing on char 9\n",
                 {"[A]", "  x=1"}},
        LoadCase{"ByteOrderMarkStops", "\xEF\xBB\xBF[A]\nx=1\n", false, "Failing on char -17\n",
                 {}},
        LoadCase{"NulAtLineStartStops", "[A]\n\0x=1\n"s, false, "Failing on char 0\n", {"[A]"}},
        LoadCase{"DeleteAtLineStartStops", "[A]\n\x7Fx=1\n", false, "Failing on char 127\n",
                 {"[A]"}},
        LoadCase{"HighByteAtLineStartStops", "[A]\n\x80x=1\n", false, "Failing on char -128\n",
                 {"[A]"}},
        LoadCase{"CommentsOnly", "; one\n#two\n", false, "", {"; one", ";two"}},
        LoadCase{"NoSectionAtAll", "just words\n", false, "", {}},
        LoadCase{"EmptyFile", "", false, "", {}},
        LoadCase{"CrCrLfIsALineHoldingOneCr", "[A]\r\n\r\r\nx=1\r\n", false,
                 "Failing on char 13\n", {"[A]"}},
        LoadCase{"CrCrLfAfterTextLosesBothCrs", "[A]\r\nx=1\r\r\n", true, "", {"[A]", "  x=1"}},
        LoadCase{"ThreeCrsBeforeLfKeepOne", "[A]\nx=1\r\r\r\n", true, "", {"[A]", "  x=1\r"}},
        LoadCase{"LoneCrLineAtEndStops", "[A]\n\r", false, "Failing on char 13\n", {"[A]"}},
        LoadCase{"LastLineWithoutLf", "[A]\nx=1", true, "", {"[A]", "  x=1"}},
        LoadCase{"LastLineWithoutLfLosesOneCr", "[A]\nx=1\r", true, "", {"[A]", "  x=1"}},
        LoadCase{"CrInsideKept", "[A]\nx=a\rb\n", true, "", {"[A]", "  x=a\rb"}},
        LoadCase{"BlanksAroundEquals", "[A]\nkey = 0\n", true, "", {"[A]", "  key = 0"}},
        LoadCase{"BlankLineIgnored", "[A]\n \nx=1\n\n\n", true, "", {"[A]", "  x=1"}},
        LoadCase{"TextWithoutMarkersIgnored", "[A]\nplain words\n", true, "", {"[A]"}},
        LoadCase{"FirstMarkerDecides", "x[1]=2\n", true, "", {"[1]"}},
        LoadCase{"HeaderWithoutClosingIgnored", "[A\nx=1\n", true, "", {"[]", "  x=1"}},
        LoadCase{"ClosingBeforeOpeningIgnored", "]x[\n[A]\n", true, "", {"[A]"}},
        LoadCase{"LastClosingBracketEndsName", "[a]b]c\n", true, "", {"[a]b]"}},
        LoadCase{"EmptySectionName", "[]\nx=1\n", true, "", {"[]", "  x=1"}},
        LoadCase{"KeyBeforeFirstHeader", "k=v\n[A]\n", true, "", {"[]", "  k=v", "[A]"}},
        LoadCase{"CommentBeforeKeyBeforeHeader", ";c\nk=v\n;d\n", true, "",
                 {";c", "[]", "  ;d", "  k=v"}},
        LoadCase{"TextBeforeCommentDropped", "[A]\nfoo ; bar\n", true, "", {"[A]", "  ; bar"}},
        LoadCase{"HashComment", "[A]\n#hash\n", true, "", {"[A]", "  ;hash"}},
        LoadCase{"ValueKeepsEveryByte", "[A]\nk=a=b;c#d[e]\xC3\xA4 \n", true, "",
                 {"[A]", "  k=a=b;c#d[e]\xC3\xA4 "}},
        LoadCase{"EmptyKeyAndValue", "[A]\n=\n", true, "", {"[A]", "  ="}},
        LoadCase{"NonAsciiNamesNotFolded", "[\xC3\x84]\nx=1\n[\xC3\xA4]\nx=2\n", true, "",
                 {"[\xC3\x84]", "  x=1", "[\xC3\xA4]", "  x=2"}}),
    [](const testing::TestParamInfo<LoadCase>& test_info) { return std::string(test_info.param.name); });

// The lookup folds case and takes the first section, whose Speed the second header overwrote to 7.
// Save writes CRLF line ends, a blank line after each section, and keeps the empty "[general]".
TEST(IniFile, RepeatedSectionLookupAndSave) {
  TempDir dir;
  const std::string path = (dir / "general.ini").string();
  WriteFileBytes(path, "[General]\nSpeed=5\n[general]\nSpeed=7\n");
  CIniFile store(path);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetInt("General", "Speed", 0), 7);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadFileBytes(path), "[General]\r\nSpeed=7\r\n\r\n[general]\r\n\r\n");
}

// Load adds to what the store holds and does not clear it first, so [A] set beforehand stays ahead
// of the loaded [B].
TEST(IniFile, LoadDoesNotEmptyTheStore) {
  TempDir dir;
  const std::string path = (dir / "a.ini").string();
  WriteFileBytes(path, "[B]\ny=2\n");
  CIniFile store(path);
  store.SetInt("A", "x", 1);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(Describe(store), (std::vector<std::string>{"[A]", "  x=1", "[B]", "  y=2"}));
}

// A missing path and a directory under the expected name must both fail without touching the
// entries already in the store.
TEST(IniFile, LoadFailsWithoutChangeWhenTheFileCannotBeRead) {
  TempDir dir;
  std::filesystem::create_directory(dir / "a-directory.ini");
  for (const std::string name : {"missing.ini", "a-directory.ini"}) {
    CIniFile store((dir / name).string());
    store.SetText("Kept", "k", "v", true);
    EXPECT_FALSE(store.Load()) << name;
    EXPECT_EQ(Describe(store), (std::vector<std::string>{"[Kept]", "  k=v"})) << name;
  }
}

// The value is read like a base-10 strtol: blanks are skipped, one sign is taken, and the digits
// are read up to the first non-digit. Anything out of range is clamped to the int32 limits.
TEST(IniFile, GetIntReadsTheLeadingNumber) {
  struct Case {
    std::string value;
    std::int32_t expected;
  };
  // "0x10" gives 0 because only base 10 is read, so reading stops at the 'x'. A sign followed by a
  // blank or by another sign gives 0.
  const Case cases[] = {
      {"12", 12},
      {"12abc", 12},
      {"abc", 0},  // present but not a number: 0, not the default
      {"", 0},
      {"  -42", -42},
      {"+7", 7},
      {"\t\n\v\f\r 5", 5},
      {"007", 7},
      {"0x10", 0},
      {"- 5", 0},
      {"--5", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
      {"-99999999999999999999999", INT32_MIN},
  };
  // The store's GetInt and the free IniTextToInt must agree on every value. The default -5 must
  // never appear, because the key is always present.
  for (const Case& c : cases) {
    // The path is never read or written here, since neither Load nor Save is called.
    CIniFile store("unused.ini");
    store.SetText("S", "k", c.value, true);
    EXPECT_EQ(store.GetInt("S", "k", -5), c.expected) << "value \"" << c.value << "\"";
    EXPECT_EQ(IniTextToInt(c.value), c.expected) << "value \"" << c.value << "\"";
  }
}

// The default comes back when either the section or the key is missing. When both exist, the
// lookup matches them in any ASCII case.
TEST(IniFile, LookupsReturnTheDefaultWhenAbsent) {
  CIniFile store("unused.ini");
  store.SetInt("Talvik", "present", 3);
  EXPECT_EQ(store.GetInt("Talvik", "missing", -9), -9);
  EXPECT_EQ(store.GetInt("Other", "present", INT32_MIN), INT32_MIN);
  EXPECT_EQ(store.GetText("Talvik", "missing", "fallback"), "fallback");
  EXPECT_EQ(store.GetText("Other", "present", ""), "");
  EXPECT_EQ(store.GetInt("TALVIK", "PRESENT", 0), 3);
  EXPECT_EQ(store.GetText("talvik", "Present", ""), "3");
}

// '@', '[', '`' and '{' sit right beside the letter ranges in ASCII, so they check the range
// edges. The UTF-8 bytes of Ä and ä are left as they are, so those two name different sections.
TEST(IniFile, FoldCaseChangesAsciiCapitalsOnly) {
  CIniFile store("unused.ini");
  EXPECT_TRUE(store.case_insensitive());
  EXPECT_EQ(store.FoldCase("AZaz@[`{09 _\xC3\x84\xC3\xA4"), "azaz@[`{09 _\xC3\x84\xC3\xA4");
  store.AddSection("\xC3\x84");
  EXPECT_EQ(store.FindSection("\xC3\x84"), 0);
  EXPECT_EQ(store.FindSection("\xC3\xA4"), -1);
}

// Names are not trimmed: a trailing blank is part of the key or section name and must match
// exactly, and only the letter case is folded.
TEST(IniFile, NamesMatchOnlyWithTheSameBytes) {
  CIniFile store("unused.ini");
  store.SetInt("Talvik", "key ", 1);
  EXPECT_EQ(store.FindKey(0, "key "), 0);
  EXPECT_EQ(store.FindKey(0, "key"), -1);
  EXPECT_EQ(store.FindKey(0, "KEY "), 0);
  EXPECT_EQ(store.FindSection("Talvik "), -1);
  EXPECT_EQ(store.FindSection("TALVIK"), 0);
}

// Negative indexes and indexes past the end give -1 or false and do not throw. A comment added by
// name goes to the first section that matches after folding, so "a" reaches [A] at index 0.
TEST(IniFile, IndexesOutOfRangeAreNotFound) {
  CIniFile store("unused.ini");
  EXPECT_EQ(store.FindKey(-1, "x"), -1);
  EXPECT_EQ(store.FindKey(0, "x"), -1);
  EXPECT_EQ(store.AddSection("A"), 0);
  EXPECT_EQ(store.AddSection("a"), 1);  // no check for an existing one
  EXPECT_EQ(store.FindSection("A"), 0);
  EXPECT_EQ(store.FindKey(2, "x"), -1);
  EXPECT_FALSE(store.AddSectionComment(2, "c"));
  EXPECT_FALSE(store.AddSectionComment(-1, "c"));
  EXPECT_FALSE(store.AddSectionComment("missing", "c"));
  EXPECT_TRUE(store.AddSectionComment(1, "on a"));
  EXPECT_TRUE(store.AddSectionComment("a", "on A"));  // first match
  EXPECT_EQ(Describe(store), (std::vector<std::string>{"[A]", "  ;on A", "[a]", "  ;on a"}));
}

// Without create, a missing section or a missing key makes SetText fail and add nothing. A match
// in another case changes only the value and keeps the stored name "Key".
TEST(IniFile, SetTextWithoutCreateChangesOnlyWhatExists) {
  CIniFile store("unused.ini");
  EXPECT_FALSE(store.SetText("S", "k", "v", false));
  EXPECT_TRUE(store.sections().empty());
  EXPECT_TRUE(store.section_names().empty());

  EXPECT_TRUE(store.SetText("S", "Key", "v", true));
  EXPECT_FALSE(store.SetText("S", "other", "w", false));
  EXPECT_TRUE(store.SetText("s", "KEY", "changed", false));
  EXPECT_TRUE(store.SetInt("S", "n", -12));
  EXPECT_EQ(Describe(store), (std::vector<std::string>{"[S]", "  Key=changed", "  n=-12"}));
}

struct SaveCase {
  const char* name;
  std::string input;
  std::string written;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class IniSaveTest : public testing::TestWithParam<SaveCase> {};

// The same file is loaded and then saved over itself, so `written` is exactly the bytes Save
// produces for that input.
TEST_P(IniSaveTest, WritesTheStoreBack) {
  const SaveCase& c = GetParam();
  TempDir dir;
  const std::string in = (dir / "in.ini").string();
  WriteFileBytes(in, c.input);
  CIniFile loaded(in);
  testing::internal::CaptureStdout();
  loaded.Load();
  // Load's output is captured only to keep it out of the test log; these cases check bytes, not
  // messages.
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded.Save());
  EXPECT_EQ(ReadFileBytes(in), c.written);
}

// Comments are stored per section apart from the keys and are written right after the header, so a
// comment that preceded [B] in the file ends up under [A]. An empty store writes nothing at all,
// not even a line end.
INSTANTIATE_TEST_SUITE_P(
    IniFiles, IniSaveTest,
    testing::Values(
        SaveCase{"CommentMovesBehindHeader", "[A]\nx=1\n; about B\n[B]\n",
                 "[A]\r\n; about B\r\nx=1\r\n\r\n[B]\r\n\r\n"},
        SaveCase{"HashWrittenAsSemicolon", "[A]\n#hash\n", "[A]\r\n;hash\r\n\r\n"},
        SaveCase{"HeaderCommentsThenEmptyLine", ";one\n#two\n[A]\nk=v\n",
                 ";one\r\n;two\r\n\r\n[A]\r\nk=v\r\n\r\n"},
        SaveCase{"CommentsOnly", "#only\n", ";only\r\n\r\n"},
        SaveCase{"EmptySectionsKept", "[A]\n[B]\n", "[A]\r\n\r\n[B]\r\n\r\n"},
        SaveCase{"KeyBeforeHeaderUnderEmptyName", "k=v\n", "[]\r\nk=v\r\n\r\n"},
        SaveCase{"BlanksKept", "[A]\n key = value \n", "[A]\r\n key = value \r\n\r\n"},
        SaveCase{"EmptyFileStaysEmpty", "", ""}),
    [](const testing::TestParamInfo<SaveCase>& test_info) { return std::string(test_info.param.name); });

// Names and values are written raw, so "=" in a key or line ends in a value change what a later
// Load sees. Here the reread turns one key into "a" with the value "b=1", and also yields a new
// [Other] section.
TEST(IniFile, NothingIsEscapedOnSave) {
  TempDir dir;
  const std::string path = (dir / "raw.ini").string();
  CIniFile store(path);
  store.SetText("S", "a=b", "1", true);
  store.SetText("S", "k", "line1\n[Other]\nz=2", true);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadFileBytes(path), "[S]\r\na=b=1\r\nk=line1\r\n[Other]\r\nz=2\r\n\r\n");

  CIniFile reread(path);
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(Describe(reread), (std::vector<std::string>{"[S]", "  a=b=1", "  k=line1", "[Other]",
                                                        "  z=2"}));
}

// The text is already in Save's own layout: CRLF ends, a blank line after the header comments and
// after each section, and comments right behind the header. So Load followed by Save must give
// back every byte.
TEST(IniFile, SaveRoundTripKeepsEveryByte) {
  TempDir dir;
  const std::string path = (dir / "round.ini").string();
  const std::string text =
      ";header \xC3\xA4\r\n\r\n[Talvik]\r\n; note\r\nDeviceName=\\Device\\NPF_{0A-1} x\r\n"
      "n=-7\r\n\r\n[]\r\n=\r\n\r\n";
  WriteFileBytes(path, text);
  CIniFile store(path);
  ASSERT_TRUE(store.Load());
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadFileBytes(path), text);
}

// In both cases the parent of the target is either missing or a regular file. Save must fail,
// create nothing, and leave plain-file unchanged.
TEST(IniFile, SaveFailsWhenTheFileCannotBeCreated) {
  TempDir dir;
  test::WriteFileBytes(dir / "plain-file", "x");
  for (const std::filesystem::path& path :
       {dir / "no-such-dir" / "a.ini", dir / "plain-file" / "a.ini"}) {
    CIniFile store(path.string());
    store.SetInt("A", "x", 1);
    EXPECT_FALSE(store.Save()) << path;
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
  EXPECT_EQ(ReadFileBytes(dir / "plain-file"), "x");
}

// Only an explicit Save writes; changes still pending when the store is destroyed are dropped.
TEST(IniFile, DestructionWritesNothing) {
  TempDir dir;
  const std::string path = (dir / "untouched.ini").string();
  {
    CIniFile store(path);
    store.SetInt("A", "x", 1);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace talvik
