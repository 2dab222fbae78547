// Reading a resident alarm copy's variables (see inspect.h).
#include "alarms/inspect.h"

#include "alarms/layout.h"

// Picks the layout by exact, upper-case name and reads its quiet word from the segment, turning
// any nonzero value into 1.
int alarm_copy_quiet(const pc_machine* m, uint16_t seg, const std::string& name) {
  const alarms::program_layout* l = nullptr;
  if (name == "BELLWICK") l = &alarms::layout_of(alarms::kBellwick);
  if (name == "POSTWICK") l = &alarms::layout_of(alarms::kPostwick);
  if (l == nullptr) return -1;
  return pc_peek16(m, seg, l->quiet) != 0 ? 1 : 0;
}
