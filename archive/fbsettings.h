#pragma once
// The connection settings of one archive, as the settings keep them under the
// section "Setup\\CurrentDB" of the program's root key. The password is kept
// in the program's secret store (the desktop keyring), never in the settings
// file; where no keyring runs it is not kept at all, and the settings only
// remember that one was given, so that it is asked for instead of replaced by
// the default.

#include <QString>
#include <cstdint>
#include <string>

class SecretStore;
class TRegIniView;

struct FBSettings {
  FBSettings() = default;
  FBSettings(std::string server, std::int32_t port, std::string alias, std::string userName,
             std::string password);
  FBSettings(const TRegIniView& ini, const QString& section, SecretStore* secrets = nullptr) {
    Read(ini, section, secrets);
  }

  // `secrets` null: the program's secret store.
  void Read(const TRegIniView& ini, const QString& section, SecretStore* secrets = nullptr);
  // True when the values reached the settings (the password may still have
  // found no keyring to keep it: `passwordKept`, when given, says whether it did).
  bool Write(TRegIniView& ini, const QString& section, SecretStore* secrets = nullptr,
             bool* passwordKept = nullptr) const;

  // The connection string: the alias (without enclosing double quotes) for a
  // local archive, "server/port:alias" for one reached through a server.
  std::string GetDatabaseName() const;

  std::string Server;    // empty: a local archive file opened without a server
  std::string Alias;     // path of the archive file on the server, or a server alias
  std::string UserName;
  std::string Password;
  std::int32_t Port = 3050;
  // Read: a password was given for this archive but the secret store gave none
  // back. Not part of the settings' value (operator== ignores it).
  bool passwordMissing = false;
};

bool operator==(const FBSettings& a, const FBSettings& b);

// The section "Setup\\CurrentDB" as the settings name it.
QString CurrentDbSection();
