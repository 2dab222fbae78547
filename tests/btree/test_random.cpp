// Randomized inserts, updates and deletes against an in-memory model, in
// all three organisations, with a key of every type code (arrays too) and
// many equal keys.  After each batch: qrvcheck's checks find nothing, every
// index read both ways equals the model's order, and look-ups by primary
// key and by position agree with the model.  Seeds are fixed.
//
// Every operation also runs on two private handles of copies of the file
// (one with a cache of a few nodes, so that nodes are evicted all the time,
// one with the default): each answers what the shared handle answers, and
// after every batch, once flushed, their data and index files equal the
// shared handle's byte for byte; the same checks then run through them.
#include "tests/btree/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

namespace {

using bt::field;

// These are zero-based positions in the field list that layout builds, so both must keep the same
// order. Key parts count fields from 1, which is why layout adds 1 to each.
enum { C = 0, I16, I32, F4, F8, DT, FL, TX, CA, IA, TM, NAME, NFIELDS };

bt::filespec layout(int org, int flags, int32_t reccount, int probemeth) {
    bt::filespec s;
    s.org = org;
    s.flags = flags;
    s.reccount = reccount;
    s.probemeth = probemeth;
    // The hash method follows the probe method: cases with probe method 2 also run hash method 2,
    // all others method 0.
    s.hashmeth = probemeth == 2 ? 2 : 0;
    s.fields = {
        field{"c", FT_CHAR, 40},       field{"i16", FT_INT, 2},     field{"i32", FT_LONG, 4},
        field{"f4", FT_FLOAT, 4},      field{"f8", FT_DOUBLE, 8},   field{"dt", FT_DATE, 4},
        field{"fl", FT_FLAG, 1},       field{"tx", FT_TEXT, 6},     field{"ca", FT_CHAR, 4, 3},
        field{"ia", FT_INT, 2, 2},     field{"tm", FT_TIME, 4},     field{"name", FT_CHAR, 60},
    };
    // Index 0 is the primary key: 40 bytes of c and 2 of i16, the 42 bytes that verify compares at
    // the front of a record. Changing either field means changing that number too.
    s.keys = {{C + 1, I16 + 1},
              {NAME + 1, F4 + 1},
              {CA + 1, IA + 1, TX + 1},
              {F8 + 1, DT + 1, FL + 1, I32 + 1, TM + 1}};
    return bt::laid_out(s);
}

// The model is live, which maps each record number to the bytes the record must hold. The caller
// sets s, name and db and adds the twins before run, so that every handle sees the same operations
// from an empty file on.
struct model_test {
    bt::filespec s;
    std::string name;
    dbfile* db = nullptr;
    // One generator serves the operations and the look-ups in verify alike. An extra draw
    // anywhere, or another twin to verify, therefore changes every later operation of a seed.
    std::mt19937 rng;
    std::map<int32_t, std::vector<unsigned char>> live;
    int ubytes = 0;
    // Private twins: same operations, same answers, same bytes.
    std::vector<dbfile*> twins;
    std::vector<std::string> twin_names;

    // A failed ASSERT only leaves this function, so the caller has to test HasFatalFailure before
    // it goes on.
    void add_twin(const std::string& tname, int64_t cache_bytes) {
        dbfile* t = bt::create(s, tname);
        ASSERT_NE(t, nullptr) << derror();
        ASSERT_EQ(dprivate(t, cache_bytes), 0) << derror();
        twins.push_back(t);
        twin_names.push_back(tname);
    }

    // All handles are closed before the files are compared, so the comparison also covers what
    // closing writes.
    void close_all() {
        ASSERT_EQ(dclose(db), 1);
        for (dbfile* t : twins)
            ASSERT_EQ(dclose(t), 1) << derror();
        same_bytes("after closing");
    }

    void same_bytes(const char* when) {
        SCOPED_TRACE(when);
        for (size_t i = 0; i < twins.size(); i++) {
            for (const char* ext : {"", ".i"}) {
                std::vector<unsigned char> want = bt::read_file(name + ext), got = bt::read_file(twin_names[i] + ext);
                ASSERT_EQ(got.size(), want.size()) << "twin " << i << " file '" << ext << "'";
                ASSERT_TRUE(got == want) << "twin " << i << " file '" << ext << "'";
            }
        }
    }

    // Gives 0 to n - 1. n must be above zero, so callers make sure live is not empty before they
    // pass its size.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    unsigned char* at(std::vector<unsigned char>& r, int f) { return r.data() + s.fields[f].offset; }

