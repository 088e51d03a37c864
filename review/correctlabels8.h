#pragma once
// Correction of the reference marks of the averaged complexes of a measured
// 12-lead recording: P onset, P end, QRS onset and T end of every lead.
//
// The twelve averaged complexes are drawn one above the other and shifted so
// that their QRS onsets lie on one vertical line. The physician drags the marks
// with the mouse, moves a lead's QRS onset one display point at a time (which
// shifts its complex against the common line) and steps or types P durations
// and QT intervals in two tables, within 40 .. 200 ms and 100 .. 800 ms. Two
// memo fields show the P and QT dispersions against their norms.
//
// Units: the marks being corrected are the first complex of the surface's own
// mark sets, in samples of the averaged complex (at 1000 Hz milliseconds). The
// window keeps the same marks in display points at its speed; one display point
// is `msPerPixel` ms (1.25 ms at 200 mm/s and 40 pixels per cm).
//
// The window edits the surface's marks in place. After OK they hold the
// correction; after any other result the marks it opened with are put back.

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointF>
#include <QSpinBox>
#include <QTableView>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "model/examination.h"
#include "recording/leadlabeldrag.h"
#include "recording/raster.h"

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class MeasuringLine;
class QStatusBar;
class QTextEdit;
class QToolButton;
class TLabels;
class TPaintBox;
class TSigScreen;
class TSlider;

// One in-memory table of the window: per lead its name and one value in ms
// (NotDefined when the lead lacks one of the two marks). Posting a row runs
// BeforePost, which may change the value before it is kept.
class TMarkTable : public QAbstractTableModel {
 public:
  TMarkTable(int valueTitle, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void Clear();
  void Append(const QString& lead, int value);
  int Value(int row) const;
  // Edits the row's value and posts it; a row outside the table is ignored.
  void Post(int row, int value);

  std::function<void(int row, int& value)> BeforePost;

 private:
  struct Row {
    QString lead;
    int value;
  };
  std::vector<Row> rows_;
  int valueTitle_;
};

// The value cell of a table: a number with up/down buttons, "н/о" for
// NotDefined. A step first asks `Pressed`; a refused step leaves the cell as
// it is.
class TMarkSpin : public QSpinBox {
 public:
  explicit TMarkSpin(QWidget* parent);
  void stepBy(int steps) override;

  std::function<bool(bool up)> Pressed;

 protected:
  // Left or Right without modifiers asking to be taken from the window's shortcuts.
  static bool IsSpeedKey(QEvent* e);
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& text, int& pos) const override;
};

// A grid over a TMarkTable: the lead column and the value column, whose cells
// always show their editor with its up/down buttons.
class TMarkGrid : public QTableView {
 public:
  // `rows`: how many rows the grid shows without scrolling.
  TMarkGrid(TMarkTable* table, int rows, QWidget* parent);

  // One editor per row; called after the table was filled.
  void BuildEditors();
  TMarkSpin* Editor(int row) const;
  // Selects the row and makes it current.
  void GoToRow(int row);
  // Posts what was typed and not yet posted.
  void PostEdits();
  // Text colour of every value cell from CellColor.
  void RefreshColors();

  std::function<bool(int row, bool up)> EditButtonDown;
  std::function<void(int row)> RowPressed;
  std::function<TColor(int row)> CellColor;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void SyncEditor(int row);

  TMarkTable* table_;
  std::vector<TMarkSpin*> editors_;
};

// Which of `ticks` the pointer at `p` is on: the nearest within 1 mm on
// screen, a tick being the 10 pixels below its point (x NotDefined: no tick).
// On equal distance the first wins; -1 when none is that near.
int NearestMarkTick(const std::vector<QPoint>& ticks, QPoint p, float pixPerMmX, float pixPerMmY);

class TCorrectLabels8Form : public QDialog {
 public:
  // `complexes`: the analysis screen's 12 averaged complexes; `surface`: its
  // surface, whose first complexes of marks are corrected. Neither is owned.
  TCorrectLabels8Form(QWidget* owner, Signal* complexes, TSigScreen* surface);
  ~TCorrectLabels8Form() override;

  // Any result other than 1 puts the surface's marks back as they were.
  void done(int result) override;

  void PaintBox1Paint();
  void UpdateDispersions();
  void UpdatePRow();
  void UpdateQTRow();
  void TablePBeforePost(int row, int& value);
  void TableQTBeforePost(int row, int& value);
  bool GridPColumns1EditButtonDown(int row, bool up);
  bool GridQTColumns1EditButtonDown(int row, bool up);
  TColor GridPColumns1GetCellParams(int row) const;
  TColor GridQTColumns1GetCellParams(int row) const;
  void SBLeftClick();
  void SBRightClick();
  void GridPMouseDown(int row);
  void GridQTMouseDown(int row);
  void AmpUpExecute();
  void AmpDownExecute();
  void CBAmplitudeChange(int index);
  void FastExecute();
  void SlowExecute();
  void CBSpeedChange(int index);
  void GridExecute();
  void OKExecute();
  void AbortExecute();

