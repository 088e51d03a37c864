#pragma once
// The leads of a 12-lead recording that are not recorded, computed from the
// recorded ones (Einthoven and Goldberger relations), on entry 0 of an examination.
//
//   'S': III = II - I, aVR = -(I + II)/2, aVL = I - II/2, aVF = II - I/2
//   'A': the same relations on the pairs (D, A) and (Ab, Li)
//   other lead systems: nothing is derived
//
// Halving truncates toward zero. Sums are formed in 64 bits and the results
// saturate at the 32-bit range, so a converter at full scale cannot wrap.
// A recorded lead shorter than lead 0 is read only as far as it goes: the
// derived leads then end with the shortest recorded lead of their pair.

class Examination;

void CalcDerivedLeads(Examination* exam);

// Whether the samples of `lead` are stored for an entry of `leadSystem`: the
// others are computed from them on loading.
bool StoresSignal(char leadSystem, bool twelveLeads, int lead);
