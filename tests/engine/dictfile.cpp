/*
 * Turns a dictspec into the bytes of a dictionary file, and a status plus user bytes into one slot
 * that fits the same spec. dict_bytes lays out a version word, a length word and the header, then
 * one length-prefixed record per field, then one per key, with the put functions growing the
 * buffer as it goes. The rest moves such bytes to and from disk, provides a scratch directory that
 * lives as long as its object, and supplies a ready-made spec.
 */
#include "tests/engine/dictfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/le.h"

namespace enginetest {

// Grows b with zero bytes when needed, so writing at b.size() appends.
void put16(std::vector<unsigned char>& b, size_t at, int v) {
    if (b.size() < at + 2) b.resize(at + 2);
    le_put16(b.data() + at, v);
}

void put32(std::vector<unsigned char>& b, size_t at, int32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    le_put32(b.data() + at, v);
}

int get16(const std::vector<unsigned char>& b, size_t at) {
    (void)b.at(at + 1);  // out of range throws
    return le_get16(b.data() + at);
}

int32_t get32(const std::vector<unsigned char>& b, size_t at) {
    (void)b.at(at + 3);  // out of range throws
    return le_get32(b.data() + at);
}

std::vector<unsigned char> dict_bytes(const dictspec& d) {
    std::vector<unsigned char> b;
    put16(b, 0, d.version);
    put16(b, 2, d.headlen);
    std::vector<unsigned char> head(100, 0);
    put32(head, 0, d.reccount);
    put16(head, 4, d.slotlen);
    put16(head, 6, d.dataoff);
    put16(head, 8, d.org);
    put16(head, 10, d.hashmeth);
    put16(head, 12, d.probemeth);
    // Stored as the number of keys less one: a single key gives 0, no keys give -1.
    put16(head, 14, static_cast<int>(d.keys.size()) - 1);
    put16(head, 16, static_cast<int>(d.fields.size()));
    put16(head, 18, d.flags);
    head.resize(100);
    // The header is built at 100 bytes and cut to headlen, which therefore must lie between 0 and
    // 100.
    b.insert(b.end(), head.begin(), head.begin() + d.headlen);
    for (const fieldspec& f : d.fields) {
        std::vector<unsigned char> r(38, 0);
        // Longer names are cut at 16 bytes and then have no terminating zero; shorter ones are
        // zero-padded.
        std::memcpy(r.data(), f.name.data(), f.name.size() < 16 ? f.name.size() : 16);
        put16(r, 16, f.worda);
        put16(r, 18, f.type);
        put16(r, 20, f.length);
        put16(r, 22, f.offset);
        put16(r, 24, f.count);
        // An elemlen of 0 means the element is as long as the whole field.
        put16(r, 26, f.elemlen ? f.elemlen : f.length);
        put16(r, 28, f.flags);
        put16(r, 30, f.wordb);
        r.resize(38);
        size_t at = b.size();
        put16(b, at, d.fieldreclen);
        // The length word doesn't count itself. A fieldreclen of 40 gives the word, the 38 built
        // bytes and 2 zeros; one of 30 cuts the record after wordb's predecessor, flags.
        b.insert(b.end(), r.begin(), r.begin() + (d.fieldreclen < 38 ? d.fieldreclen : 38));
        for (int i = 38; i < d.fieldreclen; i++) b.push_back(0);
    }
    for (const std::vector<int>& k : d.keys) {
        std::vector<unsigned char> r(16, 0);
        // A key record holds up to eight entries; unused places stay 0 and further entries are
        // dropped.
        for (size_t i = 0; i < k.size() && i < 8; i++) put16(r, 2 * i, k[i]);
        r.resize(16);
        size_t at = b.size();
        put16(b, at, d.keyreclen);
        b.insert(b.end(), r.begin(), r.begin() + (d.keyreclen < 16 ? d.keyreclen : 16));
        for (int i = 16; i < d.keyreclen; i++) b.push_back(0);
    }
    return b;
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as empty.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives -1 when the size cannot be had, so a missing file differs from an empty one.
long file_size(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<long>(n);
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// User bytes start at dataoff, and those past slotlen are dropped; slotlen must be at least 1 for
// the status byte.
std::vector<unsigned char> slot(const dictspec& d, char status, const std::vector<unsigned char>& user) {
    std::vector<unsigned char> s(static_cast<size_t>(d.slotlen), 0);
    s[0] = static_cast<unsigned char>(status);
    for (size_t i = 0; i < user.size() && d.dataoff + i < s.size(); i++) s[d.dataoff + i] = user[i];
    return s;
}

tempdir::tempdir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/qrv-engine-XXXXXX";
    char* p = mkdtemp(tmpl);
    if (!p) throw std::runtime_error("mkdtemp");
    path = p;
}

tempdir::~tempdir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

dictspec people(int flags) {
    dictspec d;
    d.slotlen = 1 + 30 + 2;  // status, 30 bytes of fields, 2 spare
    d.dataoff = 1;
    d.org = 1;
    d.flags = flags;
    // Offsets count from dataoff, not from the slot's start: code at 22 with length 8 ends at 30,
    // the bytes set aside above.
    d.fields = {{"name", 1, 20, 0}, {"age", 2, 2, 20}, {"code", 7, 8, 22}};
    d.keys = {{1}};
    return d;
}

}  // namespace enginetest
