// check.h - the consistency check of one database file (qrvcheck, and the
// tests that want to assert a sound file).
//
// qrv_check reads the dictionary, the data file and the index file of the
// database file named by its data-file path, and appends one line per
// thing that is wrong to findings.  It changes nothing.  What holds in a
// sound file:
//   - the dictionary reads, its organisation is 1, 3 or 5, its fields and
//     keys lie inside the slot, its keys fit an index node;
//   - every slot's status is active, deleted or never used; the data file
//     is a whole number of slots (a hashed one no more than its table);
//   - with deleted-slot reuse, the chain from the header slot visits only
//     deleted slots, each once, in range, and every deleted slot is on it;
//   - a hashed file's every active record is reached by probing from its
//     home slot before a never-used slot or the probe limit;
//   - every index is ordered by key parts then record number, holds one
//     entry for each active record and none for an inactive slot, with
//     entries equal to the record's key parts; non-root nodes hold at least
//     K / 2 entries, all leaves lie at one depth;
//   - the free chain holds only free nodes, each once; no block is both in
//     use and free, and none is lost (neither).
#ifndef QRV_TOOLS_QRVCHECK_CHECK_H
#define QRV_TOOLS_QRVCHECK_CHECK_H

#include <string>
#include <vector>

// Answers the number of findings appended (0: all holds).
int qrv_check(const char* name, std::vector<std::string>* findings);

// The parts of a file that findings are about (bits).
enum {
    QRV_AREA_DICTIONARY = 1,  // the dictionary is missing, unreadable or makes no sense
    QRV_AREA_SLOTS = 2,       // the data file is missing, unreadable, cut inside a slot, or a status is bad
    QRV_AREA_CHAIN = 4,       // the deleted-slot chain and its header slot
    QRV_AREA_PROBES = 8,      // a hashed record that probing does not reach
    QRV_AREA_INDEX = 16       // anything about the index file
};
// qrv_check with the index file index_path instead of name + ".i"
// (nullptr: name + ".i"; the findings then name index_path); *areas (when
// not nullptr) gets the QRV_AREA_* bits of every finding, 0 when sound.
int qrv_check_areas(const char* name, const char* index_path, std::vector<std::string>* findings, int* areas);

#endif
