/*
 * Looks up doctors and countries by linear search and returns copies, so a result outlives the
 * list; text keys are trimmed on both sides through Trim, ids compared directly.
 */
#include "model/person.h"

namespace z8 {
std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  auto first = s.find_first_not_of(blanks);
  // Blank text must leave here: substr with a start of npos throws std::out_of_range.
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(blanks);
  // For " ab " first is 1 and last is 2, giving length 2.
  return s.substr(first, last - first + 1);
}
}  // namespace z8

Doctor DoctorByName(const std::vector<Doctor>& doctors, const std::string& name) {
  const std::string wanted = z8::Trim(name);
  for (const Doctor& d : doctors)
    if (z8::Trim(d.name) == wanted) return d;
  return Doctor();
}

Doctor DoctorById(const std::vector<Doctor>& doctors, int id) {
  for (const Doctor& d : doctors)
    if (d.id == id) return d;
  return Doctor();
}

std::string CountryCodeByName(const std::vector<Country>& countries, const std::string& name) {
  const std::string wanted = z8::Trim(name);
  for (const Country& c : countries)
    if (z8::Trim(c.name) == wanted) return c.code;
  return {};
}

std::string CountryNameByCode(const std::vector<Country>& countries, const std::string& code) {
  const std::string wanted = z8::Trim(code);
  // The name comes back untrimmed, and a blank code matches a country whose code is blank.
  for (const Country& c : countries)
    if (z8::Trim(c.code) == wanted) return c.name;
  return {};
}
