#pragma once
// Secrets of a benchmark kept in memory: no keyring is asked.

#include <map>
#include <optional>
#include <string>

#include "platform/secretstore.h"

namespace z8bench {

class MemorySecrets : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string& key) override {
    auto it = secrets_.find(key);
    return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool Save(const std::string& key, const std::string& secret) override {
    secrets_[key] = secret;
    return true;
  }
  void Remove(const std::string& key) override { secrets_.erase(key); }

 private:
  std::map<std::string, std::string> secrets_;
};

}  // namespace z8bench
