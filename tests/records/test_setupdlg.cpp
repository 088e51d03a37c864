// The settings dialog without an archive, the screen-scale calibration and the
// two name dialogs.

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/cardiograph.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "platform/regreader.h"
#include "archive/z8datamodule.h"
#include "records/dimensionunit.h"
#include "records/namedialogs.h"
#include "records/setup.h"
#include "records/setupvalues.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_records.h"
#include "resources/z8res.h"
#include "tests/records/recordstestsupport.h"

namespace {

// Joins the two parts as they are and adds no separator, so the constants themselves must supply
// it.
QString Key(const char* subkey) { return QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(subkey); }

// Runs the dialogs with a main form but no data module. The dialog reaches the device lists and
// the language through MainECGForm8, so the form must exist before a dialog is built, and the
// settings folder before both.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("setupdlg"));
    form_ = std::make_unique<TMainECGForm8>(DeviceSources{});
    MainECGForm8 = form_.get();
  }
  void TearDown() override {
    // The global is cleared first, so that nothing can reach the form through it while it is being
    // destroyed.
    MainECGForm8 = nullptr;
    form_.reset();
  }

  // Numbers start at 1 for each kind: AddDevices(1, 1) gives "H1" and "F1". The prefix lets a test
  // tell from the name which list a device came from.
  void AddDevices(int hid, int ftdi) {
    for (int i = 1; i <= hid; ++i)
      form_->hidDevices.push_back(std::make_unique<DetectedCardiograph>("hid", "H" + std::to_string(i)));
    for (int i = 1; i <= ftdi; ++i)
      form_->ftdiDevices.push_back(std::make_unique<DetectedCardiograph>("ftdi", "F" + std::to_string(i)));
  }

  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<TMainECGForm8> form_;
};

