// The live view's status line and the text helpers of its layout.
#ifndef QRV_TOOLS_PCSIM_STATUS_H
#define QRV_TOOLS_PCSIM_STATUS_H

#include <string>

#include "platform/pc/pc.h"

// The status line as plain text, at most `columns` columns: the simulated
// time of day, the tone now sounding, the shift flags ("shift A-S"), then for
// every resident program found through the vector table its name, BELLWICK's
// next alarm ("next 09:30", "due 09:19" while one is due and unanswered, "no
// alarm") and whether it sounds ("sound on" / "sound off"), or "no resident
// program"; then, where the columns allow, the machine tick and the video mode,
// or (`typing` not null) ":" and the command being typed, where it fits:
// `*typing_shown` says whether it did.
std::string live_status_text(const pc_machine* m, int columns, const std::string* typing = nullptr,
                             bool* typing_shown = nullptr);

// `text` (UTF-8) cut to at most `columns` characters; every character the view
// draws takes one column.
std::string fit_columns(const std::string& text, int columns);

// How many characters of one column each `text` holds.
int count_columns(const std::string& text);

#endif
