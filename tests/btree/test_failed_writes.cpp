// A write that fails part-way through dinsert, dupdate or ddelete used to
// leave the tree half changed: a split that had rewritten the full node
// but not written its new half lost the upper half's entries (records
// still active, no entry in index 0), a failed second index left the first
// index's new entry pointing at a slot never written, a failed header write
// after a delete left the deleted slot off the chain.
//
// The sweep runs one fixed mix of inserts, updates and deletes on a small
// keyed file with two indexes (four entries a node, so the mix splits,
// lends, borrows and merges), once to count its writes, and then once per
// write with that one write failing (a full disk, or an I/O error).  The
// operation that meets the failure must answer -1 with an error, leave the
// data and index file byte for byte as they were before it, and the file
// must check clean and hold the model's records; the rest of the mix then
// goes on normally on the same file.
#include "tests/btree/fixture.h"

#include "platform/os2.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using bt::field;

// key (index 0, unique), group (index 1, many equal), n (not a key).
bt::filespec layout() {
    bt::filespec s;
    s.org = ORG_KEYED;
    s.flags = DTF_REUSE;
    s.fields = {field{"key", FT_CHAR, 80}, field{"group", FT_CHAR, 80}, field{"n", FT_LONG, 4}};
    s.keys = {{1}, {2}};
    return bt::laid_out(s);
}

enum op_kind { INSERT, UPDATE_GROUP, UPDATE_DATA, DELETE };

struct op {
    op_kind kind;
    unsigned pick;  // which live record (updates, deletes) or which key (inserts)
    unsigned value;
};

// Grows to about 30 records, then changes and shrinks, then grows again:
// root creation, splits, both lendings, borrowing, merges, a root that
// goes away, and the deleted-slot chain pushed and popped.
std::vector<op> the_mix() {
    std::mt19937 rng(1234);
    std::vector<op> ops;
    auto add = [&](op_kind k) { ops.push_back(op{k, static_cast<unsigned>(rng()), static_cast<unsigned>(rng())}); };
    for (int i = 0; i < 30; i++)
        add(INSERT);
    for (int i = 0; i < 12; i++)
        add(i % 2 ? UPDATE_GROUP : UPDATE_DATA);
    for (int i = 0; i < 22; i++)
        add(i % 5 == 4 ? INSERT : DELETE);
    for (int i = 0; i < 10; i++)
        add(i % 3 == 0 ? UPDATE_GROUP : INSERT);
    return ops;
}

struct record_model {
    std::map<int32_t, std::vector<unsigned char>> live;  // record number -> user bytes
};

struct runner {
    bt::filespec s = layout();
    int ub = bt::user_bytes(s);
    std::string name;
    dbfile* db = nullptr;
    record_model model;
    unsigned next_key = 0;

    std::vector<unsigned char> record(unsigned key, unsigned group, unsigned n) {
        std::vector<unsigned char> r(static_cast<size_t>(ub), 0);
        std::string k = "key" + std::to_string(key % 1000);
        std::string g = "group" + std::to_string(group % 4);
        std::memcpy(r.data() + s.fields[0].offset, k.data(), k.size());
        std::memcpy(r.data() + s.fields[1].offset, g.data(), g.size());
        le_put32(r.data() + s.fields[2].offset, static_cast<int32_t>(n));
        return r;
    }

    int32_t nth_live(unsigned pick) {
        auto it = model.live.begin();
        std::advance(it, static_cast<long>(pick % model.live.size()));
        return it->first;
    }

    // Runs o; answers the engine's result.  The model follows only a
    // success.
    int32_t apply(const op& o) {
        if (o.kind == INSERT || model.live.empty()) {
            std::vector<unsigned char> r = record(next_key++ * 7 + o.pick % 5, o.value, o.value);
            int32_t p = dinsert(r.data(), db);
            if (p >= 0)
                model.live[p] = r;
            return p;
        }
        int32_t p = nth_live(o.pick);
        std::vector<unsigned char> buf(static_cast<size_t>(ub));
        if (dread(buf.data(), p, db) != p)
            return -2;  // the mix itself went wrong
        if (o.kind == DELETE) {
            int32_t r = ddelete(db);
            if (r >= 0)
                model.live.erase(p);
            return r;
        }
        std::vector<unsigned char> r = model.live[p];
        if (o.kind == UPDATE_GROUP)
            std::memcpy(r.data() + s.fields[1].offset, record(0, o.value + 1, 0).data() + s.fields[1].offset, 80);
        le_put32(r.data() + s.fields[2].offset, static_cast<int32_t>(o.value ^ 0x5a5a));
        int32_t q = dupdate(r.data(), db);
        if (q >= 0)
            model.live[p] = r;
        return q;
    }

