// Note streams over the real notes file of a data directory.
#include "tests/layer/layer_fixture.h"

#include <algorithm>

#include "engine/torva.h"
#include "platform/os2.h"

namespace {

// Drives note streams through the notes handle nf_ and checks what they leave on disk through a
// second handle, raw_, on the same file. A test writes or reads with the stream calls, then lists
// the stored records with blocks or blocks_of and decodes their text, or plants records with store
// and reads them back as lines. nf_ stays open between SetUp and TearDown, while the helpers open
// and close raw_ around their own work and share the record buffer rec_. The scramble and key
// tests need no file.
struct Block {
    std::string name;
    int16_t block = 0;
    int16_t mode = 0;
    int16_t prev = 0;
    std::vector<unsigned char> text;  // 242 bytes as stored
};

class Notes : public LayerDir {
protected:
    void SetUp() override
    {
        LayerDir::SetUp();
        nf_ = file("notes", "u");
        nf_.buffer = nullptr;  // the streams lend their own
        ASSERT_EQ(note_file_open(&nf_), 0);
        raw_ = file("notes", "u");
        // Commands on raw_ take their record from rec_ and leave their result there, so a helper
        // has to clear and fill rec_ before it issues one.
        raw_.buffer = rec_;
    }
    void TearDown() override
    {
        // Faults go first: a test that stopped early with the disk still set to full would
        // otherwise disturb the closing and the base clean-up.
        qrv_fault_clear();
        note_file_close(&nf_);
        LayerDir::TearDown();
    }

    // Every stored block, in index order.
    std::vector<Block> blocks()
    {
        std::vector<Block> out;
        EXPECT_EQ(reccmd('o', &raw_, 0), 0);
        std::memset(rec_, 0, sizeof rec_);
        int16_t st = reccmd('p', &raw_, 0);
        while (st == 0) {
            Block b;
            b.name = reinterpret_cast<const char*>(rec_);
            b.block = le_get16(rec_ + NOTE_OFF_BLOCK);
            b.mode = le_get16(rec_ + NOTE_OFF_MODE);
            b.prev = le_get16(rec_ + NOTE_OFF_PREV);
            b.text.assign(rec_ + NOTE_OFF_TEXT, rec_ + NOTE_OFF_TEXT + NOTE_TEXT_BYTES);
            out.push_back(b);
            st = reccmd('r', &raw_, 0);
        }
        EXPECT_EQ(reccmd('c', &raw_, 0), 0);
        return out;
    }

    // Compares the whole name, so OLDER does not count as OLD. Index order is kept, which lets the
    // tests take got[0] as the lowest block number.
    std::vector<Block> blocks_of(const std::string& name)
    {
        std::vector<Block> all = blocks(), out;
        for (const Block& b : all)
            if (b.name == name)
                out.push_back(b);
        return out;
    }

    // Stores one block as another program would.
    void store(const char* name, int16_t block, int16_t mode, const std::vector<unsigned char>& text)
    {
        ASSERT_EQ(reccmd('o', &raw_, 0), 0);
        std::memset(rec_, 0, sizeof rec_);
        put_text(rec_, name, NOTE_NAME_BYTES);
        le_put16(rec_ + NOTE_OFF_BLOCK, block);
        le_put16(rec_ + NOTE_OFF_MODE, mode);
        le_put16(rec_ + NOTE_OFF_PREV, block - 1);
        std::copy(text.begin(), text.begin() + std::min<std::size_t>(text.size(), NOTE_TEXT_BYTES),
                  rec_ + NOTE_OFF_TEXT);
        ASSERT_EQ(reccmd('w', &raw_, 0), 0);
        ASSERT_EQ(reccmd('c', &raw_, 0), 0);
    }

    void remove_block(const char* name, int16_t block)
    {
        ASSERT_EQ(reccmd('o', &raw_, 0), 0);
        std::memset(rec_, 0, sizeof rec_);
        put_text(rec_, name, NOTE_NAME_BYTES);
        le_put16(rec_ + NOTE_OFF_BLOCK, block);
        ASSERT_EQ(reccmd('f', &raw_, 0), 0);
        ASSERT_EQ(reccmd('d', &raw_, 0), 0);
        ASSERT_EQ(reccmd('c', &raw_, 0), 0);
    }

