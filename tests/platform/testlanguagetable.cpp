// The table of the test language module: a few English texts, one phrase.
#include <cstddef>

#include "resources/stringtable.h"
#include "resources/z8res.h"

extern "C" {
extern const Z8StringEntry z8_strings[];
extern const std::size_t z8_string_count;

const Z8StringEntry z8_strings[] = {
    {Z8res::_Caption, "ZELMORA-8"},
    {Z8res::_NoSignal, "No signal"},
    {Z8res::_PutElectrodes, "FIRST STAGE\n\r\n\rApply the electrodes."},
    {1000, "Sinus rhythm."},
};
const std::size_t z8_string_count = sizeof(z8_strings) / sizeof(z8_strings[0]);
}
