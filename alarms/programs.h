// Registers the alarm programs with the simulated PC's program registry:
// "BELLWICK", "POSTWICK" and the block filler "BELLFILL".
#ifndef QRV_ALARMS_PROGRAMS_H
#define QRV_ALARMS_PROGRAMS_H

void pc_register_alarm_programs();

#endif
