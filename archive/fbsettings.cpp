/*
 * Moves a connection's values between the program's settings and a secret store, and builds the
 * database name from them. Server, port, alias and user name go through the ini view, while the
 * password goes to the store under a key made from the same section. The settings hold just a 0 or
 * 1 for it, which lets Read tell a password that was never given from one the store could not
 * return.
 */
#include "archive/fbsettings.h"

#include <QSettings>

#include "platform/databasename.h"
#include "platform/regreader.h"
#include "platform/secretstore.h"
#include "resources/z8res.h"

namespace {

const QString kServer = QStringLiteral("Server");
const QString kPort = QStringLiteral("Port");
const QString kAlias = QStringLiteral("Alias");
const QString kUserName = QStringLiteral("UserName");
const QString kPassword = QStringLiteral("Password");
// Whether the user gave a password of his own (1) or left the default (0); the
// secret itself never reaches the settings file.
const QString kSecretGiven = QStringLiteral("SecretGiven");

// Read and Write must build the same key, or a saved password is not found again; section "A"
// gives "A/Password".
std::string SecretKey(const QString& section) { return (section + QLatin1Char('/') + kPassword).toStdString(); }

// An older build kept the password in the settings file; no copy may stay there.
void RemoveClearPassword(const QString& section) {
  std::optional<QString> group = SettingsGroupOfKey(QString::fromUtf8(Z8res::_MainKey) + section);
  if (!group) return;
  std::unique_ptr<QSettings> settings = OpenProgramSettings();
  const QString key = group->isEmpty() ? kPassword : *group + QLatin1Char('/') + kPassword;
  // Checking first avoids a change to the settings when no old copy is there.
  if (settings->contains(key)) ChangeProgramSettings([&key](QSettings& written) { written.remove(key); });
}

}  // namespace

FBSettings::FBSettings(std::string server, std::int32_t port, std::string alias, std::string userName,
                       std::string password)
    : Server(std::move(server)),
      Alias(std::move(alias)),
      UserName(std::move(userName)),
      Password(std::move(password)),
      Port(port) {}

void FBSettings::Read(const TRegIniView& ini, const QString& section, SecretStore* secrets) {
  Server = ini.ReadString(section, kServer, QString()).toStdString();
  Port = ini.ReadInteger(section, kPort, 3050);
  Alias = ini.ReadString(section, kAlias, QString()).toStdString();
  UserName = ini.ReadString(section, kUserName, QString()).toStdString();
  SecretStore& store = secrets ? *secrets : ProgramSecretStore();
  std::optional<std::string> kept = store.Load(SecretKey(section));
  Password = kept.value_or(std::string());
  // Flag 1 with nothing loaded gives true; flag 0, or a password that was loaded, gives false.
  passwordMissing = !kept && ini.ReadInteger(section, kSecretGiven, 0) != 0;
}

// Each write stands before "&& ok", so a failed one does not stop the later ones, yet the result
// stays false.
bool FBSettings::Write(TRegIniView& ini, const QString& section, SecretStore* secrets, bool* passwordKept) const {
  bool ok = ini.WriteString(section, kServer, QString::fromStdString(Server));
  ok = ini.WriteInteger(section, kPort, Port) && ok;
  ok = ini.WriteString(section, kAlias, QString::fromStdString(Alias)) && ok;
  ok = ini.WriteString(section, kUserName, QString::fromStdString(UserName)) && ok;
  ok = ini.WriteInteger(section, kSecretGiven, Password.empty() ? 0 : 1) && ok;
  RemoveClearPassword(section);
  SecretStore& store = secrets ? *secrets : ProgramSecretStore();
  bool kept = true;
  // Clearing the password also drops the stored one, which the next Read would otherwise bring
  // back; `kept` then stays true.
  if (Password.empty())
    store.Remove(SecretKey(section));
  else
    kept = store.Save(SecretKey(section), Password);
  if (passwordKept) *passwordKept = kept;
  return ok;
}

std::string FBSettings::GetDatabaseName() const {
  // Five characters "abc" with their quotes become abc through mid(1, 3); a bare pair of quotes is
  // too short and stays as it is.
  QString alias = QString::fromStdString(Alias);
  // Only the first character is tested, as the settings window has always done.
  if (alias.size() > 2 && alias.front() == QLatin1Char('"')) alias = alias.mid(1, alias.size() - 2);
  if (Server.empty()) return alias.toStdString();
  // An IPv6 address is bracketed, as the client library takes it.
  return z8::HostInName(Server) + "/" + std::to_string(Port) + ":" + alias.toStdString();
}

bool operator==(const FBSettings& a, const FBSettings& b) {
  return a.Server == b.Server && a.Alias == b.Alias && a.UserName == b.UserName && a.Password == b.Password &&
         a.Port == b.Port;
}

QString CurrentDbSection() { return QString::fromUtf8(Z8res::_Setup) + QString::fromUtf8(Z8res::_CurrentDB); }
