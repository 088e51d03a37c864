# Writes a C++ source that holds the text of INPUT as a string literal returned
# by the function FUNCTION. Run with cmake -P at build time.
file(READ "${INPUT}" text)
string(FIND "${text}" ")z8text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the literal's own delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file instead.\n#include <string_view>\n\nstd::string_view ${FUNCTION}() {\n  static constexpr char text[] = R\"z8text(${text})z8text\";\n  return {text, sizeof(text) - 1};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
