// Reads the operating system refuses (a bad sector, a network volume gone),
// and one operation stream on a shared and on a private handle with a failed
// read or write at each point.
//
// A failed read used to be taken for the end of the data or for an empty
// place: the physical-order scan stepped over the slot (PRUNDEX then copied
// a file one record short), a look-up answered "no such key" (CARDLIN then
// wrote a second card), a hashed insert took the unreadable slot as free, a
// root entry that could not be read counted as an empty index, and a chain
// header that could not be read as an empty file.  Each now fails with 1018
// and changes nothing.
//
// A private handle's failed change used to stay half made in its cache,
// while a shared handle's was rolled back; and a delete in a hashed file
// whose clean-up walk wrapped round to a slot past the end of the data file
// (never written yet, so never used) failed with 1017, rolled back on a
// shared handle and left half done on a private one.  The model test runs
// every insert, update and delete of a mix with each read (once, and from
// then on) and each write failing in turn, on a shared handle and on a
// private one with a small
// cache (evictions write back in the middle of changes), and compares the
// files byte for byte with what the operation must leave: the files as
// before it when it failed, as after it when it did not.
#include "tests/btree/fixture.h"

#include "platform/os2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using bt::field;

// ---------------------------------------------------------------- layouts

// Keyed with reused slots: key (index 0) and grp (index 1), four entries a
// node, so that a few dozen records split, lend, borrow and merge.
bt::filespec keyed_layout() {
    bt::filespec s;
    s.org = ORG_KEYED;
    s.flags = DTF_REUSE;
    s.fields = {field{"key", FT_CHAR, 80}, field{"grp", FT_CHAR, 80}, field{"val", FT_LONG, 4}};
    s.keys = {{1}, {2}};
    return bt::laid_out(s);
}

// The file: hashed, 7 slots of 17 bytes, linear probing; key 8
// bytes (index 0, the hash key), grp 4 (index 1), val 4.
bt::filespec hashed_layout(int32_t slots = 7) {
    bt::filespec s;
    s.org = ORG_HASHED;
    s.reccount = slots;
    s.probemeth = 1;
    s.fields = {field{"key", FT_CHAR, 8}, field{"grp", FT_CHAR, 4}, field{"val", FT_LONG, 4}};
    s.keys = {{1}, {2}};
    return bt::laid_out(s);
}

std::vector<unsigned char> record_of(const bt::filespec& s, const std::string& key, const std::string& grp,
                                     int32_t val) {
    std::vector<unsigned char> r(static_cast<size_t>(bt::user_bytes(s)), 0);
    std::memcpy(r.data() + s.fields[0].offset, key.data(), std::min<size_t>(key.size(), s.fields[0].elemlen));
    std::memcpy(r.data() + s.fields[1].offset, grp.data(), std::min<size_t>(grp.size(), s.fields[1].elemlen));
    le_put32(r.data() + s.fields[2].offset, val);
    return r;
}

struct files {
    std::vector<unsigned char> data, index;
    bool operator==(const files& o) const { return data == o.data && index == o.index; }
    bool operator!=(const files& o) const { return !(*this == o); }
};

files files_of(const std::string& name) { return files{bt::read_file(name), bt::read_file(name + ".i")}; }

class FailedReads : public ::testing::Test {
protected:
    bt::tempdir tmp;
    void TearDown() override { qrv_fault_clear(); }

    struct layout {
        const char* what;
        bt::filespec s;
    };
    const layout layouts[2] = {{"keyed", keyed_layout()}, {"hashed", hashed_layout(31)}};

    // A file of l with records k0 .. k11, in groups g0 .. g<groups - 1>.
    dbfile* filled(const layout& l, int groups) {
        dbfile* db = bt::create(l.s, tmp / l.what);
        for (int i = 0; db && i < 12; i++)
            if (dinsert(record_of(l.s, "k" + std::to_string(i), "g" + std::to_string(i % groups), i).data(), db) <= 0)
                return nullptr;
        return db;
    }
};

// ---------------------------------------------------------------- failed reads