    // The records in physical order, as the model says they must be.
    std::string differences() {
        std::map<int32_t, std::vector<unsigned char>> seen;
        std::vector<unsigned char> buf(static_cast<size_t>(ub));
        for (int32_t p = dfind(buf.data(), db); p >= 0; p = dfindn(buf.data(), db))
            seen[p] = buf;
        derror();
        if (seen == model.live)
            return "";
        return "file holds " + std::to_string(seen.size()) + " records, the model " +
               std::to_string(model.live.size());
    }
};

struct fault_kind {
    const char* what;
    uint16_t error;
};

const fault_kind kinds[] = {{"disk full", ERROR_DISK_FULL}, {"I/O error", ERROR_WRITE_FAULT}};

class FailedWrites : public ::testing::Test {
protected:
    bt::tempdir tmp;
    void TearDown() override { qrv_fault_clear(); }

    // Runs the mix on a fresh file with the k-th write failing (0: none).
    // Answers the number of writes the mix made; problems go to *problems.
    uint32_t run(uint32_t k, uint16_t error, std::vector<std::string>* problems) {
        runner r;
        r.name = tmp / ("f" + std::to_string(k));
        r.db = bt::create(r.s, r.name);
        if (!r.db) {
            problems->push_back("cannot create");
            return 0;
        }
        qrv_fault_clear();
        if (k != 0)
            qrv_fault_fail(QRV_OP_WRITE, k, error);
        const std::vector<op> ops = the_mix();
        bool failed_once = false;
        for (size_t i = 0; i < ops.size(); i++) {
            const std::vector<unsigned char> data_before = bt::read_file(r.name);
            const std::vector<unsigned char> index_before = bt::read_file(r.name + ".i");
            const uint32_t before = qrv_fault_calls(QRV_OP_WRITE);
            derror();
            const int32_t res = r.apply(ops[i]);
            const int err = derror();
            const uint32_t after = qrv_fault_calls(QRV_OP_WRITE);
            const bool hit = k != 0 && before < k && k <= after;
            std::string at = "write " + std::to_string(k) + ", op " + std::to_string(i) + ": ";
            if (res == -2) {
                problems->push_back(at + "the mix lost track of a record");
                break;
            }
            if (!hit) {
                if (res < 0)
                    problems->push_back(at + "failed without a failed write, error " + std::to_string(err));
                continue;
            }
            failed_once = true;
            if (res >= 0)
                problems->push_back(at + "reported success over a failed write");
            if (err == 0)
                problems->push_back(at + "left no error");
            if (bt::read_file(r.name) != data_before)
                problems->push_back(at + "the data file changed");
            if (bt::read_file(r.name + ".i") != index_before)
                problems->push_back(at + "the index file changed");
            for (const std::string& f : bt::check(r.name))
                problems->push_back(at + f);
            std::string d = r.differences();
            if (!d.empty())
                problems->push_back(at + d);
        }
        if (k != 0 && !failed_once)
            problems->push_back("write " + std::to_string(k) + " was never reached");
        const uint32_t writes = qrv_fault_calls(QRV_OP_WRITE);
        for (const std::string& f : bt::check(r.name))
            problems->push_back("write " + std::to_string(k) + ", at the end: " + f);
        std::string d = r.differences();
        if (!d.empty())
            problems->push_back("write " + std::to_string(k) + ", at the end: " + d);
        dclose(r.db);
        return writes;
    }
};

TEST_F(FailedWrites, EveryWriteOfTheMixFailedOnceLeavesTheFilesAsTheyWere) {
    std::vector<std::string> problems;
    const uint32_t writes = run(0, 0, &problems);
    ASSERT_TRUE(problems.empty()) << bt::joined(problems);
    ASSERT_GT(writes, 200u) << "the mix is meant to reach splits and merges";
    for (const fault_kind& kind : kinds) {
        for (uint32_t k = 1; k <= writes; k++) {
            std::vector<std::string> p;
            run(k, kind.error, &p);
            for (const std::string& line : p)
                problems.push_back(std::string(kind.what) + ", " + line);
            if (problems.size() > 20)
                break;
        }
    }
    EXPECT_TRUE(problems.empty()) << bt::joined(problems);
}

