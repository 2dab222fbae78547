// pcsim's live view: the simulated PC in real time in a terminal.
#ifndef QRV_TOOLS_PCSIM_LIVE_H
#define QRV_TOOLS_PCSIM_LIVE_H

#include <string>

#include "platform/pc/script.h"

// Runs the session's machine at 18.2 ticks a second, drawing its text screen
// with colours and a status line, until "q", Ctrl+C/Ctrl+D or the end of
// standard input.  `intro` is shown in the message area first.  Answers 0.
// `stepped` (for tests, which must not depend on how fast the host runs):
// the view's clock stands still, and each "." typed lets one tick pass, in
// its place among the other keys, just as a tick of real time would.
int pcsim_live(pc_script* s, const std::string& intro, bool stepped = false);

#endif
