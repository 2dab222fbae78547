// Note streams over a damaged notes file: whatever the bytes say, a stream
// ends, and the layer never lends its 258-byte block to a file whose record
// is longer.
#include "tests/layer/layer_fixture.h"

#include <string>
#include <vector>

namespace {

constexpr int SLOT = NOTE_RECORD_BYTES + 1;  // status byte, then the record

class DamagedNotes : public LayerDir {
protected:
    void SetUp() override
    {
        LayerDir::SetUp();
        nf_ = file("notes", "u");
        nf_.buffer = nullptr;  // the streams lend their own
    }
    void TearDown() override
    {
        note_file_close(&nf_);
        LayerDir::TearDown();
    }

    void write_note(const char* name, const std::string& text)
    {
        ASSERT_EQ(note_file_open(&nf_), 0);
        notestream* s = note_open(name, "W", &nf_);
        ASSERT_NE(s, nullptr);
        note_puts(text.c_str(), s);
        ASSERT_EQ(note_close(s), 0);
        ASSERT_EQ(note_file_close(&nf_), 0);
    }

    // At most `limit` lines, so that a stream that never ends fails the test
    // instead of hanging it.
    std::vector<std::string> read_lines(const char* name, std::size_t limit)
    {
        std::vector<std::string> lines;
        notestream* s = note_open(name, "R", &nf_);
        if (s == nullptr)
            return lines;
        char buf[1001];
        while (lines.size() < limit && note_gets(buf, 1000, s) != nullptr)
            lines.emplace_back(buf);
        note_close(s);
        return lines;
    }

    // Offset of a 16-bit word of the dictionary's field record `field`.
    static std::size_t field_word(const std::vector<unsigned char>& dict, const char* field, int at)
    {
        std::size_t pos = 4 + static_cast<std::size_t>(dict[2] | (dict[3] << 8));
        for (;;) {
            std::size_t len = static_cast<std::size_t>(dict.at(pos) | (dict.at(pos + 1) << 8));
            if (std::strncmp(reinterpret_cast<const char*>(&dict.at(pos + 2)), field, 16) == 0)
                return pos + 2 + static_cast<std::size_t>(at);
            pos += 2 + len;
        }
    }

    recfile nf_;
};

TEST_F(DamagedNotes, ABlockWhoseNumberDoesNotMoveOnEndsTheNote)
{
    const std::string one(241, '1'), two(242, '2');
    write_note("LOOP", one + two + "3\n");

    // The index still finds block 2 under its key, but the record's own
    // number says 1: reading on from it would ask for block 2 for ever.
    std::vector<unsigned char> data = read_file("notes");
    bool patched = false;
    for (std::size_t slot = 0; slot + SLOT <= data.size(); slot += SLOT) {
        unsigned char* rec = &data[slot + 1];
        if (std::strncmp(reinterpret_cast<const char*>(rec), "LOOP", 10) == 0 &&
            le_get16(rec + NOTE_OFF_BLOCK) == 2) {
            le_put16(rec + NOTE_OFF_BLOCK, 1);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    write_file("notes", data);

    ASSERT_EQ(note_file_open(&nf_), 0);
    EXPECT_EQ(read_lines("LOOP", 10), (std::vector<std::string>{one}));
}

// The note block's length comes from the notes file's dictionary; a damaged
// one (a field longer than its elements, a longer text field) must not make
// the engine copy a record past the stream's block.
TEST_F(DamagedNotes, ARecordLongerThanABlockIsRefused)
{
    write_note("LONG", "text\n");
    const std::vector<unsigned char> clean = read_file("notes.d");

    struct Case {
        const char* what;
        const char* field;
        int word;  // offset in the field record
        int value;
        int slot;  // slot length in the dictionary's header
    };
    const Case cases[] = {
        {"note_block length 101", "note_block", 20, 101, SLOT},
        {"note_text length 300 in a longer slot", "note_text", 20, 300, SLOT + 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> dict = clean;
        le_put16(&dict[field_word(dict, c.field, c.word)], c.value);
        le_put16(&dict[8], c.slot);  // version, header length, then the header
        write_file("notes.d", dict);

        ASSERT_EQ(note_file_open(&nf_), 0);
        EXPECT_EQ(note_open("LONG", "R", &nf_), nullptr);

        notestream* s = note_open("NEW", "O", &nf_);
        ASSERT_NE(s, nullptr);
        note_puts("more\n", s);
        EXPECT_NE(note_close(s), 0);  // nothing was stored, and it says so
        EXPECT_NE(note_delete("LONG", &nf_), 0);
        ASSERT_EQ(note_file_close(&nf_), 0);
    }

    // With its dictionary back the note is still there, unchanged.
    write_file("notes.d", clean);
    ASSERT_EQ(note_file_open(&nf_), 0);
    EXPECT_EQ(read_lines("LONG", 10), (std::vector<std::string>{"text\n"}));
    EXPECT_EQ(read_lines("NEW", 10), (std::vector<std::string>{}));
}

}  // namespace