    // The whole field is cleared first; otherwise an update from "alpha" to "beta" would leave the
    // last "a" behind. A value longer than the field is cut, and one that fills it has no
    // terminating zero.
    void put_str(std::vector<unsigned char>& r, int f, const char* v) {
        int len = s.fields[f].elemlen * s.fields[f].count;
        std::memset(at(r, f), 0, static_cast<size_t>(len));
        std::memcpy(at(r, f), v, std::min<size_t>(std::strlen(v), static_cast<size_t>(len)));
    }

    // Sets every field except c and i16. An update through here thus moves entries in indexes 1 to
    // 3 but leaves the primary key alone. The small ranges make equal keys common.
    void secondary(std::vector<unsigned char>& r) {
        // Near misses on purpose: trailing blanks, a different case, a prefix and an empty value.
        static const char* names[] = {"alpha", "alpha  ", "beta", "Beta", "gamma x", "", "zeta", "alph"};
        static const char* texts[] = {"ab", "abc", "ab c", "", "\xe9t\xe9", "zz"};
        static const char* elems[] = {"", "a", "a ", "b", "\x80", "ab"};
        // Mostly -3 to 3, but about one in ten lies 70000 higher, outside the 16-bit range: -1
        // becomes 69999.
        le_put32(at(r, I32), pick(7) - 3 + (pick(10) == 0 ? 70000 : 0));
        // Quarter steps from -1 to 1 are exact in binary, so equal draws give identical bytes.
        float f4 = static_cast<float>(pick(9) - 4) / 4.0f;
        std::memcpy(at(r, F4), &f4, 4);
        double f8 = (pick(7) - 3) * 1.5e9;
        std::memcpy(at(r, F8), &f8, 8);
        le_put32(at(r, DT), pick(2) == 0 ? 0 : 36525 + pick(5));
        *at(r, FL) = static_cast<unsigned char>(pick(3) == 0 ? 0x80 : pick(2));
        put_str(r, TX, texts[pick(6)]);
        // Each of the three elements has its own 4 bytes, cleared separately. The longest value
        // has two characters, so none runs into the next element.
        for (int e = 0; e < 3; e++) {
            const char* v = elems[pick(6)];
            std::memset(at(r, CA) + 4 * e, 0, 4);
            std::memcpy(at(r, CA) + 4 * e, v, std::strlen(v));
        }
        le_put16(at(r, IA), pick(3) - 1);
        le_put16(at(r, IA) + 2, pick(5) - 2);
        le_put32(at(r, TM), pick(4) * 3600 + 1);
        put_str(r, NAME, names[pick(8)]);
    }

    // Only 40 * 5 = 200 different primary keys exist, far fewer than the records a run inserts, so
    // duplicates are certain. Bytes that no field covers stay zero.
    std::vector<unsigned char> fresh() {
        std::vector<unsigned char> r(static_cast<size_t>(ubytes), 0);
        std::string c = "p" + std::to_string(pick(40));
        put_str(r, C, c.c_str());
        le_put16(at(r, I16), pick(5) - 2);
        secondary(r);
        return r;
    }

    // The model's order of index k: entries built like the engine builds
    // them, sorted with the engine's comparison (its own table tests pin it).
    std::vector<int32_t> order(int k) {
        std::vector<std::vector<unsigned char>> ents;
        for (auto& kv : live) {
            std::vector<unsigned char> slot(static_cast<size_t>(db->slotlen), 0);
            // ix_entry takes a whole slot, so the user bytes are placed at dataoff, where the
            // engine keeps them.
            std::memcpy(slot.data() + db->dataoff, kv.second.data(), kv.second.size());
            std::vector<unsigned char> e(KEY_MAX_BYTES + 8);
            ix_entry(db, k, kv.first, slot.data(), e.data());
            ents.push_back(e);
        }
        const keypart* parts = db->parts[k];
        // With true as the last argument the record number takes part, so entries with equal keys
        // still have one fixed order. std::sort is not stable and would otherwise leave that order
        // open.
        std::sort(ents.begin(), ents.end(), [&](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
            return ix_compare(parts, a.data(), b.data(), true) < 0;
        });
        std::vector<int32_t> out;
        for (auto& e : ents)
            out.push_back(le_get32(e.data()));
        return out;
    }

