// The command examples of README.md and docs/*.md, run as the page shows
// them, so that the pages cannot drift from the programs.
//
// A block is runnable when its fence says "console":
//
//   ```console
//   $ build/bin/qrvinit demo
//   $ build/bin/qrvcheck demo/occur
//   demo/occur: no problems found
//   ```
//
// Each "$ " line is a command (a line ending in "\" goes on with the next);
// the lines up to the next command are what it prints on standard output
// and standard error together.  A line "..." stands for any number of
// lines.  A command must exit with status 0: to show a failure, write
// `$ cmd; echo "exit $?"` and the status line under it.  The commands of
// one page run in order in one shell, in a scratch copy of the source tree
// whose build/bin is this build's, with HOME a scratch directory too, so a
// page may make files where it likes and builds on its earlier blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

struct command {
    std::string text;                   // for the shell
    std::vector<std::string> expected;  // lines, "..." any lines
    int line = 0;                       // where the page has it
};

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t nl = s.find('\n', at);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The commands of every ```console block of a page, in order.
std::vector<command> commands_of(const std::string& page) {
    std::vector<command> cmds;
    std::vector<std::string> lines = lines_of(page);
    bool in_block = false, fenced_other = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        if (l.rfind("```", 0) == 0) {
            if (in_block || fenced_other) {
                in_block = fenced_other = false;
            } else if (l == "```console") {
                in_block = true;
            } else {
                fenced_other = true;
            }
            continue;
        }
        if (!in_block) continue;
        if (l.rfind("$ ", 0) == 0) {
            command c;
            c.line = static_cast<int>(i + 1);
            c.text = l.substr(2);
            while (!c.text.empty() && c.text.back() == '\\' && i + 1 < lines.size()) {
                c.text += "\n" + lines[++i];
            }
            cmds.push_back(c);
        } else if (!cmds.empty()) {
            cmds.back().expected.push_back(l);
        }
    }
    return cmds;
}

// Whether got matches want, where a want line "..." matches any run of lines.
bool matches(const std::vector<std::string>& want, size_t w, const std::vector<std::string>& got, size_t g) {
    if (w == want.size()) return g == got.size();
    if (want[w] == "...") {
        for (size_t k = g; k <= got.size(); k++)
            if (matches(want, w + 1, got, k)) return true;
        return false;
    }
    return g < got.size() && got[g] == want[w] && matches(want, w + 1, got, g + 1);
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l + "\n";
    return s;
}

// A copy of the source tree without build trees and git's files, with
// build/bin pointing at this build's programs.
bool make_scratch_tree(const std::string& to) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(QRV_SOURCE_DIR, ec)) {
        std::string leaf = e.path().filename().string();
        if (leaf == ".git" || leaf.rfind("build", 0) == 0) continue;
        fs::copy(e.path(), fs::path(to) / leaf, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) return false;
    }
    fs::create_directories(fs::path(to) / "build", ec);
    fs::create_symlink(QRV_BIN_DIR, fs::path(to) / "build" / "bin", ec);
    fs::create_directories(fs::path(to) / "home", ec);
    return !ec;
}

// README.md and docs/*.md that hold at least one runnable command.
std::vector<std::string> pages() {
    std::vector<std::string> all = {"README.md"}, found;
    std::vector<std::string> docs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(QRV_SOURCE_DIR "/docs", ec))
        if (e.path().extension() == ".md") docs.push_back("docs/" + e.path().filename().string());
    std::sort(docs.begin(), docs.end());
    all.insert(all.end(), docs.begin(), docs.end());
    for (const std::string& p : all)
        if (!commands_of(slurp(QRV_SOURCE_DIR "/" + p)).empty()) found.push_back(p);
    return found;
}

class RunnableDocs : public ::testing::TestWithParam<std::string> {};

TEST_P(RunnableDocs, EveryCommandPrintsWhatThePageShows) {
    const std::string page = GetParam();
    std::vector<command> cmds = commands_of(slurp(QRV_SOURCE_DIR "/" + page));
    ASSERT_FALSE(cmds.empty());
    qrvtest::TempDir tmp;
    ASSERT_TRUE(make_scratch_tree(tmp.path)) << tmp.path;
    // One shell for the page; a marker line before each command's output
    // and one with its status after it.
    std::string script = "cd '" + tmp.path + "' || exit 99\n";
    for (size_t i = 0; i < cmds.size(); i++) {
        script += "echo '@@cmd " + std::to_string(i) + "'\n{\n" + cmds[i].text + "\n} 2>&1\necho \"@@status $?\"\n";
    }
    std::ofstream(tmp.path + "/.page.sh") << script;
    std::string out;
    qrvtest::run_capture("env -i PATH=/usr/bin:/bin HOME='" + tmp.path + "/home' LANG=C.UTF-8 TZ=UTC bash '" +
                             tmp.path + "/.page.sh' </dev/null 2>&1",
                         &out);
    std::vector<std::string> got = lines_of(out);
    size_t at = 0;
    for (size_t i = 0; i < cmds.size(); i++) {
        SCOPED_TRACE(page + ":" + std::to_string(cmds[i].line) + ": $ " + cmds[i].text);
        while (at < got.size() && got[at] != "@@cmd " + std::to_string(i)) at++;
        ASSERT_LT(at, got.size()) << "the page's shell stopped before this command:\n" << out;
        std::vector<std::string> printed;
        int status = -1;
        for (at++; at < got.size(); at++) {
            if (got[at].rfind("@@status ", 0) == 0) {
                status = std::atoi(got[at].c_str() + 9);
                break;
            }
            printed.push_back(got[at]);
        }
        EXPECT_EQ(status, 0) << joined(printed);
        EXPECT_TRUE(matches(cmds[i].expected, 0, printed, 0))
            << "the page shows:\n" << joined(cmds[i].expected) << "the command printed:\n" << joined(printed);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, RunnableDocs, ::testing::ValuesIn(pages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RunnableDocs);

// The page reader itself, on a small page: blocks of other kinds are left
// alone, continuation lines join, "..." stands for any lines.
TEST(RunnableDocsReader, FindsConsoleBlocksAndMatchesWithEllipsis) {
    std::vector<command> c = commands_of(
        "text\n```sh\n$ not run\n```\n```console\n$ echo a \\\n  b\na b\n$ true\n```\n```\n$ nor this\n```\n");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].text, "echo a \\\n  b");
    EXPECT_EQ(c[0].expected, std::vector<std::string>{"a b"});
    EXPECT_EQ(c[0].line, 6);
    EXPECT_TRUE(c[1].expected.empty());
    const std::vector<std::string> want = {"first", "...", "last"};
    EXPECT_TRUE(matches(want, 0, {"first", "last"}, 0));
    EXPECT_TRUE(matches(want, 0, {"first", "x", "y", "last"}, 0));
    EXPECT_FALSE(matches(want, 0, {"first", "x"}, 0));
    EXPECT_FALSE(matches({"a"}, 0, {"a", "b"}, 0));
}

}  // namespace
