#pragma once
// The stand-in for the archive window, until that window exists: it shows nothing.

#include "app/neighbours.h"

class InterimArchiveWindow : public ArchiveWindowService {
 public:
  int ShowModal(QWidget* owner) override;
};
