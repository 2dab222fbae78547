// The record access layer: the one header application code includes.
//
//   reccmd.h    recfile, reccmd and its status words, the prepared recfiles
//               and data_dir, field list files
//   notes.h     note-text streams over the notes file
//   lockfile.h  the shared item-lock file QUORVEN.LOK (lock contexts,
//               lock_out); used by reccmd, and by PRUNDEX for lock_out
//   lockfile_format.h  the bytes of QUORVEN.LOK and QRVFRUN.LOK, for every
//               program that touches them
//   fileio.h    the OS file primitives under the lock file
//   loadmark.h  marks of loads in progress, so that a load that did not end
//               is seen by the next program
//
// The layer keeps program-wide state (rec_status, ticket_seed, the lock
// contexts, the engine's own state underneath) and is not re-entrant.
#pragma once

#include "layer/reccmd.h"
#include "layer/notes.h"

#include "layer/fileio.h"
#include "layer/lockfile.h"
#include "layer/loadmark.h"