TEST(SetupValues, ColoursConvertFromAndToBgrExplicitly) {
  // The lowest byte is red and the third one blue: 0x563412 splits into blue 0x56, green 0x34 and
  // red 0x12. Three different bytes make any swap visible.
  EXPECT_EQ(ColorFromBgr(0x563412), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(BgrFromColor(QColor(0x12, 0x34, 0x56)), 0x563412);
  EXPECT_EQ(ColorFromBgr(0x7DA8FF), QColor(0xFF, 0xA8, 0x7D));
  EXPECT_EQ(ColorFromBgr(static_cast<int>(0xFF000000u | 0x0000FFu)), QColor(0xFF, 0, 0));  // high byte ignored
  // A round trip gives back the same number only when the high byte is zero, so this also checks
  // the table of defaults.
  for (const ScreenColorSetting& c : kScreenColors) EXPECT_EQ(BgrFromColor(ColorFromBgr(c.defaultBgr)), c.defaultBgr);
}

TEST_F(SetupTest, TheAdministratorSwitchShowsRecompressionInAnyCase) {
  for (const char* argument : {"administrator", "ADMINISTRATOR", "Administrator"}) {
    TSetupDlg dialog(nullptr, {"Zelmora8", argument});
    // isHidden tells whether the button itself was hidden. isVisible would be false in each case
    // here, because the dialog is never shown.
    EXPECT_FALSE(dialog.RxSpeedButtonPackAll->isHidden()) << argument;
  }
  TSetupDlg plain(nullptr, {"Zelmora8"});
  EXPECT_TRUE(plain.RxSpeedButtonPackAll->isHidden());
  // The program's own name is no switch.
  TSetupDlg named(nullptr, {"administrator"});
  EXPECT_TRUE(named.RxSpeedButtonPackAll->isHidden());
}

TEST_F(SetupTest, WithoutStoredValuesColoursAndScaleAreTheDefaults) {
  TSetupDlg dialog(nullptr, {"Zelmora8"});
  dialog.FormShow();
  for (const ScreenColorSetting& c : kScreenColors) {
    EXPECT_EQ(dialog.PanelColor(c.tag), c.defaultBgr) << c.valueName;
    // Tags count from 1 and the panels from 0, so the colour with tag 3 is on ColorPanels[2].
    EXPECT_EQ(dialog.ColorPanels[static_cast<std::size_t>(c.tag - 1)]->palette().color(QPalette::Window),
              ColorFromBgr(c.defaultBgr));
  }
  float screenX = 0.0f, screenY = 0.0f;
  // The expected scale comes from the function that measures the screen, so the test does not
  // depend on the monitor.
  ScreenPixPerCM(screenX, screenY);
  EXPECT_FLOAT_EQ(dialog.pixPerCmX, screenX);
  EXPECT_FLOAT_EQ(dialog.pixPerCmY, screenY);
  // Without an archive the archive's pages are closed.
  EXPECT_FALSE(dialog.PageControl->isTabEnabled(TSetupDlg::PageDoctors));
  EXPECT_FALSE(dialog.SBAddDoctor->isEnabled());
}

TEST_F(SetupTest, ColoursAndScaleRoundTripThroughTheSettingsInBgrOrder) {
  ModalWatcher watcher;
  watcher.dialog = [](QDialog* d) {
    auto* colors = qobject_cast<QColorDialog*>(d);
    ASSERT_NE(colors, nullptr);
    colors->setCurrentColor(QColor(0x12, 0x34, 0x56));
    colors->accept();
  };
  {
    TSetupDlg dialog(nullptr, {"Zelmora8"});
    dialog.FormShow();
    // Answered by the handler above. Tag 3 is the colour stored under _KeyColorECG, as the check
    // of the settings shows.
    dialog.BtnColorClick(3);
    EXPECT_EQ(dialog.PanelColor(3), 0x563412);
    // 38.5 and 39.25 are exact in binary, so they pass from float through the settings to double
    // without rounding.
    dialog.pixPerCmX = 38.5f;
    dialog.pixPerCmY = 39.25f;
    dialog.SBOKClick();
    EXPECT_EQ(dialog.result(), mrOk);
  }
  const TRegReader screen(Key(Z8res::_KeySigScreen));
  EXPECT_EQ(screen.ReadColor(Z8res::_KeyColorECG, -1), 0x563412);
  // This colour was not touched, yet it is found in the settings: OK writes the defaults as well
  // as the changes.
  EXPECT_EQ(screen.ReadColor(Z8res::_KeyColorGrid, -1), 0x7DA8FF);
  EXPECT_DOUBLE_EQ(screen.ReadFloat(Z8res::_KeyPixPerCM_X, 0), 38.5);
  EXPECT_DOUBLE_EQ(screen.ReadFloat(Z8res::_KeyPixPerCM_Y, 0), 39.25);

  // The first dialog is already destroyed, so the colour and the scale seen here can only come
  // from the settings.
  TSetupDlg again(nullptr, {"Zelmora8"});
  again.FormShow();
  EXPECT_EQ(again.ColorPanels[2]->palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56));
  EXPECT_FLOAT_EQ(again.pixPerCmX, 38.5f);
}

// The stored 2.5 pixels per centimetre lies below the lower limit of 5. The dialog tells the user
// once and goes on with the scale measured from the screen.
TEST_F(SetupTest, AStoredScaleNoScreenHasIsRefused) {
  TRegWriter(Key(Z8res::_KeySigScreen)).WriteFloat(Z8res::_KeyPixPerCM_X, 2.5);
  ModalWatcher watcher;
  TSetupDlg dialog(nullptr, {"Zelmora8"});
  dialog.FormShow();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].startsWith(QString::fromUtf8("Масштаб экрана 2.5 ×"))) << watcher.texts[0].toStdString();
  float screenX = 0.0f, screenY = 0.0f;
  ScreenPixPerCM(screenX, screenY);
  EXPECT_FLOAT_EQ(dialog.pixPerCmX, screenX);
}