// The same mix with the platform's QRV_FAULT_AT failing every counted call
// from the k-th on.  A full disk from then on ("from:enospc") fails only
// what needs room: each operation that fails leaves both files as they were
// and the handle undamaged (putting old bytes back and cutting a file back
// need no room), the others go on.  A dying disk ("from:eio") fails every
// operation from k on; the one that meets the first failure cannot put its
// bytes back, and the handle must say damaged exactly when the files are
// no longer what they were.
class FailedFromThenOn : public ::testing::Test {
protected:
    bt::tempdir tmp;
    void TearDown() override { set(nullptr); }
    static void set(const char* at) {
        if (at) setenv("QRV_FAULT_AT", at, 1); else unsetenv("QRV_FAULT_AT");
        unsetenv("QRV_FAULT_TRACE");
        qrv_fault_at_reload();
    }

    // The points of the whole mix that may fail.
    std::vector<uint32_t> points_of_mix() {
        runner r;
        r.name = tmp / "count";
        r.db = bt::create(r.s, r.name);
        if (!r.db) return {};
        std::string trace = tmp / "trace";
        setenv("QRV_FAULT_TRACE", trace.c_str(), 1);
        qrv_fault_at_reload();
        for (const op& o : the_mix()) r.apply(o);
        set(nullptr);
        dclose(r.db);
        return qrvtest::failable_points(trace);
    }

    struct seen {
        int failed_ops = 0;     // operations that answered -1
        int damaged_points = 0; // runs whose handle said damaged
    };

    void run(const std::string& at, bool full_disk, std::vector<std::string>* problems, seen* tally) {
        runner r;
        r.name = tmp / ("f" + at);
        r.db = bt::create(r.s, r.name);
        if (!r.db) {
            problems->push_back(at + ": cannot create");
            return;
        }
        set(at.c_str());
        const std::vector<op> ops = the_mix();
        int failed = 0;
        for (size_t i = 0; i < ops.size() && problems->size() < 20; i++) {
            const std::vector<unsigned char> data_before = bt::read_file(r.name);
            const std::vector<unsigned char> index_before = bt::read_file(r.name + ".i");
            const int32_t res = r.apply(ops[i]);
            derror();
            const std::string where = at + ", op " + std::to_string(i) + ": ";
            if (res == -2) {
                problems->push_back(where + "the mix lost track of a record");
                break;
            }
            const bool same = bt::read_file(r.name) == data_before && bt::read_file(r.name + ".i") == index_before;
            if (res < 0) failed++;
            if (res < 0) tally->failed_ops++;
            if (full_disk) {
                if (res < 0 && !same) problems->push_back(where + "a failed operation changed the files");
                if (ddamaged(r.db)) problems->push_back(where + "the handle says damaged on a full disk");
            } else if (failed == 1 && res < 0) {
                if (ddamaged(r.db)) tally->damaged_points++;
                if (ddamaged(r.db) != (same ? 0 : 1))
                    problems->push_back(where + (same ? "files as they were, but the handle says damaged"
                                                      : "files changed, but the handle does not say damaged"));
                break;  // the rest of the mix fails on a dying disk
            }
        }
        set(nullptr);
        if (full_disk) {
            for (const std::string& f : bt::check(r.name)) problems->push_back(at + ", at the end: " + f);
            std::string d = r.differences();
            if (!d.empty()) problems->push_back(at + ", at the end: " + d);
        }
        dclose(r.db);
    }
};

TEST_F(FailedFromThenOn, AFullDiskLeavesEveryFailedOperationUndoneAndADyingDiskSaysWhenItCouldNot) {
    const std::vector<uint32_t> points = points_of_mix();
    const size_t calls = points.size();
    ASSERT_GT(calls, 200u);
    std::vector<std::string> problems;
    seen full, dying;
    for (uint32_t k : points) {
        if (problems.size() >= 20) break;
        run(std::to_string(k) + ":from", true, &problems, &full);
        run(std::to_string(k) + ":from:eio", false, &problems, &dying);
    }
    std::printf("%zu points that may fail; full disk: %d failed operations; dying disk: %d points left damaged\n", calls,
                full.failed_ops, dying.damaged_points);
    EXPECT_TRUE(problems.empty()) << bt::joined(problems);
    EXPECT_GT(full.failed_ops, 0) << "inserts that need room must meet the full disk";
    EXPECT_GT(dying.damaged_points, 0) << "some operations fail after their first write";
}

}  // namespace