TEST_F(FailedReads, AScanStopsWith1018InsteadOfSteppingOverTheSlot) {
    const bt::filespec s = keyed_layout();
    const std::string name = tmp / "scan";
    dbfile* db = bt::create(s, name);
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 5; i++)
        ASSERT_GT(dinsert(record_of(s, "k" + std::to_string(i), "g", i).data(), db), 0);
    std::vector<unsigned char> buf(static_cast<size_t>(bt::user_bytes(s)));
    ASSERT_EQ(dfind(buf.data(), db), 1);
    qrv_fault_fail(QRV_OP_READ, 1, ERROR_READ_FAULT);
    EXPECT_EQ(dfindn(buf.data(), db), -1);
    EXPECT_EQ(derror(), DE_SHORTIO) << "not 1011: records 2 to 5 are there";
    // The scan starts again once the disk reads.
    int n = 0;
    for (int32_t p = dfind(buf.data(), db); p > 0; p = dfindn(buf.data(), db))
        n++;
    EXPECT_EQ(derror(), DE_EOF);
    EXPECT_EQ(n, 5);
    dclose(db);
}

// Every look-up of a record that is there, with each of its reads failing
// in turn: 1018, never "no such key" (1009) or "no further record" (1011).
TEST_F(FailedReads, ALookUpWhoseReadFailsAnswers1018NotNotFound) {
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.what);
        dbfile* db = filled(l, 3);
        ASSERT_NE(db, nullptr);
        std::vector<unsigned char> buf = record_of(l.s, "k7", "g1", 0);
        struct finder {
            const char* what;
            int32_t (*find)(void*, dbfile*);
            int index;
        } finders[] = {{"dfindk", dfindk, 0}, {"dfindi", dfindi, 1}, {"dfindli", dfindli, 1}};
        for (const finder& f : finders) {
            SCOPED_TRACE(f.what);
            if (f.index > 0) {
                ASSERT_GE(dseti(f.index, db), 0);
            }
            qrv_fault_clear();
            ASSERT_GT(f.find(buf.data(), db), 0);
            const uint32_t reads = qrv_fault_calls(QRV_OP_READ);
            ASSERT_GT(reads, 0u);
            uint32_t failed = 0;
            for (uint32_t k = 1; k <= reads; k++) {
                qrv_fault_clear();
                qrv_fault_fail(QRV_OP_READ, k, ERROR_READ_FAULT);
                int32_t r = f.find(buf.data(), db);
                int err = derror();
                if (r < 0) {
                    failed++;
                    EXPECT_EQ(err, DE_SHORTIO) << "read " << k;
                }
            }
            qrv_fault_clear();
            EXPECT_GT(failed, 0u) << "no read of the look-up mattered";
        }
        dclose(db);
    }
}

