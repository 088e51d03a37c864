#include <gtest/gtest.h>

#include "archive/personname.h"

TEST(PersonName, Normalization) {
  struct Case {
    const char* in;
    int limit;
    const char* out;
  } cases[] = {
      {"  петров,  иван  ", 64, "Петров Иван"},
      {"сидоров ип", 64, "Сидоров И.П."},
      {"сидоров и.п.", 64, "Сидоров И.П."},
      {"ли ян сунь", 64, "Ли Ян Сунь"},
      {"o'brien john", 64, "Obrien John"},
      {"анна-мария", 64, "Анна-мария"},
      {"ёлкин пётр", 64, "Ёлкин Пётр"},
      {"иванов иван иванович петрович", 64, "Иванов Иван Иванович"},
      {"иванов и п", 64, "Иванов И.П."},
      {"123 иван", 64, "Иван"},              // a word emptied by the cleaning is dropped
      {"", 64, ""},
      {"   ", 64, ""},
      {"%_' OR 1=1 --", 64, "O.R."},         // only letters and "-" survive
      {"абвгдежзик лмн", 10, "Абвгдежзик"},  // cut to the field in characters, not bytes
      {"x\xff\xfey", 64, "Xy"},              // malformed UTF-8 bytes are not letters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(z8::NormalizePersonName(c.in, c.limit), c.out);
  }
}

TEST(PersonName, RemoveChars) {
  EXPECT_EQ(z8::RemoveChars("a-b-c--d", "-"), "abcd");
  EXPECT_EQ(z8::RemoveChars("Щука щи", "щ "), "Щукаи");
  EXPECT_EQ(z8::RemoveChars("abc", ""), "abc");
}
