#pragma once
// Identifiers of the program's resource strings.

#include "resources/stringtable.h"

namespace Z8res {
inline constexpr int _MainCaption = 100;
}  // namespace Z8res
