#pragma once
// Help: topics by name and context numbers of six digits, routed to the pages
// of an HTML help folder beside the program. The folder stands where the
// program's help file would be, named like it without the extension
// ("Help/Zelmora8.chm" -> "Help/Zelmora8/"): a topic is "<topic>.html", a
// context number "<number>.html", the contents "index.html".
//
// Nothing here shows a window: a request reports whether its page existed and
// was handed to the desktop, and the caller tells the user when it was not.

#include <QString>
#include <QUrl>
#include <functional>

class HelpRouter {
 public:
  // Hands a page to whatever shows it; the desktop's browser by default.
  using Opener = std::function<bool(const QUrl&)>;

  explicit HelpRouter(Opener opener = {});

  // The program's help file; an empty name switches help off.
  void SetHelpFile(const QString& helpFile);
  const QString& HelpFile() const { return helpFile_; }
  // The folder that holds the pages.
  QString HelpFolder() const;

  bool ShowTopic(const QString& topic);
  bool ShowContext(int context);
  bool ShowContents();

  // The page that the last failed request looked for.
  const QString& MissingPage() const { return missingPage_; }

 private:
  bool Open(const QString& page);

  Opener opener_;
  QString helpFile_;
  QString missingPage_;
};
