// Paths in messages as the user can find them.  PRUNDEX works with DOS
// paths (F:\DATA\QRVFARCH\OCCUR.ASC); a user who named the data directory
// by a host path ("My Data Ünï/") looks for the host's spelling of the same
// file ("My Data Ünï/QRVFARCH/OCCUR.ASC"), which the upper-cased DOS form
// does not give on a file system that tells letter cases apart.  A user who
// gave a drive letter keeps the DOS form.
#include <cctype>
#include <string>

#include "platform/os2.h"
#include "prundex/prundex.h"

namespace prundex {

static bool typed_with_drive_letter()
{
    const std::string typed = R.typed_args.empty() ? std::string() : R.typed_args[0];
    return typed.size() >= 2 && typed[1] == ':' && std::isalpha(static_cast<unsigned char>(typed[0]));
}

std::string user_path(const std::string &dos_path)
{
    if (typed_with_drive_letter() || dos_path.empty())
        return dos_path;
    char host[4096];
    if (dos_to_host_path(dos_path.c_str(), host, sizeof host, true) != NO_ERROR)
        return dos_path;
    std::string shown = host;
    if (dos_path.back() == '\\' && (shown.empty() || shown.back() != '/'))
        shown += '/';
    return shown;
}

std::string user_text(const std::string &text)
{
    // The messages that name a file start with its path, then " ... ".
    if (R.src_dir.empty() || text.compare(0, R.src_dir.size(), R.src_dir) != 0)
        return text;
    size_t end = text.find(" ...");
    if (end == std::string::npos)
        end = text.size();
    return user_path(text.substr(0, end)) + text.substr(end);
}

}  // namespace prundex