    // Each piece is one note_puts call, which matters because the filling of blocks depends on
    // where calls begin. The result is that of note_close, where a failed block write shows up; -1
    // means that no stream was given.
    int16_t write_note(const char* name, const std::vector<std::string>& pieces)
    {
        notestream* s = note_open(name, "W", &nf_);
        EXPECT_NE(s, nullptr);
        if (s == nullptr)
            return -1;
        // EXPECT_EQ on two char pointers compares addresses, so note_puts must answer the very
        // pointer it was handed.
        for (const std::string& p : pieces)
            EXPECT_EQ(note_puts(p.c_str(), s), p.c_str());
        return note_close(s);
    }

    // A missing note gives an empty list. A line longer than len comes back as several entries, so
    // a test of whole lines needs a len above its longest line.
    std::vector<std::string> read_lines(const char* name, int len = 300)
    {
        std::vector<std::string> lines;
        notestream* s = note_open(name, "R", &nf_);
        if (s == nullptr)
            return lines;
        // note_gets may store len characters and then the closing NUL.
        std::vector<char> buf(static_cast<std::size_t>(len) + 1);
        while (note_gets(buf.data(), len, s) != nullptr)
            lines.emplace_back(buf.data());
        EXPECT_EQ(note_close(s), 0);
        return lines;
    }

    // Fits blocks of mode NOTE_MODE_BLOCK, which are scrambled over the full text area from key
    // position 0. Scrambling a second time undoes the first, and the copy leaves the stored bytes
    // as they were for other checks.
    static std::vector<unsigned char> decoded(const Block& b)
    {
        std::vector<unsigned char> t = b.text;
        note_scramble(t.data(), NOTE_TEXT_BYTES, 0);
        return t;
    }
    // A block filled to 242 bytes has no NUL, so the search for one is bounded by the size.
    static std::string text_of(const std::vector<unsigned char>& t)
    {
        return std::string(reinterpret_cast<const char*>(t.data()),
                           strnlen(reinterpret_cast<const char*>(t.data()), t.size()));
    }

    recfile nf_;
    recfile raw_;
    unsigned char rec_[NOTE_RECORD_BYTES + 2] = {};
};

TEST(NoteScramble, IsItsOwnInverseAndWrapsTheKey)
{
    unsigned char bytes[100];
    for (int i = 0; i < 100; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    unsigned char copy[100];
    std::memcpy(copy, bytes, sizeof bytes);
    // The result is the key position after the last byte: 100 bytes pass the 45-character key
    // twice and stop at 10.
    EXPECT_EQ(note_scramble(bytes, 100, 0), 100 - 2 * NOTE_KEY_LENGTH);
    EXPECT_NE(std::memcmp(bytes, copy, sizeof bytes), 0);
    note_scramble(bytes, 100, 0);
    EXPECT_EQ(std::memcmp(bytes, copy, sizeof bytes), 0);

    // Byte i is xor-ed with key[i mod 45] and 0x80.
    const char* key = note_key();
    // Zero bytes turn into the key stream itself, so the output can be compared with the key
    // directly. 50 bytes wrap once and leave position 5.
    unsigned char zero[50] = {};
    EXPECT_EQ(note_scramble(zero, 50, 0), 5);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(zero[i], static_cast<unsigned char>(key[i % 45] ^ 0x80)) << i;
    // A start at the key's end begins again at 0.
    unsigned char one = 0;
    EXPECT_EQ(note_scramble(&one, 1, NOTE_KEY_LENGTH), 1);
    EXPECT_EQ(one, static_cast<unsigned char>(key[0] ^ 0x80));
    // A length of 0 gives the start position back unchanged.
    EXPECT_EQ(note_scramble(&one, 0, 7), 7);
}

TEST(NoteScramble, CleanUpTurnsControlCodesInto2)
{
    const char* key = note_key();
    for (int c = 0; c < 256; ++c) {
        // Scrambles c by hand for key position 0, so that the call below arrives at c before it
        // cleans up. 5 then becomes 2, while 0 and 7 to 15 stay, among them the line feed 10 that
        // ends a line.
        unsigned char b = static_cast<unsigned char>(c ^ key[0] ^ 0x80);
        note_scramble(&b, 1, 0, true);
        bool control = (c >= 1 && c <= 6) || (c >= 16 && c <= 31);
        EXPECT_EQ(b, control ? 2 : c) << c;
    }
}

TEST(NoteKey, OnlyA45CharacterPrintableKeyIsTaken)
{
    // Copied into a string, so the later comparisons do not depend on what the returned pointer
    // shows after the key has changed.
    const std::string def = note_key();
    EXPECT_EQ(def.size(), 45u);
    EXPECT_EQ(note_set_key(std::string(44, 'a').c_str()), -1);
    EXPECT_EQ(note_set_key(std::string(46, 'a').c_str()), -1);
    // The length is right here, 45, and the last character alone causes the refusal.
    EXPECT_EQ(note_set_key((std::string(44, 'a') + "\x01").c_str()), -1);
    EXPECT_EQ(note_key(), def);
    ASSERT_EQ(note_set_key(std::string(45, 'k').c_str()), 0);
    EXPECT_EQ(note_key_source(), 2);
    EXPECT_EQ(std::string(note_key()), std::string(45, 'k'));
    // A null key brings the default back, and source 0 with it, so the test ends with the key it
    // began with.
    EXPECT_EQ(note_set_key(nullptr), 0);
    EXPECT_EQ(note_key(), def);
    EXPECT_EQ(note_key_source(), 0);
}

// A block carried into a note_puts call stops at 241 characters, while one begun during the call
// may take 242. So 484 splits into 241 + 242 + 1, and 483 ends exactly on a border without leaving
// an empty third block.
TEST_F(Notes, BlocksFillBy241ThenByFull242)
{
    struct Case {
        std::size_t chars;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {241, {241}},
        {242, {241, 1}},
        {484, {241, 242, 1}},
        {483, {241, 242}},
        {1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        std::string text;
        // The pattern repeats after 26 characters, which divides neither 241 nor 242, so a byte
        // lost or doubled at a border would show in the joined text.
        for (std::size_t i = 0; i < c.chars; ++i)
            text.push_back(static_cast<char>('A' + i % 26));
        // Mode "W" removes the blocks of the case before. Without that, the last case would find a
        // leftover block 2.
        ASSERT_EQ(write_note("FILL", {text}), 0);
        std::vector<Block> got = blocks_of("FILL");
        ASSERT_EQ(got.size(), c.sizes.size());
        std::string back;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].block, static_cast<int16_t>(i + 1));
            EXPECT_EQ(got[i].prev, static_cast<int16_t>(i));
            EXPECT_EQ(got[i].mode, NOTE_MODE_BLOCK);
            std::string t = text_of(decoded(got[i]));
            EXPECT_EQ(t.size(), c.sizes[i]);
            back += t;
        }
        EXPECT_EQ(back, text);
    }
}

