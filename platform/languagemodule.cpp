#include "platform/languagemodule.h"

#include <dlfcn.h>

std::unique_ptr<LanguageModule> LanguageModule::Open(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto* entries = static_cast<const Z8StringEntry*>(dlsym(handle, "z8_strings"));
  auto* count = static_cast<const std::size_t*>(dlsym(handle, "z8_string_count"));
  if (!entries || !count) {
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<LanguageModule>(new LanguageModule(handle, StringTable(entries, *count)));
}

LanguageModule::~LanguageModule() {
  if (handle_) dlclose(handle_);
}
