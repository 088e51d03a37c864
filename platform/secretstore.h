#pragma once
// Where the program keeps secrets (the archive password): the desktop keyring
// through QtKeychain. Without a keyring a secret is kept nowhere, never in the
// settings file, and the caller asks for it again when it needs it.

#include <memory>
#include <optional>
#include <string>

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `key`; nullopt when none is or the store cannot be reached.
  virtual std::optional<std::string> Load(const std::string& key) = 0;
  // False when the store cannot keep it.
  virtual bool Save(const std::string& key, const std::string& secret) = 0;
  virtual void Remove(const std::string& key) = 0;
};

// The desktop keyring under the service name "Zelmora8". Each call waits for
// the keyring's answer in a local event loop, so it needs a Qt application
// object on the calling thread; without one nothing is stored or found.
class KeyringSecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string& key) override;
  bool Save(const std::string& key, const std::string& secret) override;
  void Remove(const std::string& key) override;
};

// The store the program uses: the keyring unless replaced (tests replace it).
SecretStore& ProgramSecretStore();
// Replaces the program's store; nullptr restores the keyring. Not thread-safe:
// call before the store is used.
void SetProgramSecretStore(SecretStore* store);
