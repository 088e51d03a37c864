#include "platform/helprouter.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

HelpRouter::HelpRouter(Opener opener) : opener_(std::move(opener)) {
  if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void HelpRouter::SetHelpFile(const QString& helpFile) { helpFile_ = QDir::fromNativeSeparators(helpFile); }

QString HelpRouter::HelpFolder() const {
  if (helpFile_.isEmpty()) return {};
  QFileInfo file(helpFile_);
  return QDir(file.path()).filePath(file.completeBaseName());
}

bool HelpRouter::ShowTopic(const QString& topic) {
  // A topic name is a plain word; anything that could leave the folder is no topic.
  if (topic.isEmpty() || topic.contains('/') || topic.contains('\\') || topic.startsWith('.')) {
    missingPage_ = topic;
    return false;
  }
  return Open(topic + ".html");
}

bool HelpRouter::ShowContext(int context) {
  if (context <= 0) {
    missingPage_ = QString::number(context);
    return false;
  }
  return Open(QString::number(context) + ".html");
}

bool HelpRouter::ShowContents() { return Open(QStringLiteral("index.html")); }

bool HelpRouter::Open(const QString& page) {
  QString folder = HelpFolder();
  QString path = folder.isEmpty() ? page : QDir(folder).filePath(page);
  // The user reads the path, so it is written the platform's way.
  if (folder.isEmpty() || !QFileInfo(path).isFile()) {
    missingPage_ = QDir::toNativeSeparators(path);
    return false;
  }
  if (!opener_(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()))) {
    missingPage_ = QDir::toNativeSeparators(path);
    return false;
  }
  missingPage_.clear();
  return true;
}
