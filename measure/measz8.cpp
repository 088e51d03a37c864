#include "measure/measz8.h"

TMeasZ8::TMeasZ8(Examination& exam, int entryIndex) : exam_(exam), entryIndex_(entryIndex) {}

TMeasZ8::~TMeasZ8() = default;

void TMeasZ8::Z8_ECG_12(const StringModule*, Signal*, int& status, int& done, int) {
  status = MR_NoSignal;
  done = 0;
}

void TMeasZ8::Z8_ECG_1(const StringModule*, int& status, int& done, int) {
  status = MR_NoSignal;
  done = 0;
}

const char* MeasZ8Version() { return MEASZ_8_VERSION_TEXT; }
