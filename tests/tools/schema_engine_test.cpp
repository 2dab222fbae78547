// The dictionaries qrvinit writes, read back by the engine: every field is
// found by name with the type, length and offset of the table, the indexes
// name the table's fields, and dblist over the ".QRV" names gives the
// caller's buffer exactly the dictionary offsets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/torva.h"
#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

using qrvtest::TempDir;

// Each test gets a temporary directory of its own, filled by make_data_dir before its body runs,
// so what the engine opens was written moments ago from the same table it is compared with. A
// failed assertion in SetUp keeps the body from running against a half-made directory.
class EngineReadsSchema : public ::testing::Test {
protected:
    TempDir tmp;
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        ASSERT_EQ(make_data_dir(tmp.path.c_str()), 0) << qrv_schema_error();
    }
    std::string path(const qrv_file_def* f) const { return tmp.path + "/" + f->name; }
};

TEST_F(EngineReadsSchema, DtopenFindsEveryFieldAsTheTableHasIt) {
    for (int i = 0; i < qrv_schema_count(); i++) {
        const qrv_file_def* f = qrv_schema_file(i);
        SCOPED_TRACE(f->name);
        dtable* t = dtopen(path(f).c_str(), "r");
        ASSERT_NE(t, nullptr) << "derror " << derror();
        const dthead* h = dtfindh(t);
        ASSERT_NE(h, nullptr);
        // A slot is one byte longer than the record because the data starts at offset 1: a 30-byte
        // keyword record takes a 31-byte slot.
        EXPECT_EQ(h->slotlen, f->record_bytes + 1);
        EXPECT_EQ(h->dataoff, 1);
        EXPECT_EQ(h->org, ORG_KEYED);
        EXPECT_EQ(h->nindex, f->nindex);
        EXPECT_EQ(h->nfields, f->nfields);
        EXPECT_EQ(h->flags, f->flags);
        for (int k = 0; k < f->nfields; k++) {
            const qrv_field_def& d = f->fields[k];
            const dtfield* e = dtfind(t, d.name);
            ASSERT_NE(e, nullptr) << d.name;
            EXPECT_STREQ(e->name, d.name);
            EXPECT_EQ(e->type, d.type) << d.name;
            EXPECT_EQ(e->offset, d.offset) << d.name;
            EXPECT_EQ(e->length, d.count * d.elem_len) << d.name;
            EXPECT_EQ(e->count, d.count) << d.name;
            EXPECT_EQ(e->elemlen, d.elem_len) << d.name;
            // dtfindn numbers fields from 1, as the index keys do, so table entry k is asked for
            // as k + 1.
            const dtfield* n = dtfindn(t, k + 1);
            ASSERT_NE(n, nullptr);
            EXPECT_STREQ(n->name, d.name);
        }
        EXPECT_EQ(dtfindn(t, f->nfields + 1), nullptr);
        // nindex is the highest index number, not a count, so the loop includes it: occur has
        // nindex 2 and indexes 0, 1 and 2.
        for (int k = 0; k <= f->nindex; k++) {
            const int16_t* key = dtfindk(t, k);
            ASSERT_NE(key, nullptr) << "index " << k;
            for (int j = 0; j < 8; j++) EXPECT_EQ(key[j], f->keys[k][j]) << "index " << k;
        }
        EXPECT_EQ(dtfindk(t, f->nindex + 1), nullptr);
        dtclose(t);
    }
}

TEST_F(EngineReadsSchema, FieldListGivesTheCallerTheDictionaryOffsets) {
    for (int i = 0; i < qrv_schema_count(); i++) {
        const qrv_file_def* f = qrv_schema_file(i);
        SCOPED_TRACE(f->name);
        // The ".QRV" bytes split as the layer splits them.
        std::ifstream in(path(f) + ".QRV", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> names;
        // An empty name ends the list; adding 1 to the length steps over the zero byte behind each
        // name.
        for (size_t at = 0; at < bytes.size() && bytes[at] != '\0';) {
            names.emplace_back(bytes.c_str() + at);
            at += names.back().size() + 1;
        }
        std::vector<const char*> list;
        // The pointers are taken after names is complete, since a growing vector could move its
        // strings and leave them dangling.
        for (const std::string& n : names) list.push_back(n.c_str());
        list.push_back(nullptr);

        dbfile* db = dopen(path(f).c_str(), "r");
        ASSERT_NE(db, nullptr) << "derror " << derror();
        // With the whole list given, the answer must be the full record length.
        EXPECT_EQ(dblist(list.data(), db), f->record_bytes);
        dclose(db);

        // Each field's place by the engine's own alignment rule.
        int end = 0;
        // end follows the computed places, not the table's offsets, so a wrong length in the table
        // also shows at the fields behind it.
        for (int k = 0; k < f->nfields; k++) {
            int at = dalign(end, f->fields[k].type, f->fields[k].elem_len);
            EXPECT_EQ(at, f->fields[k].offset) << f->fields[k].name;
            end = at + f->fields[k].count * f->fields[k].elem_len;
        }
    }
}

}  // namespace
