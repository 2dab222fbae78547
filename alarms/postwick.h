// POSTWICK, the resident mail-waiting alarm, as a program of the simulated PC.
#ifndef QRV_ALARMS_POSTWICK_H
#define QRV_ALARMS_POSTWICK_H

#include "platform/pc/pc.h"

namespace alarms {

// The program's entry, for pc_register_program.
pc_program_main postwick_program();

}  // namespace alarms

#endif
