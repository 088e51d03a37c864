// The help laid beside the program: every help context number that a window,
// button or message box of the program carries reaches a page in both
// languages; the pages link only to pages and sections that exist; the topics
// read as a physician needs them; F1 on the main window opens its topic.
//
// Left for a person to look at, in the build's test-output/help/: two help
// pages as a help window shows them.

#include <gtest/gtest.h>

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <filesystem>
#include <map>
#include <set>

#include "app/application.h"
#include "app/mainecgunit8.h"
#include "app/restext.h"
#include "platform/languagemodule.h"
#include "records/archiveecg8.h"
#include "apptestsupport.h"
#include "resources/z8res.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;

namespace {

const fs::path kHelp = fs::path(Z8_BIN_DIR) / "Help" / "Zelmora8";
const char* const kLanguages[] = {"ru", "en"};
const char* const kTopics[] = {"IDH_MainScreen", "IDH_ArchiveExamination", "IDH_ECGRegistration",
                               "IDH_ECGAnalysis_1", "IDH_ECGAnalysis_12"};

QString ReadUtf8(const fs::path& file, bool* valid = nullptr) {
  QFile f(QString::fromStdString(file.string()));
  if (!f.open(QIODevice::ReadOnly)) {
    if (valid) *valid = false;
    return {};
  }
  QStringDecoder decode(QStringDecoder::Utf8);
  QString text = decode(f.readAll());
  if (valid) *valid = !decode.hasError();
  return text;
}

// Help context numbers named in the program's sources, each with the first
// place it was seen: the number of every `setProperty("helpContext", N)` and
// every six-digit number of the help-context range 100000-109999, which
// windows, buttons and message boxes use and nothing else does.
std::map<int, QString> ContextsInSources() {
  static const QRegularExpression property(QStringLiteral(R"(setProperty\("helpContext",\s*(\d+)\))"));
  static const QRegularExpression range(QStringLiteral(R"((?<![\w.])(10\d{4})(?![\w.]))"));
  std::map<int, QString> found;
  for (const char* folder : {"app", "records", "review", "recording", "reports", "archive", "exchange", "platform"}) {
    QDirIterator it(QString::fromStdString((fs::path(Z8_SOURCE_DIR) / folder).string()),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QStringList lines = ReadUtf8(file.toStdString()).split('\n');
      for (int i = 0; i < lines.size(); ++i) {
        for (const QRegularExpression* re : {&property, &range}) {
          auto matches = re->globalMatch(lines[i]);
          while (matches.hasNext()) {
            const int number = matches.next().captured(1).toInt();
            if (number > 0) found.emplace(number, QStringLiteral("%1:%2").arg(file).arg(i + 1));
          }
        }
      }
    }
  }
  return found;
}

// Help context numbers that the live main window, its menus, actions and buttons carry.
std::set<int> ContextsOfWindow(QObject* window) {
  std::set<int> found;
  QList<QObject*> objects = window->findChildren<QObject*>();
  objects << window;
  for (QObject* o : objects) {
    bool ok = false;
    const int context = o->property("helpContext").toInt(&ok);
    if (ok && context > 0) found.insert(context);
  }
  return found;
}

// What is wrong with the links of one page: a target page that does not
// exist, or a section that the target page does not hold.
QStringList BrokenLinks(const fs::path& page) {
  static const QRegularExpression href(QStringLiteral(R"re(href="([^"]*)")re"));
  QStringList broken;
  const QString text = ReadUtf8(page);
  auto links = href.globalMatch(text);
  while (links.hasNext()) {
    const QString link = links.next().captured(1);
    const QString file = link.section('#', 0, 0);
    const QString anchor = link.section('#', 1);
    const fs::path target = file.isEmpty() ? page : page.parent_path() / file.toStdString();
    if (!fs::is_regular_file(target)) {
      broken << link + " (no page)";
      continue;
    }
    if (!anchor.isEmpty() && !ReadUtf8(target).contains(QStringLiteral("id=\"%1\"").arg(anchor)))
      broken << link + " (no section)";
  }
  return broken;
}

std::set<QString> Ids(const fs::path& page) {
  static const QRegularExpression id(QStringLiteral(R"re(\bid="([^"]+)")re"));
  std::set<QString> ids;
  auto it = id.globalMatch(ReadUtf8(page));
  while (it.hasNext()) ids.insert(it.next().captured(1));
  return ids;
}

std::set<std::string> PageNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".html") names.insert(e.path().filename().string());
  return names;
}

class HelpPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    folder_ = FreshTestFolder("helppages");
    settings_ = std::make_unique<ScopedSettings>(folder_);
  }
  fs::path folder_;
  std::unique_ptr<ScopedSettings> settings_;
};

TEST_F(HelpPagesTest, EveryHelpContextOfTheProgramHasItsPageInBothLanguages) {
  std::map<int, QString> contexts = ContextsInSources();
  TMainECGForm8 form{DeviceSources{}};
  for (int context : ContextsOfWindow(&form)) contexts.emplace(context, QStringLiteral("the main window"));
  // The collection works: numbers of the main window, the menu, the archive,
  // the analysis screens and the print menus are among those found.
  for (int known : {50, 100000, 101000, 102300, 103000, 103920, 104000, 105200, 106600})
    EXPECT_TRUE(contexts.count(known)) << known;

  for (const char* lang : kLanguages) {
    for (const auto& [context, where] : contexts) {
      const fs::path page = kHelp / lang / (std::to_string(context) + ".html");
      SCOPED_TRACE(page.string() + " for " + where.toStdString());
      ASSERT_TRUE(fs::is_regular_file(page));
      bool utf8 = false;
      const QString text = ReadUtf8(page, &utf8);
      EXPECT_TRUE(utf8);
      EXPECT_TRUE(text.contains(QStringLiteral("<html lang=\"%1\">").arg(QLatin1String(lang))));
      // A short text that leads on to its topic.
      EXPECT_GT(text.section("<p>", 1).section("</p>", 0, 0).size(), 30);
      EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(R"(href="IDH_\w+\.html)"))));
      EXPECT_EQ(BrokenLinks(page).join(", ").toStdString(), "");
    }
  }
}

TEST_F(HelpPagesTest, TopicPagesAreAlikeInBothLanguagesAndLinkOnlyToWhatExists) {
  ASSERT_TRUE(fs::is_directory(kHelp / "ru"));
  EXPECT_EQ(PageNames(kHelp / "ru"), PageNames(kHelp / "en"));
  for (const char* lang : kLanguages) {
    const QString index = ReadUtf8(kHelp / lang / "index.html");
    for (const char* topic : kTopics) {
      EXPECT_TRUE(index.contains(QStringLiteral("href=\"%1.html\"").arg(QLatin1String(topic)))) << lang << topic;
      // Both languages have the same sections, so a link into one has its like in the other.
      EXPECT_EQ(Ids(kHelp / lang / (std::string(topic) + ".html")), Ids(kHelp / "ru" / (std::string(topic) + ".html")))
          << lang << topic;
    }
    for (const std::string& name : PageNames(kHelp / lang)) {
      SCOPED_TRACE(std::string(lang) + "/" + name);
      bool utf8 = false;
      const QString text = ReadUtf8(kHelp / lang / name, &utf8);
      EXPECT_TRUE(utf8);
      EXPECT_TRUE(text.contains(QStringLiteral("<meta charset=\"utf-8\">")));
      EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("</html>")));
      EXPECT_EQ(BrokenLinks(kHelp / lang / name).join(", ").toStdString(), "");
    }
  }
}

// The norms the topics state are the ones the program applies: the texts it
// shows as norms in the prognosis window's hints, and the limits of its
// conclusion rules.
TEST_F(HelpPagesTest, TopicsStateTheNormsTheProgramApplies) {
  const QString archive = ReadUtf8(kHelp / "ru" / "IDH_ArchiveExamination.html");
  for (const auto& norm : {Z8res::_AlphaQRS_T_norma, Z8res::_TWA_norma, Z8res::_DQT_norma})
    EXPECT_TRUE(archive.contains(ResStr(norm))) << ResStr(norm).toStdString();
  const QString ecg12 = ReadUtf8(kHelp / "ru" / "IDH_ECGAnalysis_12.html");
  for (const char* norm : {"не выше 70 мс", "не выше 55 мс", "не больше 105°", "330–450 мс у мужчин",
                           "340–460 мс у женщин", "не выше 40 мс", "не выше 46 мс", "120–200 мс", "0–3 балла"})
    EXPECT_TRUE(ecg12.contains(QString::fromUtf8(norm))) << norm;
  const QString ecg1 = ReadUtf8(kHelp / "ru" / "IDH_ECGAnalysis_1.html");
  for (const char* norm : {"не превышает 45 мкВ", "TO &lt; 0 %, TS &gt; 2,5 мс/RR", "не менее 4,5 мс", "меньше 12 %",
                           "0,3–0,6", "60–90 уд/мин"})
    EXPECT_TRUE(ecg1.contains(QString::fromUtf8(norm))) << norm;
}

// A help window shows the pages readably: the text is there and nothing runs
// off the right edge.
TEST_F(HelpPagesTest, PagesShowWholeInAHelpWindow) {
  const struct {
    const char* lang;
    const char* page;
    const char* heading;
  } cases[] = {{"ru", "IDH_ECGAnalysis_12.html", "Анализ ЭКГ в 12 отведениях"},
               {"en", "IDH_ArchiveExamination.html", "Examination archive"},
               {"ru", "104900.html", "Обследования пациента"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + "/" + c.page);
    QTextBrowser browser;
    browser.resize(900, 1100);
    browser.setSource(QUrl::fromLocalFile(QString::fromStdString((kHelp / c.lang / c.page).string())));
    browser.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.isVisible(); }));
    const QString text = browser.toPlainText();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.heading)) || text.contains(QString::fromUtf8(c.heading)))
        << text.left(200).toStdString();
    EXPECT_GT(text.size(), 100);
    EXPECT_FALSE(browser.horizontalScrollBar()->isVisible());
    EXPECT_LE(browser.document()->idealWidth(), browser.viewport()->width());
    const fs::path png = z8test::TestOutputFolder("help") / (std::string(c.lang) + "-" + c.page + ".png");
    EXPECT_TRUE(browser.grab().save(QString::fromStdString(png.string())));
  }
}

