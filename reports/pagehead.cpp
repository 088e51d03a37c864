// The head and foot of every report page and the main-indicator tables: the
// emblem with the medical centre's caption, the table of patient and examination
// data, the study title, the boxes of main indicators, the scale line of the ECG
// pages, the printing-date line, the centre footer and the page number.
// Values that the measurement left undefined print "н/о".

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/restext.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "platform/regreader.h"
#include "recording/sigscreen.h"
#include "reports/conclusionunit.h"
#include "reports/reportformat.h"
#include "resources/formtextids_reports.h"
#include "resources/z8res.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The function-local static loads the picture from the program's resources on the first call; the
// page head and the centre footer then share that one image.
const QImage& Emblem() {
  static const QImage image(QStringLiteral(":/reports/EMBLEME.png"));
  return image;
}

// The form's own callback wins over the database, which is asked only while connected. With
// neither, the name is empty and DrawPageHeader puts a fixed caption in its place.
QString MedicalCenterName(const TPageContext& form) {
  if (form.medicalCenterName) return form.medicalCenterName();
  if (Z8DataModule && Z8DataModule->Connected()) return Q(Z8DataModule->GetMedicalCenter().name);
  return {};
}

QString CountryName(const TPageContext& form, const std::string& code) {
  if (form.countryName) return form.countryName(code);
  if (Z8DataModule && Z8DataModule->Connected())
    return Q(CountryNameByCode(Z8DataModule->GetCountries(), code));
  return {};
}

// Patient id 0 never reaches the database, though a callback, when set, is still asked about it.
QString GroupNames(const TPageContext& form, int patientId) {
  if (form.groupNames) return form.groupNames(patientId);
  if (patientId == 0 || !Z8DataModule || !Z8DataModule->Connected()) return {};
  // The page prints without the groups rather than not at all.
  try {
    return Q(Z8DataModule->GetGroupNamesForPatient(patientId));
  } catch (const std::exception&) {
    return {};
  }
}

// Two overloads, because integer and floating-point measurements mark a missing value differently;
// the type of the field picks the right test.
bool Defined(int v) { return v != NotDefined; }
bool Defined(double v) { return !z8::IsNotDefined(v); }

// An undefined value prints the "not defined" text alone, without the unit.
QString IntWithUnit(int v, const Z8res::ResString& unit) {
  return Defined(v) ? QString::number(v) + ResStr(unit) : ResStr(Z8res::_IsNotDefined);
}