TEST_F(SetupTest, DevicesAreListedHidFirstAndTheStoredIndexIsBounded) {
  AddDevices(1, 1);
  // Index 5 is beyond a list of two devices. It is brought back to the last one, index 1, which is
  // "F1".
  TRegWriter(Key(Z8res::_Setup)).WriteInteger(Z8res::_KeyCardiographNumb, 5);
  TSetupDlg dialog(nullptr, {"Zelmora8"});
  dialog.RefreshCardiographList(true);
  ASSERT_EQ(dialog.ComboBox1->count(), 2);
  EXPECT_EQ(dialog.ComboBox1->itemText(0), "H1");
  EXPECT_EQ(dialog.ComboBox1->itemText(1), "F1");
  EXPECT_EQ(dialog.ComboBox1->currentIndex(), 1);
  // Refreshing the list also sets the main form's current device, without waiting for OK.
  EXPECT_EQ(form_->currentDevice, form_->ftdiDevices[0].get());

  // Choosing the other device and confirming makes it current and stores its index.
  dialog.ComboBox1->setCurrentIndex(0);
  dialog.SBOKClick();
  EXPECT_EQ(form_->currentDevice, form_->hidDevices[0].get());
  // The default of -5 is no index the dialog would store, so the 0 read here was really written.
  EXPECT_EQ(TRegReader(Key(Z8res::_Setup)).ReadInteger(Z8res::_KeyCardiographNumb, -5), 0);

  // Every device gone: nothing selected, and the user is told unless quiet.
  ModalWatcher watcher;
  // allDevices is emptied before the two lists that own the devices.
  form_->allDevices.clear();
  form_->hidDevices.clear();
  form_->ftdiDevices.clear();
  // With false the refresh is not quiet, so the empty list brings up a message. The earlier call
  // passed true.
  dialog.RefreshCardiographList(false);
  EXPECT_EQ(dialog.ComboBox1->count(), 0);
  EXPECT_EQ(dialog.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form_->currentDevice, nullptr);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_NoRecorders));
}

TEST_F(SetupTest, ALanguageChangeIsToldOnce) {
  ModalWatcher watcher;
  // Language 1049 is item 0 of the list and 1033 is item 1, as the checks below show.
  form_->languageId = 1049;
  TSetupDlg dialog(nullptr, {"Zelmora8"});
  dialog.FormShow();
  EXPECT_EQ(dialog.ComboBoxLang->currentIndex(), 0);
  dialog.ComboBoxLang->setCurrentIndex(1);
  dialog.SBOKClick();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], QString::fromUtf8("Язык программы будет изменен при следующем запуске Зелморы-8\n"
                                                "Program language will be changed next time you run Zelmora-8"));
  EXPECT_EQ(form_->languageId, 1033);
  // The main form already holds the new language, so the second OK finds no change and the number
  // of messages stays at 1.
  dialog.FormShow();
  EXPECT_EQ(dialog.ComboBoxLang->currentIndex(), 1);
  dialog.SBOKClick();
  EXPECT_EQ(watcher.texts.size(), 1);
}

TEST_F(SetupTest, EscClosesWithCancelAndStoresNothing) {
  TSetupDlg dialog(nullptr, {"Zelmora8"});
  dialog.FormShow();
  dialog.show();
  // An unsaved change is needed here, otherwise finding nothing stored would prove nothing about
  // Escape.
  dialog.pixPerCmX = 50.0f;
  QTest::keyClick(dialog.SBOK, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), mrCancel);
  EXPECT_DOUBLE_EQ(TRegReader(Key(Z8res::_KeySigScreen)).ReadFloat(Z8res::_KeyPixPerCM_X, 0), 0.0);
}

// --- Screen-scale calibration ---------------------------------------------------------

TEST_F(SetupTest, CalibrationRulersFollowTheScaleAndStepByOnePixel) {
  // Each ruler stands for ten centimetres: 37.8 pixels per centimetre give 378 pixels. The form is
  // half as wide again, 567.
  TDimensionForm form(nullptr, 37.8f, 37.8f);
  EXPECT_EQ(form.PaintBox1->width(), 378);
  EXPECT_EQ(form.width(), 567);
  EXPECT_EQ(form.PaintBox2->height(), 378);
  // One step by call and one by key take the ruler from 378 to 380 pixels, and 380 / 10 gives
  // 38.0. The vertical ruler moves by one, to 379, giving 37.9.
  form.AdjustHorizontal(+1);
  QTest::keyClick(&form, Qt::Key_Right);
  EXPECT_FLOAT_EQ(form.PixPerCmX(), 38.0f);
  QTest::keyClick(&form, Qt::Key_Down);
  EXPECT_FLOAT_EQ(form.PixPerCmY(), 37.9f);
  form.show();
  SavePicture(form, "calibration.png");
}