TEST_F(Notes, EachCallStartsByKeepingTheLastByteOfTheBlockInHand)
{
    // Two calls of 200: the first block takes 241 (positions 0..240), then a
    // new block begun in the second call takes the remaining 159.
    ASSERT_EQ(write_note("TWO", {std::string(200, 'x'), std::string(200, 'y')}), 0);
    std::vector<Block> got = blocks_of("TWO");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(text_of(decoded(got[0])), std::string(200, 'x') + std::string(41, 'y'));
    EXPECT_EQ(text_of(decoded(got[1])), std::string(159, 'y'));
}

TEST_F(Notes, StoredBlocksDecodeToTheExactBytesWritten)
{
    std::string text;
    // Starts at 1 because note_puts takes a NUL-ended string. The 255 characters split into 241
    // and 14.
    for (int c = 1; c < 256; ++c)
        text.push_back(static_cast<char>(c));
    ASSERT_EQ(write_note("BYTES", {text}), 0);
    std::vector<Block> got = blocks_of("BYTES");
    ASSERT_EQ(got.size(), 2u);
    // Decoded without clean-up, so the control codes 1 to 6 and 16 to 31 must come back as
    // themselves.
    std::vector<unsigned char> first = decoded(got[0]);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 241), text.substr(0, 241));
    EXPECT_EQ(first[241], 0);
    // The text is not stored in the clear.
    EXPECT_NE(std::string(got[0].text.begin(), got[0].text.begin() + 241), text.substr(0, 241));
    std::vector<unsigned char> second = decoded(got[1]);
    EXPECT_EQ(text_of(second), text.substr(241));
    EXPECT_TRUE(std::all_of(second.begin() + 14, second.end(), [](unsigned char b) { return b == 0; }));
}