    // Reads through whatever handle db points to, which is how twins_agree reuses it. There
    // checked is false, because the twin's files have just been found equal to files already
    // checked.
    void verify(const char* when, bool checked = true) {
        SCOPED_TRACE(when);
        if (checked) {
            ASSERT_EQ(bt::joined(bt::check(name)), "");
        }
        std::vector<unsigned char> buf(static_cast<size_t>(ubytes));
        // Only a keyed file is walked through index 0; the other organisations start at index 1.
        for (int k = s.org == ORG_KEYED ? 0 : 1; k <= 3; k++) {
            SCOPED_TRACE(k);
            ASSERT_GE(dseti(k, db), 0);
            std::vector<int32_t> want = order(k), back, fwd;
            // Walks from the last entry to the first and stops at the first result that is not
            // positive. Comparing the reversed list with the model shows up missing, repeated and
            // misplaced records alike.
            for (int32_t r = dfindli(buf.data(), db); r > 0; r = dfindpi(buf.data(), db)) {
                back.push_back(r);
                // This has to come before live[r], which would add an empty record to the model
                // for an unknown number.
                ASSERT_EQ(live.count(r), 1u);
                ASSERT_EQ(0, std::memcmp(buf.data(), live[r].data(), buf.size()));
            }
            std::reverse(back.begin(), back.end());
            ASSERT_EQ(back, want);
            if (!want.empty()) {
                // From the smallest entry forwards.
                std::vector<unsigned char> first = live[want[0]];
                for (int32_t r = dfindi(first.data(), db); r > 0; r = dfindni(first.data(), db))
                    fwd.push_back(r);
                ASSERT_EQ(fwd, want);
            }
        }
        // Look-ups by primary key and by position.
        for (int i = 0; i < 20 && !live.empty(); i++) {
            auto it = live.begin();
            std::advance(it, pick(static_cast<int>(live.size())));
            // A copy, because dfindk writes the record it finds over the key.
            std::vector<unsigned char> q = it->second;
            // The record found may be another one with the same primary key, so r need not equal
            // it->first.
            int32_t r = dfindk(q.data(), db);
            ASSERT_GT(r, 0);
            ASSERT_EQ(live.count(r), 1u);
            std::vector<unsigned char>& got = live[r];
            ASSERT_EQ(q, got) << "the record found is handed out";
            ASSERT_EQ(0, std::memcmp(got.data(), it->second.data(), 42)) << "same primary key";
            // live runs in ascending record number, so the first match is the lowest number among
            // equal keys. For a hashed file, which of the equals is found is left open.
            if (s.org != ORG_HASHED) {
                for (auto& kv : live)
                    if (std::memcmp(kv.second.data(), it->second.data(), 42) == 0) {
                        ASSERT_EQ(r, kv.first) << "the first of equal keys";
                        break;
                    }
            }
            int k = 1 + pick(3);
            ASSERT_EQ(dsetpos(it->first, k, db), it->first);
        }
    }