// An insert or delete whose read fails changes nothing: a slot of a hashed
// file that could not be read is not a free one, a root entry not an empty
// index, a chain header not an empty file.
TEST_F(FailedReads, AChangeWhoseReadFailsFailsAndLeavesTheFilesAsTheyWere) {
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.what);
        const std::string name = tmp / l.what;
        dbfile* db = filled(l, 1);
        ASSERT_NE(db, nullptr);
        std::vector<unsigned char> buf = record_of(l.s, "k3", "g", 0);
        ASSERT_GT(dfindk(buf.data(), db), 0);
        ASSERT_GE(ddelete(db), 0);  // a deleted slot for the chain or the probe run
        int failed_points = 0;
        for (int attempt = 0; attempt < 2; attempt++) {
            const bool inserting = attempt == 0;
            std::vector<unsigned char> rec = record_of(l.s, inserting ? "k3" : "k5", "g", 99);
            qrv_fault_clear();
            const files before = files_of(name);
            if (!inserting) {
                ASSERT_GT(dfindk(rec.data(), db), 0);
            }
            const uint32_t from = qrv_fault_calls(QRV_OP_READ);
            int32_t r = inserting ? dinsert(rec.data(), db) : ddelete(db);
            ASSERT_GE(r, 0) << derror();
            const uint32_t reads = qrv_fault_calls(QRV_OP_READ) - from;
            // Back to the state before, by the engine itself: the change and
            // its inverse.
            if (inserting) {
                ASSERT_GE(ddelete(db), 0);
            } else {
                ASSERT_GT(dinsert(rec.data(), db), 0);
            }
            if (files_of(name) != before)
                continue;  // the inverse put the record elsewhere: no fixed state to compare with
            for (uint32_t k = 1; k <= reads; k++) {
                qrv_fault_clear();
                if (!inserting) {
                    ASSERT_GT(dfindk(rec.data(), db), 0);
                }
                qrv_fault_fail(QRV_OP_READ, k, ERROR_READ_FAULT);
                int32_t rr = inserting ? dinsert(rec.data(), db) : ddelete(db);
                int err = derror();
                qrv_fault_clear();
                if (rr >= 0) {
                    // A read whose failure the operation could do without.
                    if (inserting) {
                        ASSERT_GE(ddelete(db), 0);
                    } else {
                        ASSERT_GT(dinsert(rec.data(), db), 0);
                    }
                    continue;
                }
                failed_points++;
                EXPECT_TRUE(err == DE_SHORTIO || err == DE_IXCHANGE) << "read " << k << ": " << err;
                EXPECT_TRUE(files_of(name) == before) << "read " << k << " changed the files";
                EXPECT_TRUE(bt::check(name).empty()) << bt::joined(bt::check(name));
            }
        }
        EXPECT_GT(failed_points, 0) << "no read of the insert or the delete mattered";
        dclose(db);
    }
}

// ---------------------------------------------------------------- the delete

// Insert F, insert G (both grp "ab"), find F, delete: F's clean-up walk
// wraps from slot 1 to slot 7, past the end of the data file.  That slot
// has never been used: the walk stops there, and the delete succeeds on a
// shared and on a private handle alike, with the same bytes.
TEST_F(FailedReads, AHashedDeleteWhoseWalkWrapsPastTheEndOfTheFileSucceedsOnBothHandles) {
    const bt::filespec s = hashed_layout();
    files left[2];
    for (int priv = 0; priv < 2; priv++) {
        SCOPED_TRACE(priv ? "private" : "shared");
        const std::string name = tmp / (priv ? "fg-private" : "fg-shared");
        dbfile* db = bt::create(s, name);
        ASSERT_NE(db, nullptr);
        if (priv) {
            ASSERT_EQ(dprivate(db, 0), 0);
        }
        std::vector<unsigned char> f = record_of(s, "F", "ab", 1), g = record_of(s, "G", "ab", 2);
        ASSERT_GT(dinsert(f.data(), db), 0);
        ASSERT_GT(dinsert(g.data(), db), 0);
        ASSERT_GT(dfindk(f.data(), db), 0);
        EXPECT_GE(ddelete(db), 0) << derror();
        EXPECT_EQ(dfindk(f.data(), db), -1);
        EXPECT_EQ(derror(), DE_NOKEY);
        EXPECT_GT(dfindk(g.data(), db), 0);
        EXPECT_EQ(ddamaged(db), 0);
        ASSERT_EQ(dclose(db), 1);
        EXPECT_TRUE(bt::check(name).empty()) << bt::joined(bt::check(name));
        left[priv] = files_of(name);
    }
    EXPECT_TRUE(left[0] == left[1]) << "the shared and the private delete leave other bytes";
}

// ---------------------------------------------------------------- the model

enum op_kind { INSERT, UPDATE, DELETE };
struct op {
    op_kind kind;
    unsigned pick, value;
};

std::vector<op> mix(unsigned seed, int grow, int churn) {
    std::mt19937 rng(seed);
    std::vector<op> ops;
    auto add = [&](op_kind k) { ops.push_back(op{k, static_cast<unsigned>(rng()), static_cast<unsigned>(rng())}); };
    for (int i = 0; i < grow; i++)
        add(INSERT);
    for (int i = 0; i < churn; i++)
        add(i % 3 == 0 ? UPDATE : i % 3 == 1 ? DELETE : INSERT);
    return ops;
}

