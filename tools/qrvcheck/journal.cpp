// A database file that a PRUNDEX run has not finished replacing (see
// journal.h).  The journal is text with CR LF line ends that begins with
// the data file's and the index file's names and the file job's name.
#include "tools/qrvcheck/journal.h"

#include <cctype>
#include <vector>

#include "platform/os2.h"
#include "tools/qrvcheck/lockout.h"

namespace {

const char* const JOURNAL = "QRVFSWAP.TMP";
// Far more than a journal holds; a longer file is no journal of PRUNDEX's.
constexpr uint32_t JOURNAL_BYTES_MAX = 64 * 1024;

bool read_small_file(const std::string& path, std::string* text) {
    HFILE h = 0;
    uint16_t action = 0;
    if (DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, 0) != NO_ERROR)
        return false;
    text->assign(JOURNAL_BYTES_MAX, '\0');
    uint32_t got = 0;
    bool ok = DosRead(h, &(*text)[0], JOURNAL_BYTES_MAX, &got) == NO_ERROR;
    DosClose(h);
    text->resize(got);
    return ok;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string unfinished_prundex_job(const std::string& path) {
    const std::string dir = directory_of(path);
    std::string text;
    if (!read_small_file(dir + JOURNAL, &text)) return "";
    std::vector<std::string> j = lines_of(text);
    if (j.size() < 3) return "";
    const std::string leaf = upper(path.substr(dir.size()));
    // The data file it replaces, and for OCCUR the notes file, which is
    // rebuilt (or, after a restore, replaced) before the journal goes.
    const std::string job = upper(j[2]);
    bool named = upper(j[0]) == leaf || (job == "OCCUR" && leaf == "NOTES");
    return named ? job : std::string();
}

std::string unfinished_prundex_why(const std::string& path, const std::string& job) {
    const std::string dir = directory_of(path);
    return "a PRUNDEX run has not finished replacing " + job + " (its journal " + dir + JOURNAL +
           " is there); run PRUNDEX again on " + (dir.empty() ? std::string(".") : dir) + " to finish it";
}

std::string unfinished_prundex_line(const std::string& path, const std::string& job) {
    return path + ": what is found here belongs to an unfinished PRUNDEX job, not to damage: " +
           unfinished_prundex_why(path, job) + ", then check again";
}
