#include "app/qttranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <vector>

namespace {

// Installed by the last call; removed and replaced by the next.
std::vector<std::unique_ptr<QTranslator>>& Installed() {
  static std::vector<std::unique_ptr<QTranslator>> translators;
  return translators;
}

// The catalogue suffix of a language identifier; empty where Qt's built-in
// English serves.
QString QtLanguageOf(int languageId) { return languageId == 1049 ? QStringLiteral("ru") : QString(); }

}  // namespace

bool InstallQtTranslations(int languageId) {
  for (const auto& t : Installed()) QCoreApplication::removeTranslator(t.get());
  Installed().clear();

  const QString language = QtLanguageOf(languageId);
  if (language.isEmpty()) return true;
  // qtbase carries the standard buttons, message boxes and the file, print and
  // page set-up dialogs.
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_") + language,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  QCoreApplication::installTranslator(translator.get());
  Installed().push_back(std::move(translator));
  return true;
}