TEST_F(Notes, LinesComeBackWithTheirLineFeedsAcrossBlocks)
{
    std::string long_line(300, 'L');
    std::vector<std::string> lines = {"first\n", std::string(230, 'a') + "\n", long_line + "\n",
                                      "last without feed"};
    // 6 + 231 characters fill block 1 up to position 237. The 301 of the third line then spread
    // over three blocks: 4 in the first, 242 in the second and 55 in the third.
    ASSERT_EQ(write_note("LINES", lines), 0);
    EXPECT_EQ(read_lines("LINES", 400), lines);
    // A line that crosses a block boundary is answered whole (the 231-char
    // line starts at 6 and ends at 237, the next one crosses 241).
    std::vector<std::string> got = read_lines("LINES", 400);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2], long_line + "\n");
}

TEST_F(Notes, GetsCutsAtLenAndContinuesTheLine)
{
    ASSERT_EQ(write_note("CUT", {std::string(300, 'c') + "\n", "next\n"}), 0);
    notestream* s = note_open("CUT", "R", &nf_);
    ASSERT_NE(s, nullptr);
    // Room for the 200 characters asked for and the NUL. The first call returns 200 of the line's
    // 301 characters, the second the other 100 and the line feed.
    char buf[201];
    ASSERT_NE(note_gets(buf, 200, s), nullptr);
    EXPECT_EQ(std::string(buf), std::string(200, 'c'));
    ASSERT_NE(note_gets(buf, 200, s), nullptr);
    EXPECT_EQ(std::string(buf), std::string(100, 'c') + "\n");
    ASSERT_NE(note_gets(buf, 200, s), nullptr);
    EXPECT_STREQ(buf, "next\n");
    // The end of the note is a lasting state: asking again answers null again, as does a length of
    // 0.
    EXPECT_EQ(note_gets(buf, 200, s), nullptr);
    EXPECT_EQ(note_gets(buf, 200, s), nullptr);
    EXPECT_EQ(note_gets(buf, 0, s), nullptr);
    EXPECT_EQ(note_close(s), 0);
}

TEST_F(Notes, ReadingAMissingNoteAnswersNull)
{
    EXPECT_EQ(note_open("NOSUCH", "R", &nf_), nullptr);
    ASSERT_EQ(write_note("NOSUCHX", {"x"}), 0);
    // A neighbour in index order is not this note.
    EXPECT_EQ(note_open("NOSUCH", "r", &nf_), nullptr);
}

TEST_F(Notes, NamesAreCutTo8Characters)
{
    ASSERT_EQ(write_note("ABCDEFGHIJ", {"cut\n"}), 0);
    std::vector<Block> all = blocks();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "ABCDEFGH");
    // Reading cuts the name in the same way, so two long names that share their first 8 characters
    // mean the same note.
    EXPECT_EQ(read_lines("ABCDEFGHXYZ"), (std::vector<std::string>{"cut\n"}));
}

TEST_F(Notes, WriteModeReplacesEveryOldBlock)
{
    ASSERT_EQ(write_note("OLD", {std::string(700, 'o')}), 0);
    ASSERT_EQ(write_note("OLDER", {"neighbour\n"}), 0);
    // 700 characters take 241 + 242 + 217. The short text written next fills one block, so blocks
    // 2 and 3 can vanish only by being deleted.
    ASSERT_EQ(blocks_of("OLD").size(), 3u);
    ASSERT_EQ(write_note("OLD", {"short\n"}), 0);
    std::vector<Block> got = blocks_of("OLD");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(decoded(got[0])), "short\n");
    EXPECT_EQ(read_lines("OLDER"), (std::vector<std::string>{"neighbour\n"}));
}

// Mode "a" does not append. The stream starts with an empty block 1, so afterwards the note holds
// "new" followed by the 59 characters that the old text had in block 2 (300 - 241).
TEST_F(Notes, OtherModesStartEmptyWithoutDeleting)
{
    ASSERT_EQ(write_note("KEEP", {std::string(300, 'k')}), 0);
    notestream* s = note_open("KEEP", "a", &nf_);
    ASSERT_NE(s, nullptr);
    note_puts("new", s);
    EXPECT_EQ(note_close(s), 0);
    // Block 1 is rewritten, block 2 of the old note stays.
    std::vector<Block> got = blocks_of("KEEP");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(text_of(decoded(got[0])), "new");
    EXPECT_EQ(text_of(decoded(got[1])), std::string(59, 'k'));
}