  // Positions of the first complex of a mark set by mark index (0 P onset,
  // 1 P end, 2 QRS onset, 6 T end); NotDefined when the complex lacks it.
  static int MarkPosition(const TLabels* marks, int index);
  static bool Placed(int position) { return position != 0 && position != NotDefined; }
  // Samples of the averaged complex <-> display points at the window's speed.
  int DisplayPoint(int sample) const;
  int SampleOf(int displayPoint) const;
  // Pixel column of the common QRS-onset line in the paint box.
  int QLineX() const;

  // --- Fields -----------------------------------------------------------------
  TSigScreen* surface;
  Signal* complexes;
  std::array<QLabel*, 12> leadLabels{};
  // Screen positions of the P-onset, P-end and T-end marks, 999999999 when not
  // placed; refreshed with every placing of the curves.
  std::array<int, 12> pBegX{}, pBegY{}, pEndX{}, pEndY{}, tEndX{}, tEndY{};
  std::vector<int> baselines;
  int areaLeft = 0, areaRight = 0, areaTop = 0, areaBottom = 0;
  std::unique_ptr<MeasuringLine> measuring;
  LeadLabelDrag leadDrag;
  int mouseMode = 0;  // 0 idle, 1 left button down, 2 measuring line
  float stepRatio = 1.0f;
  std::unique_ptr<TSlider> QLine;
  std::vector<TLabels*> sourceMarks;                  // the surface's, not owned
  std::vector<std::unique_ptr<TLabels>> displayMarks;  // in display points
  int referenceQ = 0;
  int selectedLead = -1;
  int qtMax = 0, qtMaxLead = -1, qtMin = NotDefined, qtMinLead = -1;
  int pMax = 0, pMaxLead = -1, pMin = NotDefined, pMinLead = -1;
  float msPerPixel = 0.0f;
  bool overTEnd = false, overPBeg = false, overPEnd = false;
  bool dragTEnd = false, dragPBeg = false, dragPEnd = false;
  int hoverLead = -1;

  // --- Controls ---------------------------------------------------------------
  QWidget* Panel1;
  TPaintBox* PaintBox1 = nullptr;
  QWidget* ToolBar1;
  QToolButton *SBOK, *SBEscape, *SBUp, *SBDown, *SBFast, *SBSlow, *SBGrid, *SBLeft, *SBRight;
  QComboBox* CBAmplitude;
  QComboBox* CBSpeed;
  QGroupBox* GroupBox2;
  QGroupBox* GroupBox1;
  QTextEdit* dP = nullptr;
  QTextEdit* dQT = nullptr;
  TMarkTable* TableP;
  TMarkTable* TableQT;
  TMarkGrid* GridP;
  TMarkGrid* GridQT;
  QFrame* PanelMeas;
  QLabel *LabelX, *LabelHR, *LabelY;
  QStatusBar* StatusBar1;
  QAction *OK, *Abort, *AmpUp, *AmpDown, *Fast, *Slow, *Grid;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildActions();
  void BuildComponents();
  QWidget* BuildTablesArea();
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void PrepareCurves();
  // Shifts of the curves against the common line and the mark positions on
  // screen; what painting and the mouse both go by.
  void PlaceCurves();
  void Repaint();
  void SelectLead(int lead);
  void HighlightLead(int lead);
  // Puts mark `index` of a lead at `sample`, on the surface and in display points.
  void MoveMark(int lead, int index, int sample);
  bool PaintBox1Event(QEvent* e);
  void PaintBox1MouseDown(QMouseEvent* m);
  void PaintBox1MouseMove(const QPoint& p);
  void PaintBox1MouseUp(const QPoint& p);
  // Sets the hover flags and the lead of the mark the pointer is on.
  bool HoverMark(QPoint p);
  void ClearMouseFlags();

  std::vector<int> curveY_;             // baseline row of each lead as last placed
  std::vector<std::vector<RefPoint>> openedWith_;  // first complexes at opening
  int clipLeft_ = 0, clipRight_ = 0;   // the columns a dragged mark may take
  int grabOffset_ = 0;                 // pointer column less the dragged mark's
  bool clipped_ = false;
  bool shown_ = false;
};

// Creates the window, shows it modally, deletes it and returns the modal
// result: 1 after OK; any other value is cancel.
int RunCorrectLabels8Form(QWidget* owner, Signal* complexes, TSigScreen* surface);
