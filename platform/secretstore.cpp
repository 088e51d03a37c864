#include "platform/secretstore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("Zelmora8");

bool CanWait() {
  // A keychain job reports through queued signals: it needs an application
  // object and the thread that owns it.
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Starts the job and waits until it has finished; false when it failed.
bool Run(QKeychain::Job& job) {
  job.setAutoDelete(false);
  bool done = false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  job.start();
  if (!done) loop.exec();
  return job.error() == QKeychain::NoError;
}

SecretStore* replacement = nullptr;

}  // namespace

std::optional<std::string> KeyringSecretStore::Load(const std::string& key) {
  if (!CanWait()) return std::nullopt;
  QKeychain::ReadPasswordJob job(kService);
  job.setKey(QString::fromStdString(key));
  if (!Run(job)) return std::nullopt;
  return job.textData().toStdString();
}

bool KeyringSecretStore::Save(const std::string& key, const std::string& secret) {
  if (!CanWait()) return false;
  QKeychain::WritePasswordJob job(kService);
  job.setKey(QString::fromStdString(key));
  job.setTextData(QString::fromStdString(secret));
  return Run(job);
}

void KeyringSecretStore::Remove(const std::string& key) {
  if (!CanWait()) return;
  QKeychain::DeletePasswordJob job(kService);
  job.setKey(QString::fromStdString(key));
  Run(job);
}

SecretStore& ProgramSecretStore() {
  static KeyringSecretStore keyring;
  return replacement ? *replacement : keyring;
}

void SetProgramSecretStore(SecretStore* store) { replacement = store; }