TEST_F(Notes, DeleteRemovesOnlyThatNote)
{
    ASSERT_EQ(write_note("GONE", {std::string(500, 'g')}), 0);
    ASSERT_EQ(write_note("GONEB", {"b"}), 0);
    // GON and GONEB lie on either side of GONE in the index, so a delete that ran too far or
    // matched part of a name would hit one of them.
    ASSERT_EQ(write_note("GON", {"a"}), 0);
    EXPECT_EQ(note_delete("GONE", &nf_), 0);
    EXPECT_TRUE(blocks_of("GONE").empty());
    EXPECT_EQ(blocks_of("GONEB").size(), 1u);
    EXPECT_EQ(blocks_of("GON").size(), 1u);
    // Deleting a note that does not exist counts as success.
    EXPECT_EQ(note_delete("GONE", &nf_), 0);
}

TEST_F(Notes, AMissingBlockIsSkipped)
{
    ASSERT_EQ(write_note("HOLE", {std::string(241, '1') + std::string(242, '2') + "3\n"}), 0);
    remove_block("HOLE", 2);
    // Blocks 1 and 3 join into one line of 243 characters, as the gap adds neither text nor a line
    // feed.
    EXPECT_EQ(read_lines("HOLE", 1000), (std::vector<std::string>{std::string(241, '1') + "3\n"}));
    // The delete has to pass the gap too; stopping at the missing block 2 would leave block 3
    // behind.
    EXPECT_EQ(note_delete("HOLE", &nf_), 0);
    EXPECT_TRUE(blocks_of("HOLE").empty());
}

TEST_F(Notes, OlderModesDecodeWithCleanUp)
{
    // Mode -1: NUL-ended text scrambled from key position 0.
    std::vector<unsigned char> t1 = {'a', 'b', 0x05, 'c', '\n', 0x1F, 'd'};
    // Seven bytes leave the key at position 7, which is where the mode 0 block below must start.
    int k = note_scramble(t1.data(), static_cast<int>(t1.size()), 0);
    EXPECT_EQ(k, 7);
    store("OLDMODE", 1, NOTE_MODE_TEXT, t1);
    // Mode 0: the key position goes on from the previous block.
    std::vector<unsigned char> t2 = {'e', 0x05, '\n'};
    note_scramble(t2.data(), static_cast<int>(t2.size()), k);
    store("OLDMODE", 2, NOTE_MODE_CHAINED, t2);
    // The literals are split because a hex escape takes in every hex digit after it: "\x02c" would
    // be the single character 0x2C.
    EXPECT_EQ(read_lines("OLDMODE"),
              (std::vector<std::string>{"ab\x02" "c\n", "\x02" "de\x02\n"}));
}

// Each block is decoded by its own note_mode: -2 and any unknown mode from key
// position 0 over all 242 bytes with no clean-up, -1 from position 0 over its
// text, 0 from where the previous block left the key (also across a plain
// block, which leaves it alone), -100 not at all.
TEST_F(Notes, EachBlockDecodesByItsOwnMode)
{
    struct Stored {
        int16_t mode;
        std::string text;
    } stored[] = {
        {NOTE_MODE_BLOCK, "o\x05ne\n"},
        {NOTE_MODE_TEXT, "t\x05o\n"},
        {NOTE_MODE_CHAINED, "th\x1Bree\n"},
        {7, "f\x05our\n"},
        {NOTE_MODE_PLAIN, "five\n"},
        {NOTE_MODE_CHAINED, "s\x01x\n"},
    };
    // Follows the key position as the reader must. It is 17 after block 1 (242 mod 45), 4 after
    // block 2, 11 after block 3 and 17 again after block 4. The plain block leaves it at 17, and
    // there the last block starts.
    int k = 0;
    int16_t block = 1;
    for (const Stored& b : stored) {
        std::vector<unsigned char> t(b.text.begin(), b.text.end());
        if (b.mode == NOTE_MODE_TEXT || b.mode == NOTE_MODE_CHAINED) {
            k = note_scramble(t.data(), static_cast<int>(t.size()), b.mode == NOTE_MODE_TEXT ? 0 : k);
        } else if (b.mode != NOTE_MODE_PLAIN) {
            // The zeros have to be added before scrambling. Decoding covers all 242 bytes, so
            // zeros added afterwards would turn into key characters behind the text.
            t.resize(NOTE_TEXT_BYTES, 0);
            k = note_scramble(t.data(), NOTE_TEXT_BYTES, 0);
        }
        store("MODES", block++, b.mode, t);
    }
    EXPECT_EQ(read_lines("MODES"),
              (std::vector<std::string>{"o\x05ne\n", "t\x02o\n", "th\x02ree\n", "f\x05our\n",
                                        "five\n", "s\x02x\n"}));
}

