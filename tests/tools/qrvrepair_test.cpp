// qrvcheck --repair: what a change whose rollback could not write leaves
// behind (a disk that fails for good part-way through an insert, update or
// delete) is mended from the slots, so that the check is clean and every
// active record is found by every index under its own key; what the slots
// cannot decide is reported and left alone; a sound file is not written; a
// directory a program is registered in is refused; a failed call or a kill
// part-way through a repair leaves the old files, says so, and the next
// repair finishes the job and lets the programs in again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/btree.h"
#include "layer/lockfile.h"
#include "platform/os2.h"
#include "tests/support/support.h"
#include "tools/qrvcheck/check.h"
#include "tools/schema/schema.h"

namespace {

namespace fs = std::filesystem;

using bytes = std::vector<unsigned char>;

int run(const std::string& args, std::string* out, const std::string& env = "") {
    return qrvtest::run_capture(env + " '" QRVCHECK_BIN "' " + args + " </dev/null 2>&1", out);
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void patch(const std::string& path, size_t at, const bytes& with) {
    bytes b = read_file(path);
    ASSERT_LE(at + with.size(), b.size()) << path;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
    write_file(path, b);
}

bytes le32(int32_t v) {
    bytes b(4);
    le_put32(b.data(), v);
    return b;
}

// Every file of a directory, by name.
std::map<std::string, bytes> files_of(const std::string& dir) {
    std::map<std::string, bytes> all;
    for (const auto& e : fs::directory_iterator(dir))
        all[e.path().filename().string()] = read_file(e.path().string());
    return all;
}

std::string names_of(const std::map<std::string, bytes>& a) {
    std::string s;
    for (const auto& f : a) s += f.first + " ";
    return s;
}

std::vector<std::string> findings(const std::string& name) {
    std::vector<std::string> f;
    qrv_check(name.c_str(), &f);
    return f;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The slots of the active records, by record number (read as bytes).
std::map<int32_t, bytes> active_slots(const std::string& name) {
    dtable* d = dt_open(name.c_str(), "r");
    std::map<int32_t, bytes> out;
    if (!d) return out;
    const int L = d->head.slotlen;
    const bool reuse = (d->head.flags & DTF_REUSE) != 0;
    dtclose(d);
    bytes data = read_file(name);
    for (size_t at = reuse ? L : 0, p = 1; at + L <= data.size(); at += L, p++)
        if (data[at] == SLOT_ACTIVE) out[static_cast<int32_t>(p)] = bytes(data.begin() + at, data.begin() + at + L);
    return out;
}

// Every active record is found through every index of the index file by a
// look-up of its own key: the first entry at or after the key has that key,
// and walking on through entries of that key reaches the record.
std::string lookups_that_fail(const std::string& name) {
    std::string bad;
    dbfile* db = dopen(name.c_str(), "r");
    if (!db) return "cannot open " + name + "\n";
    const std::map<int32_t, bytes> recs = active_slots(name);
    const int ub = db->slotlen - db->dataoff;
    for (int k = db->org == ORG_KEYED ? 0 : 1; k <= db->nindex; k++) {
        if (dseti(k, db) < 0) return "cannot select index " + std::to_string(k) + "\n";
        for (const auto& r : recs) {
            unsigned char want[KEY_MAX_BYTES], got[KEY_MAX_BYTES];
            const int n = key_take(db, k, r.second.data(), want);
            bytes buf(r.second.begin() + db->dataoff, r.second.end());
            int32_t p = dfindi(buf.data(), db);
            bytes slot(static_cast<size_t>(db->slotlen), 0);
            auto key_of_found = [&] {
                std::copy(buf.begin(), buf.begin() + ub, slot.begin() + db->dataoff);
                key_take(db, k, slot.data(), got);
                return std::memcmp(want, got, static_cast<size_t>(n)) == 0;
            };
            while (p > 0 && p != r.first && key_of_found()) p = dfindni(buf.data(), db);
            if (p != r.first || !key_of_found())
                bad += "index " + std::to_string(k) + ": record " + std::to_string(r.first) + " not found by its key\n";
        }
    }
    derror();
    dclose(db);
    return bad;
}

class Repair : public ::testing::Test {
protected:
    static std::string demo_;  // one qrvdemo directory, copied for each case
    qrvtest::TempDir tmp;

    static void SetUpTestSuite() {
        if (!demo_.empty()) return;  // made once for every suite of this file
        static qrvtest::TempDir holder;
        demo_ = holder.at("demo");
        std::string out;
        ASSERT_EQ(qrvtest::run_capture("'" QRVDEMO_BIN "' --occur 40 --keyword 40 --expense 6 '" + demo_ +
                                           "' </dev/null 2>&1",
                                       &out),
                  0)
            << out;
        // Deleted slots in the files that reuse them, so that the chains
        // have something on them.
        for (const char* f : {"keyword", "notes"}) {
            std::string name = demo_ + "/" + f;
            dbfile* db = dopen(name.c_str(), "u");
            ASSERT_NE(db, nullptr);
            bytes buf(static_cast<size_t>(db->slotlen), 0);
            for (int32_t p : {3, 7, 8}) {
                ASSERT_EQ(dread(buf.data(), p, db), p);
                ASSERT_GE(ddelete(db), 0);
            }
            dclose(db);
        }
        for (const char* f : {"occur", "keyword", "notes", "expense", "directry"})
            ASSERT_EQ(joined(findings(demo_ + "/" + f)), "") << f;
    }

    void TearDown() override { qrv_fault_clear(); }

    std::string fresh(const std::string& leaf = "d") {
        std::string d = tmp.at(leaf);
        fs::remove_all(d);
        fs::copy(demo_, d, fs::copy_options::recursive);
        return d;
    }
};

std::string Repair::demo_;

// ------------------------------------------------------------------ damage from failed rollbacks

// Every write from the chosen one on fails, as on a disk that has died: the
// operation fails, and its rollback cannot put the old bytes back.
struct dying_disk {
    uint32_t from = 0;
    uint32_t writes = 0;
    uint16_t code = ERROR_WRITE_FAULT;
    bool hit = false;
};

uint16_t fail_from(qrv_fault_op op, const char*, void* user) {
    dying_disk* d = static_cast<dying_disk*>(user);
    if (op != QRV_OP_WRITE) return 0;
    if (++d->writes < d->from) return 0;
    d->hit = true;
    return d->code;
}

enum change { INSERT, UPDATE, DELETE };

// Fields of the secondary indexes that the primary key leaves out: an
// update may change them.
std::vector<int> secondary_only_fields(const dbfile* db) {
    std::set<int> primary, others;
    for (int k = 0; k <= db->nindex; k++)
        for (int i = 0; i < DTKEY_PARTS && db->dict->keys[k].field[i] > 0; i++)
            (k == 0 ? primary : others).insert(db->dict->keys[k].field[i]);
    std::vector<int> out;
    for (int f : others)
        if (!primary.count(f)) out.push_back(f);
    return out;
}

// Runs one change of record 5 of name (an insert copies record 5, an update
// takes record 9's secondary keys, or its last byte, a delete removes it)
// with the disk dying at write `from`.  Answers whether a write failed.
bool change_on_dying_disk(const std::string& name, change what, uint32_t from, uint16_t code) {
    dbfile* db = dopen(name.c_str(), "u");
    if (!db) return false;
    const int ub = db->slotlen - db->dataoff;
    bytes five(static_cast<size_t>(ub)), nine(static_cast<size_t>(ub));
    bool ok = dread(nine.data(), 9, db) == 9 && dread(five.data(), 5, db) == 5;
    dying_disk disk;
    disk.from = from;
    disk.code = code;
    if (ok) {
        qrv_fault_callback(fail_from, &disk);
        if (what == INSERT) {
            dinsert(five.data(), db);
        } else if (what == DELETE) {
            ddelete(db);
        } else {
            bytes changed = five;
            std::vector<int> fields = secondary_only_fields(db);
            for (int f : fields) {
                const dtfield& fd = db->dict->fields[f - 1];
                std::memcpy(changed.data() + fd.offset, nine.data() + fd.offset, static_cast<size_t>(fd.length));
            }
            if (fields.empty()) changed.back() ^= 0x55;
            dupdate(changed.data(), db);
        }
        qrv_fault_callback(nullptr, nullptr);
    }
    derror();
    dclose(db);
    return disk.hit;
}

TEST_F(Repair, WhatAFailedRollbackLeavesIsRepairedAndEveryRecordIsFoundByEveryIndex) {
    struct {
        const char* file;
        change what;
    } changes[] = {{"occur", INSERT}, {"occur", UPDATE}, {"occur", DELETE},
                   {"keyword", INSERT}, {"keyword", UPDATE}, {"keyword", DELETE},
                   {"notes", INSERT}, {"notes", DELETE}};
    const uint16_t codes[] = {ERROR_WRITE_FAULT, ERROR_DISK_FULL};
    int damaged = 0, cases = 0;
    for (const auto& c : changes) {
        for (uint16_t code : codes) {
            for (uint32_t from = 1;; from++) {
                const std::string d = fresh();
                const std::string name = d + "/" + c.file;
                if (!change_on_dying_disk(name, c.what, from, code)) break;  // past the change's last write
                cases++;
                const std::string at = std::string(c.file) + " change " + std::to_string(c.what) + ", error " +
                                       std::to_string(code) + ", writes failing from " + std::to_string(from);
                const std::vector<std::string> before = findings(name);
                if (!before.empty()) damaged++;
                const std::map<int32_t, bytes> records = active_slots(name);
                std::string out;
                EXPECT_EQ(run(name, &out, ""), before.empty() ? 0 : 1) << at;
                EXPECT_EQ(run("--repair " + name, &out), 0) << at << "\n" << joined(before) << out;
                const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
                EXPECT_EQ(last.rfind(name + (before.empty() ? ": no problems found" : ": repaired ("), 0), 0u)
                    << at << "\n" << out;
                EXPECT_EQ(joined(findings(name)), "") << at << "\n" << joined(before);
                EXPECT_EQ(active_slots(name), records) << at << ": the repair changed a record";
                EXPECT_EQ(lookups_that_fail(name), "") << at;
                EXPECT_FALSE(fs::exists(name + ".ri")) << at;
                EXPECT_FALSE(fs::exists(d + "/QRVREPAR.LOK")) << at;
                if (HasFailure()) return;
            }
        }
    }
    // The sweep must have met real damage, of every change, not only
    // failures that the rollback undid.
    EXPECT_GT(damaged, 20) << cases << " cases";
}

// ------------------------------------------------------------------ damage patched by hand

TEST_F(Repair, DamageOfIndexAndChainIsRepairedAndWhatTheSlotsCannotDecideIsLeftAlone) {
    const int KW = 31, OC = 95;  // slot lengths of keyword and occur
    struct row {
        const char* what;
        const char* file;
        std::function<void(const std::string&)> damage;
        int code;
        std::string says;  // the line the repair ends with (after "FILE: ")
    } rows[] = {
        {"an index's entries gone (its root cleared)", "keyword",
         [](const std::string& n) { patch(n + ".i", 4, le32(0)); }, 0, "repaired ("},
        {"an entry for a slot that was deleted", "keyword",
         [&](const std::string& n) { patch(n, 10 * KW, {SLOT_DELETED}); }, 0,
         "deleted-slot chain mended (1 slot joined), index file rebuilt (36 records); no problems found"},
        {"the chain head one past the last slot", "keyword",
         [&](const std::string& n) { patch(n, 1, le32(41)); }, 0, "deleted-slot chain mended (3 slots joined)"},
        {"a chain link into an active record", "keyword",
         [&](const std::string& n) { patch(n, 8 * KW + 1, le32(12)); }, 0,
         "repaired (3 problems): deleted-slot chain mended (2 slots joined); no problems found"},
        {"the index file cut short", "occur", [](const std::string& n) { fs::resize_file(n + ".i", 1536); }, 0,
         "index file rebuilt (40 records); no problems found"},
        {"the index file gone", "occur", [](const std::string& n) { fs::remove(n + ".i"); }, 0,
         "repaired (1 problem): index file rebuilt (40 records); no problems found"},
        {"a record's key changed under its entries", "occur",
         [&](const std::string& n) { patch(n, 3 * OC + 1 + qrv_field_offset("occur", "date"), le32(40000)); }, 0, "index file rebuilt (40 records)"},
        {"a slot cut short", "occur", [&](const std::string& n) { fs::resize_file(n, 40 * OC - 5); }, 1,
         "not repaired: the data file is missing, unreadable, cut inside a slot or has a bad status byte, which "
         "the slots cannot decide; nothing was changed"},
        {"a status byte that means nothing", "keyword", [&](const std::string& n) { patch(n, 5 * KW, {'x'}); },
         1, "not repaired: the data file is missing"},
        {"a dictionary whose slot length is 0", "occur", [](const std::string& n) { patch(n + ".d", 8, {0, 0}); },
         1, "not repaired: the dictionary is missing, unreadable or damaged"},
    };
    for (const row& r : rows) {
        const std::string d = fresh();
        const std::string name = d + "/" + r.file;
        r.damage(name);
        const std::vector<std::string> before = findings(name);
        ASSERT_NE(joined(before), "") << r.what;
        const auto files_before = files_of(d);
        std::string out;
        EXPECT_EQ(run("--repair " + name, &out), r.code) << r.what << "\n" << out;
        EXPECT_NE(out.find(r.says), std::string::npos) << r.what << "\n" << out;
        if (r.code == 0) {
            EXPECT_EQ(joined(findings(name)), "") << r.what;
            EXPECT_EQ(lookups_that_fail(name), "") << r.what;
        } else {
            EXPECT_EQ(out.find(name + ": " + before.front() + "\n"), 0u) << r.what << "\n" << out;
            EXPECT_TRUE(files_of(d) == files_before) << r.what << ": a file changed";
        }
    }
}

TEST_F(Repair, ASoundDirectoryIsNotWrittenAndItsLookupsStayTheSame) {
    const std::string d = fresh();
    const auto before = files_of(d);
    std::string out;
    EXPECT_EQ(run("--repair " + d, &out), 0) << out;
    EXPECT_EQ(out, d + "/directry: no problems found\n" + d + "/expense: no problems found\n" + d +
                       "/keyword: no problems found\n" + d + "/notes: no problems found\n" + d +
                       "/occur: no problems found\n" + d +
                       ": 5 database files checked, 0 repaired, 0 with problems left\n");
    EXPECT_TRUE(files_of(d) == before) << names_of(files_of(d));
    for (const char* f : {"occur", "keyword", "notes", "expense"}) EXPECT_EQ(lookups_that_fail(d + "/" + f), "") << f;
}

// ------------------------------------------------------------------ the lock-out

struct registered {
    std::string dir;
    recfile rf;
    int16_t network = network_mode, writes = writes_enabled;
    registered(const std::string& d, const char* name) : dir(d) {
        network_mode = 1;
        writes_enabled = 1;
        rf.dir = dir.c_str();
        rf.name = name;
    }
    ~registered() {
        lock_release_all();
        network_mode = network;
        writes_enabled = writes;
    }
};

int16_t user_count(const std::string& dir) {
    bytes b = read_file(dir + "/QUORVEN.LOK");
    return b.size() >= 4 ? le_get16(b.data() + 2) : 0;
}

TEST_F(Repair, RefusedWhileAProgramIsRegisteredOrAPrundexRunHoldsTheDirectory) {
    const std::string d = fresh();
    const std::string dir = d + "/";
    fs::remove(d + "/occur.i");
    const auto untouched = files_of(d);
    std::string out;
    {
        registered program(dir, "occur");
        ASSERT_EQ(lock_register(&program.rf, 0), 0);
        const auto registered_files = files_of(d);
        EXPECT_EQ(run("--repair " + d + "/occur", &out), 4) << out;
        EXPECT_EQ(out, "qrvcheck: " + dir + ": not repaired: a program is registered in " + dir +
                           "QUORVEN.LOK (open: OCCUR); nothing was changed (end that program, then repair again)\n");
        EXPECT_EQ(run("--repair " + d, &out), 4) << out;
        EXPECT_TRUE(files_of(d) == registered_files) << "the refusal changed a file";
        lock_deregister(&program.rf);
    }

    // A PRUNDEX run holds its run lock for as long as it runs; the line in
    // the file names it.
    const std::string run_text = "12/25/2026 20:00:00 prundex " + dir + " M Y A: 12/31/89 A OCCUR ERRS.TXT";
    write_file(dir + "QRVFRUN.LOK", bytes(run_text.begin(), run_text.end()));
    HFILE h = 0;
    uint16_t action = 0;
    ASSERT_EQ(DosOpen((dir + "QRVFRUN.LOK").c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, 0),
              NO_ERROR);
    FILELOCK byte;
    byte.lOffset = 1073741824;
    byte.lRange = 1;
    ASSERT_EQ(DosFileLocks(h, nullptr, &byte), NO_ERROR);
    EXPECT_EQ(run("--repair " + d + "/occur", &out), 4) << out;
    EXPECT_EQ(out, "qrvcheck: " + dir + ": not repaired: a PRUNDEX run holds it (" + run_text +
                       "); nothing was changed (end that program, then repair again)\n");
    fs::rename(dir + "QUORVEN.LOK", dir + "lok.saved");
    EXPECT_EQ(run("--repair " + d + "/occur", &out), 4) << "without a lock file too\n" << out;
    fs::rename(dir + "lok.saved", dir + "QUORVEN.LOK");
    DosClose(h);
    fs::remove(dir + "QRVFRUN.LOK");
    EXPECT_TRUE(files_of(d) == untouched) << names_of(files_of(d));

    // Counts a killed program left (no presence byte held) do not stop the
    // repair, and it resets them: no running program holds them, and left
    // there they would keep exclusive opens out.
    bytes lok = read_file(dir + "QUORVEN.LOK");
    const bytes clean = lok;
    le_put16(lok.data() + 2, 1);
    lok[4 + 18 * 1 + 13] = 2;  // occur's open count
    write_file(dir + "QUORVEN.LOK", lok);
    EXPECT_EQ(run("--repair " + d + "/occur", &out), 0) << out;
    EXPECT_NE(out.find("QUORVEN.LOK: no running program holds its counts (user count 1, open counts OCCUR 2"),
              std::string::npos) << out;
    EXPECT_EQ(joined(findings(d + "/occur")), "");
    EXPECT_EQ(read_file(dir + "QUORVEN.LOK"), clean);
    write_file(dir + "QUORVEN.LOK", lok);

    // A count of -1 that a stopped PRUNDEX run left stays: that run's next
    // start finishes it and lets the programs in.
    le_put16(lok.data() + 2, -1);
    write_file(dir + "QUORVEN.LOK", lok);
    fs::remove(d + "/occur.i");
    EXPECT_EQ(run("--repair " + d + "/occur", &out), 0) << out;
    EXPECT_NE(out.find(dir + ": the programs were kept out before the repair (user count -1 in QUORVEN.LOK, left by "
                             "a PRUNDEX run that was stopped) and still are: the next PRUNDEX run lets them in\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(read_file(dir + "QUORVEN.LOK"), lok);
    EXPECT_FALSE(fs::exists(dir + "QRVREPAR.LOK"));

    // Without a lock file there is nothing to keep out.
    fs::remove(dir + "QUORVEN.LOK");
    fs::remove(d + "/keyword.i");
    EXPECT_EQ(run("--repair " + d + "/keyword", &out), 0) << out;
    EXPECT_FALSE(fs::exists(dir + "QUORVEN.LOK"));
    EXPECT_FALSE(fs::exists(dir + "QRVREPAR.LOK"));
}

// ------------------------------------------------------------------ failed calls and kills during a repair

// The chain's findings among a check's lines.
std::vector<std::string> chain_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("deleted chain:", 0) == 0 || l.rfind("header slot:", 0) == 0) out.push_back(l);
    return out;
}

// The active slots of a data file's bytes (the dictionary of the demo's file f).
std::map<int32_t, bytes> active_slots_of(const bytes& data, const std::string& f) {
    const int L = f == "keyword" ? 31 : 95;
    const size_t first = f == "keyword" ? L : 0;
    std::map<int32_t, bytes> out;
    int32_t p = 1;
    for (size_t at = first; at + L <= data.size(); at += L, p++)
        if (data[at] == SLOT_ACTIVE) out[p] = bytes(data.begin() + at, data.begin() + at + L);
    return out;
}

int sweep_stride() {
    const char* v = getenv("QRV_REPAIR_SWEEP_STRIDE");
    int n = v && *v ? atoi(v) : 0;
#ifdef QRV_REPAIR_SWEEP_STRIDE
    return n > 0 ? n : QRV_REPAIR_SWEEP_STRIDE;
#else
    return n > 0 ? n : 1;
#endif
}

int trace_lines(const std::string& path) {
    bytes b = read_file(path);
    return static_cast<int>(std::count(b.begin(), b.end(), '\n'));
}

class RepairInterrupted : public Repair {
protected:
    // Two files to repair: keyword's slot 10 deleted under its entries (its
    // chain and its index), occur's index file cut short.
    std::string damaged() {
        const std::string d = fresh();
        patch(d + "/keyword", 10 * 31, {SLOT_DELETED});
        fs::resize_file(d + "/occur.i", 1536);
        return d;
    }

    // What an interrupted repair may leave: each file's index file and data
    // file as they were, or sound.
    std::string old_or_sound(const std::string& d, const std::map<std::string, bytes>& before) {
        std::map<std::string, std::vector<std::string>> before_findings;
        {
            // The findings of the files as they were, in a scratch copy.
            const std::string was = tmp.at("was");
            fs::remove_all(was);
            fs::create_directory(was);
            for (const auto& b : before) write_file(was + "/" + b.first, b.second);
            for (const char* f : {"keyword", "occur"}) before_findings[f] = findings(was + "/" + f);
        }
        std::string bad;
        for (const char* f : {"keyword", "occur"}) {
            const std::string name = d + "/" + f;
            std::vector<std::string> lines;
            int areas = 0;
            qrv_check_areas(name.c_str(), nullptr, &lines, &areas);
            if ((areas & QRV_AREA_INDEX) && read_file(name + ".i") != before.at(std::string(f) + ".i"))
                bad += std::string(f) + ": a changed index file that does not check\n" + joined(lines);
            // Links written into deleted slots that no link reaches yet
            // change bytes, not the chain.
            if (active_slots(name) != active_slots_of(before.at(f), f))
                bad += std::string(f) + ": a record changed\n";
            if ((areas & QRV_AREA_CHAIN) && read_file(name) != before.at(f) &&
                chain_lines(lines) != chain_lines(before_findings.at(f)))
                bad += std::string(f) + ": a changed chain that does not check\n" + joined(lines);
            if (areas & ~(QRV_AREA_INDEX | QRV_AREA_CHAIN)) bad += std::string(f) + ": " + joined(lines);
        }
        return bad;
    }

    // The repair a user starts next finishes the job and lets the programs in.
    std::string next_repair_finishes(const std::string& d, const std::map<std::string, bytes>& before,
                                     const std::map<std::string, std::map<int32_t, bytes>>& records) {
        std::string out, bad;
        if (run("--repair " + d, &out) != 0) bad += "the next repair failed:\n" + out;
        for (const char* f : {"directry", "expense", "keyword", "notes", "occur"}) {
            const std::string name = d + "/" + f;
            bad += joined(findings(name));
            if (active_slots(name) != records.at(f)) bad += std::string(f) + ": the records changed\n";
        }
        if (read_file(d + "/QUORVEN.LOK") != before.at("QUORVEN.LOK")) bad += "QUORVEN.LOK is not as it was\n";
        for (const auto& e : fs::directory_iterator(d))
            if (!before.count(e.path().filename().string()))
                bad += "left over: " + e.path().filename().string() + "\n";
        return bad;
    }

    // The calls a kill or a stop request can come before (QRV_CRASH_AT's
    // count) in a repair of damaged().
    int crash_points() {
        const std::string trace = tmp.at("trace");
        std::string out;
        const std::string d = damaged();
        if (run("--repair " + d, &out, "QRV_CRASH_TRACE='" + trace + "'") != 0) return 0;
        return trace_lines(trace);
    }

    std::map<std::string, std::map<int32_t, bytes>> records_of(const std::string& d) {
        std::map<std::string, std::map<int32_t, bytes>> r;
        for (const char* f : {"directry", "expense", "keyword", "notes", "occur"}) r[f] = active_slots(d + "/" + f);
        return r;
    }
};

TEST_F(RepairInterrupted, AFailedCallLeavesTheOldFilesSaysSoAndTheNextRepairFinishes) {
    const std::string trace = tmp.at("trace");
    std::string out;
    {
        const std::string d = damaged();
        ASSERT_EQ(run("--repair " + d, &out, "QRV_FAULT_TRACE='" + trace + "'"), 0) << out;
    }
    const std::vector<uint32_t> points = qrvtest::failable_points(trace);
    ASSERT_GT(points.size(), 10u) << "the trace numbers the repair's writes, renames, deletes and flushes";
    const size_t stride = static_cast<size_t>(sweep_stride());
    // A full disk from then on lets overwrites, renames and deletes through,
    // so not every point of it fails a call: once, and a dying disk, do.
    for (const char* how : {"once:enospc", "once:eio", "from:eio"}) {
        for (size_t i = 0; i < points.size(); i += stride) {
            const uint32_t k = points[i];
            const std::string d = damaged();
            const auto before = files_of(d);
            const auto records = records_of(d);
            const std::string at = "call " + std::to_string(k) + " (" + how + ") failing: ";
            EXPECT_EQ(run("--repair " + d, &out, "QRV_FAULT_AT=" + std::to_string(k) + ":" + how), 1)
                << at << "reported as success\n" << out;
            EXPECT_TRUE(out.find(": repair failed: ") != std::string::npos ||
                        out.find(": not repaired: cannot write") != std::string::npos ||
                        out.find("qrvcheck: " + d + "/: cannot ") != std::string::npos)
                << at << "\n" << out;
            EXPECT_EQ(old_or_sound(d, before), "") << at << "\n" << out;
            const bool said_locked = out.find("stay locked out") != std::string::npos;
            if (!said_locked) {
                EXPECT_EQ(user_count(d), 0) << at << "\n" << out;
            }
            for (const auto& e : fs::directory_iterator(d)) {
                const std::string leaf = e.path().filename().string();
                if (before.count(leaf)) continue;
                EXPECT_NE(out.find(leaf), std::string::npos) << at << leaf << " is left without a word\n" << out;
            }
            EXPECT_EQ(next_repair_finishes(d, before, records), "") << at << "\n" << out;
            if (HasFailure()) return;
        }
    }
}

// Two hang-ups (a closed terminal), or the output losing its reader, at
// any call: the file under way is finished, the files after it are named
// and left, and the programs are let in (a signal used to kill the repair
// and keep them out).
TEST_F(RepairInterrupted, AStopRequestFinishesTheFileUnderWayAndLetsTheProgramsIn) {
    const int calls = crash_points();
    ASSERT_GT(calls, 10);
    std::string out;
    int stopped = 0;
    for (const char* what : {"HUP,HUP", "PIPE"}) {
        const int code = std::string(what) == "PIPE" ? 141 : 129;
        for (int k = 1; k <= calls; k += sweep_stride()) {
            const std::string d = damaged();
            const auto before = files_of(d);
            const auto records = records_of(d);
            const std::string at = std::string(what) + " before call " + std::to_string(k) + ": ";
            int st = run("--repair " + d, &out, "QRV_SIGNAL_AT=" + std::to_string(k) + ":" + what);
            if (st == code) {
                stopped++;
                EXPECT_NE(out.find("qrvcheck: stopped "), std::string::npos) << at << out;
                EXPECT_NE(out.find("not checked or repaired: " + d + "/"), std::string::npos) << at << out;
            } else if (code == 141 && st == 1) {
                // Lost after the last file: the repair is whole, its report
                // is not, and that is a failure.
                EXPECT_NE(out.find("qrvcheck: cannot write the output"), std::string::npos) << at << out;
            } else {
                EXPECT_EQ(st, 0) << at << out;
            }
            EXPECT_EQ(old_or_sound(d, before), "") << at << out;
            EXPECT_EQ(user_count(d), 0) << at << out;
            EXPECT_FALSE(fs::exists(d + "/QRVREPAR.LOK")) << at << out;
            EXPECT_EQ(next_repair_finishes(d, before, records), "") << at;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(stopped, 0) << "no stop fell before the last file";
}

TEST_F(RepairInterrupted, AKillAtAnyCallLeavesWholeFilesAndTheProgramsOutUntilTheNextRepair) {
    const int calls = crash_points();
    ASSERT_GT(calls, 10);
    std::string out;
    std::printf("%d fault points\n", calls);
    int locked_out_seen = 0;
    for (int k = 1; k <= calls; k += sweep_stride()) {
        const std::string d = damaged();
        const auto before = files_of(d);
        const auto records = records_of(d);
        const std::string at = "killed before call " + std::to_string(k) + ": ";
        EXPECT_NE(run("--repair " + d, &out, "QRV_CRASH_AT=" + std::to_string(k)), 0) << at << out;
        EXPECT_EQ(old_or_sound(d, before), "") << at;
        if (user_count(d) == -1) {
            // Killed while it kept the programs out: they stay out, and the
            // count to put back is beside the lock file.
            locked_out_seen++;
            EXPECT_EQ(read_file(d + "/QRVREPAR.LOK"), (bytes{'u', 's', 'e', 'r', ' ', 'c', 'o', 'u', 'n', 't', ' ', '0',
                                                              '\r', '\n'}))
                << at;
            registered program(d + "/", "occur");
            EXPECT_NE(lock_register(&program.rf, 0), 0) << at << "a program got in during the repair";
        } else {
            EXPECT_EQ(user_count(d), 0) << at;
        }
        EXPECT_EQ(next_repair_finishes(d, before, records), "") << at;
        if (HasFailure()) return;
    }
    EXPECT_GT(locked_out_seen, 0) << "no kill fell while the programs were kept out";
}

}  // namespace
