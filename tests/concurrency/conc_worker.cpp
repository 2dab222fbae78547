// conc_worker - one of several programs changing one data directory at once.
//
//   conc_worker ID OPS SEED DIR LOG
//
// Works through the layer with the shared lock file on (network_mode 1), as
// the product's programs do, on occur, keyword and notes in DIR (a directory
// prefix ending in "/"): OPS random steps, each an insert, an update or a
// delete of one of its own occurrences together with its category keyword
// and, for some, its note.  Its occurrences are dated 60000 + ID, so that
// they never meet another worker's keys, but they share every file, index
// node, deleted-slot chain and lock-file byte with them.
//
// Every change the layer reported as done is appended to LOG, one line each,
// as soon as it is known:
//   occ put SERIAL TICKET TYPE CATEGORY NOTE TEXT   (NOTE "-" for none)
//   occ del SERIAL
//   kw put CATEGORY SERIAL TICKET TYPE
//   kw del CATEGORY SERIAL TICKET
//   note put NAME LINE|LINE|...
//   note del NAME
//   fail WHAT STATUS                                (a change the layer refused)
// The test replays the logs into a model and compares it with the files.
// Exit status 0 when every step was done, 1 when any failed, 2 for a bad
// command line or a file that would not open.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/le.h"
#include "layer/layer.h"

