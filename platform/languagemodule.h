#pragma once
// A language module: a resource-only shared object beside the program that
// exports one table of texts (z8_strings / z8_string_count, see
// resources/stringtable.h). It is opened only to copy that table; no function
// of it is ever called. Modules are built with z8_add_language_module
// (cmake/Z8LanguageModule.cmake).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "resources/stringtable.h"

class LanguageModule : public StringModule {
 public:
  // Opens the module at `path`; nullptr when it is missing, is no shared
  // object, or holds no usable table.
  static std::unique_ptr<LanguageModule> Open(const std::filesystem::path& path);
  ~LanguageModule() override;
  LanguageModule(const LanguageModule&) = delete;
  LanguageModule& operator=(const LanguageModule&) = delete;

  std::string Text(int id) const override { return table_.Text(id); }
  std::size_t Size() const { return table_.Size(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  LanguageModule(void* handle, StringTable table, std::filesystem::path path)
      : handle_(handle), table_(std::move(table)), path_(std::move(path)) {}
  void* handle_;
  StringTable table_;
  std::filesystem::path path_;
};

// The abbreviated language name of a Windows language identifier: "RUS" for
// 1049, "ENU" for 1033; empty for any other.
std::string LanguageAbbreviation(int languageId);

// The files tried for a language module, in order: the program file with its
// extension replaced by the abbreviation (appended when the file name has no
// extension, as on Linux: "Zelmora8.ENU"), then by the abbreviation's first two
// letters ("Zelmora8.EN"). Empty when the program path or the abbreviation is.
std::vector<std::filesystem::path> LanguageModuleCandidates(const std::filesystem::path& programPath,
                                                            const std::string& abbreviation);

// Loads the language module for `languageId` beside the program and makes it
// the current resource module (ResourceModuleHandle, resources/z8res.h); a
// module loaded before is released. Returns the module, or nullptr when none
// could be loaded: then the current resource module stays as it was.
std::shared_ptr<const LanguageModule> LoadLanguageModule(const std::filesystem::path& programPath, int languageId);
