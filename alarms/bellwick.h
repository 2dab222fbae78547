// BELLWICK, the resident appointment alarm, as a program of the simulated PC.
#ifndef QRV_ALARMS_BELLWICK_H
#define QRV_ALARMS_BELLWICK_H

#include "platform/pc/pc.h"

namespace alarms {

struct resident;

// The program's entry, for pc_register_program.
pc_program_main bellwick_program();

// Writes `text` into template row `row` from cell `cell` on.
void put_text_row(const resident& res, size_t row, size_t cell, const char* text);

}  // namespace alarms

#endif
