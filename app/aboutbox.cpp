/*
 * Builds a fixed-size modal box with a picture and four texts in a sunken panel above an OK
 * button. The constructor makes all the widgets and lays them out once. The box then ends through
 * done(), from the button or from keyPressEvent, and the code given there is what exec() returns.
 */
#include "app/aboutbox.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/formtexts.h"
#include "app/modalresult.h"
#include "app/titlepicture.h"

// CustomizeWindowHint drops the default title bar set, so only the title, system menu and close
// button named here are asked for.
TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName("AboutBox");
  setWindowTitle(FormStr(FormText::AboutCaption));
  setProperty("helpContext", 100000);
  setFixedSize(477, 450);

  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  ProgramIcon = new QLabel(panel);
  ProgramIcon->setObjectName("ProgramIcon");
  ProgramIcon->setPixmap(MakeTracePicture(QSize(420, 70)));
  ProgramIcon->setAlignment(Qt::AlignCenter);

  // With points at 0 the label keeps its inherited font size: Version passes 0, ProductName 19.
  // Word wrap lets a long text use several lines within the fixed width.
  auto makeLabel = [panel](const char* name, const QString& text, int points, bool bold) {
    auto* label = new QLabel(text, panel);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    if (points > 0) font.setPointSize(points);
    font.setBold(bold);
    label->setFont(font);
    return label;
  };
  ProductName = makeLabel("ProductName", FormStr(FormText::AboutProduct), 19, true);
  Version = makeLabel("Version", FormStr(FormText::AboutVersion), 0, false);
  Purpose = makeLabel("Purpose", FormStr(FormText::AboutPurpose), 16, true);
  Functions = makeLabel("Functions", FormStr(FormText::AboutFunctions), 0, false);
  // Replaces the centring that makeLabel gives every label, so it must come after that call.
  Functions->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->addWidget(ProgramIcon);
  panelLayout->addWidget(ProductName);
  panelLayout->addWidget(Version);
  panelLayout->addWidget(Purpose);
  panelLayout->addWidget(Functions);
  panelLayout->addStretch();

  OKButton = new QPushButton(FormStr(FormText::Ok), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panel, 1);
  layout->addWidget(OKButton, 0, Qt::AlignHCenter);
}

// Escape gives mrCancel, while both Enter keys give the same mrOk as the button.
void TAboutBox::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: done(mrCancel); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: done(mrOk); return;
    default: QDialog::keyPressEvent(event);
  }
}
