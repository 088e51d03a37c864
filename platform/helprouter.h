#pragma once
// Help: topics by name and context numbers of six digits, routed to the pages
// of an HTML help folder beside the program. The folder stands where the
// program's help file would be, named like it without the extension
// ("Help/Zelmora8.chm" -> "Help/Zelmora8/"), with one sub-folder per interface
// language ("ru", "en"): a topic is "<topic>.html", a context number
// "<number>.html" (its short popup text), the contents "index.html".
//
// Nothing here shows a window: a request reports whether its page existed and
// was handed to the desktop, and the caller tells the user which of the two
// went wrong when it was not.

#include <QString>
#include <QUrl>
#include <functional>

class HelpRouter {
 public:
  // Hands a page to whatever shows it; the desktop's browser by default.
  using Opener = std::function<bool(const QUrl&)>;

  explicit HelpRouter(Opener opener = {});
  // Replaces what shows the pages; an empty opener means the desktop's browser.
  void SetOpener(Opener opener);

  // The program's help file; an empty name switches help off. The name may be
  // written with either folder separator.
  void SetHelpFile(const QString& helpFile);
  // The interface language (1049 Russian, 1033 English); any other reads the Russian pages.
  void SetLanguage(int languageId) { languageId_ = languageId; }
  // The folder that holds the pages of the interface language.
  QString HelpFolder() const;
  // The language sub-folder of a language identifier.
  static QString LanguageFolder(int languageId);

  bool ShowTopic(const QString& topic);
  bool ShowContext(int context);
  bool ShowContents();

  // Why the last request failed: its page is not there, or the page is there
  // and nothing could be started to show it.
  enum class Failure { None, PageMissing, NoViewer };
  Failure LastFailure() const { return failure_; }
  // The page that the last failed request looked for, written the platform's
  // way; whole when it exists, so the user can open it by hand.
  const QString& FailedPage() const { return failedPage_; }

 private:
  bool Open(const QString& page);
  bool Fail(Failure failure, const QString& page);

  Opener opener_;
  QString helpFile_;
  int languageId_ = 1049;
  Failure failure_ = Failure::None;
  QString failedPage_;
};
