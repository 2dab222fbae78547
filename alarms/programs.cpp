/*
 * One call pairs each program name with the entry its module returns, such as postwick_main for
 * POSTWICK.
 */
#include "alarms/programs.h"

#include "alarms/bellwick.h"
#include "alarms/filler.h"
#include "alarms/postwick.h"

void pc_register_alarm_programs() {
  pc_register_program("BELLWICK", alarms::bellwick_program());
  pc_register_program("POSTWICK", alarms::postwick_program());
  pc_register_program("BELLFILL", alarms::filler_program());
}