// One file and the records the model says it holds (by record number).
struct model_run {
    bt::filespec s;
    std::string name;
    dbfile* db = nullptr;
    std::map<int32_t, std::vector<unsigned char>> live;
    unsigned next_key = 0;

    bool open(const bt::filespec& layout, const std::string& path, bool priv) {
        s = layout;
        name = path;
        db = bt::create(s, name);
        // A cache of 8 nodes: evictions write nodes back in the middle of a
        // change, which the change's take-back must put right.
        return db != nullptr && (!priv || dprivate(db, 8 * 1024) == 0);
    }
    void close() {
        if (db)
            dclose(db);
        db = nullptr;
    }
    // The operation's answer (-2: the model lost track).  arm, when given,
    // runs just before the operation itself (after the read that makes an
    // updated or deleted record current).
    int32_t apply(const op& o, const std::function<void()>& arm = nullptr) {
        if (o.kind == INSERT || live.empty()) {
            std::vector<unsigned char> r = record_of(s, "k" + std::to_string(next_key++ * 7 + o.pick % 5),
                                                     "g" + std::to_string(o.value % 3), static_cast<int32_t>(o.value));
            if (arm)
                arm();
            int32_t p = dinsert(r.data(), db);
            if (p >= 0)
                live[p] = r;
            return p;
        }
        auto it = live.begin();
        std::advance(it, static_cast<long>(o.pick % live.size()));
        const int32_t p = it->first;
        std::vector<unsigned char> buf(static_cast<size_t>(bt::user_bytes(s)));
        if (dread(buf.data(), p, db) != p)
            return -2;
        if (arm)
            arm();
        if (o.kind == DELETE) {
            int32_t r = ddelete(db);
            if (r >= 0)
                live.erase(p);
            return r;
        }
        std::vector<unsigned char> r = it->second;
        std::string g = "g" + std::to_string(o.value % 3 + 1);
        std::memset(r.data() + s.fields[1].offset, 0, static_cast<size_t>(s.fields[1].elemlen));
        std::memcpy(r.data() + s.fields[1].offset, g.data(), g.size());
        le_put32(r.data() + s.fields[2].offset, static_cast<int32_t>(o.value ^ 0x5a5a));
        int32_t q = dupdate(r.data(), db);
        if (q >= 0)
            live[p] = r;
        return q;
    }
    // The files as the handle leaves them: a private handle writes back first.
    files flushed() {
        if (db && db->cache)
            dflush(db);
        return files_of(name);
    }
};

struct layout_case {
    const char* what;
    bt::filespec s;
    std::vector<op> ops;
};

// Runs ops[0..i) on a fresh file, then ops[i] with the k-th call of `which`
// (counted from the start of ops[i]) failing.  Answers what ops[i] left and
// whether it failed.
struct point_result {
    files after;
    bool failed = false;
    int error = 0;
    bool damaged = false;
    bool reached = false;
    std::string problem;
};

// Counts reads down to the k-th, which and every later one fail.
uint16_t reads_fail_from(qrv_fault_op op, const char*, void* user) {
    uint32_t* left = static_cast<uint32_t*>(user);
    if (op != QRV_OP_READ)
        return 0;
    if (*left > 1) {
        --*left;
        return 0;
    }
    *left = 0;
    return ERROR_READ_FAULT;
}

point_result run_point(const layout_case& lc, const std::string& path, bool priv, size_t i, qrv_fault_op which,
                       uint32_t k, bool from_then_on = false) {
    point_result res;
    model_run m;
    qrv_fault_clear();
    if (!m.open(lc.s, path, priv)) {
        res.problem = "cannot create";
        return res;
    }
    for (size_t j = 0; j < i; j++)
        if (m.apply(lc.ops[j]) < 0) {
            res.problem = "op " + std::to_string(j) + " failed without a fault";
            m.close();
            return res;
        }
    uint32_t from = 0, left = k;
    derror();
    int32_t r = m.apply(lc.ops[i], [&]() {
        from = qrv_fault_calls(which);
        if (k != 0 && from_then_on)
            qrv_fault_callback(reads_fail_from, &left);
        else if (k != 0)
            qrv_fault_fail(which, k, which == QRV_OP_READ ? ERROR_READ_FAULT : ERROR_WRITE_FAULT);
    });
    res.error = derror();
    res.reached = k != 0 && qrv_fault_calls(which) - from >= k;
    qrv_fault_clear();
    if (r == -2)
        res.problem = "the model lost track";
    res.failed = r < 0;
    res.damaged = ddamaged(m.db) != 0;
    res.after = m.flushed();
    m.close();
    return res;
}

