/*
 * Builds two tables that tie element names to members of an examination entry or a patient, and
 * compares parser names with the names in them. A row holds a function that returns the address of
 * its member in the record passed in, so one row serves both reading and writing. A caller walks a
 * table in order, looks at the row's kind and then calls the accessor that kind provides.
 */
#include "exchange/exchangefields.h"

#include "model/examination.h"

namespace z8::exchange {

namespace {

using E = ExaminationEntry;
constexpr auto kInt = LeafKind::Integer;
constexpr auto kFloat = LeafKind::Floating;

// These helpers keep kind and accessor in step and leave the other two pointers null. The lambdas
// passed in must capture nothing, or they would not convert to plain function pointers.
ParameterLeaf Int(const char* name, int* (*f)(E&)) { return {name, kInt, f, nullptr, nullptr}; }
ParameterLeaf Float(const char* name, double* (*f)(E&)) { return {name, kFloat, nullptr, f, nullptr}; }
ParameterLeaf Text(const char* name, std::string* (*f)(E&)) { return {name, LeafKind::Text, nullptr, nullptr, f}; }

CardLeaf CardText(const char* name, std::size_t width, std::string* (*f)(Patient&)) {
  return {name, CardKind::Text, width, f};
}

}  // namespace

const std::vector<ParameterLeaf>& ParameterLeaves() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Row order is file order. Names and members can differ misleadingly: D_QT_t goes to
  // DQT_TIME_T, while D_QT_1 goes to DQT_T.
  static const std::vector<ParameterLeaf> leaves = {
      Int("HR7", [](E& e) { return &e.data7.HR7; }),
      Int("QT_t", [](E& e) { return &e.data7.QT_T; }),
      Int("D_QT_t", [](E& e) { return &e.data7.DQT_TIME_T; }),
      Int("D_QT_1", [](E& e) { return &e.data7.DQT_T; }),
      Int("D_JT", [](E& e) { return &e.data7.DJT_T; }),
      Int("D_TpTe", [](E& e) { return &e.data7.DTPTE_T; }),
      Int("D_QRS", [](E& e) { return &e.data7.DQRS_T; }),
      Int("TpTe_t", [](E& e) { return &e.data7.TPTE_T; }),
      Float("DC", [](E& e) { return &e.data7.DC; }),
      Float("AC", [](E& e) { return &e.data7.AC; }),
      Float("T_onset", [](E& e) { return &e.data7.T_ONSET; }),
      Float("T_slope", [](E& e) { return &e.data7.T_SLOPE; }),
      Int("Var_ampT", [](E& e) { return &e.data7.VAR_T_AMP; }),
      Int("Var_durT", [](E& e) { return &e.data7.VAR_T_DUR; }),
      Int("FQRS", [](E& e) { return &e.data7.FQRS; }),
      Int("ALPHAQRS_T", [](E& e) { return &e.data7.ALPHAQRS_T; }),
      Text("conclusion7", [](E& e) { return &e.data7.CONCLUSION7; }),
      Int("HR8", [](E& e) { return &e.data8.HR8; }),
      Int("P_amp_2", [](E& e) { return &e.data8.P_AMP_2; }),
      Int("IAB", [](E& e) { return &e.data8.IAB; }),
      Int("P_disp", [](E& e) { return &e.data8.P_DISP; }),
      Float("P_tfv_V1", [](E& e) { return &e.data8.P_TFV_V1; }),
      Int("P_alpha", [](E& e) { return &e.data8.P_ALPHA; }),
      Int("PR_t", [](E& e) { return &e.data8.PR_T; }),
      Int("MVP_score", [](E& e) { return &e.data8.MVP_SCORE; }),
      Int("Var_PR", [](E& e) { return &e.data8.VAR_PR; }),
      Float("Poincare", [](E& e) { return &e.data8.POINCARE; }),
      Text("conclusion8", [](E& e) { return &e.data8.CONCLUSION8; }),
  };
  return leaves;
}

const std::vector<CardLeaf>& CardLeaves() {
  // The sex and birthDate rows have a null accessor, so check the kind before calling text.
  static const std::vector<CardLeaf> leaves = {
      CardText("name", 64, [](Patient& p) { return &p.name; }),
      CardText("privateCode", 16, [](Patient& p) { return &p.privateCode; }),
      {"sex", CardKind::Sex, 1, nullptr},
      {"birthDate", CardKind::BirthDate, 10, nullptr},
      CardText("phone1", 16, [](Patient& p) { return &p.contact.phone1; }),
      CardText("phone2", 16, [](Patient& p) { return &p.contact.phone2; }),
      CardText("mobile", 16, [](Patient& p) { return &p.contact.mobile; }),
      CardText("email", 32, [](Patient& p) { return &p.contact.email; }),
      CardText("countryCode", 2, [](Patient& p) { return &p.address.countryCode; }),
      CardText("city", 32, [](Patient& p) { return &p.address.city; }),
      CardText("addressLine1", 64, [](Patient& p) { return &p.address.addressLine1; }),
      CardText("addressLine2", 64, [](Patient& p) { return &p.address.addressLine2; }),
      CardText("postalCode", 6, [](Patient& p) { return &p.address.postalCode; }),
  };
  return leaves;
}

bool SameName(std::u16string_view name, const char* ascii) {
  // The end of ascii is tested before the pointer advances, so a longer name never reads past it:
  // "DCX" against "DC" fails at X. Case matters.
  for (char16_t c : name)
    if (*ascii == '\0' || c != char16_t(static_cast<unsigned char>(*ascii++))) return false;
  // Rejects a name that is only a prefix: "D" against "DC" leaves C unread.
  return *ascii == '\0';
}

}  // namespace z8::exchange