TEST_F(Notes, PlainBlocksStayPlainWhenWrittenAgain)
{
    std::string plain = "plain one\n";
    store("PLAIN", 1, NOTE_MODE_PLAIN, std::vector<unsigned char>(plain.begin(), plain.end()));
    store("PLAIN", 2, NOTE_MODE_PLAIN, std::vector<unsigned char>{'x', '\n'});
    notestream* s = note_open("PLAIN", "R", &nf_);
    ASSERT_NE(s, nullptr);
    char buf[64];
    ASSERT_NE(note_gets(buf, 63, s), nullptr);
    EXPECT_STREQ(buf, "plain one\n");
    // Switching to writing drops the rest of block 1 and writes block 2.
    note_puts("two\n", s);
    EXPECT_EQ(note_close(s), 0);
    std::vector<Block> got = blocks_of("PLAIN");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].mode, NOTE_MODE_PLAIN);
    // Compared as stored, without decoding, since a plain block holds its text in the clear.
    EXPECT_EQ(text_of(got[1].text), "two\n");
    EXPECT_EQ(read_lines("PLAIN"), (std::vector<std::string>{"plain one\n", "two\n"}));
}

// Looking for block 2 of AAA lands on the record of BBB. If the stream took that record for its
// own, the write that follows would replace it.
TEST_F(Notes, ReadingToTheEndThenWritingDoesNotTouchTheNextNote)
{
    ASSERT_EQ(write_note("AAA", {"a\n"}), 0);
    ASSERT_EQ(write_note("BBB", {"b1\n"}), 0);
    notestream* s = note_open("AAA", "R", &nf_);
    ASSERT_NE(s, nullptr);
    char buf[16];
    ASSERT_NE(note_gets(buf, 15, s), nullptr);
    EXPECT_EQ(note_gets(buf, 15, s), nullptr);  // looked at BBB's block 1
    note_puts("a2\n", s);
    EXPECT_EQ(note_close(s), 0);
    EXPECT_EQ(read_lines("BBB"), (std::vector<std::string>{"b1\n"}));
    // The new text went into a block 2 of AAA, behind the text already read.
    EXPECT_EQ(read_lines("AAA"), (std::vector<std::string>{"a\n", "a2\n"}));
}

TEST_F(Notes, WriteThenReadInOneStream)
{
    notestream* s = note_open("MIX", "W", &nf_);
    ASSERT_NE(s, nullptr);
    note_puts("one\n", s);
    char buf[16];
    // Reading after writing writes block 1 first and then looks for block 2.
    EXPECT_EQ(note_gets(buf, 15, s), nullptr);
    EXPECT_EQ(note_close(s), 0);
    EXPECT_EQ(read_lines("MIX"), (std::vector<std::string>{"one\n"}));
    // The read has already stored block 1 and found nothing after it, so closing must not add an
    // empty block 2.
    EXPECT_EQ(blocks_of("MIX").size(), 1u);
}

// Regression: a block numbered 32767 made the next block number wrap to the
// start of the note, and reading or deleting it never ended.
TEST_F(Notes, ABlockNumbered32767IsTheLast)
{
    std::string one = "one\n", last = "last\n";
    store("WRAP", 1, NOTE_MODE_PLAIN, std::vector<unsigned char>(one.begin(), one.end()));
    store("WRAP", 32767, NOTE_MODE_PLAIN, std::vector<unsigned char>(last.begin(), last.end()));
    // Blocks 2 to 32766 are missing, and the reader has to get from 1 to 32767 across that gap.
    EXPECT_EQ(read_lines("WRAP"), (std::vector<std::string>{"one\n", "last\n"}));

    notestream* s = note_open("WRAP", "R", &nf_);
    ASSERT_NE(s, nullptr);
    char buf[16];
    ASSERT_NE(note_gets(buf, 15, s), nullptr);
    // Now the last block is in hand. 32767 is the largest int16_t, so no higher block number
    // exists for the write below.
    ASSERT_NE(note_gets(buf, 15, s), nullptr);
    note_puts("more", s);  // nowhere to put a block after 32767
    EXPECT_EQ(note_close(s), NOTE_NOT_WRITTEN);

    EXPECT_EQ(note_delete("WRAP", &nf_), 0);
    EXPECT_TRUE(blocks_of("WRAP").empty());
}

