// 12-lead conclusion rules: the ventricular and atrial sections of the entry's
// two conclusion texts and the values stored with them.

#include "measure/measz8.h"

// The 12-lead conclusion rules are not written yet: no lines, done = 1.
int TMeasZ8::Diagnosis_8_12(int /*mode*/) { return 1; }
