#pragma once
// Identifiers of the window texts of the XML export and import, 41100 to 41199.
// Their Russian texts are in formtexts_exchange_ru.inc, the English ones in
// formtexts_exchange_enu.inc. Plain C++: language modules include it.

namespace FormText::Exchange {
enum : int {
  First = 41100,
};
}  // namespace FormText::Exchange
