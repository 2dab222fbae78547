// What a watching program (pcsim's live view) can read of a resident alarm
// copy beyond its identification record: the variables whose place only the
// programs' own layout knows.
#ifndef QRV_ALARMS_INSPECT_H
#define QRV_ALARMS_INSPECT_H

#include <cstdint>
#include <string>

#include "platform/pc/pc.h"

// The `quiet` word of the BELLWICK or POSTWICK copy in segment `seg` (the
// program's own segment, where its record was found): 1 when the copy plays no
// tune (started with /M, or switched off with Ctrl+Shift), 0 when it does.
// Answers -1 for any other name.
int alarm_copy_quiet(const pc_machine* m, uint16_t seg, const std::string& name);

#endif
