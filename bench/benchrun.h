#pragma once
// What the benchmarks share about their archives: the upgrade files beside
// the program they connect as, and the short run CI makes of every program.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace z8bench {

// Copies every upgrade file of the source tree (patch.8.N.sql) into `dir`, the
// program folder of a data module: a module whose archive asks for a file
// that is missing there fails its connection as a failed upgrade.
#ifdef Z8_PATCH_DIR
inline void CopyPatchFiles(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator(fs::path(Z8_PATCH_DIR))) {
    const std::string name = e.path().filename().string();
    if (name.rfind("patch.8.", 0) == 0 && e.path().extension() == ".sql")
      fs::copy_file(e.path(), dir / name, fs::copy_options::overwrite_existing);
  }
}
#endif

// CI runs every benchmark program once, briefly, so that one that stops
// working fails the build: Z8_BENCH_QUICK=1 makes the programs that build
// large archives or files build small ones (the figures then say nothing).
inline bool QuickRun() {
  const char* quick = std::getenv("Z8_BENCH_QUICK");
  return quick && *quick && std::strcmp(quick, "0") != 0;
}

}  // namespace z8bench
