/*
 * Finds, opens and installs the text module of an interface language. LoadLanguageModule turns the
 * language number into an abbreviation and that into candidate files, then tries each through
 * LanguageModule::Open. The first that opens becomes the current resource module.
 */
#include "platform/languagemodule.h"

#include <dlfcn.h>

#include <system_error>

#include "resources/z8res.h"

namespace {

// Far above any real table; a larger count means a damaged module.
constexpr std::size_t kMaxEntries = 1'000'000;

}  // namespace

std::unique_ptr<LanguageModule> LanguageModule::Open(const std::filesystem::path& path) {
  // A name without a folder would send dlopen searching the library path.
  if (!path.has_parent_path()) return nullptr;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto* entries = static_cast<const Z8StringEntry*>(dlsym(handle, "z8_strings"));
  auto* count = static_cast<const std::size_t*>(dlsym(handle, "z8_string_count"));
  // Both symbols are data, so dlsym gives their addresses; the count is read only after the null
  // checks.
  if (!entries || !count || *count > kMaxEntries) {
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<LanguageModule>(new LanguageModule(handle, StringTable(entries, *count), path));
}

// The body runs before table_ is destroyed, so the table's destructor must not touch the module's
// memory.
LanguageModule::~LanguageModule() {
  if (handle_) dlclose(handle_);
}

std::string LanguageAbbreviation(int languageId) {
  switch (languageId) {
    case 1049:
      return "RUS";
    case 1033:
      return "ENU";
    default:
      return {};
  }
}

std::vector<std::filesystem::path> LanguageModuleCandidates(const std::filesystem::path& programPath,
                                                            const std::string& abbreviation) {
  if (programPath.empty() || !programPath.has_filename() || abbreviation.empty()) return {};
  std::error_code error;
  // Made absolute so that each candidate has a folder, which Open demands: a bare "Zelmora8" would
  // be refused.
  std::filesystem::path program = std::filesystem::absolute(programPath, error);
  if (error) return {};
  std::vector<std::filesystem::path> candidates;
  candidates.push_back(std::filesystem::path(program).replace_extension(abbreviation));
  // "RUS" has 3 letters and also gives "RU"; an abbreviation of two letters would only repeat the
  // first candidate.
  if (abbreviation.size() > 2)
    candidates.push_back(std::filesystem::path(program).replace_extension(abbreviation.substr(0, 2)));
  return candidates;
}

std::shared_ptr<const LanguageModule> LoadLanguageModule(const std::filesystem::path& programPath, int languageId) {
  for (const std::filesystem::path& candidate : LanguageModuleCandidates(programPath, LanguageAbbreviation(languageId))) {
    std::shared_ptr<const LanguageModule> module = LanguageModule::Open(candidate);
    if (!module) continue;
    SetCurrentResourceModule(module);
    return module;
  }
  return nullptr;
}
