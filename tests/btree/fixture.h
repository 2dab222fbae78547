// fixture.h - database files for the B-tree tests: a dictionary written byte
// by byte, empty data and index files made by the engine's "w" open, a
// temporary directory that removes itself, and raw file patching.
#ifndef TESTS_BTREE_FIXTURE_H
#define TESTS_BTREE_FIXTURE_H

#include "engine/btree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bt {

struct field {
    std::string name;
    int type = FT_CHAR;
    int elemlen = 1;
    int count = 1;
    int offset = -1;  // -1: right after the previous field
};

struct filespec {
    int org = ORG_KEYED;
    int flags = 0;
    int32_t reccount = 0;  // hashed: table size
    int hashmeth = 0;
    int probemeth = 1;
    int dataoff = 1;
    int slack = 0;         // user bytes beyond the last field
    std::vector<field> fields;
    std::vector<std::vector<int>> keys;  // index 0..nindex, 1-based field numbers
};

// Offsets filled in, in field order.
filespec laid_out(filespec s);
// Keyed, one field (name, char 80) and index 0 on it: four keys a node.
filespec names_layout();
int user_bytes(const filespec& s);
int slot_bytes(const filespec& s);
std::vector<unsigned char> dict_bytes(const filespec& s);

struct tempdir {
    std::string path;
    tempdir();
    ~tempdir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Writes name.d and creates empty data and index files; answers a handle
// opened "u", or nullptr.
dbfile* create(const filespec& s, const std::string& name);

std::vector<unsigned char> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
void patch(const std::string& path, long offset, const std::vector<unsigned char>& bytes);
void patch16(const std::string& path, long offset, int v);
void patch32(const std::string& path, long offset, int32_t v);

// qrv_check's findings, one string (joined by newlines) for messages.
std::vector<std::string> check(const std::string& name);
std::string joined(const std::vector<std::string>& lines);

}  // namespace bt

#endif
