// qrv_data_in_use: is a directory already the user's data directory?
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/schema/schema.h"

// Looks through the directory, not its subdirectories, for a regular file of non-zero size whose
// lowercased name is in the schema table, and stops at the first one. OCCUR therefore counts as
// occur, while occur.d and occur.i do not match.
int qrv_data_in_use(const char* dir, char* path, size_t size) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string(), lower;
        for (char c : leaf) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (int i = 0; i < qrv_schema_count(); i++) {
            if (lower != qrv_schema_file(i)->name) continue;
            std::error_code size_ec;
            if (it->is_regular_file(size_ec) && fs::file_size(it->path(), size_ec) > 0 && !size_ec) {
                // The path keeps the spelling found on disk.
                if (size > 0) std::snprintf(path, size, "%s", (fs::path(dir) / leaf).string().c_str());
                return 1;
            }
        }
    }
    return 0;
}
