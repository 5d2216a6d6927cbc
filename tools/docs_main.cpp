// Writes the manual pages and the bash completion from the option tables
// into a folder (the build's share/ tree, installed by cmake --install).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/manual.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder / "man" / "man1");
  std::filesystem::create_directories(folder / "bash-completion" / "completions");
  const std::pair<std::filesystem::path, std::string> files[] = {
      {folder / "man" / "man1" / "talvik-capture.1", talvik::tool::CaptureManualPage()},
      {folder / "man" / "man1" / "talvik.1", talvik::tool::WindowManualPage()},
      {folder / "bash-completion" / "completions" / "talvik-capture", talvik::tool::BashCompletion()},
  };
  for (const auto& [path, text] : files) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