// Calls of `which` that ops[i] makes on a handle (in the run without a
// fault).
uint32_t calls_of_op(const layout_case& lc, const std::string& path, bool priv, size_t i, qrv_fault_op which) {
    model_run m;
    qrv_fault_clear();
    if (!m.open(lc.s, path, priv))
        return 0;
    for (size_t j = 0; j < i; j++)
        m.apply(lc.ops[j]);
    uint32_t from = 0;
    m.apply(lc.ops[i], [&]() { from = qrv_fault_calls(which); });
    uint32_t n = qrv_fault_calls(which) - from;
    m.close();
    return n;
}

TEST_F(FailedReads, EveryFailedReadOrWriteOfAChangeLeavesSharedAndPrivateHandlesTheSameBytes) {
    const layout_case cases[] = {
        {"keyed", keyed_layout(), mix(77, 24, 24)},
        {"hashed", hashed_layout(29), mix(91, 9, 15)},
    };
    std::vector<std::string> problems;
    int points = 0;
    for (const layout_case& lc : cases) {
        // The reference: the files before and after each operation, on a
        // shared handle without a fault.
        std::vector<files> states;
        {
            model_run m;
            ASSERT_TRUE(m.open(lc.s, tmp / (std::string(lc.what) + "-ref"), false));
            states.push_back(m.flushed());
            for (const op& o : lc.ops) {
                ASSERT_GE(m.apply(o), 0) << lc.what << ": the mix fails without a fault";
                states.push_back(m.flushed());
            }
            m.close();
        }
        for (size_t i = 0; i < lc.ops.size() && problems.size() < 20; i++) {
            for (int priv = 0; priv < 2; priv++) {
                const std::string path = tmp / (std::string(lc.what) + (priv ? "-p" : "-s"));
                // A clean private handle must leave what the shared one does.
                point_result clean = run_point(lc, path, priv, i, QRV_OP_READ, 0);
                if (clean.after != states[i + 1])
                    problems.push_back(std::string(lc.what) + (priv ? " private" : " shared") + ", op " +
                                       std::to_string(i) + " without a fault: other bytes than the shared handle's");
                struct way {
                    qrv_fault_op which;
                    bool from_then_on;
                    const char* what;
                } ways[] = {{QRV_OP_READ, false, "read "},
                            {QRV_OP_READ, true, "reads from "},
                            {QRV_OP_WRITE, false, "write "}};
                for (const way& w : ways) {
                    const uint32_t n = calls_of_op(lc, path, priv, i, w.which);
                    for (uint32_t k = 1; k <= n; k++) {
                        point_result p = run_point(lc, path, priv, i, w.which, k, w.from_then_on);
                        points++;
                        std::string at = std::string(lc.what) + (priv ? " private" : " shared") + ", op " +
                                         std::to_string(i) + ", " + w.what + std::to_string(k) + ": ";
                        if (!p.problem.empty())
                            problems.push_back(at + p.problem);
                        if (!p.reached)
                            continue;
                        const files& want = p.failed ? states[i] : states[i + 1];
                        if (p.after != want)
                            problems.push_back(at + (p.failed ? "failed (" + std::to_string(p.error) +
                                                                    ") but the files are not as before"
                                                              : "succeeded but the files are not as after"));
                        if (p.failed && p.error == 0)
                            problems.push_back(at + "failed without an error");
                        if (p.damaged)
                            problems.push_back(at + "the handle says damaged");
                    }
                }
            }
        }
    }
    std::printf("%d failing points, each on a shared and a private handle's own calls\n", points);
    EXPECT_TRUE(problems.empty()) << bt::joined(problems);
}

}  // namespace
