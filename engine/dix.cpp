// dix.cpp - changing an index: insert with redistribution before a split,
// remove with predecessor replacement, borrowing and merging; and the
// entries of one record in all indexes of its file.
//
// The rules for which neighbour takes an entry, where a node splits and
// how many entries move when one underflows decide the bytes of the index
// file; another implementation following them produces the same file for
// the same operations.  Node layout: dxio.cpp; entry order: dxloc.cpp.
//
// Every node and root write is checked: a failed one ends the operation
// with IX_IOERR instead of reporting success over a half-written tree.  The
// record operations above (dinsert, dupdate, ddelete) then roll back every
// node they wrote (dundo.cpp), so a failure leaves the tree as it was.
#include "engine/btree.h"

#include <cstring>

namespace {

const int NOROOM = 0;
const int UNDER = 2;

unsigned char* ent(xnode* x, int i, int L) { return x->ent + i * L; }

// Puts e at slot pos with right as the child to its right.
void put_entry(xnode* x, int pos, const unsigned char* e, int32_t right, int L) {
    std::memmove(ent(x, pos + 1, L), ent(x, pos, L), static_cast<size_t>(x->n - pos) * L);
    std::memcpy(ent(x, pos, L), e, L);
    for (int j = x->n + 1; j > pos + 1; j--)
        x->child[j] = x->child[j - 1];
    x->child[pos + 1] = right;
    x->n++;
}

// Drops entry pos and the child to its right.
void del_entry(xnode* x, int pos, int L) {
    std::memmove(ent(x, pos, L), ent(x, pos + 1, L), static_cast<size_t>(x->n - pos - 1) * L);
    std::memset(ent(x, x->n - 1, L), 0, L);
    for (int j = pos + 1; j < x->n; j++)
        x->child[j] = x->child[j + 1];
    x->child[x->n] = 0;
    x->n--;
}

// Zeroes what lies beyond the node's n entries and n + 1 children.
void trim(xnode* x, int L) {
    std::memset(ent(x, x->n, L), 0, sizeof x->ent - static_cast<size_t>(x->n) * L);
    for (int j = x->n + 1; j < IX_KEYS_MAX + 2; j++)
        x->child[j] = 0;
}

bool read_locked(dbfile* db, int32_t block, xnode* x) {
    if (!xlock_node(db, block))
        return false;
    if (xnode_read(db, block, x))
        return true;
    xunlock_node(db, block);
    return false;
}

// Locks and reads a node on the way down.  On a failed read the node joins
// the held list, so the caller's release of the whole path unlocks it too
// (a lock whose wait gave up is not held, and not remembered).
bool read_on_path(dbfile* db, int32_t block, xnode* x) {
    if (!xlock_node(db, block))
        return false;
    if (xnode_read(db, block, x))
        return true;
    xremember(block);
    return false;
}

bool write3(dbfile* db, const xnode* a, const xnode* b, const xnode* c) {
    return xnode_write(db, a) && xnode_write(db, b) && (c == nullptr || xnode_write(db, c));
}

// Full child C (child d of P) must take e at position p, with right child
// pc.  Answers IX_DONE, 0 (both neighbours full, C must split) or IX_IOERR.
int redistribute(dbfile* db, xnode* P, int d, xnode* C, int p, const unsigned char* e, int32_t pc) {
    const int K = db->kpn, L = db->keylen;
    xnode S{xnode::to_read{}};
    if (d > 0) {
        int32_t sb = P->child[d - 1];
        if (!read_locked(db, sb, &S))
            return IX_IOERR;
        if (S.n < K) {
            put_entry(&S, S.n, ent(P, d - 1, L), C->child[0], L);
            if (p == 0) {
                std::memcpy(ent(P, d - 1, L), e, L);
                C->child[0] = pc;
            } else {
                std::memcpy(ent(P, d - 1, L), ent(C, 0, L), L);
                std::memmove(ent(C, 0, L), ent(C, 1, L), static_cast<size_t>(p - 1) * L);
                for (int j = 0; j < p; j++)
                    C->child[j] = C->child[j + 1];
                std::memcpy(ent(C, p - 1, L), e, L);
                C->child[p] = pc;
            }
            bool ok = write3(db, P, C, &S);
            xunlock_node(db, sb);
            return ok ? IX_DONE : IX_IOERR;
        }
        xunlock_node(db, sb);
    }
    if (d < P->n) {
        int32_t sb = P->child[d + 1];
        if (!read_locked(db, sb, &S))
            return IX_IOERR;
        if (S.n < K) {
            std::memmove(ent(&S, 1, L), ent(&S, 0, L), static_cast<size_t>(S.n) * L);
            std::memcpy(ent(&S, 0, L), ent(P, d, L), L);
            for (int j = S.n + 1; j > 0; j--)
                S.child[j] = S.child[j - 1];
            S.n++;
            if (p == K) {
                S.child[0] = pc;
                std::memcpy(ent(P, d, L), e, L);
            } else {
                S.child[0] = C->child[K];
                std::memcpy(ent(P, d, L), ent(C, K - 1, L), L);
                C->n--;
                trim(C, L);
                put_entry(C, p, e, pc, L);
            }
            bool ok = write3(db, P, C, &S);
            xunlock_node(db, sb);
            return ok ? IX_DONE : IX_IOERR;
        }
        xunlock_node(db, sb);
    }
    return 0;
}

// Full node A must take e at position p with right child pc: a new node B
// takes the upper half; e becomes the median and pc the new node.
bool split(dbfile* db, xnode* A, int p, unsigned char* e, int32_t* pc) {
    const int K = db->kpn, L = db->keylen, h = K / 2;
    int32_t bb = xnode_alloc(db);
    if (bb < 0)
        return false;
    xnode B;
    B.block = bb;
    unsigned char med[KEY_MAX_BYTES + 8];
    int nb = 0;
    auto take = [&](int i) {  // A's entry i with its right child
        std::memcpy(ent(&B, nb, L), ent(A, i, L), L);
        B.child[nb + 1] = A->child[i + 1];
        nb++;
    };
    if (p > h) {
        std::memcpy(med, ent(A, h, L), L);
        B.child[0] = A->child[h + 1];
        for (int i = h + 1; i < p; i++)
            take(i);
        std::memcpy(ent(&B, nb, L), e, L);
        B.child[nb + 1] = *pc;
        nb++;
        for (int i = p; i < K; i++)
            take(i);
    } else if (p == h) {
        std::memcpy(med, e, L);
        B.child[0] = *pc;
        for (int i = h; i < K; i++)
            take(i);
    } else {
        std::memcpy(med, ent(A, h - 1, L), L);
        B.child[0] = A->child[h];
        for (int i = h; i < K; i++)
            take(i);
        std::memmove(ent(A, p + 1, L), ent(A, p, L), static_cast<size_t>(h - 1 - p) * L);
        std::memcpy(ent(A, p, L), e, L);
        for (int j = h; j > p + 1; j--)
            A->child[j] = A->child[j - 1];
        A->child[p + 1] = *pc;
    }
    A->n = static_cast<int16_t>(h);
    trim(A, L);
    B.n = static_cast<int16_t>(nb);
    if (!xnode_write(db, A) || !xnode_write(db, &B))
        return false;
    std::memcpy(e, med, L);
    *pc = bb;
    return true;
}

// Inserts e (promoted child *pc) below or into x.  IX_DONE, IX_EXISTS,
// IX_IOERR, or NOROOM with *p the position e takes in the full x.
int ins_node(dbfile* db, xnode* x, unsigned char* e, int32_t* pc, int* p, int depth) {
    const int K = db->kpn;
    bool found = false;
    int pos = xnode_search(db, e, x, &found);
    if (found)
        return IX_EXISTS;
    if (x->child[0] != 0) {
        if (depth + 1 >= IX_DEPTH_MAX)
            return IX_IOERR;
        int32_t cb = x->child[pos];
        xnode c{xnode::to_read{}};
        if (!read_on_path(db, cb, &c))
            return IX_IOERR;
        if (c.n < K)
            xrelease_all(db);
        xremember(cb);
        int cp = 0;
        int r = ins_node(db, &c, e, pc, &cp, depth + 1);
        if (r != NOROOM)
            return r;
        r = redistribute(db, x, pos, &c, cp, e, *pc);
        if (r != 0)
            return r;
        if (!split(db, &c, cp, e, pc))
            return IX_IOERR;
    }
    if (x->n >= K) {
        *p = pos;
        return NOROOM;
    }
    put_entry(x, pos, e, *pc, db->keylen);
    return xnode_write(db, x) ? IX_DONE : IX_IOERR;
}

// Merges right into its left neighbour, with P's entry sep (the separator
// between them) coming down in between, and frees right.  sb, the block of
// the sibling fix has locked, is unlocked once the nodes are written.
// IX_DONE, UNDER (P now underflows) or IX_IOERR.
int merge_siblings(dbfile* db, xnode* P, int sep, xnode* left, xnode* right, int32_t sb) {
    const int K = db->kpn, L = db->keylen, h = K / 2;
    const int ln = left->n, rn = right->n;
    if (ln + 1 + rn > K) {
        xunlock_node(db, sb);
        return IX_IOERR;
    }
    std::memcpy(ent(left, ln, L), ent(P, sep, L), L);
    std::memcpy(ent(left, ln + 1, L), ent(right, 0, L), static_cast<size_t>(rn) * L);
    for (int j = 0; j <= rn; j++)
        left->child[ln + 1 + j] = right->child[j];
    left->n = static_cast<int16_t>(ln + 1 + rn);
    del_entry(P, sep, L);
    bool ok = xnode_write(db, left) && xnode_write(db, P);
    xunlock_node(db, sb);
    if (!ok || !xnode_free(db, right->block))
        return IX_IOERR;
    return P->n < h ? UNDER : IX_DONE;
}

// Child C (child d of P) holds K / 2 - 1 entries: borrow from a neighbour
// or merge with it.  IX_DONE, UNDER (P now underflows) or IX_IOERR.
int fix(dbfile* db, xnode* P, int d, xnode* C) {
    const int K = db->kpn, L = db->keylen, h = K / 2;
    xnode S;
    const int cn = C->n;
    if (d < P->n) {
        int32_t sb = P->child[d + 1];
        if (!read_locked(db, sb, &S))
            return IX_IOERR;
        const int s = S.n;
        const int m = (s - h + 1) / 2;
        if (m >= 1) {
            std::memcpy(ent(C, cn, L), ent(P, d, L), L);
            std::memcpy(ent(C, cn + 1, L), ent(&S, 0, L), static_cast<size_t>(m - 1) * L);
            for (int j = 0; j < m; j++)
                C->child[cn + 1 + j] = S.child[j];
            C->n = static_cast<int16_t>(cn + m);
            std::memcpy(ent(P, d, L), ent(&S, m - 1, L), L);
            std::memmove(ent(&S, 0, L), ent(&S, m, L), static_cast<size_t>(s - m) * L);
            for (int j = 0; j <= s - m; j++)
                S.child[j] = S.child[j + m];
            S.n = static_cast<int16_t>(s - m);
            trim(&S, L);
            bool ok = write3(db, P, C, &S);
            xunlock_node(db, sb);
            return ok ? IX_DONE : IX_IOERR;
        }
        return merge_siblings(db, P, d, C, &S, sb);
    }
    if (d < 1)
        return IX_IOERR;
    int32_t sb = P->child[d - 1];
    if (!read_locked(db, sb, &S))
        return IX_IOERR;
    const int s = S.n;
    const int m = (s - h + 1) / 2;
    if (m >= 1) {
        std::memmove(ent(C, m, L), ent(C, 0, L), static_cast<size_t>(cn) * L);
        for (int j = cn; j >= 0; j--)
            C->child[j + m] = C->child[j];
        std::memcpy(ent(C, 0, L), ent(&S, s - m + 1, L), static_cast<size_t>(m - 1) * L);
        std::memcpy(ent(C, m - 1, L), ent(P, d - 1, L), L);
        for (int j = 0; j < m; j++)
            C->child[j] = S.child[s - m + 1 + j];
        C->n = static_cast<int16_t>(cn + m);
        std::memcpy(ent(P, d - 1, L), ent(&S, s - m, L), L);
        S.n = static_cast<int16_t>(s - m);
        trim(&S, L);
        bool ok = write3(db, P, C, &S);
        xunlock_node(db, sb);
        return ok ? IX_DONE : IX_IOERR;
    }
    return merge_siblings(db, P, d - 1, &S, C, sb);
}

// Moves the last entry of the leaf below X (on the path of last children)
// into slot pos of N, fixing every node on the way back that underflowed.
int take_predecessor(dbfile* db, xnode* N, int pos, xnode* X, int depth) {
    const int K = db->kpn, L = db->keylen;
    if (X->child[0] == 0) {
        if (X->n < 1)
            return IX_IOERR;
        std::memcpy(ent(N, pos, L), ent(X, X->n - 1, L), L);
        X->n--;
        trim(X, L);
        if (!xnode_write(db, X))
            return IX_IOERR;
        return X->n < K / 2 ? UNDER : IX_DONE;
    }
    if (depth + 1 >= IX_DEPTH_MAX)
        return IX_IOERR;
    int32_t yb = X->child[X->n];
    xnode Y;
    if (!read_on_path(db, yb, &Y))
        return IX_IOERR;
    xremember(yb);
    int r = take_predecessor(db, N, pos, &Y, depth + 1);
    if (r == UNDER)
        return fix(db, X, X->n, &Y);
    return r;
}

int rem_node(dbfile* db, xnode* N, const unsigned char* e, int depth) {
    const int K = db->kpn, L = db->keylen;
    bool found = false;
    int pos = xnode_search(db, e, N, &found);
    bool leaf = N->child[0] == 0;
    if (found && leaf) {
        del_entry(N, pos, L);
        if (!xnode_write(db, N))
            return IX_IOERR;
        return N->n < K / 2 ? UNDER : IX_DONE;
    }
    if (leaf)
        return IX_MISSING;
    if (depth + 1 >= IX_DEPTH_MAX)
        return IX_IOERR;
    int32_t cb = N->child[pos];
    xnode C;
    if (!read_on_path(db, cb, &C))
        return IX_IOERR;
    int r;
    if (found) {
        xremember(cb);
        r = take_predecessor(db, N, pos, &C, depth + 1);
        if (r == IX_DONE)
            return xnode_write(db, N) ? IX_DONE : IX_IOERR;
    } else {
        if (C.n > K / 2)
            xrelease_all(db);
        xremember(cb);
        r = rem_node(db, &C, e, depth + 1);
    }
    if (r != UNDER)
        return r;
    return fix(db, N, pos, &C);
}

}  // namespace

