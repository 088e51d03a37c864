/*
 * Runs a modal editor over one conclusion text of an examination entry. RunConclusionForm builds
 * the dialog on the stack; its first show event splits the stored text into lines and puts them
 * into the editor as plain or bold blocks. OK reads the blocks back, joins them and hands the
 * result to the entry's setter. The document's modified flag ties the steps together: it is
 * cleared after filling and on cancel, decides whether OK writes anything, and is read once more
 * after exec() to report a change.
 */
#include "reports/conclusionform.h"

#include <QKeyEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "resources/formtextids_conclusion.h"

namespace {

constexpr QChar kHeadingMark(7);
constexpr int kHelp12 = 103200;
constexpr int kHelp1 = 103900;
constexpr int kDesignWidth = 696;
constexpr int kDesignHeight = 516;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
constexpr int kButtonDistance = 120;  // from the left of OK to the left of Cancel
constexpr int kPanel2Height = 41;

QToolButton* SpeedButton(QWidget* parent, const char* name, int caption, int hint, QStyle::StandardPixmap glyph) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(FormStr(caption));
  b->setToolTip(FormStr(hint));
  b->setStatusTip(FormStr(hint));
  b->setIcon(parent->style()->standardIcon(glyph));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);
  // Without focus on the buttons, a click leaves the keyboard focus in the text.
  b->setFocusPolicy(Qt::NoFocus);
  b->resize(kButtonWidth, kButtonHeight);
  return b;
}

bool IsBold(const QTextCharFormat& format) { return format.fontWeight() >= QFont::Bold; }

}  // namespace

