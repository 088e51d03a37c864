#include "app/errortexts.h"

#include "archive/archivefault.h"
#include "platform/fbdatabase.h"

ErrorTexts ErrorTextsOf(const std::exception& e) {
  const QString what = QString::fromUtf8(e.what());
  if (const auto* engine = dynamic_cast<const FbError*>(&e)) {
    const std::string sentence = z8::archive::FaultSentence(z8::archive::FaultOf(*engine));
    if (!sentence.empty()) return {QString::fromStdString(sentence), what};
  }
  return {what, QString()};
}