int ix_insert(dbfile* db, const unsigned char* entry) {
    const int K = db->kpn, L = db->keylen;
    if (K < 2 || L < 4 || L > KEY_MAX_BYTES)
        return IX_IOERR;
    unsigned char e[KEY_MAX_BYTES + 8];
    std::memcpy(e, entry, L);
    if (!xlock_root(db))
        return IX_IOERR;
    // A root entry that could not be read is not an empty index: a new
    // root over it would cut the whole tree off.
    read_watch io;
    int32_t root = xroot_read(db, db->curindex);
    if (io.failed()) {
        xunlock_root(db);
        return IX_IOERR;
    }
    if (root == 0) {
        int32_t b = xnode_alloc(db);
        bool ok = b >= 0;
        if (ok) {
            xnode x;
            x.block = b;
            x.n = 1;
            std::memcpy(x.ent, e, L);
            ok = xnode_write(db, &x) && xroot_write(db, db->curindex, b);
        }
        xunlock_root(db);
        return ok ? IX_DONE : IX_IOERR;
    }
    xremember(-1);
    xnode r{xnode::to_read{}};
    if (!read_on_path(db, root, &r)) {
        xrelease_all(db);
        return IX_IOERR;
    }
    if (r.n < K)
        xrelease_all(db);
    xremember(root);

    int32_t pc = 0;
    int p = 0;
    int res = ins_node(db, &r, e, &pc, &p, 0);
    if (res == NOROOM) {
        res = IX_IOERR;
        if (split(db, &r, p, e, &pc)) {
            int32_t nb = xnode_alloc(db);
            if (nb >= 0) {
                xnode nr;
                nr.block = nb;
                nr.n = 1;
                std::memcpy(nr.ent, e, L);
                nr.child[0] = root;
                nr.child[1] = pc;
                if (xnode_write(db, &nr) && xroot_write(db, db->curindex, nb))
                    res = IX_DONE;
            }
        }
    }
    xrelease_all(db);
    return res;
}

