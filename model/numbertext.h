#pragma once
// Numbers as every window, list, page and conclusion shows them: one rounding
// rule for all, and the decimal separator passed in by the caller (the
// interface language's), never read from the process locale.
//
// The rule: the value's decimal text is rounded half away from zero, as a
// physician rounds a number by hand. The decimal text is the shortest one that
// reads back as the same value: at single precision when single precision holds
// the value exactly (the archive keeps every floating quantity of an entry as a
// FLOAT, and the library computes them as float), else at double precision.
// So 13.25 gives 13.3, 0.145 gives 0.15 and 13.35 gives 13.4, although the last
// two lie just below their half in binary, and a value shows the same digits
// whether it comes from the measurement or back from the archive.
//
// Neither function writes an exponent; NaN and infinities give "nan", "inf".

#include <string>
#include <string_view>

namespace z8 {

// `decimals` (0..20) places after the separator; "-0.0" keeps the sign of a
// value below zero that rounds to zero, as printf does.
std::string FixedText(double value, int decimals, std::string_view separator);

// `digits` (1..17) significant digits, trailing zeros and a bare separator
// dropped (printf "%.<digits>g" without its exponent form).
std::string SignificantText(double value, int digits, std::string_view separator);

}  // namespace z8
