// libFuzzer target: the bytes of a dictionary file, read by dt_open and
// then used by dopen on an empty data file.  Nothing the file says may
// crash, hang or allocate without bound.
#include "engine/internal.h"
#include "engine/torva.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

std::string base;

void setup() {
    char tmpl[] = "/tmp/qrv-fuzz-XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    base = std::string(d) + "/f";
    FILE* f = std::fopen(base.c_str(), "wb");  // the empty data file
    if (!f) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (base.empty()) setup();
    std::string dict = base + ".d";
    FILE* f = std::fopen(dict.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::remove((base + ".i").c_str());

    dtable* t = dt_open(base.c_str(), "r");
    if (!t) {
        derror();
        return 0;
    }
    const dthead* h = dtfindh(t);
    for (int i = 1; i <= h->nfields; i++) {
        const dtfield* fd = dtfindn(t, i);
        char name[32];
        std::snprintf(name, sizeof name, "%s[2]", fd->name);
        dtfind(t, fd->name);
        dtfind(t, name);
    }
    for (int k = 0; k <= h->nindex; k++) dtfindk(t, k);
    dtclose(t);

    dbfile* db = dopen(base.c_str(), "r");
    if (db) {
        unsigned char buf[40000];
        dfind(buf, db);
        const char* names[] = {"a", "b[1]", nullptr};
        dblist(names, db);
        dclose(db);
    }
    derror();
    return 0;
}
