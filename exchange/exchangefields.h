#pragma once
// The leaves of the exchange file that map one to one onto record fields, in
// the file's order: the patient card and the 28 measurement leaves of an
// entry. The export writes them and the import reads them from these tables,
// so the two never disagree on a name, an order or a field.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class ExaminationEntry;
class Patient;

namespace z8::exchange {

enum class LeafKind { Integer, Floating, Text };

// One leaf of `Parameters`. Exactly the accessor of its kind is set.
struct ParameterLeaf {
  const char* name;
  LeafKind kind;
  int* (*integer)(ExaminationEntry&);
  double* (*floating)(ExaminationEntry&);
  std::string* (*text)(ExaminationEntry&);  // a conclusion, written without its bold marks
};
const std::vector<ParameterLeaf>& ParameterLeaves();

enum class CardKind { Text, Sex, BirthDate };

// One leaf of `MedicalCard`; texts carry the width of their archive column.
struct CardLeaf {
  const char* name;
  CardKind kind;
  std::size_t width;
  std::string* (*text)(Patient&);
};
const std::vector<CardLeaf>& CardLeaves();

// Whether a name of the parser equals an element name of these tables.
bool SameName(std::u16string_view name, const char* ascii);

}  // namespace z8::exchange