    void run(unsigned seed, int batches, int ops) {
        rng.seed(seed);
        ubytes = bt::user_bytes(s);
        for (int b = 0; b < batches; b++) {
            for (int i = 0; i < ops; i++) {
                // Below 30 live records every operation inserts. From then on 0 and 1 insert, 2
                // updates and 3 deletes, so the file grows by about one record in four operations.
                int what = live.size() < 30 ? 0 : pick(4);
                std::vector<unsigned char> buf(static_cast<size_t>(ubytes));
                if (what <= 1) {
                    std::vector<unsigned char> r = fresh();
                    int32_t p = dinsert(r.data(), db);
                    ASSERT_GT(p, 0) << derror();
                    for (dbfile* t : twins)
                        ASSERT_EQ(dinsert(r.data(), t), p) << derror();
                    // A number handed out, even a reused one, must not belong to a live record.
                    ASSERT_EQ(live.count(p), 0u);
                    live[p] = r;
                } else {
                    auto it = live.begin();
                    std::advance(it, pick(static_cast<int>(live.size())));
                    int32_t p = it->first;
                    // dupdate and ddelete take no record number: they act on the record last read
                    // through the handle. Each twin therefore needs its own dread as well.
                    ASSERT_EQ(dread(buf.data(), p, db), p);
                    std::vector<unsigned char> tbuf(buf.size());
                    for (dbfile* t : twins) {
                        ASSERT_EQ(dread(tbuf.data(), p, t), p);
                        ASSERT_TRUE(tbuf == buf);
                    }
                    if (what == 2) {
                        secondary(buf);
                        ASSERT_EQ(dupdate(buf.data(), db), p) << derror();
                        for (dbfile* t : twins)
                            ASSERT_EQ(dupdate(buf.data(), t), p) << derror();
                        live[p] = buf;
                    } else {
                        int32_t d = ddelete(db);
                        ASSERT_GE(d, 0) << derror();
                        for (dbfile* t : twins)
                            ASSERT_EQ(ddelete(t), d) << derror();
                        live.erase(p);
                    }
                }
            }
            std::string when = "batch " + std::to_string(b);
            verify(when.c_str());
            // An ASSERT that fails in verify returns from verify alone, so the run has to be
            // stopped here.
            if (::testing::Test::HasFatalFailure())
                return;
            twins_agree(when);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // Half of everything goes, in random order.
        std::vector<int32_t> all;
        for (auto& kv : live)
            all.push_back(kv.first);
        std::shuffle(all.begin(), all.end(), rng);
        std::vector<unsigned char> buf(static_cast<size_t>(ubytes));
        // An odd count rounds down: of 7 records 3 go.
        for (size_t i = 0; i < all.size() / 2; i++) {
            ASSERT_EQ(dread(buf.data(), all[i], db), all[i]);
            int32_t d = ddelete(db);
            ASSERT_GE(d, 0);
            for (dbfile* t : twins) {
                ASSERT_EQ(dread(buf.data(), all[i], t), all[i]);
                ASSERT_EQ(ddelete(t), d);
            }
            live.erase(all[i]);
        }
        verify("after deleting half");
        twins_agree("after deleting half");
    }

    // Flushed, the twins' files equal the shared handle's; then the model's
    // checks read through each twin's cache.
    void twins_agree(const std::string& when) {
        for (dbfile* t : twins)
            ASSERT_EQ(dflush(t), 0) << derror();
        same_bytes(when.c_str());
        for (size_t i = 0; i < twins.size(); i++) {
            // The twin takes the place of db while verify runs. Swapping back comes before the
            // failure test, so that db is the shared handle again even on an early return.
            std::swap(db, twins[i]);
            verify((when + ", private twin " + std::to_string(i)).c_str(), false);
            std::swap(db, twins[i]);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
};

// what and seed together form the test name, so two cases with the same what need different seeds.
struct orgcase {
    const char* what;
    int org;
    int flags;
    int32_t reccount;
    int probemeth;
    unsigned seed;
};

class RandomTest : public ::testing::TestWithParam<orgcase> {};

TEST_P(RandomTest, MatchesTheModelAfterEveryBatch) {
    const orgcase& c = GetParam();
    bt::tempdir dir;
    model_test m;
    m.s = layout(c.org, c.flags, c.reccount, c.probemeth);
    m.name = dir / "rand";
    m.db = bt::create(m.s, m.name);
    ASSERT_NE(m.db, nullptr) << derror();
    dselect(m.db, 1);
    // Guards the layout: wider nodes would make shallow trees, and the runs would exercise fewer
    // levels.
    ASSERT_EQ(m.db->kpn, 6) << "small nodes: deep trees";
    m.add_twin(dir / "tiny", 1);
    m.add_twin(dir / "roomy", 0);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    m.run(c.seed, 6, 250);
    m.close_all();
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RandomTest,
    ::testing::Values(orgcase{"keyed", ORG_KEYED, 0, 0, 1, 1}, orgcase{"keyed_reuse", ORG_KEYED, DTF_REUSE, 0, 1, 2},
                      orgcase{"keyed_reuse", ORG_KEYED, DTF_REUSE, 0, 1, 3},
                      orgcase{"sequential", ORG_SEQUENTIAL, 0, 0, 1, 4},
                      orgcase{"sequential_reuse", ORG_SEQUENTIAL, DTF_REUSE, 0, 1, 5},
                      orgcase{"hashed_linear", ORG_HASHED, 0, 2003, 1, 6},
                      orgcase{"hashed_linear_reuse", ORG_HASHED, DTF_REUSE, 2003, 1, 7},
                      orgcase{"hashed_quadratic", ORG_HASHED, 0, 2003, 2, 8},
                      orgcase{"hashed_quadratic_reuse", ORG_HASHED, DTF_REUSE, 2003, 2, 9}),
    [](const ::testing::TestParamInfo<orgcase>& i) { return std::string(i.param.what) + "_" + std::to_string(i.param.seed); });

TEST(RandomDepth, KeyedTreesReachDepthThreeAndMore) {
    bt::tempdir dir;
    model_test m;
    m.s = layout(ORG_KEYED, 0, 0, 1);
    m.name = dir / "deep";
    m.db = bt::create(m.s, m.name);
    ASSERT_NE(m.db, nullptr);
    m.run(11, 3, 400);
    for (int k = 0; k <= 3; k++) {
        dselect(m.db, k);
        int depth = 0;
        // Follows the first child from the root down, counting nodes. A leaf has 0 there, which
        // ends the loop, and an empty index gives depth 0. All leaves of a B-tree lie equally
        // deep, so one path is enough.
        for (int32_t b = xroot_read(m.db, k); b != 0; depth++) {
            xnode x;
            ASSERT_TRUE(xnode_read(m.db, b, &x));
            b = x.child[0];
        }
        // Indexes 0 and 1 have six or ten keys per node; 2 and 3 sixteen.
        EXPECT_GE(depth, k <= 1 ? 3 : 2) << "index " << k;
    }
    dclose(m.db);
}

}  // namespace
