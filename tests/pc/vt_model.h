// A terminal of R x C cells fed with the bytes a program wrote to it: enough
// of the control sequences pcsim's live view uses (cursor address, erase in
// line and display; colours and modes are read and dropped) to tell what a
// user sees, with the automatic margin and the scrolling at the bottom row of
// a real terminal, so that a view that writes past the last row shows up as
// the rows it pushed off the top.
#ifndef QRV_TESTS_PC_VT_MODEL_H
#define QRV_TESTS_PC_VT_MODEL_H

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

struct vt_model {
  int rows, columns;
  std::vector<std::vector<std::string>> cells;  // one UTF-8 character a cell
  int row = 0, col = 0;
  bool wrap_pending = false;  // the last column was written: the next character wraps

  vt_model(int r, int c) : rows(r), columns(c), cells(static_cast<size_t>(r), blank_row()) {}

  std::vector<std::string> blank_row() const { return std::vector<std::string>(static_cast<size_t>(columns), " "); }

  void line_feed() {
    if (++row < rows) return;
    cells.erase(cells.begin());
    cells.push_back(blank_row());
    row = rows - 1;
  }

  void put(const std::string& ch) {
    if (wrap_pending) {
      col = 0;
      line_feed();
      wrap_pending = false;
    }
    cells[static_cast<size_t>(row)][static_cast<size_t>(col)] = ch;
    if (col == columns - 1)
      wrap_pending = true;
    else
      ++col;
  }

  void control(const std::string& params, char final) {
    if (!params.empty() && params[0] == '?') return;  // modes: cursor, alternate screen
    std::vector<int> n;
    size_t at = 0;
    while (at <= params.size()) {
      size_t semi = params.find(';', at);
      std::string p = params.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
      n.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    if (final == 'H') {
      int r = n.size() > 0 && n[0] > 0 ? n[0] : 1, c = n.size() > 1 && n[1] > 0 ? n[1] : 1;
      row = std::min(r, rows) - 1;
      col = std::min(c, columns) - 1;
      wrap_pending = false;
    } else if (final == 'K') {
      for (int c = col; c < columns; ++c) cells[static_cast<size_t>(row)][static_cast<size_t>(c)] = " ";
    } else if (final == 'J' && !n.empty() && n[0] == 2) {
      cells.assign(static_cast<size_t>(rows), blank_row());
    }
  }

  void feed(const std::string& b) {
    for (size_t i = 0; i < b.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(b[i]);
      if (c == 0x1b) {
        if (i + 1 < b.size() && b[i + 1] == '[') {
          size_t j = i + 2;
          while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x20 && static_cast<unsigned char>(b[j]) <= 0x3F) ++j;
          if (j < b.size()) control(b.substr(i + 2, j - i - 2), b[j]);
          i = j;
        } else {
          ++i;  // a two-byte sequence
        }
      } else if (c == '\r') {
        col = 0;
        wrap_pending = false;
      } else if (c == '\n') {
        line_feed();
        wrap_pending = false;
      } else if (c < 0x20) {
        // bell and the like: nothing on screen
      } else {
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        put(b.substr(i, len));
        i += len - 1;
      }
    }
  }

  // Row r as text, blanks at its end dropped.
  std::string text(int r) const {
    std::string s;
    for (const std::string& ch : cells[static_cast<size_t>(r)]) s += ch;
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
  }
};

#endif