// F1 and "Help -> Contents" on the main window and on the archive window open
// the installed pages of the interface language, with the help file named as
// the string table names it. The archive window asks the main window's router.
TEST_F(HelpPagesTest, F1AndContentsOpenTheInstalledPages) {
  for (const char* lang : kLanguages) {
    SCOPED_TRACE(lang);
    const int previous = LanguageIdentifier();
    SetLanguageIdentifier(std::string(lang) == "en" ? 1033 : 1049);
    const QString previousFile = ApplicationHelpFile();
    SetApplicationHelpFile(QString::fromStdString(fs::path(Z8_BIN_DIR).string()) + "/Help\\Zelmora8.chm");
    TMainECGForm8 form{DeviceSources{}};
    MainECGForm8 = &form;
    QList<QUrl> opened;
    form.HelpRouter1.SetOpener([&](const QUrl& url) {
      opened << url;
      return true;
    });
    TArchiveECG8Form archive;
    const struct {
      QWidget* window;
      QAction* contents;
      const char* topic;
    } windows[] = {{&form, form.Content, "IDH_MainScreen.html"},
                   {&archive, archive.MContent, "IDH_ArchiveExamination.html"}};
    for (const auto& w : windows) {
      SCOPED_TRACE(w.topic);
      opened.clear();
      w.window->show();
      w.window->activateWindow();
      ASSERT_TRUE(QTest::qWaitFor([&] { return w.window->isActiveWindow(); }));
      QTest::keyClick(w.window, Qt::Key_F1);
      ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }));
      w.contents->trigger();
      ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }));
      EXPECT_EQ(opened[0].toLocalFile().toStdString(), (kHelp / lang / w.topic).string());
      EXPECT_EQ(opened[1].toLocalFile().toStdString(), (kHelp / lang / "index.html").string());
      w.window->hide();
    }
    MainECGForm8 = nullptr;
    SetApplicationHelpFile(previousFile);
    SetLanguageIdentifier(previous);
  }
}

