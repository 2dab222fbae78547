// journal.h - a database file that a PRUNDEX run has not finished
// replacing.
//
// PRUNDEX puts a new copy of a data file (and for OCCUR of the notes file)
// in place by renames that its journal QRVFSWAP.TMP, in the data directory,
// commits; a run that stopped or failed half-way leaves the journal, and
// until the next PRUNDEX run finishes the renames the pair is half the old
// and half the new file.  The checker's findings there are that, not damage,
// and a repair would rebuild the index of a data file about to be replaced.
#ifndef QRV_TOOLS_QRVCHECK_JOURNAL_H
#define QRV_TOOLS_QRVCHECK_JOURNAL_H

#include <string>

// The PRUNDEX file job (upper case, "OCCUR") whose unfinished replacement
// includes the database file at `path` (its data file's path), or "" when
// its directory holds no journal or the journal does not name the file.
std::string unfinished_prundex_job(const std::string& path);

// What holds the file and what to run (no line end).
std::string unfinished_prundex_why(const std::string& path, const std::string& job);
// The line after the findings of such a file (no line end).
std::string unfinished_prundex_line(const std::string& path, const std::string& job);

#endif
