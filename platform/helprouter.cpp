#include "platform/helprouter.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

HelpRouter::HelpRouter(Opener opener) { SetOpener(std::move(opener)); }

void HelpRouter::SetOpener(Opener opener) {
  opener_ = std::move(opener);
  if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void HelpRouter::SetHelpFile(const QString& helpFile) {
  // The name comes from the string table, written with the backslash of the
  // workstation it was made for; fromNativeSeparators leaves that alone here.
  helpFile_ = QDir::fromNativeSeparators(helpFile);
  helpFile_.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString HelpRouter::LanguageFolder(int languageId) {
  return languageId == 1033 ? QStringLiteral("en") : QStringLiteral("ru");
}

QString HelpRouter::HelpFolder() const {
  if (helpFile_.isEmpty()) return {};
  QFileInfo file(helpFile_);
  return QDir(QDir(file.path()).filePath(file.completeBaseName())).filePath(LanguageFolder(languageId_));
}

bool HelpRouter::ShowTopic(const QString& topic) {
  // A topic name is a plain word; anything that could leave the folder is no topic.
  if (topic.isEmpty() || topic.contains('/') || topic.contains('\\') || topic.startsWith('.'))
    return Fail(Failure::PageMissing, topic);
  return Open(topic + ".html");
}

bool HelpRouter::ShowContext(int context) {
  if (context <= 0) return Fail(Failure::PageMissing, QString::number(context));
  return Open(QString::number(context) + ".html");
}

bool HelpRouter::ShowContents() { return Open(QStringLiteral("index.html")); }

bool HelpRouter::Open(const QString& page) {
  QString folder = HelpFolder();
  QString path = folder.isEmpty() ? page : QDir(folder).filePath(page);
  if (folder.isEmpty() || !QFileInfo(path).isFile()) return Fail(Failure::PageMissing, path);
  const QString whole = QFileInfo(path).absoluteFilePath();
  // The desktop's opener fails when no program to show pages is installed:
  // the page is there, and the user can still open it by hand.
  if (!opener_(QUrl::fromLocalFile(whole))) return Fail(Failure::NoViewer, whole);
  failure_ = Failure::None;
  failedPage_.clear();
  return true;
}

bool HelpRouter::Fail(Failure failure, const QString& page) {
  failure_ = failure;
  // The user reads the path, so it is written the platform's way.
  failedPage_ = QDir::toNativeSeparators(page);
  return false;
}