namespace {

const int kOccBytes = 94, kKwBytes = 30, kNoteBytes = 258;
// occur buffer offsets
const int kDate = 2, kSerial = 6, kTicket = 10, kText = 16, kNameKey = 47, kType = 58, kCategory = 68,
          kNote = 85;
// keyword buffer offsets
const int kKwCategory = 0, kKwDate = 16, kKwSerial = 20, kKwTicket = 24, kKwType = 26;

struct live {
    int16_t ticket = 0;
    std::string type, category, note, text;
};

FILE* g_log = nullptr;
int g_failures = 0;
int g_id = 0;

void logf(const std::string& line) {
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

void fail(const char* what, int status) {
    ++g_failures;
    logf(std::string("fail ") + what + " " + std::to_string(status));
}

void put_text(unsigned char* p, const std::string& s, size_t width) {
    std::memset(p, 0, width);
    std::memcpy(p, s.data(), s.size() < width - 1 ? s.size() : width - 1);
}

int32_t my_date() { return 60000 + g_id; }

recfile g_occ, g_kw, g_notes;
unsigned char g_occbuf[kOccBytes + 8], g_kwbuf[kKwBytes + 8], g_notebuf[kNoteBytes + 8];

void occ_fields(int32_t serial, const live& r) {
    std::memset(g_occbuf, 0, sizeof g_occbuf);
    le_put32(g_occbuf + kDate, my_date());
    le_put32(g_occbuf + kSerial, serial);
    le_put16(g_occbuf + kTicket, r.ticket);
    put_text(g_occbuf + kText, r.text, 31);
    put_text(g_occbuf + kNameKey, "W" + std::to_string(g_id), 11);
    put_text(g_occbuf + kType, r.type, 3);
    put_text(g_occbuf + kCategory, r.category, 16);
    put_text(g_occbuf + kNote, r.note, 9);
}

void kw_fields(int32_t serial, const live& r) {
    std::memset(g_kwbuf, 0, sizeof g_kwbuf);
    put_text(g_kwbuf + kKwCategory, r.category, 16);
    le_put32(g_kwbuf + kKwDate, my_date());
    le_put32(g_kwbuf + kKwSerial, serial);
    le_put16(g_kwbuf + kKwTicket, r.ticket);
    put_text(g_kwbuf + kKwType, r.type, 3);
}

std::string occ_line(int32_t serial, const live& r) {
    return "occ put " + std::to_string(serial) + " " + std::to_string(r.ticket) + " " + r.type + " " + r.category +
           " " + (r.note.empty() ? "-" : r.note) + " " + r.text;
}
std::string kw_key(int32_t serial, const live& r) {
    return r.category + " " + std::to_string(serial) + " " + std::to_string(r.ticket);
}

// Writes the note anew; logs it once the stream says every block is in.
bool write_note(const std::string& name, const std::vector<std::string>& lines) {
    notestream* s = note_open(name.c_str(), "W", &g_notes);
    if (s == nullptr) {
        fail("note-open", 0);
        return false;
    }
    std::string joined;
    for (const std::string& l : lines) {
        note_puts((l + "\n").c_str(), s);
        joined += (joined.empty() ? "" : "|") + l;
    }
    int16_t st = note_close(s);
    if (st != 0) {
        fail("note-write", st);
        return false;
    }
    logf("note put " + name + " " + joined);
    return true;
}

std::vector<std::string> note_lines(std::mt19937& rng, int32_t serial, int version) {
    std::vector<std::string> lines;
    int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; i++) {
        // Some lines are longer than a block, so a note spans several.
        int len = static_cast<int>(rng() % 2 == 0 ? 20 + rng() % 40 : 200 + rng() % 200);
        std::string l = "w" + std::to_string(g_id) + "s" + std::to_string(serial) + "v" + std::to_string(version) + "l" +
                        std::to_string(i) + "-";
        while (static_cast<int>(l.size()) < len) l += static_cast<char>('a' + rng() % 26);
        lines.push_back(l);
    }
    return lines;
}

// Finds the occurrence by its primary key and locks it (mode 2).
int16_t find_occ(int32_t serial, const live& r) {
    occ_fields(serial, r);
    return reccmd('f', &g_occ, 2);
}
int16_t find_kw(int32_t serial, const live& r) {
    kw_fields(serial, r);
    return reccmd('f', &g_kw, 2);
}

const char* const kTypes[] = {"AP", "TD"};
const char* const kCats[] = {"CONCA", "CONCB", "CONCC", "CONCD", "CONCE"};

std::string text_for(std::mt19937& rng, int32_t serial, int version) {
    std::string t = "w" + std::to_string(g_id) + "s" + std::to_string(serial) + "v" + std::to_string(version) + "-";
    while (t.size() < 30) t += static_cast<char>('a' + rng() % 26);
    return t;
}

void do_insert(std::mt19937& rng, std::map<int32_t, live>& mine, int32_t serial) {
    live r;
    r.ticket = reccmd('t', &g_occ, 0);
    r.type = kTypes[rng() % 2];
    r.category = kCats[rng() % 5];
    r.text = text_for(rng, serial, 0);
    if (rng() % 3 == 0) {
        char name[16];
        std::snprintf(name, sizeof name, "N%d%06d", g_id, static_cast<int>(serial % 1000000));
        if (write_note(name, note_lines(rng, serial, 0)))
            r.note = name;
    }
    occ_fields(serial, r);
    int16_t st = reccmd('w', &g_occ, 0);
    if (st != 0) {
        fail("occ-insert", st);
        return;
    }
    logf(occ_line(serial, r));
    kw_fields(serial, r);
    st = reccmd('w', &g_kw, 0);
    if (st != 0)
        fail("kw-insert", st);
    else
        logf("kw put " + kw_key(serial, r) + " " + r.type);
    mine[serial] = r;
}

void do_update(std::mt19937& rng, std::map<int32_t, live>& mine, int32_t serial, int version) {
    live& r = mine[serial];
    int16_t st = find_occ(serial, r);
    if (st != 0) {
        fail("occ-find", st);
        mine.erase(serial);
        return;
    }
    live next = r;
    next.text = text_for(rng, serial, version);
    if (rng() % 2 == 0)
        next.type = kTypes[rng() % 2];  // moves the entry of index 1
    if (rng() % 2 == 0)
        next.category = kCats[rng() % 5];
    if (next.note.empty() && rng() % 4 == 0) {
        char name[16];
        std::snprintf(name, sizeof name, "N%d%06d", g_id, static_cast<int>(serial % 1000000));
        if (write_note(name, note_lines(rng, serial, version)))
            next.note = name;
    } else if (!next.note.empty() && rng() % 2 == 0) {
        write_note(next.note, note_lines(rng, serial, version));
    }
    occ_fields(serial, next);
    st = reccmd('u', &g_occ, 0);
    if (st != 0) {
        fail("occ-update", st);
        mine.erase(serial);
        return;
    }
    logf(occ_line(serial, next));
    if (next.category != r.category || next.type != r.type) {
        st = find_kw(serial, r);
        if (st == 0)
            st = reccmd('d', &g_kw, 0);
        if (st != 0) {
            fail("kw-delete", st);
        } else {
            logf("kw del " + kw_key(serial, r));
            kw_fields(serial, next);
            st = reccmd('w', &g_kw, 0);
            if (st != 0)
                fail("kw-insert", st);
            else
                logf("kw put " + kw_key(serial, next) + " " + next.type);
        }
    }
    r = next;
}

void do_delete(std::map<int32_t, live>& mine, int32_t serial) {
    live r = mine[serial];
    mine.erase(serial);
    int16_t st = find_occ(serial, r);
    if (st == 0)
        st = reccmd('d', &g_occ, 0);
    if (st != 0) {
        fail("occ-delete", st);
        return;
    }
    logf("occ del " + std::to_string(serial));
    st = find_kw(serial, r);
    if (st == 0)
        st = reccmd('d', &g_kw, 0);
    if (st != 0)
        fail("kw-delete", st);
    else
        logf("kw del " + kw_key(serial, r));
    if (!r.note.empty()) {
        st = note_delete(r.note.c_str(), &g_notes);
        if (st != 0)
            fail("note-delete", st);
        else
            logf("note del " + r.note);
    }
}

bool open_file(recfile* rf, const char* name, unsigned char* buffer, const char* dir) {
    rf->name = name;
    rf->buffer = buffer;
    rf->mode = "u";
    rf->dir = dir;
    rf->index = 0;
    int16_t st = reccmd('o', rf, 0);
    if (st != 0) {
        std::fprintf(stderr, "conc_worker: %s%s open error %d\n", dir, name, st);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: conc_worker ID OPS SEED DIR LOG\n"
                    "Random inserts, updates and deletes of its own occurrences, keywords and\n"
                    "notes in DIR (a prefix ending in /) through the shared lock file; every\n"
                    "change done is logged to LOG.  Exit 0 all done, 1 some refused, 2 usage.\n");
        return 0;
    }
    if (argc != 6) {
        std::fprintf(stderr, "usage: conc_worker ID OPS SEED DIR LOG\n");
        return 2;
    }
    g_id = std::atoi(argv[1]);
    long ops = std::atol(argv[2]);
    unsigned seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const char* dir = argv[4];
    if (g_id < 1 || g_id > 9 || ops < 0) {
        std::fprintf(stderr, "conc_worker: ID is 1 to 9, OPS at least 0\n");
        return 2;
    }
    g_log = std::fopen(argv[5], "w");
    if (g_log == nullptr) {
        std::fprintf(stderr, "conc_worker: cannot write %s\n", argv[5]);
        return 2;
    }
    writes_enabled = 1;
    network_mode = 1;
    if (!open_file(&g_occ, "occur", g_occbuf, dir) || !open_file(&g_kw, "keyword", g_kwbuf, dir) ||
        !open_file(&g_notes, "notes", g_notebuf, dir))
        return 2;

    std::mt19937 rng(seed);
    std::map<int32_t, live> mine;
    int32_t next_serial = 1;
    for (long i = 0; i < ops; i++) {
        unsigned pick = rng() % 10;
        if (mine.empty() || pick < 5) {
            do_insert(rng, mine, next_serial++);
            continue;
        }
        auto it = mine.begin();
        std::advance(it, static_cast<long>(rng() % mine.size()));
        if (pick < 8)
            do_update(rng, mine, it->first, static_cast<int>(i));
        else
            do_delete(mine, it->first);
    }
    reccmd('c', &g_notes, 0);
    reccmd('c', &g_kw, 0);
    reccmd('c', &g_occ, 0);
    std::fclose(g_log);
    return g_failures == 0 ? 0 : 1;
}
