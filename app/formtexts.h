#pragma once
// Texts of the program's own windows. The current resource module (a language
// module when one is loaded) gives them by the identifiers of
// resources/formtextids.h; the program's own Russian text serves wherever the module
// has none.

#include <QString>
#include <vector>

#include "resources/formtextids.h"

// The text of a window's identifier from the current resource module, else the
// program's own.
QString FormStr(int id);
// The program's own (Russian) text of an identifier; empty for an unknown one.
QString ProgramFormStr(int id);
// The identifier of each of the program's own texts, in the order they are
// written, an identifier given to two texts as often as it is given.
std::vector<int> ProgramFormTextIds();
