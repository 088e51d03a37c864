// Help pages by topic, context number and contents, from the folder beside the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/helprouter.h"

namespace fs = std::filesystem;

TEST(HelpRouter, RoutesToThePagesOfTheHelpFolder) {
  const fs::path dir = fs::path(Z8_TEST_TMP) / "helprouter";
  fs::remove_all(dir);
  fs::create_directories(dir / "Help" / "Zelmora8");
  for (const char* page : {"IDH_MainScreen.html", "106600.html", "index.html"})
    std::ofstream(dir / "Help" / "Zelmora8" / page) << "<html></html>";

  QList<QUrl> opened;
  HelpRouter router([&](const QUrl& url) {
    opened << url;
    return true;
  });
  // Without a help file nothing opens, and the request says so.
  EXPECT_FALSE(router.ShowContents());
  router.SetHelpFile(QString::fromStdString((dir / "Help" / "Zelmora8.chm").string()));
  EXPECT_EQ(router.HelpFolder(), QString::fromStdString((dir / "Help" / "Zelmora8").string()));

  EXPECT_TRUE(router.ShowTopic("IDH_MainScreen"));
  EXPECT_TRUE(router.ShowContext(106600));
  EXPECT_TRUE(router.ShowContents());
  ASSERT_EQ(opened.size(), 3);
  EXPECT_TRUE(opened[0].toLocalFile().endsWith("Help/Zelmora8/IDH_MainScreen.html"));
  EXPECT_TRUE(opened[1].toLocalFile().endsWith("Help/Zelmora8/106600.html"));
  EXPECT_TRUE(opened[2].toLocalFile().endsWith("Help/Zelmora8/index.html"));

  // Missing pages and names that would leave the folder open nothing.
  struct Case {
    bool (*ask)(HelpRouter&);
    const char* missing;
  };
  const Case cases[] = {
      {[](HelpRouter& r) { return r.ShowContext(104000); }, "104000.html"},
      {[](HelpRouter& r) { return r.ShowTopic("IDH_Other"); }, "IDH_Other.html"},
      {[](HelpRouter& r) { return r.ShowTopic("../Zelmora8/index"); }, "../Zelmora8/index"},
      {[](HelpRouter& r) { return r.ShowContext(0); }, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.ask(router));
    EXPECT_TRUE(router.MissingPage().endsWith(c.missing)) << router.MissingPage().toStdString();
  }
  EXPECT_EQ(opened.size(), 3);
}