// Two steps and OK turn 37.8 into 38.0 and leave y alone. The second run starts from 38.0 and
// moves one step further, but Cancel keeps that step from reaching x.
TEST_F(SetupTest, CalibrationOkReturnsTheRulersAndCancelNothing) {
  ModalWatcher watcher;
  watcher.dialog = [](QDialog* d) {
    auto* form = static_cast<TDimensionForm*>(d);
    form->AdjustHorizontal(+1);
    form->AdjustHorizontal(+1);
    form->BitBtnOk->click();
  };
  float x = 37.8f, y = 37.8f;
  EXPECT_EQ(ShowDimensionForm(nullptr, x, y), mrOk);
  EXPECT_FLOAT_EQ(x, 38.0f);
  EXPECT_FLOAT_EQ(y, 37.8f);
  watcher.dialog = [](QDialog* d) {
    auto* form = static_cast<TDimensionForm*>(d);
    form->AdjustHorizontal(+1);
    form->BitBtnCancel->click();
  };
  EXPECT_EQ(ShowDimensionForm(nullptr, x, y), mrCancel);
  EXPECT_FLOAT_EQ(x, 38.0f);
}

// The ruler starts at 200 pixels and shrinks until the button for it is disabled at 40. The key
// has to respect the same limit as the button, which is why it is pressed once more.
TEST_F(SetupTest, TheRulerStopsAtFortyPixelsAndThatScaleIsRefused) {
  ModalWatcher watcher;
  TDimensionForm form(nullptr, 20.0f, 20.0f);
  while (form.SBLeft->isEnabled()) form.AdjustHorizontal(-1);
  EXPECT_EQ(form.PaintBox1->width(), TDimensionForm::kMinRulerPixels);
  QTest::keyClick(&form, Qt::Key_Left);
  EXPECT_EQ(form.PaintBox1->width(), TDimensionForm::kMinRulerPixels);
  // One step back gives 41 pixels, or 4.1 per centimetre, and both directions are open again.
  form.AdjustHorizontal(+1);
  EXPECT_TRUE(form.SBLeft->isEnabled());
  EXPECT_TRUE(form.SBRight->isEnabled());
  // 4.1 pixels per centimetre belongs to no screen the ECG surfaces accept.
  form.show();
  form.BitBtnOk->click();
  // A refused OK leaves the form open, so that the user can correct the scale.
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].contains(QString::fromUtf8("вне допустимого диапазона 5–500")));
}

// --- Name dialogs ---------------------------------------------------------------------

TEST_F(SetupTest, ADoctorNameIsNormalisedAndABlankOneRefused) {
  ModalWatcher watcher;
  TDoctorNameDlg dialog(nullptr);
  dialog.show();
  dialog.DoctorNameEdit->setText("   ");
  dialog.SBOKClick();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_InputDoctorName));
  dialog.DoctorNameEdit->setText("  иванов   иван,иванович ");
  // Enter in the field confirms like the OK button. The same dialog can still be accepted after
  // the blank name was refused.
  QTest::keyClick(dialog.DoctorNameEdit, Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), mrOk);
  EXPECT_EQ(dialog.DoctorNameEdit->text().toStdString(),
            TZ8DataModule::NormalizePersonName("  иванов   иван,иванович ", 64));
  // Both sides of the check above depend on the same function, so the trimming is also checked on
  // its own.
  EXPECT_FALSE(dialog.DoctorNameEdit->text().startsWith(' '));
}

TEST_F(SetupTest, AGroupNameTakesFortyFiveCharactersAndNoBlankOne) {
  ModalWatcher watcher;
  TMedGroupDlg dialog(nullptr);
  dialog.show();
  // The 46th character is not taken, which leaves 45 in the field.
  QTest::keyClicks(dialog.MedGroupNameEdit, QString(46, QChar('g')));
  EXPECT_EQ(dialog.MedGroupNameEdit->text().size(), 45);
  dialog.MedGroupNameEdit->setText("  ");
  dialog.SBOKClick();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_InputMedGrName));
  dialog.MedGroupNameEdit->setText("  Диспансерная  ");
  dialog.SBOKClick();
  EXPECT_EQ(dialog.result(), mrOk);
  // The spaces around the name are removed before the dialog closes, so the caller reads the clean
  // name straight from the field.
  EXPECT_EQ(dialog.MedGroupNameEdit->text(), QString::fromUtf8("Диспансерная"));
  QTest::keyClick(&dialog, Qt::Key_Escape);
}

}  // namespace
