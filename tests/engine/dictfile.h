// dictfile.h - builds small dictionaries and data files byte by byte for the
// engine tests, and a temporary directory that cleans up after itself.
#ifndef TESTS_ENGINE_DICTFILE_H
#define TESTS_ENGINE_DICTFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

struct fieldspec {
    std::string name;
    int type = 1;
    int length = 0;
    int offset = 0;
    int count = 1;
    int elemlen = 0;  // 0: same as length
    int flags = 0;
    int worda = 0;
    int wordb = 0;
};

struct dictspec {
    int32_t reccount = 0;
    int slotlen = 0;
    int dataoff = 1;
    int org = 1;
    int hashmeth = 0;
    int probemeth = 1;
    int flags = 0;
    int headlen = 20;       // stored header length H
    int fieldreclen = 32;   // stored length of each field record
    int keyreclen = 16;     // stored length of each index record
    std::vector<fieldspec> fields;
    std::vector<std::vector<int>> keys;  // index 0 .. nindex; at least one
    int version = 2;
};

// Byte offsets inside the file dict_bytes() makes.
inline int head_at(int off) { return 4 + off; }
inline int field_at(const dictspec& d, int i) { return 4 + d.headlen + i * (2 + d.fieldreclen); }
inline int key_at(const dictspec& d, int k) {
    return 4 + d.headlen + static_cast<int>(d.fields.size()) * (2 + d.fieldreclen) + k * (2 + d.keyreclen);
}

std::vector<unsigned char> dict_bytes(const dictspec& d);

void put16(std::vector<unsigned char>& b, size_t at, int v);
void put32(std::vector<unsigned char>& b, size_t at, int32_t v);
int get16(const std::vector<unsigned char>& b, size_t at);
int32_t get32(const std::vector<unsigned char>& b, size_t at);

void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_file(const std::string& path);
long file_size(const std::string& path);
bool file_exists(const std::string& path);

// One slot: status, zero to the data offset, then the user data (padded or
// cut to the slot).
std::vector<unsigned char> slot(const dictspec& d, char status, const std::vector<unsigned char>& user);

// A fresh directory under /tmp, removed with everything in it.
struct tempdir {
    std::string path;
    tempdir();
    ~tempdir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A sequential test file "people": name (char 20), age (int 2), code (text 8)
// at the given data offset; slot length 1 + dataoff - 1 + 30 + slack.
dictspec people(int flags = 0);

}  // namespace enginetest

#endif