// With no program on the desktop to show pages (no web-page opener), F1 and
// "Help -> Contents" say so and name the page whole, so the user can open it by
// hand; a page that is not there is still said missing. In both languages.
TEST_F(HelpPagesTest, APageThatNoProgramCanShowIsNamedAndNotSaidMissing) {
  std::shared_ptr<const LanguageModule> english = LanguageModule::Open(Z8_ENU_MODULE);
  ASSERT_NE(english, nullptr);
  const struct {
    const char* lang;
    const char* noViewer;
    const char* missing;
  } languages[] = {
      {"ru", "Не удалось запустить программу для просмотра справки.\nОткройте страницу справки вручную:\n",
       "Раздел справки не найден:\n"},
      {"en", "No program to show the help could be started.\nOpen the help page by hand:\n",
       "The help page was not found:\n"},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(l.lang);
    const bool inEnglish = std::string(l.lang) == "en";
    const int previous = LanguageIdentifier();
    SetLanguageIdentifier(inEnglish ? 1033 : 1049);
    if (inEnglish) SetCurrentResourceModule(english);
    const QString previousFile = ApplicationHelpFile();
    SetApplicationHelpFile(QString::fromStdString((fs::path(Z8_BIN_DIR) / "Help" / "Zelmora8.chm").string()));
    {
      TMainECGForm8 form{DeviceSources{}};
      MainECGForm8 = &form;
      form.HelpRouter1.SetOpener([](const QUrl&) { return false; });
      ModalWatcher watcher;
      watcher.choose = [&](const QString&) {
        const fs::path png = z8test::TestOutputFolder("help") / (std::string("no-viewer-") + l.lang + ".png");
        if (watcher.texts.size() == 1) QApplication::activeModalWidget()->grab().save(QString::fromStdString(png.string()));
        return QString();
      };
      form.show();
      form.activateWindow();
      ASSERT_TRUE(QTest::qWaitFor([&] { return form.isActiveWindow(); }));
      QTest::keyClick(&form, Qt::Key_F1);
      ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.texts.size() == 1; }));
      form.Content->trigger();
      ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.texts.size() == 2; }));
      EXPECT_EQ(watcher.texts[0].toStdString(), l.noViewer + (kHelp / l.lang / "IDH_MainScreen.html").string());
      EXPECT_EQ(watcher.texts[1].toStdString(), l.noViewer + (kHelp / l.lang / "index.html").string());

      // A help folder without pages: missing is missing.
      form.HelpRouter1.SetHelpFile(QString::fromStdString((folder_ / "Help" / "Zelmora8.chm").string()));
      form.Content->trigger();
      ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.texts.size() == 3; }));
      EXPECT_EQ(watcher.texts[2].toStdString(),
                l.missing + (folder_ / "Help" / "Zelmora8" / l.lang / "index.html").string());
      form.hide();
      MainECGForm8 = nullptr;
    }
    SetApplicationHelpFile(previousFile);
    SetCurrentResourceModule(nullptr);
    SetLanguageIdentifier(previous);
  }
}


}  // namespace
