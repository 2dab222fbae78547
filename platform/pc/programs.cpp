// The process-wide table of programs that pc_exec can load by name.
#include <cctype>
#include <mutex>

#include "platform/pc/pc.h"

namespace {

// Keeps a process-wide list of program names and their entry functions, guarded by one mutex.
// Registering and finding apply the same name check and then upper-case the name, so either letter
// case matches and listings show the upper-case form. Registering a name again replaces its
// function in place, so the list stays in order of first registration.
struct program_entry {
  std::string name;
  pc_program_main main = nullptr;
};

// Built on first use, so a registration made from another file's static initializer finds the
// mutex ready whatever the initialization order.
std::mutex& table_mutex() {
  static std::mutex mu;
  return mu;
}

std::vector<program_entry>& table() {
  static std::vector<program_entry> t;
  return t;
}

std::string upper_name(const char* name) {
  std::string s;
  for (const char* p = name; *p; ++p) s += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}

bool valid_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    // n counts the characters already accepted, so a ninth one fails: "ABCDEFGH" passes,
    // "ABCDEFGHI" does not.
    if (n >= 8 || c <= ' ' || c >= 0x7F || c == '.' || c == '\\' || c == '/') return false;
  }
  return true;
}

}  // namespace

int pc_register_program(const char* name, pc_program_main main) {
  if (!valid_name(name) || main == nullptr) return PC_ERR_ARGUMENT;
  std::lock_guard<std::mutex> lock(table_mutex());
  std::string key = upper_name(name);
  for (program_entry& e : table()) {
    if (e.name == key) {
      e.main = main;
      return PC_OK;
    }
  }
  table().push_back(program_entry{key, main});
  return PC_OK;
}

pc_program_main pc_find_program(const char* name) {
  if (!valid_name(name)) return nullptr;
  std::lock_guard<std::mutex> lock(table_mutex());
  std::string key = upper_name(name);
  for (const program_entry& e : table())
    if (e.name == key) return e.main;
  return nullptr;
}

std::vector<std::string> pc_program_names() {
  std::lock_guard<std::mutex> lock(table_mutex());
  std::vector<std::string> names;
  for (const program_entry& e : table()) names.push_back(e.name);
  return names;
}
