// The table of script verbs: every verb has its usage and help, the usage
// text drawn from the table is the one pcsim --help has always shown, and
// docs/pcsim.md tells the same verbs as the table.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/pc/script.h"
#include "platform/pc/script_internal.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The forms of a verb's usage (two forms are apart by a tab).
std::vector<std::string> forms_of(const script_verb& v) {
  std::vector<std::string> forms(1);
  for (const char* p = v.usage; *p; ++p) {
    if (*p == '\t') forms.emplace_back();
    else forms.back() += *p;
  }
  return forms;
}

TEST(ScriptVerbs, EveryVerbHasUsageHelpAndHandlerAndIsFoundByName) {
  std::set<std::string> names;
  for (const script_verb& v : script_verbs()) {
    std::string name = v.name;
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << "a second verb of this name";
    for (char c : name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c))) << "the lookup is of lower case";
    ASSERT_NE(v.help, nullptr);
    EXPECT_GT(std::string(v.help).size(), 5u);
    EXPECT_NE(v.run, nullptr);
    for (const std::string& form : forms_of(v))
      EXPECT_EQ(form.substr(0, name.size() + 1), form.size() == name.size() ? name : name + " ")
          << "usage form \"" << form << "\" is not of this verb";
    EXPECT_EQ(script_find_verb(name), &v);
  }
  EXPECT_EQ(script_find_verb("nosuch"), nullptr);
}

TEST(ScriptVerbs, UsageTextShowsEveryFormOfEveryVerb) {
  std::string usage = pc_script_usage();
  for (const script_verb& v : script_verbs())
    for (const std::string& form : forms_of(v)) EXPECT_NE(usage.find(form), std::string::npos) << form;
}

// The script commands of pcsim --help, as they stood when the list was
// written by hand: the table must draw the same bytes.
TEST(ScriptVerbs, UsageTextIsTheOnePcsimHasShown) {
  const char* expected =
      "  run NAME [TAIL]          run NAME.COM [TAIL]    (a built image, a host path\n"
      "                           with \"/\", or a DOS path)\n"
      "  time HH:MM[:SS]          date YYYY-MM-DD\n"
      "  mode N                   idle app|prompt|dos    indos N\n"
      "  press KEYS [@T|+N]       release KEYS [@T|+N]   tap KEYS [N]\n"
      "      KEYS: lshift rshift shift ctrl alt joined by +, e.g. alt+shift\n"
      "  drive X: DIR             notready X:            ready X:\n"
      "  create PATH [TEXT]       delete PATH            (DOS paths through the drive map)\n"
      "  service VEC TICKS        int VEC [AX]           (hexadecimal numbers)\n"
      "  advance N                until tone|silence|text \"T\"|gone \"T\"|ended [MAX]\n"
      "  screen   row N   speaker [all]   list   mem   ticks   faults   echo TEXT\n"
      "  peek SEG:OFF N           poke SEG:OFF BYTE...   png FILE\n"
      "  expect screen \"T\" | noscreen \"T\" | output \"T\" | tones N | exit N\n"
      "         | byte SEG:OFF XX | word SEG:OFF XXXX\n";
  EXPECT_EQ(pc_script_usage(), expected);
}

// Every verb of the table reaches its handler, whatever case it is typed
// in: none is an unknown command.
TEST(ScriptVerbs, EveryVerbOfTheTableIsUnderstood) {
  for (const script_verb& v : script_verbs()) {
    // "run" alone, "png" alone and the like are errors of their own; the
    // handlers that need arguments say what they expected.
    pc_script* s = pc_script_open();
    std::string out;
    pc_script_line(s, upper(v.name), &out);
    EXPECT_EQ(out.find("unknown command"), std::string::npos) << v.name << ": " << out;
    pc_script_close(s);
  }
  pc_script* s = pc_script_open();
  std::string out;
  EXPECT_EQ(pc_script_line(s, "nosuch 1 2", &out), -1);
  EXPECT_EQ(out, "error: unknown command \"nosuch\"\n");
  pc_script_close(s);
}

// The verbs the command table of docs/pcsim.md tells: the first word of each
// `...` in the first column of the table under "| Command | Does |".
std::set<std::string> verbs_in_docs(const std::string& page) {
  std::set<std::string> verbs;
  size_t at = page.find("| Command | Does |");
  if (at == std::string::npos) return verbs;
  at = page.find('\n', at);  // the header line
  at = page.find('\n', at + 1);  // the |---|---| line
  while (at != std::string::npos && at + 1 < page.size() && page[at + 1] == '|') {
    size_t end = page.find('\n', at + 1);
    std::string row = page.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    // The first column ends at the first "|" that is not escaped ("\|").
    size_t cut = 1;
    while (cut < row.size() && !(row[cut] == '|' && row[cut - 1] != '\\')) ++cut;
    std::string cell = row.substr(1, cut - 1);
    for (size_t q = cell.find('`'); q != std::string::npos; q = cell.find('`', q + 1)) {
      size_t close = cell.find('`', q + 1);
      if (close == std::string::npos) break;
      std::string code = cell.substr(q + 1, close - q - 1);
      verbs.insert(code.substr(0, code.find(' ')));
      q = close;
    }
    at = end;
  }
  return verbs;
}

TEST(ScriptVerbs, DocsTellTheSameVerbsAsTheTable) {
  std::ifstream in(std::string(QRV_SOURCE_DIR) + "/docs/pcsim.md", std::ios::binary);
  ASSERT_TRUE(in) << "docs/pcsim.md";
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> docs = verbs_in_docs(page);
  std::set<std::string> table;
  for (const script_verb& v : script_verbs()) table.insert(v.name);
  for (const std::string& v : table) EXPECT_TRUE(docs.count(v)) << "docs/pcsim.md does not tell \"" << v << "\"";
  for (const std::string& v : docs) EXPECT_TRUE(table.count(v)) << "docs/pcsim.md tells \"" << v << "\", no verb";
}

}  // namespace
