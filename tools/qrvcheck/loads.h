// loads.h - what qrvcheck says and does about loads that did not end: a
// load (CARDLIN) that was killed, or stopped with a file that may be
// damaged, leaves its mark in the data directory (layer/loadmark.h).  Its
// files may then hold half-written lines and damaged indexes, also where
// the check finds nothing, so the check counts such a mark as a problem,
// and the repair removes it once every file it names is sound.
#ifndef QRV_TOOLS_QRVCHECK_LOADS_H
#define QRV_TOOLS_QRVCHECK_LOADS_H

#include <string>

// Prints one line per mark of a load that did not end in directory prefix
// dir (shown as `shown`); with `file` (a leaf such as "occur"), only marks
// that name it.  Answers how many.
int unfinished_loads_said(const std::string& dir, const std::string& shown, const std::string& file);

// A load that runs in dir: its owner ("cardlin, PID 12 on pc7, started
// ..."), or "".
std::string live_load_in(const std::string& dir);

// After a repair of dir: each mark of a load that did not end whose files
// all check sound now is removed (said); one with a file that still has
// problems stays for the repair of that file (said).  Marks left cut short
// (before their load changed anything) go too.  false when a mark could
// not be removed (said on standard error).
bool unfinished_loads_cleared(const std::string& dir, const std::string& shown);

#endif