// PRUNDEX writes a notes file anew with mode "w": the engine file is then
// write-only, so the look-ups before each block write fail, and that must
// not count as a failed write.
TEST_F(Notes, ANotesFileOpenedForWritingAnew)
{
    // The fixture's handle makes way for the new file and is opened again below, because
    // read_lines reads through it and TearDown closes it.
    ASSERT_EQ(note_file_close(&nf_), 0);
    recfile fresh = file("notes", "w");
    ASSERT_EQ(note_file_open(&fresh), 0);
    ASSERT_EQ(fresh.is_open, 1);
    notestream* s = note_open("NEW", "W", &fresh);
    ASSERT_NE(s, nullptr);
    // Mode "W" first deletes old blocks, and on a write-only file that look-up must not count as
    // an error either.
    EXPECT_EQ(note_error(s), 0);
    // 301 characters need two block writes, one during this call and one at the close.
    note_puts((std::string(300, 'n') + "\n").c_str(), s);
    EXPECT_EQ(note_close(s), 0);
    EXPECT_EQ(note_file_close(&fresh), 0);
    ASSERT_EQ(note_file_open(&nf_), 0);
    EXPECT_EQ(read_lines("NEW", 400), (std::vector<std::string>{std::string(300, 'n') + "\n"}));
}

int g_note_allocs = 0;
void* refuse_all(std::size_t)
{
    ++g_note_allocs;
    return nullptr;
}

TEST_F(Notes, NoMemoryForAStream)
{
    g_note_allocs = 0;
    rec_set_alloc(refuse_all);
    EXPECT_EQ(note_open("ANY", "W", &nf_), nullptr);
    // One refused request is enough: note_open gives up and does not ask again.
    EXPECT_EQ(g_note_allocs, 1);
    // The hook is not tied to this test, so it has to be taken out before anything else needs
    // memory.
    rec_set_alloc(nullptr);
}

// Regression: failed block writes used to vanish, and PRUNDEX dropped its
// flat-file copy of a note that was never stored.
TEST_F(Notes, AFailedBlockWriteIsReportedAtClose)
{
    notestream* s = note_open("FULL", "W", &nf_);
    ASSERT_NE(s, nullptr);
    note_puts(std::string(300, 'f').c_str(), s);  // block 1 is written here
    EXPECT_EQ(note_error(s), 0);
    // The fault is set between the two block writes: block 1 is already stored, and the other 59
    // characters wait in the stream until the close.
    qrv_fault_disk_full(0);
    int16_t error = note_close(s);
    // Cleared before blocks_of goes back to the file, so the count below is taken without the
    // fault.
    qrv_fault_clear();
    EXPECT_NE(error, 0);
    EXPECT_EQ(blocks_of("FULL").size(), 1u);
}

TEST_F(Notes, WritesSkippedOnAReadOnlyNotesFileAreReported)
{
    ASSERT_EQ(write_note("RO", {"kept\n"}), 0);
    recfile ro = file("notes", "r");
    ASSERT_EQ(note_file_open(&ro), 0);
    // Opening for writing succeeds even on a read-only file. The caller learns that nothing was
    // stored from the result of note_close.
    notestream* s = note_open("RO2", "W", &ro);
    ASSERT_NE(s, nullptr);
    note_puts("lost\n", s);
    EXPECT_EQ(note_close(s), NOTE_NOT_WRITTEN);
    EXPECT_EQ(note_delete("RO", &ro), NOTE_NOT_WRITTEN);
    EXPECT_EQ(note_file_close(&ro), 0);
    EXPECT_EQ(read_lines("RO"), (std::vector<std::string>{"kept\n"}));
    EXPECT_TRUE(blocks_of("RO2").empty());

    // The same answer is due when the file is open for update but writing is switched off for the
    // program. The switch is global and is set back at the end.
    writes_enabled = 0;
    s = note_open("RO3", "W", &nf_);
    ASSERT_NE(s, nullptr);
    note_puts("lost\n", s);
    EXPECT_EQ(note_close(s), NOTE_NOT_WRITTEN);
    writes_enabled = 1;
}

TEST_F(Notes, AFailedDeleteIsReported)
{
    ASSERT_EQ(write_note("DEL", {std::string(300, 'd')}), 0);
    // The disk takes no more bytes: the deleted slot cannot be written.
    qrv_fault_disk_full(0);
    // The fault is lifted before the check, and the delete must have kept the error although it
    // removes several blocks.
    int16_t error = note_delete("DEL", &nf_);
    qrv_fault_clear();
    EXPECT_NE(error, 0);
}

