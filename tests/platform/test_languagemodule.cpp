#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/languagemodule.h"
#include "resources/z8res.h"
#include "tests/support/scratchfolder.h"

namespace fs = std::filesystem;

namespace {

// A program folder of its own per test, holding an empty stand-in "Zelmora8".
class LanguageModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder("languagemodule");
    program_ = dir_ / "Zelmora8";
    std::ofstream(program_).put('\0');
  }
  void TearDown() override {
    SetCurrentResourceModule(nullptr);
    fs::remove_all(dir_);
  }

  void PlaceModule(const std::string& name) { fs::copy_file(Z8_TEST_LANGUAGE_MODULE, dir_ / name); }
  void PlaceGarbage(const std::string& name) { std::ofstream(dir_ / name) << "not a shared object"; }

  fs::path dir_;
  fs::path program_;
};

TEST(LanguageModuleNames, Candidates) {
  struct Case {
    const char* program;
    int languageId;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/opt/z8/Zelmora8", 1033, {"/opt/z8/Zelmora8.ENU", "/opt/z8/Zelmora8.EN"}},
      {"/opt/z8/Zelmora8", 1049, {"/opt/z8/Zelmora8.RUS", "/opt/z8/Zelmora8.RU"}},
      // An extension is replaced, never kept.
      {"/opt/z8/Zelmora8.exe", 1033, {"/opt/z8/Zelmora8.ENU", "/opt/z8/Zelmora8.EN"}},
      // A full stop in a folder name is not the program's extension.
      {"/opt/z8.2/Zelmora8", 1033, {"/opt/z8.2/Zelmora8.ENU", "/opt/z8.2/Zelmora8.EN"}},
      {"/opt/z8/Zelmora8", 1031, {}},
      {"", 1033, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const fs::path& p : LanguageModuleCandidates(c.program, LanguageAbbreviation(c.languageId)))
      got.push_back(p.string());
    EXPECT_EQ(got, c.expected) << c.program << " " << c.languageId;
  }
  EXPECT_EQ(LanguageAbbreviation(1049), "RUS");
  EXPECT_EQ(LanguageAbbreviation(1033), "ENU");
  EXPECT_EQ(LanguageAbbreviation(0), "");
}

TEST_F(LanguageModuleTest, ModuleBesideTheProgramReplacesTheTexts) {
  PlaceModule("Zelmora8.ENU");
  auto module = LoadLanguageModule(program_, 1033);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->Path(), dir_ / "Zelmora8.ENU");
  EXPECT_EQ(module->Size(), 4u);

  EXPECT_EQ(ResourceModuleHandle().get(), module.get());
  EXPECT_EQ(Z8res::_Caption.Text(), "ZELMORA-8");
  EXPECT_EQ(LoadStr(Z8res::_PutElectrodes), "FIRST STAGE\n\r\n\rApply the electrodes.");
  EXPECT_EQ(module->Text(1000), "Sinus rhythm.");
  // Not in the module: empty, not the program's Russian text.
  EXPECT_EQ(LoadStr(Z8res::_LowSignal), "");
}

TEST_F(LanguageModuleTest, TwoLetterFallback) {
  // The three-letter file is present but no module: the two-letter one serves.
  PlaceGarbage("Zelmora8.ENU");
  PlaceModule("Zelmora8.EN");
  auto module = LoadLanguageModule(program_, 1033);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->Path(), dir_ / "Zelmora8.EN");
  EXPECT_EQ(LoadStr(Z8res::_NoSignal), "No signal");
}

TEST_F(LanguageModuleTest, MissingModuleChangesNothing) {
  // Present for another language only, or not a module at all.
  PlaceModule("Zelmora8.ENU");
  PlaceGarbage("Zelmora8.RUS");
  EXPECT_EQ(LoadLanguageModule(program_, 1049), nullptr);
  EXPECT_EQ(LoadLanguageModule(program_, 1031), nullptr);
  EXPECT_EQ(LoadLanguageModule(dir_ / "Other", 1033), nullptr);
  EXPECT_EQ(Z8res::_Caption.Text(), "ЗЕЛМОРА-8");

  // A failed load keeps the module loaded before.
  auto english = LoadLanguageModule(program_, 1033);
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(LoadLanguageModule(program_, 1049), nullptr);
  EXPECT_EQ(ResourceModuleHandle().get(), english.get());
}

TEST_F(LanguageModuleTest, NewModuleReleasesThePreviousOne) {
  PlaceModule("Zelmora8.RUS");
  PlaceModule("Zelmora8.ENU");
  std::weak_ptr<const LanguageModule> first = LoadLanguageModule(program_, 1049);
  ASSERT_FALSE(first.expired());
  auto second = LoadLanguageModule(program_, 1033);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Path(), dir_ / "Zelmora8.ENU");
  EXPECT_EQ(ResourceModuleHandle().get(), second.get());
  EXPECT_TRUE(first.expired());
}

TEST(LanguageModuleOpen, RefusesABareNameAndAnObjectWithoutTable) {
  // A bare name would be searched for on the library path.
  EXPECT_EQ(LanguageModule::Open("libc.so.6"), nullptr);
  // A real shared object without the table: the C library this test runs on.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::fclose), &info), 0);
  ASSERT_TRUE(fs::path(info.dli_fname).is_absolute()) << info.dli_fname;
  EXPECT_EQ(LanguageModule::Open(info.dli_fname), nullptr);
}

}  // namespace
