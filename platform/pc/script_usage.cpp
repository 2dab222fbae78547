// The script commands of pcsim's usage text, drawn from the table of verbs:
// their usages in a grid of columns, with the notes between them.
#include <string>

#include "platform/pc/script_internal.h"

namespace {

// Where the columns of the grid start.
constexpr size_t kColumnStops[] = {27, 50};

struct usage_text {
  std::string text;
  size_t column = 0;  // of the end of text

  void put(const std::string& s) {
    for (char ch : s) {
      text += ch;
      column = ch == '\n' ? 0 : column + 1;
    }
  }

  // Blanks up to the next column (one blank past the last).
  void next_column() {
    size_t stop = column + 1;
    for (size_t s : kColumnStops)
      if (s > column) {
        stop = s;
        break;
      }
    put(std::string(stop - column, ' '));
  }

  // s, with a tab moving on to the next column.
  void put_tabbed(const std::string& s) {
    for (char ch : s) {
      if (ch == '\t') next_column();
      else put(std::string(1, ch));
    }
  }
};

}  // namespace

std::string pc_script_usage() {
  usage_text u;
  for (const script_verb& v : script_verbs()) {
    switch (v.place) {
      case SCRIPT_NEW_ROW:
        if (!u.text.empty()) u.put("\n");
        u.put("  ");
        break;
      case SCRIPT_NEXT_COLUMN: u.next_column(); break;
      case SCRIPT_RUN_ON: u.put("   "); break;
    }
    u.put_tabbed(v.usage);
    if (v.note == nullptr) continue;
    if (v.note[0] != '\n') u.next_column();
    u.put(v.note);
  }
  u.put("\n");
  return u.text;
}
