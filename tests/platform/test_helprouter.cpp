// Help pages by topic, context number and contents, from the language folder
// of the help folder beside the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/helprouter.h"
#include "tests/support/scratchfolder.h"

namespace fs = std::filesystem;

namespace {

fs::path HelpDir(const char* name) {
  const fs::path dir = z8test::FreshScratchFolder(name);
  for (const char* lang : {"ru", "en"}) {
    fs::create_directories(dir / "Help" / "Zelmora8" / lang);
    for (const char* page : {"IDH_MainScreen.html", "106600.html", "index.html"})
      std::ofstream(dir / "Help" / "Zelmora8" / lang / page) << "<html></html>";
  }
  return dir;
}

}  // namespace

TEST(HelpRouter, RoutesToThePagesOfTheLanguageFolder) {
  const fs::path dir = HelpDir("helprouter");
  QList<QUrl> opened;
  HelpRouter router([&](const QUrl& url) {
    opened << url;
    return true;
  });
  // Without a help file nothing opens, and the request says so.
  EXPECT_FALSE(router.ShowContents());
  router.SetHelpFile(QString::fromStdString((dir / "Help" / "Zelmora8.chm").string()));
  EXPECT_EQ(router.HelpFolder(), QString::fromStdString((dir / "Help" / "Zelmora8" / "ru").string()));

  EXPECT_TRUE(router.ShowTopic("IDH_MainScreen"));
  EXPECT_TRUE(router.ShowContext(106600));
  router.SetLanguage(1033);
  EXPECT_TRUE(router.ShowContents());
  ASSERT_EQ(opened.size(), 3);
  EXPECT_TRUE(opened[0].toLocalFile().endsWith("Help/Zelmora8/ru/IDH_MainScreen.html"));
  EXPECT_TRUE(opened[1].toLocalFile().endsWith("Help/Zelmora8/ru/106600.html"));
  EXPECT_TRUE(opened[2].toLocalFile().endsWith("Help/Zelmora8/en/index.html"));

  // Missing pages and names that would leave the folder open nothing.
  struct Case {
    bool (*ask)(HelpRouter&);
    const char* missing;
  };
  const Case cases[] = {
      {[](HelpRouter& r) { return r.ShowContext(104000); }, "104000.html"},
      {[](HelpRouter& r) { return r.ShowTopic("IDH_Other"); }, "IDH_Other.html"},
      {[](HelpRouter& r) { return r.ShowTopic("../ru/index"); }, "../ru/index"},
      {[](HelpRouter& r) { return r.ShowContext(0); }, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.ask(router));
    EXPECT_EQ(router.LastFailure(), HelpRouter::Failure::PageMissing);
    EXPECT_TRUE(router.FailedPage().endsWith(c.missing)) << router.FailedPage().toStdString();
  }
  EXPECT_EQ(opened.size(), 3);
}

// With nothing on the desktop to show pages the opener fails: the page is
// there, so that is not told as a missing page, and the page is named whole
// for the user to open by hand. The next request that opens clears it.
TEST(HelpRouter, APageThatExistsButCannotBeShownIsNoMissingPage) {
  const fs::path dir = HelpDir("helprouter_noviewer");
  bool viewer = false;
  HelpRouter router([&](const QUrl&) { return viewer; });
  router.SetHelpFile(QString::fromStdString((dir / "Help" / "Zelmora8.chm").string()));
  const fs::path ru = dir / "Help" / "Zelmora8" / "ru";
  struct Case {
    bool (*ask)(HelpRouter&);
    HelpRouter::Failure failure;
    fs::path page;
  };
  const Case cases[] = {
      {[](HelpRouter& r) { return r.ShowTopic("IDH_MainScreen"); }, HelpRouter::Failure::NoViewer,
       ru / "IDH_MainScreen.html"},
      {[](HelpRouter& r) { return r.ShowContext(106600); }, HelpRouter::Failure::NoViewer, ru / "106600.html"},
      {[](HelpRouter& r) { return r.ShowContents(); }, HelpRouter::Failure::NoViewer, ru / "index.html"},
      {[](HelpRouter& r) { return r.ShowContext(104000); }, HelpRouter::Failure::PageMissing, ru / "104000.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.string());
    EXPECT_FALSE(c.ask(router));
    EXPECT_EQ(router.LastFailure(), c.failure);
    EXPECT_EQ(router.FailedPage().toStdString(), c.page.string());
  }
  viewer = true;
  EXPECT_TRUE(router.ShowContents());
  EXPECT_EQ(router.LastFailure(), HelpRouter::Failure::None);
  EXPECT_TRUE(router.FailedPage().isEmpty());
}

// The help file's name comes from the string table as "Help\Zelmora8.chm";
// the backslash is a folder separator here too, not part of a file name.
TEST(HelpRouter, HelpFileWrittenWithBackslashesFindsTheFolder) {
  const fs::path dir = HelpDir("helprouter_backslash");
  QUrl opened;
  HelpRouter router([&](const QUrl& url) {
    opened = url;
    return true;
  });
  router.SetHelpFile(QString::fromStdString(dir.string()) + "/Help\\Zelmora8.chm");
  EXPECT_TRUE(router.ShowContents()) << router.FailedPage().toStdString();
  EXPECT_EQ(opened.toLocalFile(), QString::fromStdString((dir / "Help" / "Zelmora8" / "ru" / "index.html").string()));
}

TEST(HelpRouter, LanguageChoosesItsFolder) {
  const struct {
    int language;
    const char* folder;
  } cases[] = {{1049, "ru"}, {1033, "en"}, {1031, "ru"}, {0, "ru"}};
  for (const auto& c : cases) EXPECT_EQ(HelpRouter::LanguageFolder(c.language), c.folder) << c.language;
}
