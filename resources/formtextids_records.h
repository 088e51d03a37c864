#pragma once
// Identifiers of the window texts of the archive window, patient records, groups and the settings
// dialog, 40600 to 40899.
// Their Russian texts are in formtexts_records_ru.inc, the English ones in
// formtexts_records_enu.inc. Plain C++: language modules include it.

namespace FormText::Records {
enum : int {
  First = 40600,
  // ---- Patient card (40800-40849) ----
  PatCardCaption = 40800,
  PatPrivateCode = 40801,
  PatName = 40802,
  PatBirthDate = 40803,
  PatSex = 40804,
  PatCountry = 40805,
  PatCity = 40806,
  PatAddress = 40807,
  PatPostalCode = 40808,
  PatPhone1 = 40809,
  PatPhone2 = 40810,
  PatMobile = 40811,
  PatEMail = 40812,
  PatDate = 40813,
  PatTime = 40814,
  PatMore = 40815,
  PatMoreHint = 40816,
  PatLess = 40817,
  PatLessHint = 40818,
  PatCancel = 40819,
  PatCancelHint = 40820,
  PatYearsPlaceholder = 40821,
  PatBirthDateInvalid = 40822,
  PatCountryUnset = 40823,
  PatCalendarHint = 40824,
};
}  // namespace FormText::Records
