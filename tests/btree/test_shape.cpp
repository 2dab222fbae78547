// Index file bytes follow from the insert and remove rules alone: a second,
// deliberately plain transcription of those rules (vectors in memory, its
// own block allocator and free chain) runs the same random inserts and
// deletes as the engine, and after every operation the index file must hold
// exactly the model's nodes at the model's block numbers: entries and child
// links of every node, free nodes and their links, the root table, the
// chain head and the file size.  Counters show that every rule ran: both
// redistributions, the three split cases in leaves and internal nodes,
// borrowing of one and of several entries from either side, both merges,
// predecessor replacement and root collapse.  Node sizes K = 4, 6 and 8 so
// that borrowing moves more than one entry.  The same runs on a private
// handle with a cache of a few nodes: flushed after every batch of
// operations and at the close, its index file holds the same bytes.
#include "tests/btree/fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <vector>

namespace {

using bt::field;
typedef std::vector<unsigned char> entry;

enum { R_LEFT, R_RIGHT, S_LOW, S_MID, S_HIGH, S_INNER, B_RIGHT1, B_RIGHTM, B_LEFT1, B_LEFTM,
       M_RIGHT, M_LEFT, PRED, COLLAPSE, B_INNER, R_INNER_LEFT, R_INNER_RIGHT, R_LEFT_P0,
       R_RIGHT_PK, NRULES };
const char* rule_names[NRULES] = {"redistribute left", "redistribute right", "split p < h", "split p = h",
                                  "split p > h", "split of an internal node", "borrow 1 from right",
                                  "borrow >1 from right", "borrow 1 from left", "borrow >1 from left",
                                  "merge with right", "merge into left", "predecessor", "root collapse",
                                  "borrow in an internal node", "redistribute left from an internal node",
                                  "redistribute right from an internal node", "redistribute left, new entry first",
                                  "redistribute right, new entry last"};

struct mnode {
    bool free = false;
    int32_t next = 0;              // free: next free node
    std::vector<entry> e;
    std::vector<int32_t> c;        // empty in a leaf, else e.size() + 1
    bool leaf() const { return c.empty(); }
};

// The rules as they read: insert with redistribution to the left, then the
// right neighbour before a split; remove with predecessor replacement,
// borrowing (right neighbour first) and merging.
struct model {
    const keypart* parts = nullptr;
    int K = 0, h = 0;
    int32_t root = 0, freehead = 0, nblocks = 2;
    std::map<int32_t, mnode> b;
    int hits[NRULES] = {};

    int cmp(const entry& x, const entry& y) const { return ix_compare(parts, x.data(), y.data(), true); }

    // Binary search over entries 1..n: entries before e, and whether equal.
    int search(const mnode& x, const entry& e, bool* found) const {
        int lo = 1, hi = static_cast<int>(x.e.size());
        while (hi >= lo) {
            int mid = (lo + hi) / 2;
            int c = cmp(e, x.e[mid - 1]);
            if (c <= 0)
                hi = mid - 1;
            if (c >= 0)
                lo = mid + 1;
        }
        *found = lo - hi > 1;
        return hi;
    }

    int32_t alloc() {
        if (freehead != 0 && b[freehead].free) {
            int32_t t = freehead;
            freehead = b[t].next;
            b[t] = mnode();
            return t;
        }
        int32_t t = nblocks++;
        b[t] = mnode();
        return t;
    }
    void release(int32_t t) {
        b[t] = mnode();
        b[t].free = true;
        b[t].next = freehead;
        freehead = t;
    }

    // A full node takes e at p (right child pc): the K + 1 entries in order,
    // h stay, the next goes up, h go to the new node.
    void split(int32_t a, int p, entry* e, int32_t* pc) {
        hits[p < h ? S_LOW : (p == h ? S_MID : S_HIGH)]++;
        int32_t nb = alloc();
        mnode& A = b[a];
        mnode& B = b[nb];
        if (!A.leaf())
            hits[S_INNER]++;
        std::vector<entry> all = A.e;
        all.insert(all.begin() + p, *e);
        std::vector<int32_t> kids = A.c;
        if (!A.leaf())
            kids.insert(kids.begin() + p + 1, *pc);
        entry med = all[h];
        A.e.assign(all.begin(), all.begin() + h);
        B.e.assign(all.begin() + h + 1, all.end());
        if (!kids.empty()) {
            A.c.assign(kids.begin(), kids.begin() + h + 1);
            B.c.assign(kids.begin() + h + 1, kids.end());
        }
        *e = med;
        *pc = nb;
    }

