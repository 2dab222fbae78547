// Random-mutation runs of every reader of file and line bytes: dictionary,
// index node, data slot, lock file, archive line, flat notes, CSV line and
// field list.  Each test starts from a sound sample, damages a copy a few
// bytes at a time (flipped bits, chosen bytes, 16- and 32-bit numbers that
// mean something to the format, cuts, copies) and hands it to the reader
// and to the operations behind it.  Nothing may crash, hang, read or write
// out of bounds (the sanitizer build) or fail a stated bound.
//
// The runs are fixed by their seed: QRV_FUZZ_SEED changes it and
// QRV_FUZZ_ITERATIONS the number of cases per reader (default 300).  The
// case being run is always in the test's scratch directory (its path is
// printed first), so a crash leaves the input behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"
#include "engine/torva.h"
#include "layer/layer.h"
#include "prundex/archive_text.h"
#include "prundex/prundex.h"
#include "tests/support/support.h"
#include "tools/qrvcheck/check.h"
#include "tools/schema/schema.h"

namespace {

using bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, not an error, so tests that need a real
// sample assert on its size.
bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncating matters because a shorter case would otherwise keep the tail of the longer one before
// it. The stream closes on return, so the reader under test sees the whole file.
void write_all(const std::string& path, const bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// atoi gives 0 for text that is no number, so such a value, like zero or a negative one, falls
// back to 300 and no test passes by running no cases.
int iterations() {
    const char* e = std::getenv("QRV_FUZZ_ITERATIONS");
    int n = e ? std::atoi(e) : 300;
    return n > 0 ? n : 300;
}

// Each test passes its own reader number, 1 to 8, so the readers get different sequences from one
// seed. The factor 31 keeps neighbouring seeds apart: seed 1 gives 32 to 39 and seed 2 gives 63 to
// 70.
uint32_t seed_for(uint32_t reader) {
    const char* e = std::getenv("QRV_FUZZ_SEED");
    return (e ? static_cast<uint32_t>(std::strtoul(e, nullptr, 10)) : 20261225u) * 31u + reader;
}

// Damages a copy of a sample.  align, when above 1, makes the number
// mutations favour offsets that are multiples of it (node and slot starts)
// and small offsets past them (counts, children, links).
struct mutator {
    // The generator runs on from case to case, so a case depends on all the draws before it and
    // cannot be made again by starting the loop at its number.
    std::mt19937 rng;
    explicit mutator(uint32_t seed) : rng(seed) {}

    // The result lies in 0 to n - 1. Zero is answered before the modulo, which would otherwise
    // divide by it.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng() % n); }

    // About half the draws are steered when align is above 1. With 4096 bytes and align 512, units
    // is 9, so the last start is 4096 itself; the min pulls that back to 4095. For a non-empty b
    // the result is a valid index, but for an empty one it is 0, which callers must not use to
    // index.
    size_t offset_in(const bytes& b, int align) {
        if (b.empty()) return 0;
        if (align > 1 && below(2) == 0) {
            size_t units = b.size() / static_cast<size_t>(align) + 1;
            size_t off = below(static_cast<uint32_t>(units)) * static_cast<size_t>(align) + below(12);
            return std::min(off, b.size() - 1);
        }
        return below(static_cast<uint32_t>(b.size()));
    }

    // Writes the low byte first, so 0x100 with n 2 becomes 00 01. A number that would run past the
    // end is cut short, which also makes an empty b harmless.
    void put(bytes& b, size_t at, uint32_t v, int n) {
        for (int i = 0; i < n && at + static_cast<size_t>(i) < b.size(); i++)
            b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    }

    // Applies one to four rounds to a copy, each working on the result of the one before. A cut
    // can leave nothing for the next round, which is why the cases test for an empty b again.
    bytes mutate(const bytes& sample, int align, const char* specials) {
        bytes b = sample;
        static const uint32_t numbers[] = {0,          1,          2,          3,          4,    5,     7,
                                           0x7f,       0x80,       0xff,       0x100,      511,  512,   513,
                                           0x7fff,     0x8000,     0xffff,     0x10000,    36525, 32000, 0x7fffffff,
                                           0x80000000, 0xffffffff, 0xfffffffe, 0x40000000};
        int rounds = 1 + static_cast<int>(below(4));
        for (int r = 0; r < rounds; r++) {
            switch (below(8)) {
            case 0:
                if (!b.empty()) b[offset_in(b, align)] ^= static_cast<unsigned char>(1u << below(8));
                break;
            case 1:
                if (!b.empty()) b[offset_in(b, align)] = static_cast<unsigned char>(rng());
                break;
            case 2:
                if (!b.empty() && specials && *specials)
                    b[offset_in(b, align)] = static_cast<unsigned char>(specials[below(static_cast<uint32_t>(std::strlen(specials)))]);
                break;
            case 3:
                // Two bytes take only the low half of a number from the table: 0x10000 goes in as
                // 0 and 0xfffffffe as 0xfffe.
                put(b, offset_in(b, align), numbers[below(sizeof numbers / sizeof numbers[0])], 2);
                break;
            case 4:
                put(b, offset_in(b, align), numbers[below(sizeof numbers / sizeof numbers[0])], 4);
                break;
            case 5:
                // The new size is below the old one, so this takes away at least one byte and may
                // take them all.
                if (!b.empty()) b.resize(below(static_cast<uint32_t>(b.size())));
                break;
            case 6: {  // a piece copied over another place
                if (b.size() < 2) break;
                size_t from = below(static_cast<uint32_t>(b.size())), to = below(static_cast<uint32_t>(b.size()));
                // The length is 1 to 64, limited by what is left after both places, so the size of
                // b stays the same. The two ranges may overlap, hence memmove.
                size_t n = std::min<size_t>({below(64) + 1, b.size() - from, b.size() - to});
                std::memmove(b.data() + to, b.data() + from, n);
                break;
            }
            default: {  // bytes inserted
                // The place may be the very end, which appends. This is the one case that
                // lengthens b, by 1 to 16 bytes a round, and it shifts everything behind it out of
                // its expected offset.
                size_t at = b.empty() ? 0 : below(static_cast<uint32_t>(b.size() + 1));
                size_t n = below(16) + 1;
                bytes ins(n);
                for (unsigned char& c : ins) c = static_cast<unsigned char>(rng());
                b.insert(b.begin() + static_cast<long>(at), ins.begin(), ins.end());
                break;
            }
            }
        }
        return b;
    }
};

class MutationFuzz : public ::testing::Test {
protected:
    qrvtest::TempDir tmp;
    std::string dir;  // a data directory made by the schema writer, with a slash

    void SetUp() override {
        dir = tmp.at("data") + "/";
        ASSERT_EQ(make_data_dir(dir.c_str()), 0) << qrv_schema_error();
        std::printf("cases in %s\n", tmp.path.c_str());
    }
    // These switches are program-wide and outlive the fixture, so they are put back for whatever
    // test runs next.
    void TearDown() override {
        network_mode = 0;
        writes_enabled = 1;
        lock_release_all();
        derror();
    }

    // Inserts n records of user length ubytes into dir's file through the
    // engine, with key bytes that differ and repeat.
    void fill(const char* name, int n, int ubytes) {
        // A failed ASSERT in here leaves only this helper; the calling test goes on with whatever
        // was stored.
        dbfile* db = dopen((dir + name).c_str(), "u");
        ASSERT_NE(db, nullptr) << name;
        bytes r(static_cast<size_t>(ubytes));
        for (int i = 0; i < n; i++) {
            // Record 0 begins aDGJ and record 1 bKNQ. The first byte takes just five values, so
            // keys share prefixes, while whole records repeat only after 130, more than any test
            // here inserts.
            for (int j = 0; j < ubytes; j++) r[static_cast<size_t>(j)] = static_cast<unsigned char>('A' + (i * 7 + j * 3) % 26);
            r[0] = static_cast<unsigned char>('a' + i % 5);
            ASSERT_GE(dinsert(r.data(), db), 0) << name << " " << i;
        }
        ASSERT_EQ(dclose(db), 1);
    }
};

// The operations of a handle on a possibly damaged file: scans in physical
// and index order (each bounded by what the files can hold), look-ups,
// an insert, an update and a delete, then the check.
void exercise(const std::string& path, bool write) {
    dbfile* db = dopen(path.c_str(), write ? "u" : "r");
    // Refusing a damaged file is an accepted outcome, and the case then ends without the check
    // below.
    if (!db) {
        derror();
        return;
    }
    std::vector<unsigned char> buf(1 << 16);
    const int64_t data_bytes = static_cast<int64_t>(read_all(path).size());
    const int64_t index_bytes = static_cast<int64_t>(read_all(path + ".i").size());
    // Allows one step per data byte, one per 8 index bytes and 4 more: 3000 and 8192 bytes give
    // 4028. The loops may reach most + 1, so a scan that goes round in circles stops and then
    // fails the EXPECT instead of hanging. The sizes are taken before the writes below change the
    // files.
    const int64_t most = data_bytes + index_bytes / 8 + 4;  // more than any file can list
    int64_t steps = 0;
    for (int32_t p = dfind(buf.data(), db); p >= 0 && steps <= most; p = dfindn(buf.data(), db)) steps++;
    EXPECT_LE(steps, most) << "physical scan of " << path << " did not end";
    for (int k = 0; k < 4; k++) {
        if (dseti(k, db) < 0) break;
        // Clears what the previous scan left, so that each index walk begins with the same bytes
        // in the buffer.
        std::memset(buf.data(), 0, 512);
        steps = 0;
        for (int32_t p = dfindi(buf.data(), db); p >= 0 && steps <= most; p = dfindni(buf.data(), db)) steps++;
        EXPECT_LE(steps, most) << "index " << k << " walk of " << path << " did not end";
        steps = 0;
        // The backward walk is only sampled, at most eight steps, and its length is not judged.
        for (int32_t p = dfindli(buf.data(), db); p >= 0 && steps < 8; p = dfindpi(buf.data(), db)) steps++;
    }
    dseti(0, db);
    dfindk(buf.data(), db);
    // Writing comes after the scans so that they meet the damage as it was made. Results are
    // ignored because a damaged file may refuse any of these calls.
    if (write) {
        std::memset(buf.data(), 'q', 512);
        dinsert(buf.data(), db);
        // The update and the delete work on the handle's current record, so each is tried only
        // after dread has returned the very number asked for.
        if (dread(buf.data(), 1, db) == 1) {
            buf[3] ^= 1;
            dupdate(buf.data(), db);
        }
        if (dread(buf.data(), 2, db) == 2) ddelete(db);
    }
    dclose(db);
    derror();
    std::vector<std::string> findings;
    // The check runs on the closed file. Its findings are not asserted, since damage may well be
    // found; it only has to come back.
    qrv_check(path.c_str(), &findings);
}

// Only the dictionary is damaged. Data and index are written back for each case because exercise
// changes them on even rounds; odd rounds open the file read-only.
TEST_F(MutationFuzz, Dictionary) {
    fill("occur", 12, 94);
    const std::string path = dir + "occur";
    const bytes sample = read_all(path + ".d"), data = read_all(path), index = read_all(path + ".i");
    mutator m(seed_for(1));
    for (int i = 0; i < iterations(); i++) {
        write_all(path + ".d", m.mutate(sample, 2, "\x00\x01\x02\x03\x05\x07\x09\x7f\xff"));
        write_all(path, data);
        write_all(path + ".i", index);
        dtable* t = dt_open(path.c_str(), "r");
        if (t) {
            const dthead* h = dtfindh(t);
            // The counts come from the damaged dictionary, so every field looked up by number is
            // tested for null before its name is used.
            for (int f = 1; h && f <= h->nfields; f++) {
                const dtfield* fd = dtfindn(t, f);
                if (fd) dtfind(t, fd->name);
            }
            for (int k = 0; h && k <= h->nindex; k++) dtfindk(t, k);
            dtclose(t);
        }
        derror();
        exercise(path, i % 2 == 0);
    }
}

// The data file stays sound, so trouble in a walk comes from the index alone. Align 512 steers
// half the offsets to the starts of 512-byte units, and the size assertion makes sure there are
// more than eight of them.
TEST_F(MutationFuzz, IndexNodes) {
    fill("occur", 90, 94);
    const std::string path = dir + "occur";
    const bytes data = read_all(path), sample = read_all(path + ".i");
    ASSERT_GT(sample.size(), 4096u) << "a tree of several levels";
    mutator m(seed_for(2));
    for (int i = 0; i < iterations(); i++) {
        write_all(path, data);
        write_all(path + ".i", m.mutate(sample, 512, "\x00\x01\x02\xff"));
        exercise(path, true);
    }
}

TEST_F(MutationFuzz, DataSlots) {
    fill("keyword", 40, 30);
    {
        // Deleted slots for the chain in slot 0.
        dbfile* db = dopen((dir + "keyword").c_str(), "u");
        ASSERT_NE(db, nullptr);
        bytes buf(64);
        for (int32_t p : {3, 9, 17}) {
            ASSERT_EQ(dread(buf.data(), p, db), p);
            ASSERT_GE(ddelete(db), 0);
        }
        dclose(db);
    }
    const std::string path = dir + "keyword";
    const bytes sample = read_all(path), index = read_all(path + ".i");
    mutator m(seed_for(3));
    for (int i = 0; i < iterations(); i++) {
        // A slot is the 30 bytes given to fill plus a status byte, so multiples of 31 are slot
        // starts.
        write_all(path, m.mutate(sample, 31, "ad\x00"));
        write_all(path + ".i", index);
        exercise(path, true);
    }
}

// Damages the lock file and then runs the record commands and directory locks over it in network
// mode. Locks are released and the mode is switched off at the end of each round, so no case
// starts with locks held by the one before.
TEST_F(MutationFuzz, LockFile) {
    const std::string path = dir + "QUORVEN.LOK";
    const bytes sample = read_all(path);
    ASSERT_FALSE(sample.empty());
    mutator m(seed_for(4));
    unsigned char occ[OCC_BYTES + 64] = {};
    for (int i = 0; i < iterations(); i++) {
        write_all(path, m.mutate(sample, 13, "\x00\x01\xff"));
        network_mode = 1;
        writes_enabled = 1;
        recfile rf;
        rf.name = "occur";
        rf.dir = dir.c_str();
        rf.mode = "u";
        rf.buffer = occ;
        if (reccmd('o', &rf, static_cast<int16_t>(i % 3 == 0)) == 0) {
            reccmd('t', &rf, 0);
            occ[10] = static_cast<unsigned char>(i);
            reccmd('w', &rf, 0);
            reccmd('f', &rf, 1);
            reccmd('l', &rf, 2);
            reccmd('n', &rf, 0);
            reccmd('k', &rf, 0);
            reccmd('c', &rf, 0);
        }
        lock_out_dir(dir.c_str(), 'C');
        lock_out_dir(dir.c_str(), i % 2 ? 'L' : 'U');
        lock_release_all();
        network_mode = 0;
    }
}

TEST_F(MutationFuzz, ArchiveLine) {
    // One field of every type code (and one the format does not know).
    field_list fields;
    int off = 0;
    const struct { int type, length, count, elem; } kinds[] = {
        {1, 12, 1, 1}, {2, 2, 1, 2}, {2, 4, 1, 4}, {3, 4, 1, 4}, {5, 8, 1, 8}, {4, 4, 1, 4},
        {6, 1, 1, 1},  {7, 9, 1, 9}, {8, 4, 1, 4}, {9, 4, 1, 4}, {11, 3, 1, 3}, {1, 8, 4, 2},
    };
    for (const auto& k : kinds) {
        pfield f;
        f.name = "f" + std::to_string(off);
        f.type = k.type;
        f.length = k.length;
        f.count = k.count;
        f.elem_len = k.elem;
        f.offset = off;
        // Fields lie end to end, 63 bytes in all. Every length is above zero, so the offsets, and
        // the names made from them, are distinct.
        off += k.length;
        fields.push_back(f);
    }
    const std::string lines[] = {
        "\"a,b\",12,-70000,1.5,-2.25e10,12/31/89,y,\"text\",12:30:05,-5,0a0b0c,abcdefgh\r\n",
        "x^-1^65536^^^01/01/2001^n^^23:59:59^2147483647^ff^\"q\"\"^1\r\n",
        "\"\",\"\"\"\",,,,#-2147483648,,,,,,\r\n",
    };
    mutator m(seed_for(5));
    std::vector<unsigned char> rec(static_cast<size_t>(off) + 16);
    for (int i = 0; i < iterations() * 4; i++) {
        const std::string& base = lines[static_cast<size_t>(i) % 3];
        bytes b = m.mutate(bytes(base.begin(), base.end()), 0, "\",^\r\n0123456789:/-#.e");
        std::string line(b.begin(), b.end());
        // Must agree with the choice of base above: the second line is the one written with ^
        // between its values.
        const char sep = i % 3 == 1 ? '^' : ',';
        size_t pos = 0;
        std::string value;
        size_t tokens = 0;
        std::fill(rec.begin(), rec.end(), 0);
        // A line of n bytes has at most n separators and so at most n + 1 tokens. The loop can
        // reach n + 2, which ends a tokenizer that is stuck and fails the EXPECT.
        while (tokens <= line.size() + 1 && next_token(line, &pos, sep, &value)) {
            // Extra values start again at the first field, so a thirteenth token is parsed as the
            // first type.
            parse_value(fields[tokens % fields.size()], rec.data(), value);
            tokens++;
        }
        EXPECT_LE(tokens, line.size() + 1) << "the tokens of a line did not end: " << line;
        for (const pfield& f : fields) format_value(f, rec.data());
        parse_time(value.c_str());
    }
}

TEST_F(MutationFuzz, FlatNotes) {
    std::filesystem::create_directories(dir + "QRVFSAVE");
    prundex::R.src_dir = dir;
    prundex::R.save_dir = dir + "QRVFSAVE\\";
    prundex::R.arch_tmp_dir = dir + "QRVFARCH\\";
    const std::string flat = dir + "QRVFSAVE/NOTES.FLT";
    // Each note is a name line and then text up to the byte 02. The four cover two plain lines, no
    // text at all, a line of 300 characters, and a ten-character name with bytes above 7f in its
    // text.
    const std::string text =
        "A0000001\r\nfirst line\r\nsecond\x02\r\n"
        "M0000002\r\n\x02\r\n"
        "X0000003\r\n" + std::string(300, 'w') + "\r\nend\x02\r\n"
        "LONGNAME99\r\na\x82 b\x9a\x02\r\n";
    const bytes sample(text.begin(), text.end());
    const bytes notes = read_all(dir + "notes"), notes_index = read_all(dir + "notes.i");
    mutator m(seed_for(6));
    for (int i = 0; i < iterations(); i++) {
        write_all(dir + "notes", notes);
        write_all(dir + "notes.i", notes_index);
        write_all(flat, m.mutate(sample, 0, "\x02\r\n\x1a\x00"));
        testing::internal::CaptureStdout();  // a progress line per note
        prundex::load_flat_notes(flat, i % 2 == 0);
        prundex::load_missing_notes(flat);
        testing::internal::GetCapturedStdout();
        std::vector<std::string> findings;
        // Unlike in exercise, the check has to pass: only the flat text is damaged, so loading it
        // must leave the notes file sound.
        EXPECT_EQ(qrv_check((dir + "notes").c_str(), &findings), 0) << findings.front();
    }
    // R outlives the test, so an error recorded while loading damaged text must not stay set.
    prundex::R.errors_recorded = false;
}

TEST_F(MutationFuzz, CsvLine) {
    const std::string lines[] = {
        "namekey,\"Smith, John\",\"say \"\"hi\"\"\",,last,",
        "\"a\",\"\",\"b\"c\",\"d\"",
        "x\ty\t\"z\t\"\t",
    };
    mutator m(seed_for(7));
    for (int i = 0; i < iterations() * 4; i++) {
        const std::string& base = lines[static_cast<size_t>(i) % 3];
        bytes b = m.mutate(bytes(base.begin(), base.end()), 0, "\",\t\r\n\x00\xef\xbb\xbf");
        std::string line(b.begin(), b.end());
        std::vector<std::string> out;
        const char delim = i % 3 == 2 ? '\t' : ',';
        int n = split_fields(line.data(), line.size(), delim, &out);
        EXPECT_GE(n, 1);
        // Even an empty line counts as one field, and each delimiter can add just one more.
        // Splitting may drop quotes and delimiters but never adds text, which the total below
        // relies on.
        EXPECT_LE(static_cast<size_t>(n), line.size() + 1);
        size_t total = 0;
        for (const std::string& f : out) total += f.size();
        EXPECT_LE(total, line.size()) << "fields hold more than the line";
        std::string cut = line;
        cut_line(&cut);
        EXPECT_LE(cut.size(), line.size());
        // An empty vector may have a null data pointer, and fmemopen may refuse a size of zero, so
        // reading is skipped when no stream comes back.
        FILE* f = fmemopen(b.empty() ? nullptr : b.data(), b.size(), "rb");
        if (f) {
            std::string got;
            int reads = 0;
            while (read_line(f, &got) != 0 && reads <= static_cast<int>(b.size()) + 1) reads++;
            // Each line read must use up at least one byte; a reader that stands still runs the
            // count past this bound.
            EXPECT_LE(reads, static_cast<int>(b.size()) + 1);
            std::fclose(f);
        }
    }
}

// Damages the field list, then takes it through both of its users: the record commands and a
// cardlin import of a one-record CSV file. The import runs even when the open was refused.
TEST_F(MutationFuzz, FieldList) {
    const std::string qrv = dir + "directry.QRV";
    const bytes sample = read_all(qrv);
    ASSERT_FALSE(sample.empty());
    const std::string csv = tmp.at("in.csv");
    write_all(csv, bytes{'n', 'a', 'm', 'e', 'k', 'e', 'y', ',', 'f', 'u', 'l', 'l', 'n', 'a', 'm', 'e', '\n',
                         'K', '1', ',', 'O', 'n', 'e', '\n'});
    mutator m(seed_for(8));
    std::vector<unsigned char> buf(1 << 16);
    for (int i = 0; i < iterations(); i++) {
        write_all(qrv, m.mutate(sample, 0, "\x00[]0123456789"));
        recfile rf;
        rf.name = "directry";
        rf.dir = dir.c_str();
        rf.mode = "u";
        rf.buffer = buf.data();
        if (reccmd('o', &rf, 0) == 0) {
            // The record size follows an open made with the damaged list, and buf is all the room
            // the commands below are given.
            EXPECT_LE(rf.record_bytes, static_cast<int32_t>(buf.size()));
            reccmd('f', &rf, 0);
            reccmd('w', &rf, 0);
            reccmd('p', &rf, 0);
            reccmd('r', &rf, 0);
            reccmd('c', &rf, 0);
        }
        const char* argv[] = {"cardlin", csv.c_str(), dir.c_str(), ",", "NULL", "NULL", "n"};
        testing::internal::CaptureStdout();
        cardlin_main(7, argv);
        testing::internal::GetCapturedStdout();
    }
}

}  // namespace
