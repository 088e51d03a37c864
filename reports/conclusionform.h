#pragma once
// The conclusion text editor: the physician edits the automatic conclusion of
// one examination entry before it is printed or saved. A conclusion is plain
// text, one phrase a line; a line that begins with the character of code 7 is a
// heading. The editor shows headings bold without the mark and, when the text
// was changed, writes every bold line back with its mark, so that the printed
// conclusion keeps its headings.
//
// Which text is edited follows the entry's analysis kind: not 0 the atrial
// conclusion (CONCLUSION8), 0 the ventricular one (CONCLUSION7).

#include <QDialog>
#include <string>

#include "model/examination.h"

class QTextEdit;
class QToolButton;
class QWidget;

// The conclusion as the editor shows it: each line with whether it is a heading.
struct ConclusionLine {
  QString text;
  bool heading = false;
};

// Splits a stored conclusion into the lines the editor shows: at line feeds,
// the last line shown even without a closing line feed, none after a final one.
// A line that begins with code 7 is a heading, shown without any code 7.
std::vector<ConclusionLine> SplitConclusion(const std::string& text);
// The stored form of edited lines: each line followed by a line feed, a
// heading with code 7 in front. No lines give the empty text.
std::string JoinConclusion(const std::vector<ConclusionLine>& lines);

class TConclusionForm : public QDialog {
 public:
  // `entry` is not owned; the owner's status bar shows the hints when the owner
  // is one of the analysis screens.
  TConclusionForm(QWidget* owner, ExaminationEntry* entry);
  ~TConclusionForm() override;

  void SBOKClick();
  void SBCancelClick();
  // Whether the text was edited since the window was shown.
  bool Modified() const;
  // The edited text, line by line, as the editor holds it now.
  std::vector<ConclusionLine> Lines() const;

  ExaminationEntry* entry;
  QWidget* Panel1;
  QTextEdit* RichEdit1;
  QWidget* Panel2;
  QToolButton* SBOK;
  QToolButton* SBCancel;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormResize();
  void FormConstrainedResize();
  void FormDestroy();
  std::string& EditedText() const;

  bool shown_ = false;
};

// Shows the editor for `entry` modally; `changed` is true only when the user
// left with OK after editing the text (the entry then holds the new text).
void RunConclusionForm(QWidget* owner, ExaminationEntry* entry, bool& changed);
