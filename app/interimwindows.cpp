#include "app/interimwindows.h"

#include "app/modalresult.h"

int InterimArchiveWindow::ShowModal(QWidget*) { return mrCancel; }