std::vector<ConclusionLine> SplitConclusion(const std::string& text) {
  std::vector<ConclusionLine> lines;
  if (text.empty()) return lines;
  // Empty parts are kept so that blank lines survive: "a\n\nb\n" splits into "a", "", "b", "", and
  // the last part is then dropped, leaving three lines.
  QStringList parts = QString::fromStdString(text).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
  // A closing line feed ends the last line; it opens no further one.
  if (parts.last().isEmpty()) parts.removeLast();
  for (QString& part : parts) {
    ConclusionLine line;
    line.heading = part.startsWith(kHeadingMark);
    // Removes every mark in a heading, not just the first. A mark inside a line that does not
    // begin with one stays in the text.
    if (line.heading) part.remove(kHeadingMark);
    line.text = part;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string JoinConclusion(const std::vector<ConclusionLine>& lines) {
  QString text;
  for (const ConclusionLine& line : lines) {
    // An empty heading is stored as a plain empty line. A heading "A" followed by an empty line
    // becomes code 7, "A" and two line feeds.
    if (line.heading && !line.text.isEmpty()) text += kHeadingMark;
    text += line.text;
    text += QLatin1Char('\n');
  }
  return text.toStdString();
}

TConclusionForm::TConclusionForm(QWidget* owner, ExaminationEntry* entry_)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      entry(entry_) {
  setObjectName(QStringLiteral("ConclusionForm"));
  setWindowTitle(FormStr(FormText::Conclusion::Caption));
  setSizeGripEnabled(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* client = new QVBoxLayout(Panel1);
  client->setContentsMargins(0, 0, 0, 0);
  RichEdit1 = new QTextEdit(Panel1);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setToolTip(FormStr(FormText::Conclusion::EditHint));
  RichEdit1->setStatusTip(FormStr(FormText::Conclusion::EditHint));
  RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Pasted text takes the line's own style: the only styles a conclusion knows
  // are plain and heading, and a heading is a whole line.
  RichEdit1->setAcceptRichText(false);
  client->addWidget(RichEdit1);
  layout->addWidget(Panel1, 1);

  // The buttons keep their places by FormResize, not by a layout.
  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFixedHeight(kPanel2Height);
  SBOK = SpeedButton(Panel2, "SBOK", FormText::Ok, FormText::Conclusion::OkHint, QStyle::SP_DialogApplyButton);
  SBCancel = SpeedButton(Panel2, "SBCancel", FormText::Cancel, FormText::Conclusion::CancelHint,
                         QStyle::SP_DialogCancelButton);
  const int top = (kPanel2Height - kButtonHeight) / 2;
  SBOK->move((kDesignWidth - kButtonDistance - kButtonWidth) / 2, top);
  SBCancel->move(SBOK->x() + kButtonDistance, top);
  layout->addWidget(Panel2);

  // The text is stored before done() ends exec(), so the entry is already up to date when the
  // caller looks at the result.
  connect(SBOK, &QToolButton::clicked, this, [this] {
    SBOKClick();
    done(mrOk);
  });
  connect(SBCancel, &QToolButton::clicked, this, [this] {
    SBCancelClick();
    done(mrCancel);
  });

  // The default size is set first, so that FormCreate restores a kept placement over it and not
  // the other way round.
  resize(kDesignWidth, kDesignHeight);
  FormConstrainedResize();
  FormCreate();
}

TConclusionForm::~TConclusionForm() { FormDestroy(); }

void TConclusionForm::FormCreate() {
  if (MainECGForm8) MainECGForm8->RestoreFormPlacement(this, wsNormal);
  // Without an entry the condition is false and the help context is kHelp1.
  setProperty("helpContext", entry && entry->Is12Lead() ? kHelp12 : kHelp1);
}

// Refers to the string inside the entry itself, not to a copy. `entry` must not be null here;
// FormShow checks it before calling.
std::string& TConclusionForm::EditedText() const {
  return entry->analysisKind != 0 ? entry->data8.CONCLUSION8 : entry->data7.CONCLUSION7;
}

void TConclusionForm::FormShow() {
  RichEdit1->clear();
  if (entry) {
    const std::vector<ConclusionLine> lines = SplitConclusion(EditedText());
    QTextCursor cursor(RichEdit1->document());
    QTextCharFormat plain;
    plain.setFontWeight(QFont::Normal);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const QTextCharFormat& format = lines[i].heading ? bold : plain;
      // A cleared document already has one block, so the first line goes into it; inserting a
      // block there would leave an empty line on top. The block's character format also gives an
      // empty line its style.
      if (i == 0)
        cursor.setBlockCharFormat(format);
      else
        cursor.insertBlock(QTextBlockFormat(), format);
      cursor.insertText(lines[i].text, format);
    }
  }
  // Filling the editor marks the document as modified. The flag is reset here so that from now on
  // it stands for the user's edits only.
  RichEdit1->document()->setModified(false);
  RichEdit1->moveCursor(QTextCursor::Start);
}

bool TConclusionForm::Modified() const { return RichEdit1->document()->isModified(); }

std::vector<ConclusionLine> TConclusionForm::Lines() const {
  std::vector<ConclusionLine> lines;
  const QTextDocument* doc = RichEdit1->document();
  // An editor emptied by the user holds one empty block: no line at all.
  if (doc->characterCount() <= 1) return lines;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    ConclusionLine line;
    line.text = block.text();
    // A line is a heading when it starts bold: text typed into a heading takes
    // its style, so a heading the user extended stays one.
    const QTextBlock::iterator first = block.begin();
    // Only the first fragment counts: a line that starts plain and turns bold later is plain,
    // while one that starts bold is stored as a heading as a whole. An empty block has no fragment
    // and is never a heading.
    line.heading = !first.atEnd() && IsBold(first.fragment().charFormat());
    lines.push_back(std::move(line));
  }
  return lines;
}

void TConclusionForm::SBOKClick() {
  // Unedited text is not written back, since splitting and joining can alter it, for example by
  // adding a missing closing line feed. The modified flag stays set after storing because
  // RunConclusionForm still reads it.
  if (!entry || !Modified()) return;
  const std::string text = JoinConclusion(Lines());
  if (entry->analysisKind != 0)
    entry->data8.SetConclusion8(text);
  else
    entry->data7.SetConclusion7(text);
}

void TConclusionForm::SBCancelClick() { RichEdit1->document()->setModified(false); }

void TConclusionForm::FormResize() {
  // Keeps the distance between the buttons and centres the pair: at width 696, (696 - 120 - 96) /
  // 2 puts OK at 240 and Cancel at 360, with 240 left over on the right.
  const int d = SBCancel->x() - SBOK->x();
  SBOK->move((width() - d - SBCancel->width()) / 2, SBOK->y());
  SBCancel->move(SBOK->x() + d, SBCancel->y());
}

void TConclusionForm::FormConstrainedResize() {
  // With buttons of 96 by 28 the smallest window is 384 by 112, wide enough for the pair, which
  // takes 216.
  setMinimumSize(4 * SBOK->width(), 4 * SBOK->height());
}

void TConclusionForm::FormDestroy() {
  if (MainECGForm8) MainECGForm8->SaveFormPlacement(this);
}

void TConclusionForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window can get further show events, for instance when it is restored after being minimised.
  // Filling the editor again would throw away the edits made so far.
  if (shown_) return;
  shown_ = true;
  FormShow();
}

void TConclusionForm::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  FormResize();
}

void TConclusionForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    SBCancelClick();
    done(mrCancel);
    return;
  }
  // Enter belongs to the text, not to a default button.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
  QDialog::keyPressEvent(e);
}

bool TConclusionForm::event(QEvent* e) {
  // The hints go to the status bar of the analysis screen that opened the editor.
  if (e->type() == QEvent::StatusTip) {
    QWidget* owner = parentWidget();
    if (owner && (owner->objectName() == QLatin1String("AnalysECG12Form") ||
                  owner->objectName() == QLatin1String("AnalysECG1Form"))) {
      QStatusBar* bar = owner->findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
      // Falls back to whichever status bar is found under the owner when none has the expected
      // name.
      if (!bar) bar = owner->findChild<QStatusBar*>();
      if (bar) bar->showMessage(static_cast<QStatusTipEvent*>(e)->tip());
    }
    // The event counts as handled even when no status bar took the hint, so it does not travel on
    // to the parent.
    return true;
  }
  return QDialog::event(e);
}

void RunConclusionForm(QWidget* owner, ExaminationEntry* entry, bool& changed) {
  changed = false;
  TConclusionForm form(owner, entry);
  // The form is still alive after exec(), so its modified flag can be read. Leaving in any way
  // other than OK keeps `changed` false.
  if (form.exec() == mrOk) changed = form.Modified();
}
