// qrvdump --note NAME FILE prints a note's text with the key in use, which
// QRV_NOTE_KEY replaces; run as a separate program, as a user would.
#include "tests/layer/layer_fixture.h"

#ifdef QRV_QRVDUMP

#include <sys/wait.h>

#include <cstdio>

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
};

ToolRun run_tool(const std::string& command)
{
    ToolRun r;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class DumpNote : public LayerDir {};

TEST_F(DumpNote, PrintsTheTextUnderTheKeyOfQrvNoteKey)
{
    const std::string key(45, 'K');
    ASSERT_EQ(note_set_key(key.c_str()), 0);
    recfile nf = file("notes", "u");
    ASSERT_EQ(note_file_open(&nf), 0);
    notestream* s = note_open("MEMO", "W", &nf);
    ASSERT_NE(s, nullptr);
    const std::string text = "first line\n" + std::string(400, 'z') + "\nend";
    note_puts(text.c_str(), s);
    ASSERT_EQ(note_close(s), 0);
    ASSERT_EQ(note_file_close(&nf), 0);
    note_set_key(nullptr);

    const std::string tool = std::string("'") + QRV_QRVDUMP + "'";
    const std::string file = "'" + dir_ + "notes'";
    ToolRun with_key = run_tool("QRV_NOTE_KEY=" + key + " " + tool + " --note MEMO " + file);
    EXPECT_EQ(with_key.exit_code, 0);
    EXPECT_EQ(with_key.out, text);

    ToolRun built_in = run_tool("env -u QRV_NOTE_KEY " + tool + " --note MEMO " + file);
    EXPECT_EQ(built_in.exit_code, 0);
    EXPECT_NE(built_in.out, text);

    ToolRun missing = run_tool(tool + " --note NOSUCH " + file);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");

    // A notes file that is not there has qrvdump's own status for a missing file.
    ToolRun no_file = run_tool(tool + " --note MEMO '" + dir_ + "nosuch'");
    EXPECT_EQ(no_file.exit_code, 3);
}

TEST_F(DumpNote, AQrvNoteKeyOfTheWrongLengthLeavesTheBuiltInKey)
{
    recfile nf = file("notes", "u");
    ASSERT_EQ(note_file_open(&nf), 0);
    notestream* s = note_open("PLAIN", "W", &nf);
    ASSERT_NE(s, nullptr);
    note_puts("built-in key\n", s);
    ASSERT_EQ(note_close(s), 0);
    ASSERT_EQ(note_file_close(&nf), 0);

    const std::string tool = std::string("'") + QRV_QRVDUMP + "'";
    ToolRun r = run_tool("QRV_NOTE_KEY=tooshort " + tool + " --note PLAIN '" + dir_ + "notes'");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "built-in key\n");

    // ...and says so, so that a mistyped key is not taken for a damaged note.
    ToolRun warned = run_tool("( QRV_NOTE_KEY=tooshort " + tool + " --note PLAIN '" + dir_ + "notes' 2>&1 >/dev/null )");
    EXPECT_NE(warned.out.find("QRV_NOTE_KEY is not 45 printable characters"), std::string::npos) << warned.out;
}

}  // namespace

#endif
