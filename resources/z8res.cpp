#include "resources/z8res.h"

extern const Z8StringEntry kZ8resStrings[];
const Z8StringEntry kZ8resStrings[] = {
    {Z8res::_MainCaption, "Электрокардиограф Зелмора-8"},
};
extern const std::size_t kZ8resStringCount;
const std::size_t kZ8resStringCount = sizeof(kZ8resStrings) / sizeof(kZ8resStrings[0]);