// Regression: a block look-up whose read failed ended the note as if it
// were its end, and PRUNDEX moved the part before it to a flat file and
// deleted the note.  Each read of reading a three-block note (and of
// deleting one, and of writing one over an old one), failing once and from
// then on: the text read is the whole note, or the stream's error says it
// is not; a delete or a write whose read failed says so, and what is left
// reads back as the old note or the new one.
TEST_F(Notes, AFailedReadIsNeverTheEndOfTheNote)
{
    const std::string text = std::string(200, 'a') + "\n" + std::string(200, 'b') + "\n" + std::string(100, 'c') + "\n";
    ASSERT_EQ(write_note("LONG", {text}), 0);
    ASSERT_EQ(blocks_of("LONG").size(), 3u);
    auto read_all = [&](std::string* out) {
        out->clear();
        notestream* s = note_open("LONG", "R", &nf_);
        if (s == nullptr)
            return int16_t(-1);
        char buf[300];
        while (note_gets(buf, 299, s) != nullptr)
            *out += buf;
        return note_close(s);
    };
    std::string whole;
    qrv_fault_clear();
    ASSERT_EQ(read_all(&whole), 0);
    ASSERT_EQ(whole, text);
    const uint32_t reads = qrv_fault_calls(QRV_OP_READ);
    ASSERT_GT(reads, 3u);
    struct failing {
        uint32_t k;
        bool from_then_on;
    };
    std::vector<failing> points;
    for (uint32_t k = 1; k <= reads; k++) {
        points.push_back({k, false});
        points.push_back({k, true});
    }
    uint32_t left = 0;
    // Fails the k-th read from now on, or every read from the k-th on.
    auto arm = [&](const failing& f) {
        qrv_fault_clear();
        if (!f.from_then_on) {
            qrv_fault_fail(QRV_OP_READ, f.k, ERROR_READ_FAULT);
            return;
        }
        left = f.k;
        qrv_fault_callback(
            [](qrv_fault_op op, const char*, void* user) -> uint16_t {
                uint32_t* n = static_cast<uint32_t*>(user);
                if (op != QRV_OP_READ)
                    return 0;
                if (*n > 1) {
                    --*n;
                    return 0;
                }
                *n = 0;
                return ERROR_READ_FAULT;
            },
            &left);
    };
    for (const failing& f : points) {
        SCOPED_TRACE(std::to_string(f.k) + (f.from_then_on ? " from then on" : " once"));
        arm(f);
        std::string got;
        int16_t error = read_all(&got);
        qrv_fault_clear();
        if (error == 0) {
            EXPECT_EQ(got, text) << "a note cut short without an error";
        } else if (error != -1) {
            EXPECT_EQ(error, DE_SHORTIO);
        }
        // Written anew ("W" deletes the old blocks first), with the same
        // failure: said, or done.
        arm(f);
        notestream* w = note_open("LONG", "W", &nf_);
        ASSERT_NE(w, nullptr);
        note_puts("new\n", w);
        int16_t werr = note_close(w);
        qrv_fault_clear();
        std::string now;
        ASSERT_EQ(read_all(&now), 0);
        if (werr == 0) {
            EXPECT_EQ(now, "new\n");
        }
        ASSERT_EQ(write_note("LONG", {text}), 0);
        ASSERT_EQ(read_all(&now), 0);
        ASSERT_EQ(now, text);
    }
}

TEST_F(Notes, StreamsOnAClosedNotesFile)
{
    recfile closed = file("notes", "u");
    EXPECT_EQ(note_open("X", "R", &closed), nullptr);
    // Reading from a closed file gives no stream, while writing gives one that carries the error.
    // It is opened a second time below to show the error present before any text is put.
    notestream* s = note_open("X", "W", &closed);
    ASSERT_NE(s, nullptr);
    note_puts("x", s);
    EXPECT_EQ(note_close(s), STATUS_NOT_OPEN);
    s = note_open("X", "W", &closed);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(note_error(s), STATUS_NOT_OPEN);  // the delete could not look
    EXPECT_EQ(note_close(s), STATUS_NOT_OPEN);
    EXPECT_EQ(note_delete("X", &closed), STATUS_NOT_OPEN);
    // Closing a null stream does nothing and reports success.
    EXPECT_EQ(note_close(nullptr), 0);
}

}  // namespace