// Draws a white-filled box, so it covers whatever lies beneath it and has to come before the text
// inside. The painter's clipping, pen and brush are restored afterwards.
void Frame(TPageContext& form, int left, int top, int right, int bottom) {
  QPainter* p = form.FPageCanvas;
  const int penWidth = MmToPixelsX(form, 0.15f);
  // The stroke is centred on the edge, so half the pen must fit within the page: a pen of 4 pixels
  // on a page 1000 wide keeps the right edge at 998 or less.
  right = std::min(right, form.pageWidthPx - (penWidth + 1) / 2);
  p->save();
  p->setClipping(false);
  p->setPen(QPen(Qt::black, penWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p->setBrush(Qt::white);
  p->drawRect(QRect(left, top, right - left, bottom - top));
  p->restore();
}

}  // namespace

// --- Head ---------------------------------------------------------------------

bool OpenPageWithHead(TPageContext& form) {
  // The number and the break flag are reset before the page opens, and nothing is drawn if opening
  // fails. The table must precede the title, which takes its height from the pen position the
  // table leaves.
  form.FPageNumber = 1;
  form.FPageBroken = false;
  if (!OpenPage(form)) return false;
  DrawPatientTable(form);
  DrawStudyTitle(form);
  return true;
}

void DrawPageHeader(TPageContext& form) {
  SetCanvasFont(form, true, 10);
  const int h = TextHeightW(form);
  const int x0 = MmToPixelsX(form, 10);
  const int bottom = static_cast<int>(std::trunc(1.5 * h));
  // The emblem is two text lines wide and one and a half high. At equal resolutions, with x0 = 100
  // and h = 100, it spans 100 to 300 across and 0 to 150 down. The product is formed in 64 bits so
  // that it cannot overflow an int.
  const int emblemRight = static_cast<int>((static_cast<long long>(x0) + 2 * h) * form.FDpiX / form.FDpiY);
  // A QRect built from two points includes both corners, hence the minus one on each.
  form.FPageCanvas->drawImage(QRect(QPoint(x0, 0), QPoint(emblemRight - 1, bottom - 1)), Emblem());

  const int left = emblemRight + h / 4;
  Frame(form, left, 0, form.pageWidthPx, bottom);
  QString caption = MedicalCenterName(form);
  if (caption.isEmpty()) caption = ResStr(Z8res::_Caption);
  QPainter* p = form.FPageCanvas;
  p->save();
  p->setPen(Qt::black);
  p->drawText(QRect(left, 0, form.pageWidthPx - left, bottom), Qt::AlignCenter | Qt::TextSingleLine, caption);
  p->restore();
  // DrawPatientTable continues from this y but starts at its own left margin.
  form.penPos = QPointF(left, bottom);
}

// Rows from 14 on, the examination's own data, show in every state, even an unknown one. State 0
// keeps date, time, name, birth date and sex; state 1 adds the private code, the address lines and
// the first phone; state 2 shows everything.
bool PatientRowShown(int patCardState, int row) {
  if (row >= 14) return true;
  switch (patCardState) {
    case 0:
      return row == 0 || row == 1 || row == 3 || row == 4 || row == 5;
    case 1:
      return row <= 5 || row == 8 || row == 10;
    case 2:
      return true;
    default:
      return false;
  }
}

QString FormatAgeText(TPageContext&, double entryDate, double birthDate) {
  // The age from the birth date to the examination; an empty or impossible birth
  // date gives a negative age and no text.
  double years = -1;
  try {
    years = TMainECGForm8::YearsBetween(birthDate, entryDate);
  } catch (const std::exception&) {
    // An exception from the calculation also gives an empty text, so the birth date still prints,
    // just without an age.
    return {};
  }
  return AgeText(years);
}

// The row index is a contract: captions, values, PatientRowShown and the line break at row 14 in
// DrawPatientTable all rely on this order. Hidden rows are filled too and only marked at the end.
std::vector<PatientTableRow> PatientTableRows(TPageContext& form) {
  static const Z8res::ResString kCaptions[20] = {
      Z8res::_Header_0,  Z8res::_Header_1,  Z8res::_Header_2,  Z8res::_Header_3,  Z8res::_Header_4,
      Z8res::_Header_5,  Z8res::_Header_6,  Z8res::_Header_7,  Z8res::_Header_8,  Z8res::_Header_9,
      Z8res::_Header_10, Z8res::_Header_11, Z8res::_Header_12, Z8res::_Header_13, Z8res::_Header_14,
      Z8res::_Header_15, Z8res::_Header_16, Z8res::_Header_17, Z8res::_Header_18, Z8res::_Header_19};
  const Examination& exam = *form.FExamination;
  const Patient& patient = exam.patient;
  const ExaminationEntry& entry = *form.FEntry;

  std::vector<PatientTableRow> rows(20);
  for (int k = 0; k < 20; ++k) rows[k].caption = ResStr(kCaptions[k]);
  rows[0].value = DateText(entry.creationDate);
  rows[1].value = FormatDayNumber(ResStr(Z8res::_TimeFormat), entry.creationDate);
  rows[2].value = Q(patient.privateCode);
  rows[3].value = Q(patient.name);
  // An empty birth date prints nothing at all.
  if (std::trunc(patient.birthDate) != 0)
    rows[4].value = DateText(patient.birthDate) +
                    FormatAgeText(form, entry.creationDate, patient.birthDate);
  rows[5].value = ResStr(patient.sex == 'F' ? Z8res::_Female : Z8res::_Male);
  rows[6].value = CountryName(form, patient.address.countryCode);
  rows[7].value = Q(patient.address.city);
  rows[8].value = Q(patient.address.addressLine1) + ResStr(Z8res::_Space) + Q(patient.address.addressLine2);
  rows[9].value = Q(patient.address.postalCode);
  rows[10].value = Q(patient.contact.phone1);
  rows[11].value = Q(patient.contact.phone2);
  rows[12].value = Q(patient.contact.mobile);
  rows[13].value = Q(patient.contact.email);
  // The pressure is the examination's: the examination data window keeps it
  // in entry 0, so a page of another entry prints that one; an entry's own
  // pressure serves only where entry 0 has none.
  auto measured = [](const ExaminationEntry* e) {
    // No entry, a pressure of zero over zero, or either number undefined counts as not measured.
    return e && !(e->systPressure == 0 && e->diastPressure == 0) && Defined(e->systPressure) &&
           Defined(e->diastPressure);
  };
  // The fallback entry may lack a pressure as well, so the next statement tests the chosen one
  // again.
  const ExaminationEntry* pressure = measured(exam.Entry(0)) ? exam.Entry(0) : &entry;
  rows[14].value = !measured(pressure) ? ResStr(Z8res::_APNotMeasured)
                                       : FormatReport(ResStr(Z8res::_APSystDiast),
                                                      {(long long)pressure->systPressure,
                                                       (long long)pressure->diastPressure});
  rows[15].value = ResStr(exam.leadSystem == 'S' ? Z8res::_Standard_1 : Z8res::_Additional_1);
  rows[16].value = Q(exam.doctor.name);
  rows[17].value = GroupNames(form, patient.id);
  rows[18].value = Q(exam.diagnose);
  rows[19].value = Q(exam.comment);

  // The setting is read anew for each table, with 0, the shortest of the three known sets, as the
  // default.
  const int state = TRegReader(QString::fromLatin1(Z8res::_MainKey) + QString::fromLatin1(Z8res::_KeyPatCard))
                        .ReadInteger(QString::fromLatin1(Z8res::_KeyPatCardState), 0);
  for (int k = 0; k < 20; ++k) rows[k].shown = PatientRowShown(state, k);
  return rows;
}

// Lays the rows out in three columns in landscape and two in portrait, letting a long value run
// into the next column and moving the following cell on. Expects nothing of the pen position,
// since it draws the page header itself.
void DrawPatientTable(TPageContext& form) {
  const int x0 = MmToPixelsX(form, 10);
  DrawPageHeader(form);
  SetCanvasFont(form, false, 8);
  const double h = TextHeightW(form);
  // A run of 64 letters gives an average width: if it measures 640 pixels, w32 is 320, room for 32
  // letters, and w2 is 20, the space of two.
  const int a = TextWidth(form, QString(64, QLatin1Char('A')));
  const int w32 = a / 2, w2 = a / 32;

  const std::vector<PatientTableRow> rows = PatientTableRows(form);
  const int nc = form.FOrientation == 1 ? 3 : 2;
  int wc = 0;
  // Hidden rows count as well, so the columns stay in place whichever set of rows is shown.
  for (const auto& row : rows) wc = std::max(wc, TextWidth(form, row.caption));
  wc += 5;
  std::vector<int> col(nc);
  // With x0 = 100, wc = 200, w32 = 320 and w2 = 20 the pitch is 560, and the columns start at 100,
  // 660 and 1220.
  for (int j = 0; j < nc; ++j) col[j] = x0 + j * (wc + w32 + 2 * w2);

  int y = static_cast<int>(std::trunc(form.penPos.y() + 0.5 * h));
  int p = 0, x = x0;
  const int right = MmToPixelsX(form, form.FPageWidthMm);
  const QString colon = ResStr(Z8res::_Colon);
  for (int k = 0; k < 20; ++k) {
    if (k == 14) {
      // A partly filled line still needs its full step of 1.5 lines. When p is 0 after a completed
      // line, y has already moved 1.1 lines, so 0.4 more gives the same gap.
      y = static_cast<int>(std::trunc(y + (p != 0 ? 1.5 : 0.4) * h));
      p = 0;
      x = col[0];
    }
    if (!rows[k].shown) continue;
    // x is where the previous cell ended. With columns at 100 and 660, a value 350 wide in the
    // first ends at 100 + 200 + 350 + 40 = 690, past 660, so the next cell skips to the third
    // column.
    if (col[p] < x) {
      ++p;
      if (p == nc) {
        p = 0;
        y = static_cast<int>(std::trunc(y + 1.1 * h));
      }
    }
    x = col[p];
    const int valueWidth = TextWidth(form, rows[k].value);
    // A value that would cross the right margin takes its whole cell, caption included, to the
    // start of the next line.
    if (x + wc + w2 + valueWidth > right) {
      p = 0;
      x = col[0];
      y = static_cast<int>(std::trunc(y + 1.1 * h));
    }
    TextOut(form, x, y, rows[k].caption);
    TextOut(form, x + wc, y, colon);
    TextOut(form, x + wc + w2, y, rows[k].value);
    x = x + wc + valueWidth + 2 * w2;
    ++p;
    if (p == nc) {
      p = 0;
      // x must go back with p, or the overrun test above would see the old end of line and skip
      // the first column.
      x = col[0];
      y = static_cast<int>(std::trunc(y + 1.1 * h));
    }
  }
  // After a partly filled line y is still the top of that line; DrawStudyTitle steps down by a
  // line height of its own before drawing.
  form.penPos = QPointF(x0, y);
}

void DrawStudyTitle(TPageContext& form) {
  SetCanvasFont(form, true, 9);
  const int h = TextHeightW(form);
  QString text;
  // The prognosis page has one title whatever was recorded; otherwise the lead count and
  // analysisKind together choose among four.
  if (form.FPageKind == PK_Prognosis)
    text = ResStr(Z8res::_Markers).toUpper();
  else if (form.FEntry->Is12Lead())
    text = ResStr(form.FEntry->analysisKind ? Z8res::_Z8_12 : Z8res::_Z7_12);
  else
    text = ResStr(form.FEntry->analysisKind ? Z8res::_PR : Z8res::_TWA);
  // Centres between the left margin and the page width: with 100, 2000 and a text 500 wide, x is
  // 800, leaving 700 on both sides.
  const int x = (MmToPixelsX(form, 10) + MmToPixelsX(form, form.FPageWidthMm) - TextWidth(form, text)) / 2;
  const int y = static_cast<int>(form.penPos.y()) + h;
  TextOut(form, x, y, text);
  form.penPos = QPointF(x, std::trunc(y + 1.5 * h));
}

// --- Main-indicator tables ----------------------------------------------------

namespace {

struct Indicator {
  QString caption;
  QString value;
};

// One table: the framed box, the bold title at (0, 1) and the entries at the
// places (column, row) of `landscape` or `portrait`.
void DrawIndicatorTable(TPageContext& form, const std::vector<Indicator>& entries, int captionWidthFrom,
                        const std::vector<std::pair<int, int>>& landscape,
                        const std::vector<std::pair<int, int>>& portrait, bool alwaysLow) {
  SetCanvasFont(form, true, 8);
  const double h = TextHeightW(form);
  const bool isLandscape = form.FOrientation == 1;
  const int left = MmToPixelsX(form, 10), right = MmToPixelsX(form, form.FPageWidthMm);
  const int top = static_cast<int>(form.penPos.y());
  // The low box holds two rows and the high one three. With h = 100 the second row ends near 260
  // of 320, the third near 370 of 420. alwaysLow is for a table whose portrait layout also needs
  // only two rows.
  const int height = static_cast<int>(std::trunc((isLandscape || alwaysLow ? 3.2 : 4.2) * h));
  Frame(form, left, top, right, top + height);

  const int g0 = left + MmToPixelsX(form, 2);
  const int y1 = top + static_cast<int>(h) / 2;
  TextOut(form, g0, y1, ResStr(Z8res::_MainIndexes));

  // The regular font must be set before the captions are measured, as the widths depend on it.
  SetCanvasFont(form, false, 8);
  int wc = 0;
  // An index of 0 or more lets that one caption set the distance to the colons; a negative one
  // takes the widest caption.
  if (captionWidthFrom >= 0) {
    wc = TextWidth(form, entries[captionWidthFrom].caption);
  } else {
    for (const auto& e : entries) wc = std::max(wc, TextWidth(form, e.caption));
  }
  const int g = TextWidth(form, ResStr(Z8res::_Space) + ResStr(Z8res::_Space));
  const int columns = isLandscape ? 3 : 2;
  // With g0 = 120 and right = 2100, landscape columns start at 120, 780 and 1440, portrait ones at
  // 120 and 1110.
  auto columnX = [&](int c) { return g0 + (c * (right - g0)) / columns; };
  // Rows count from 1, and row 1 shares the line of the title, so no entry may be placed at (0,
  // 1).
  auto rowY = [&](int r) { return r == 1 ? y1 : static_cast<int>(std::trunc(y1 + (r - 1) * 1.1 * h)); };
  const auto& places = isLandscape ? landscape : portrait;
  const QString colon = ResStr(Z8res::_Colon);
  // Entries and places pair up by index; an entry without a place is not drawn, so a new entry
  // needs a place in both layouts.
  for (std::size_t i = 0; i < entries.size() && i < places.size(); ++i) {
    const int x = columnX(places[i].first), y = rowY(places[i].second);
    TextOut(form, x, y, entries[i].caption);
    TextOut(form, x + wc + g, y, colon);
    TextOut(form, x + wc + 2 * g, y, entries[i].value);
  }
  form.penPos = QPointF(g0, top + height);
}

}  // namespace

// The third entry is a fixed text, not a measurement, so it prints even when the values around it
// are undefined.
void DrawIndexes12Ventricular(TPageContext& form) {
  const EntryData7& d = form.FEntry->data7;
  DrawIndicatorTable(form,
                     {{ResStr(Z8res::_Footer_0), IntWithUnit(d.HR7, Z8res::_BeatsPerMin)},
                      {ResStr(Z8res::_Footer_1), IntWithUnit(d.QT_T, Z8res::_MSeconds)},
                      {ResStr(Z8res::_Footer_2), ResStr(Z8res::_DQT_norma)},
                      {ResStr(Z8res::_Footer_3), IntWithUnit(d.DQT_T, Z8res::_MSeconds)}},
                     1, {{1, 1}, {2, 1}, {0, 2}, {1, 2}}, {{1, 1}, {0, 2}, {1, 2}, {0, 3}}, false);
}

void DrawIndexes12Atrial(TPageContext& form) {
  const EntryData8& d = form.FEntry->data8;
  QString pAmp = ResStr(Z8res::_IsNotDefined);
  // The stored amplitude is in thousandths of the printed unit: 150 becomes 0.15 before
  // formatting.
  if (Defined(d.P_AMP_2)) pAmp = FormatIndicator(d.P_AMP_2 / 1000.0) + ResStr(Z8res::_MVolts);
  // Codes 1, 2 and 3 have texts; any other value keeps the "not defined" text.
  QString axis = ResStr(Z8res::_IsNotDefined);
  if (d.P_ALPHA == 1) axis = FormStr(FormText::Reports::PAxisNormal);
  if (d.P_ALPHA == 2) axis = FormStr(FormText::Reports::PAxisLeft);
  if (d.P_ALPHA == 3) axis = FormStr(FormText::Reports::PAxisRight);
  DrawIndicatorTable(form,
                     {{ResStr(Z8res::_Footer_0), IntWithUnit(d.HR8, Z8res::_BeatsPerMin)},
                      {ResStr(Z8res::_Footer_8), pAmp},
                      {ResStr(Z8res::_Footer_9), IntWithUnit(d.P_DISP, Z8res::_MSeconds)},
                      {ResStr(Z8res::_Footer_10), axis},
                      {ResStr(Z8res::_Footer_11), IntWithUnit(d.PR_T, Z8res::_MSeconds)}},
                     1, {{1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}, {{1, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}},
                     false);
}

void DrawIndexes1Ventricular(TPageContext& form) {
  const EntryData7& d = form.FEntry->data7;
  auto fromSixth = [](const Z8res::ResString& pattern, double v) {
    if (!Defined(v)) return ResStr(Z8res::_IsNotDefined);
    // The first five characters of the pattern are dropped, so a pattern of 12 leaves its last 7.
    // The placeholder for the value must lie within what remains.
    return FormatReport(ResStr(pattern).mid(5), {v});
  };
  DrawIndicatorTable(form,
                     {{ResStr(Z8res::_Footer_0), IntWithUnit(d.HR7, Z8res::_BeatsPerMin)},
                      {ResStr(Z8res::_Footer_5), fromSixth(Z8res::_TOnset, d.T_ONSET)},
                      {ResStr(Z8res::_Footer_6), fromSixth(Z8res::_TSlope, d.T_SLOPE)},
                      {ResStr(Z8res::_Footer_7), IntWithUnit(d.VAR_T_AMP, Z8res::_Percent)}},
                     -1, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}, {{1, 1}, {0, 2}, {1, 2}, {0, 3}}, false);
}

void DrawIndexes1Atrial(TPageContext& form) {
  const EntryData8& d = form.FEntry->data8;
  DrawIndicatorTable(form,
                     {{ResStr(Z8res::_Footer_0), IntWithUnit(d.HR8, Z8res::_BeatsPerMin)},
                      {ResStr(Z8res::_Footer_12), IntWithUnit(d.VAR_PR, Z8res::_Percent)},
                      {ResStr(Z8res::_Footer_13),
                       Defined(d.POINCARE) ? FormatIndicator(d.POINCARE) : ResStr(Z8res::_IsNotDefined)}},
                     -1, {{1, 1}, {2, 1}, {1, 2}}, {{1, 1}, {0, 2}, {1, 2}}, true);
}

// A non-zero analysisKind selects the tables that read data8, zero those that read data7;
// DrawStudyTitle chooses its text by the same flag.
void DrawMainIndexes12(TPageContext& form) {
  if (form.FEntry->analysisKind)
    DrawIndexes12Atrial(form);
  else
    DrawIndexes12Ventricular(form);
}

void DrawMainIndexes1(TPageContext& form) {
  if (form.FEntry->analysisKind)
    DrawIndexes1Atrial(form);
  else
    DrawIndexes1Ventricular(form);
}

// The amplitude scale is an integer division: a reduction of 1 prints 10, and 2 prints 5. The
// reduction must not be zero.
QString FormatScaleLine(TPageContext& form, int reduction) {
  const double speed = form.FScreen ? form.FScreen->CurrentSpeed() : 25.0;
  QString text = FormatReport(ResStr(Z8res::_ECG_AandV), {(long long)(10 / reduction), speed});
  // The filter flags of signal 0 stand for the whole line, so the entry must have that signal.
  // Each flag is tested on its own, and several filters may be listed.
  const int status = form.FEntry->GetSignal(0)->status;
  const QString gap = QStringLiteral(";   ");
  if (status & StatusMainsFilter) text += gap + ResStr(Z8res::_F50);
  if (status & StatusTremorFilter) text += gap + ResStr(Z8res::_F35);
  if (status & StatusDriftFilter) text += gap + ResStr(Z8res::_Fbr);
  return text;
}

// --- Foot ---------------------------------------------------------------------

void DrawPageNumberFooter(TPageContext& form, bool newPage) {
  // The footers switch to a small font, so the caller's is kept here and put back at the end,
  // after any page break, for drawing to go on unchanged.
  const QFont remembered = form.FPageCanvas->font();
  SetCanvasFont(form, false, 6);
  const int h = TextHeightW(form);
  const QString text = ResStr(Z8res::_Page) + QString::number(form.FPageNumber);
  TextOut(form, MmToPixelsX(form, form.FPageWidthMm) - TextWidth(form, text),
          MmToPixelsY(form, form.FPageHeightMm) - h, text);
  DrawDateFooter(form);
  if (newPage) {
    // The foot is already drawn with the old number; the count goes up before the new page starts.
    ++form.FPageNumber;
    form.FPageBroken = true;
    StartNewPrinterPage(form);
  }
  form.FPageCanvas->setFont(remembered);
}

void DrawDateFooter(TPageContext& form) {
  SetCanvasFont(form, false, 6);
  const int h = TextHeightW(form);
  // The clock is read once, so date and time belong to the same moment even around midnight.
  const double now = z8::Now();
  const QString text = DateText(now) + QStringLiteral(",  ") +
                       FormatDayNumber(ResStr(Z8res::_TimeFormat), now);
  TextOut(form, MmToPixelsX(form, 10), MmToPixelsY(form, form.FPageHeightMm) - h, text);
  DrawCentreFooter(form);
}

void DrawCentreFooter(TPageContext& form) {
  SetCanvasFont(form, false, 6);
  const QString text = FormStr(FormText::Reports::CentreFooter);
  // The width ww of a short sample text is the unit for the emblem: a gap of one, a width of two
  // and a height of one and a half.
  const int wt = TextWidth(form, text), h = TextHeightW(form), ww = TextWidth(form, ResStr(Z8res::_W));
  const int x0 = MmToPixelsX(form, 10);
  // For a page 2000 wide with x0 = 100, wt = 500 and ww = 50, the text starts at (2000 - 700) / 2
  // + 100 = 750 and ends at 1250; the emblem follows from 1300 to 1399.
  const int x = (form.pageWidthPx - (x0 + wt + 2 * ww)) / 2 + x0;
  const int y = MmToPixelsY(form, form.FPageHeightMm) - h;
  TextOut(form, x, y, text);
  const int left = x + wt + ww, top = y - h / 4;
  const int bottom = static_cast<int>(std::trunc(y - h / 4 + 1.5 * ww));
  form.FPageCanvas->drawImage(QRect(QPoint(left, top), QPoint(left + 2 * ww - 1, bottom - 1)), Emblem());
}
