// cmake --install into a fresh prefix: every program lands in bin/ and
// runs from there, and each manual page is in share/man/man1, made from the
// program's own --help (its exit statuses and options are in the page).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Text with every run of blanks and line ends as one blank.
std::string words(const std::string& s) {
    std::string w;
    for (char c : s) {
        bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (w.empty() || w.back() == ' ')) continue;
        w += blank ? ' ' : c;
    }
    while (!w.empty() && w.back() == ' ') w.pop_back();
    return w;
}

// The words of a manual page without its roff requests and font marks.
std::string page_text(const std::string& page) {
    std::string text;
    size_t at = 0;
    while (at < page.size()) {
        size_t nl = page.find('\n', at);
        if (nl == std::string::npos) nl = page.size();
        std::string line = page.substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line[0] == '.') continue;
        for (size_t i = 0; i < line.size(); i++) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                if (line[i + 1] == 'f' && i + 2 < line.size()) {
                    i += 2;
                    continue;
                }
                text += line[i + 1];
                i++;
                continue;
            }
            text += line[i];
        }
        text += '\n';
    }
    return text;
}

const char* const installed[] = {QRV_INSTALLED};
const char* const with_page[] = {QRV_MAN_PAGES};

TEST(Install, ProgramsAndManualPagesLandUnderThePrefix) {
    qrvtest::TempDir tmp;
    std::string out;
    ASSERT_EQ(qrvtest::run_capture("'" QRV_CMAKE "' --install '" QRV_BUILD_DIR "' --prefix '" + tmp.path +
                                       "' </dev/null 2>&1",
                                   &out),
              0)
        << out;
    for (const char* p : installed) {
        SCOPED_TRACE(p);
        std::string bin = tmp.path + "/bin/" + p;
        ASSERT_TRUE(fs::exists(bin));
        std::string help;
        EXPECT_EQ(qrvtest::run_capture("'" + bin + "' --help </dev/null 2>/dev/null", &help), 0);
        EXPECT_EQ(lower(help.substr(0, 7 + std::strlen(p))), std::string("usage: ") + p) << help;
    }
    for (const char* p : with_page) {
        SCOPED_TRACE(p);
        std::string page = slurp(tmp.path + "/share/man/man1/" + p + ".1");
        ASSERT_FALSE(page.empty());
        std::string upper;
        for (const char* c = p; *c; c++) upper += static_cast<char>(*c - 'a' + 'A');
        EXPECT_NE(page.find(".TH " + upper + " \"1\""), std::string::npos) << page.substr(0, 300);
        EXPECT_NE(page.find(QRV_PROJECT_VERSION), std::string::npos);
        EXPECT_NE(page.find(std::string(p) + " \\- "), std::string::npos) << "a NAME line";
        // The page is made from the program's help: its last line is there
        // (roff marks and line breaks aside), so a changed help text shows.
        std::string help;
        qrvtest::run_capture("'" + tmp.path + "/bin/" + p + "' --help </dev/null 2>/dev/null", &help);
        std::string last;
        size_t end = help.find_last_not_of(" \n");
        if (end != std::string::npos) {
            size_t start = help.rfind('\n', end);
            last = help.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
        }
        ASSERT_FALSE(words(last).empty());
        EXPECT_NE(words(page_text(page)).find(words(last)), std::string::npos) << "not in the page: " << last;
    }
    // PRUNDEX's nine numbered arguments were run into one paragraph of the
    // page ("2 is (W)eekly or (M)onthly.  3 is ..."): each is an entry.
    std::string page = slurp(tmp.path + "/share/man/man1/prundex.1");
    for (const char* entry : {".TP\n1\ndirectory path for source data files.\n", ".TP\n2\n(W)eekly or (M)onthly.\n",
                              ".TP\n9\noptional drive letter+colon for message files (.txt).\n"})
        EXPECT_NE(page.find(entry), std::string::npos) << entry << "\n" << page.substr(0, 1200);
}

}  // namespace