int ix_remove(dbfile* db, const unsigned char* entry) {
    const int K = db->kpn;
    if (K < 2)
        return IX_IOERR;
    if (!xlock_root(db))
        return IX_IOERR;
    read_watch io;
    int32_t root = xroot_read(db, db->curindex);
    if (root == 0) {
        xunlock_root(db);
        return io.failed() ? IX_IOERR : IX_MISSING;
    }
    xremember(-1);
    xnode r;
    if (!read_on_path(db, root, &r)) {
        xrelease_all(db);
        return IX_IOERR;
    }
    if (r.n > K / 2)
        xrelease_all(db);
    xremember(root);
    int res = rem_node(db, &r, entry, 0);
    if (res == UNDER) {
        res = IX_DONE;
        if (r.n == 0 && (!xnode_free(db, root) || !xroot_write(db, db->curindex, r.child[0])))
            res = IX_IOERR;
    }
    xrelease_all(db);
    return res;
}

namespace {

bool dix_change(dbfile* db, bool add) {
    if (!has_index_file(db))
        return true;
    const int saved = db->curindex;
    unsigned char e[KEY_MAX_BYTES + 8];
    for (int k = db->org == ORG_KEYED ? 0 : 1; k <= db->nindex; k++) {
        if (keylen_of(db, k) > KEY_MAX_BYTES) {
            derr_set(DE_IXCHANGE);
            if (saved >= 0)
                dselect(db, saved);
            return false;
        }
        ix_entry(db, k, db->pos, db->rec, e);
        dselect(db, k);
        int r = add ? ix_insert(db, e) : ix_remove(db, e);
        if (r != IX_DONE) {
            derr_set(DE_IXCHANGE);
            if (saved >= 0)
                dselect(db, saved);
            return false;
        }
    }
    if (saved >= 0)
        dselect(db, saved);
    return true;
}

}  // namespace

bool dix_add(dbfile* db) { return dix_change(db, true); }
bool dix_remove(dbfile* db) { return dix_change(db, false); }