    bool redistribute(int32_t pb, int d, int32_t cb, int p, const entry& e, int32_t pc) {
        mnode& P = b[pb];
        mnode& C = b[cb];
        if (d > 0 && static_cast<int>(b[P.c[d - 1]].e.size()) < K) {
            mnode& S = b[P.c[d - 1]];
            hits[R_LEFT]++;
            if (!C.leaf())
                hits[R_INNER_LEFT]++;
            S.e.push_back(P.e[d - 1]);
            if (!C.leaf())
                S.c.push_back(C.c[0]);
            if (p == 0) {
                hits[R_LEFT_P0]++;
                P.e[d - 1] = e;
                if (!C.leaf())
                    C.c[0] = pc;
            } else {
                P.e[d - 1] = C.e[0];
                C.e.erase(C.e.begin());
                C.e.insert(C.e.begin() + (p - 1), e);
                if (!C.leaf()) {
                    C.c.erase(C.c.begin());
                    C.c.insert(C.c.begin() + p, pc);
                }
            }
            return true;
        }
        if (d < static_cast<int>(P.e.size()) && static_cast<int>(b[P.c[d + 1]].e.size()) < K) {
            mnode& S = b[P.c[d + 1]];
            hits[R_RIGHT]++;
            if (!C.leaf())
                hits[R_INNER_RIGHT]++;
            S.e.insert(S.e.begin(), P.e[d]);
            if (p == K) {
                hits[R_RIGHT_PK]++;
                if (!S.leaf())
                    S.c.insert(S.c.begin(), pc);
                P.e[d] = e;
            } else {
                if (!S.leaf()) {
                    S.c.insert(S.c.begin(), C.c[K]);
                    C.c.pop_back();
                }
                P.e[d] = C.e[K - 1];
                C.e.pop_back();
                C.e.insert(C.e.begin() + p, e);
                if (!C.leaf())
                    C.c.insert(C.c.begin() + p + 1, pc);
            }
            return true;
        }
        return false;
    }

    enum { DONE, EXISTS, NOROOM };
    int ins(int32_t nb, entry* e, int32_t* pc, int* p) {
        bool found = false;
        int pos = search(b[nb], *e, &found);
        if (found)
            return EXISTS;
        if (!b[nb].leaf()) {
            int32_t cb = b[nb].c[pos];
            int cp = 0;
            int r = ins(cb, e, pc, &cp);
            if (r != NOROOM)
                return r;
            if (redistribute(nb, pos, cb, cp, *e, *pc))
                return DONE;
            split(cb, cp, e, pc);
        }
        mnode& N = b[nb];
        if (static_cast<int>(N.e.size()) >= K) {
            *p = pos;
            return NOROOM;
        }
        N.e.insert(N.e.begin() + pos, *e);
        if (!N.leaf())
            N.c.insert(N.c.begin() + pos + 1, *pc);
        return DONE;
    }

    bool insert(entry e) {
        if (root == 0) {
            root = alloc();
            b[root].e.push_back(e);
            return true;
        }
        int32_t pc = 0;
        int p = 0;
        int r = ins(root, &e, &pc, &p);
        if (r == NOROOM) {
            int32_t old = root;
            split(old, p, &e, &pc);
            root = alloc();
            b[root].e.push_back(e);
            b[root].c = {old, pc};
        }
        return r != EXISTS;
    }

    enum { RDONE, UNDER, MISSING };
    int fix(int32_t pb, int d) {
        mnode& P = b[pb];
        int32_t cb = P.c[d];
        mnode& C = b[cb];
        if (!C.leaf())
            hits[B_INNER]++;
        if (d < static_cast<int>(P.e.size())) {
            int32_t sb = P.c[d + 1];
            mnode& S = b[sb];
            int s = static_cast<int>(S.e.size());
            int m = (s - h + 1) / 2;
            if (m >= 1) {
                hits[m == 1 ? B_RIGHT1 : B_RIGHTM]++;
                C.e.push_back(P.e[d]);
                C.e.insert(C.e.end(), S.e.begin(), S.e.begin() + (m - 1));
                P.e[d] = S.e[m - 1];
                S.e.erase(S.e.begin(), S.e.begin() + m);
                if (!S.leaf()) {
                    C.c.insert(C.c.end(), S.c.begin(), S.c.begin() + m);
                    S.c.erase(S.c.begin(), S.c.begin() + m);
                }
                return RDONE;
            }
            hits[M_RIGHT]++;
            C.e.push_back(P.e[d]);
            C.e.insert(C.e.end(), S.e.begin(), S.e.end());
            C.c.insert(C.c.end(), S.c.begin(), S.c.end());
            P.e.erase(P.e.begin() + d);
            P.c.erase(P.c.begin() + d + 1);
            release(sb);
        } else {
            int32_t sb = P.c[d - 1];
            mnode& S = b[sb];
            int s = static_cast<int>(S.e.size());
            int m = (s - h + 1) / 2;
            if (m >= 1) {
                hits[m == 1 ? B_LEFT1 : B_LEFTM]++;
                std::vector<entry> front(S.e.begin() + (s - m + 1), S.e.end());
                front.push_back(P.e[d - 1]);
                C.e.insert(C.e.begin(), front.begin(), front.end());
                P.e[d - 1] = S.e[s - m];
                S.e.resize(s - m);
                if (!S.leaf()) {
                    C.c.insert(C.c.begin(), S.c.begin() + (s - m + 1), S.c.end());
                    S.c.resize(s - m + 1);
                }
                return RDONE;
            }
            hits[M_LEFT]++;
            S.e.push_back(P.e[d - 1]);
            S.e.insert(S.e.end(), C.e.begin(), C.e.end());
            S.c.insert(S.c.end(), C.c.begin(), C.c.end());
            P.e.erase(P.e.begin() + (d - 1));
            P.c.erase(P.c.begin() + d);
            release(cb);
        }
        return static_cast<int>(b[pb].e.size()) < h ? UNDER : RDONE;
    }

