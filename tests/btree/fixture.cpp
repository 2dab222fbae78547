// fixture.cpp - see fixture.h.
#include "tests/btree/fixture.h"

#include "tools/qrvcheck/check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bt {

namespace {

// Writes through a raw pointer, so b must already reach past the bytes at this offset; dict_bytes
// resizes before each group of writes.
void put16(std::vector<unsigned char>& b, size_t at, int v) { le_put16(b.data() + at, v); }

}  // namespace

filespec names_layout() {
    filespec s;
    s.org = ORG_KEYED;
    s.fields = {field{"name", FT_CHAR, 80}};
    s.keys = {{1}};
    return s;
}

filespec laid_out(filespec s) {
    int off = 0;
    for (field& f : s.fields) {
        // A negative offset means "place me after the field before"; an explicit one is kept and
        // later fields pack behind it. Two unplaced fields of 80 and 4 bytes land at 0 and 80. A
        // second pass changes nothing.
        if (f.offset < 0)
            f.offset = off;
        off = f.offset + f.elemlen * f.count;
    }
    return s;
}

int user_bytes(const filespec& s) {
    filespec l = laid_out(s);
    int end = 0;
    // Takes the furthest end, not the last field's, since explicit offsets may put fields out of
    // order or overlap them.
    for (const field& f : l.fields)
        end = std::max(end, f.offset + f.elemlen * f.count);
    return end + s.slack;
}

int slot_bytes(const filespec& s) { return s.dataoff + user_bytes(s); }

// Dictionary: version 2, header length 20, the header, one 32-byte record
// per field and one 16-byte record per index, each behind its 16-bit length.
std::vector<unsigned char> dict_bytes(const filespec& in) {
    filespec s = laid_out(in);
    std::vector<unsigned char> b(4 + 20, 0);
    put16(b, 0, 2);
    put16(b, 2, 20);
    le_put32(b.data() + 4, s.reccount);
    put16(b, 8, slot_bytes(s));
    put16(b, 10, s.dataoff);
    put16(b, 12, s.org);
    put16(b, 14, s.hashmeth);
    put16(b, 16, s.probemeth);
    // Stored as the count less one: a single index gives 0, an empty list -1.
    put16(b, 18, static_cast<int>(s.keys.size()) - 1);
    put16(b, 20, static_cast<int>(s.fields.size()));
    put16(b, 22, s.flags);
    for (const field& f : s.fields) {
        size_t at = b.size();
        // 34 is the 2-byte length plus the 32-byte record. The zero fill matters: the name copy
        // stops at 15 bytes, so a zero always follows it.
        b.resize(at + 34, 0);
        put16(b, at, 32);
        std::memcpy(b.data() + at + 2, f.name.c_str(), std::min<size_t>(f.name.size(), 15));
        put16(b, at + 2 + 18, f.type);
        put16(b, at + 2 + 20, f.elemlen * f.count);
        put16(b, at + 2 + 22, f.offset);
        put16(b, at + 2 + 24, f.count);
        put16(b, at + 2 + 26, f.elemlen);
    }
    for (const std::vector<int>& k : s.keys) {
        size_t at = b.size();
        b.resize(at + 18, 0);
        put16(b, at, 16);
        // The record has room for eight field numbers; extra ones are dropped and unused places
        // stay 0.
        for (size_t i = 0; i < k.size() && i < 8; i++)
            put16(b, at + 2 + 2 * i, k[i]);
    }
    return b;
}

tempdir::tempdir() {
    char t[] = "/tmp/qrvbtreeXXXXXX";
    // mkdtemp fills in the X's in place, hence the writable array.
    const char* p = mkdtemp(t);
    path = p ? p : "/tmp";
}

tempdir::~tempdir() {
    std::string cmd = "rm -rf '" + path + "'";
    // Keeps the fallback path, plain /tmp, from being deleted.
    if (path.rfind("/tmp/qrvbtree", 0) == 0)
        (void)std::system(cmd.c_str());
}

// The caller gets the second, "u" handle and must close it; null means an open failed.
dbfile* create(const filespec& s, const std::string& name) {
    write_file(name + ".d", dict_bytes(s));
    dbfile* w = dopen(name.c_str(), "w");
    if (!w)
        return nullptr;
    dclose(w);
    return dopen(name.c_str(), "u");
}

// A file that can't be opened gives the same empty result as an empty one.
std::vector<unsigned char> read_file(const std::string& path) {
    std::vector<unsigned char> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void patch(const std::string& path, long offset, const std::vector<unsigned char>& bytes) {
    // "r+b" keeps the other bytes and needs an existing file; "wb" would truncate it.
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        return;
    std::fseek(f, offset, SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Uses dict_bytes' encoding, so offset 8 of a ".d" file replaces the slot size.
void patch16(const std::string& path, long offset, int v) {
    std::vector<unsigned char> b(2);
    le_put16(b.data(), v);
    patch(path, offset, b);
}

void patch32(const std::string& path, long offset, int32_t v) {
    std::vector<unsigned char> b(4);
    le_put32(b.data(), v);
    patch(path, offset, b);
}

std::vector<std::string> check(const std::string& name) {
    std::vector<std::string> f;
    qrv_check(name.c_str(), &f);
    return f;
}

// Every line gets a newline, the last too; no lines give "".
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

}  // namespace bt
