// Single-lead analyses (RR series, heart-rate turbulence, PR variability) and the
// single-lead conclusion rules.

#include "measure/measz8.h"
#include "measure/numerics.h"

int TMeasZ8::RoundDiv(int a, int b) { return z8num::Narrow(z8num::RoundDiv64(a, b)); }

// The single-lead conclusion rules are not written yet: no lines, done = 1.
int TMeasZ8::Diagnosis_8_1() { return 1; }