    int pred(int32_t nb, int pos, int32_t xb) {
        mnode& X = b[xb];
        if (X.leaf()) {
            b[nb].e[pos] = X.e.back();
            X.e.pop_back();
            return static_cast<int>(X.e.size()) < h ? UNDER : RDONE;
        }
        int last = static_cast<int>(X.e.size());
        if (pred(nb, pos, X.c[last]) == UNDER)
            return fix(xb, last);
        return RDONE;
    }

    int rem(int32_t nb, const entry& e) {
        bool found = false;
        int pos = search(b[nb], e, &found);
        if (b[nb].leaf()) {
            if (!found)
                return MISSING;
            b[nb].e.erase(b[nb].e.begin() + pos);
            return static_cast<int>(b[nb].e.size()) < h ? UNDER : RDONE;
        }
        int r;
        if (found) {
            hits[PRED]++;
            r = pred(nb, pos, b[nb].c[pos]);
        } else {
            r = rem(b[nb].c[pos], e);
        }
        if (r == UNDER)
            return fix(nb, pos);
        return r;
    }

    bool remove(const entry& e) {
        if (root == 0)
            return false;
        int r = rem(root, e);
        if (r == MISSING)
            return false;
        if (r == UNDER && b[root].e.empty()) {
            hits[COLLAPSE]++;
            int32_t old = root;
            root = b[old].leaf() ? 0 : b[old].c[0];
            release(old);
        }
        return true;
    }
};

struct shapecase {
    int width;  // of the one character key field
    int K;
    unsigned seed;
    int nkeys;  // distinct key values: fewer than records, so equal keys abound
    bool private_handle = false;  // cached (a few nodes), compared after each batch
};

void PrintTo(const shapecase& c, std::ostream* os) {
    *os << "K " << c.K << ", seed " << c.seed << ", " << c.nkeys << " key values"
        << (c.private_handle ? ", private" : "");
}

class ShapeTest : public ::testing::TestWithParam<shapecase> {};

// The index file's bytes against the model: every block, the root table
// entry of index 0, the chain head and the file size.
std::string differences(const std::string& ixpath, const model& m, int L) {
    std::vector<unsigned char> f = bt::read_file(ixpath);
    if (static_cast<long>(f.size()) != static_cast<long>(m.nblocks) * NODE_BYTES)
        return "file of " + std::to_string(f.size()) + " bytes, model " + std::to_string(m.nblocks) + " blocks";
    if (le_get32(f.data()) != m.root)
        return "root " + std::to_string(le_get32(f.data())) + ", model " + std::to_string(m.root);
    if (le_get32(f.data() + 4 * IX_FREE_HEAD) != m.freehead)
        return "chain head " + std::to_string(le_get32(f.data() + 4 * IX_FREE_HEAD)) + ", model " +
               std::to_string(m.freehead);
    for (size_t i = 4; i < 4 * IX_FREE_HEAD; i++)
        if (f[i] != 0)
            return "root table byte " + std::to_string(i);
    for (size_t i = NODE_BYTES; i < 2 * NODE_BYTES; i++)
        if (f[i] != 0)
            return "block 1 byte " + std::to_string(i - NODE_BYTES);
    for (int32_t blk = 2; blk < m.nblocks; blk++) {
        std::vector<unsigned char> want(NODE_BYTES, 0);
        auto it = m.b.find(blk);
        if (it == m.b.end())
            return "model has no block " + std::to_string(blk);
        const mnode& x = it->second;
        if (x.free) {
            le_put16(want.data(), -1);
            le_put32(want.data() + 2, x.next);
        } else {
            le_put16(want.data(), static_cast<int>(x.e.size()));
            for (size_t j = 0; j < x.c.size(); j++)
                le_put32(want.data() + 2 + 4 * j, x.c[j]);
            for (size_t i = 0; i < x.e.size(); i++)
                std::memcpy(want.data() + 6 + 4 * m.K + i * L, x.e[i].data(), static_cast<size_t>(L));
        }
        for (int i = 0; i < NODE_BYTES; i++)
            if (f[static_cast<size_t>(blk) * NODE_BYTES + i] != want[static_cast<size_t>(i)])
                return "block " + std::to_string(blk) + " byte " + std::to_string(i);
    }
    return "";
}

TEST_P(ShapeTest, IndexFileHoldsExactlyTheNodesTheRulesMake) {
    const shapecase& c = GetParam();
    bt::tempdir dir;
    std::string name = dir / "shape";
    bt::filespec s;
    s.org = ORG_KEYED;
    s.fields = {field{"key", FT_CHAR, c.width}};
    s.keys = {{1}};
    dbfile* db = bt::create(s, name);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db->kpn, c.K);
    if (c.private_handle) {
        ASSERT_EQ(dprivate(db, 1), 0) << derror();
    }
    const int batch = c.private_handle ? 25 : 1;
    const int L = db->keylen;
    model m;
    m.parts = db->curparts;
    m.K = c.K;
    m.h = c.K / 2;

