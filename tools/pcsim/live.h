// pcsim's live view: the simulated PC in real time in a terminal.
#ifndef QRV_TOOLS_PCSIM_LIVE_H
#define QRV_TOOLS_PCSIM_LIVE_H

#include <string>

#include "platform/pc/script.h"

// Runs the session's machine at 18.2 ticks a second, drawing its text screen
// with colours and a status line, until "q", Ctrl+C/Ctrl+D or the end of
// standard input.  `intro` is shown in the message area first.  Answers 0.
int pcsim_live(pc_script* s, const std::string& intro);

#endif
