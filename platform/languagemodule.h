#pragma once
// A language module: a resource-only shared object beside the program that
// exports one table of texts (see resources/stringtable.h). It is opened only to
// read that table.

#include <memory>
#include <string>

#include "resources/stringtable.h"

class LanguageModule : public StringModule {
 public:
  // Opens the module at `path`; nullptr when it is missing or holds no table.
  static std::unique_ptr<LanguageModule> Open(const std::string& path);
  ~LanguageModule() override;

  std::string Text(int id) const override { return table_.Text(id); }

 private:
  explicit LanguageModule(void* handle, StringTable table) : handle_(handle), table_(std::move(table)) {}
  void* handle_;
  StringTable table_;
};