    std::mt19937 rng(c.seed);
    std::vector<char> buf(static_cast<size_t>(c.width), 0);
    std::map<int32_t, entry> live;
    auto make = [&](int32_t rec, const char* key) {
        entry e(static_cast<size_t>(L), 0);
        le_put32(e.data(), rec);
        std::memcpy(e.data() + 4, key, std::strlen(key));
        return e;
    };
    // Grow to a few hundred records, shrink to a few, grow again: deep trees
    // that are then taken apart level by level.
    const int phases[] = {600, 40, 500, 0};
    int op = 0;
    for (int target : phases) {
        while (static_cast<int>(live.size()) != target) {
            bool grow = static_cast<int>(live.size()) < target;
            // Mostly towards the target, sometimes the other way.
            if (!live.empty() && rng() % 5 == 0)
                grow = !grow;
            if (grow) {
                char key[32];
                std::snprintf(key, sizeof key, "k%04u", static_cast<unsigned>(rng() % static_cast<unsigned>(c.nkeys)));
                std::fill(buf.begin(), buf.end(), 0);
                std::memcpy(buf.data(), key, std::strlen(key));
                int32_t r = dinsert(buf.data(), db);
                ASSERT_GT(r, 0) << derror();
                entry e = make(r, key);
                ASSERT_TRUE(m.insert(e));
                live[r] = e;
            } else {
                auto it = live.begin();
                std::advance(it, static_cast<long>(rng() % live.size()));
                int32_t r = it->first;
                ASSERT_EQ(dsetpos(r, 0, db), r) << derror();
                ASSERT_GE(ddelete(db), 0) << derror();
                ASSERT_TRUE(m.remove(it->second));
                live.erase(it);
            }
            op++;
            if (op % batch != 0)
                continue;
            ASSERT_EQ(dflush(db), 0) << derror();
            std::string d = differences(name + ".i", m, L);
            ASSERT_EQ(d, "") << "after operation " << op;
        }
    }
    for (int i = 0; i < NRULES; i++) {
        // With K = 4 a neighbour holds at most 4 entries: m = (4 - 2 + 1) / 2 = 1.
        if (c.K == 4 && (i == B_RIGHTM || i == B_LEFTM))
            continue;
        EXPECT_GT(m.hits[i], 0) << "never ran: " << rule_names[i];
    }
    ASSERT_EQ(dclose(db), 1) << derror();
    ASSERT_EQ(differences(name + ".i", m, L), "") << "after the close";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShapeTest,
                         ::testing::Values(shapecase{80, 4, 21, 150}, shapecase{62, 6, 22, 90},
                                           shapecase{50, 8, 23, 60}, shapecase{50, 8, 24, 400},
                                           shapecase{80, 4, 21, 150, true}, shapecase{62, 6, 22, 90, true},
                                           shapecase{50, 8, 24, 400, true}),
                         [](const ::testing::TestParamInfo<shapecase>& i) {
                             return "K" + std::to_string(i.param.K) + "_seed" + std::to_string(i.param.seed) +
                                    (i.param.private_handle ? "_private" : "");
                         });

}  // namespace
