// BELLFILL: a small program of the simulated PC that fills BELLWICK's alarm
// block the way the product's own programs do: it finds the resident
// BELLWICK through a hooked vector, its handler tag, vector slot and
// identification record, waits while BELLWICK's in_check is set, and writes
// time_format, heading and the alarm entries (ascending, with the end mark).
//
// Command tail: items separated by ";":
//   F=n                  time_format (0, 1 or 2)
//   H=text               heading (30 characters at most, longer is cut)
//   HH:MM text1|text2    an alarm (text1 18, text2 30 characters at most);
//                        "~" separates the texts as well (the first of the
//                        two does), since a DOS command line cannot hold "|"
//   +                    keep the entries already in the table and add these
// The table is rewritten whole, in time order; without "+" and without alarm
// items it becomes empty.
#ifndef QRV_ALARMS_FILLER_H
#define QRV_ALARMS_FILLER_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc.h"

namespace alarms {

struct filler_alarm {
  uint8_t hour = 0, minute = 0;
  std::string text1, text2;
};

struct filler_request {
  bool set_format = false;
  uint16_t time_format = 0;
  bool set_heading = false;
  std::string heading;
  bool append = false;               // "+": keep the entries in use
  std::vector<filler_alarm> alarms;  // sorted ascending by time
};

// Parses a filler command tail. Answers 0, or -1 with a message in *error.
int parse_filler_tail(const std::string& tail, filler_request* out, std::string* error);

// Finds a resident BELLWICK from vectors 1Ch, 28h and 13h, following each
// chain through the slots. Answers true with its segment and the offset of
// its identification record.
bool find_bellwick(const pc_machine* m, uint16_t* seg, uint16_t* ident);

pc_program_main filler_program();

}  // namespace alarms

#endif
