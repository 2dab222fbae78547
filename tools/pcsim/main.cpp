// pcsim: runs scenarios on the simulated PC, or the PC itself live in a
// terminal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/script.h"
#include "qrv_version.h"
#include "tools/pcsim/live.h"

#ifdef QRV_HAVE_ALARMS
#include "alarms/programs.h"
#endif

namespace {

// Before the script commands, which the table of verbs gives.
const char kUsageStart[] =
    "usage: pcsim [options] [--] [SCRIPT]\n"
    "       pcsim --live [options] [SCRIPT]\n"
    "Runs a scenario on a simulated PC: a script of one command a line (\"-\" reads\n"
    "standard input), and prints what the commands print.\n"
    "  -e LINE       run LINE as a script command (may be repeated; before SCRIPT)\n"
    "  --list        print the resident programs (vector table, tags, records,\n"
    "                BELLWICK's alarm table) after the script; without a script,\n"
    "                of a fresh PC that has loaded BELLWICK and POSTWICK\n"
    "  --time HH:MM[:SS]  the time of day before the script runs (the PC starts\n"
    "                at 00:00:00, tick 0)\n"
    "  --png FILE    save a PNG screenshot of the text screen after the script\n"
    "  --font FILE   PSF console font for screenshots\n"
    "  --live        after the script, run the PC in real time in this terminal:\n"
    "                a/F1 = Alt+Shift, c/F2 = Ctrl+Shift, : = a script command, q = quit\n"
    "  --programs    list the programs that can be run (NAME.COM: a built image)\n"
    "  --images DIR  where \"run NAME.COM\" finds built .COM images (default: the\n"
    "                build's dos/ folder)\n"
    "  --real        \"run NAME\" runs the built NAME.COM on the processor instead\n"
    "                of the C++ program NAME (\"run BELLWICK.COM\" always does)\n"
    "  --help        this text\n"
    "  --version     the program's name and version\n"
    "Script commands:\n";
// After the script commands.
const char kUsageEnd[] =
    "Drive C: is a fresh temporary directory unless \"drive C:\" maps it.\n"
    "Exit status: 0 done, 1 an expect failed, 2 a bad script or command line.\n";

// Puts the script commands' own help between the two fixed texts, so a verb added to
// pc_script_usage() shows up here without an edit. Asked-for help goes to standard output, usage
// after a mistake to standard error.
std::string usage() { return kUsageStart + pc_script_usage() + kUsageEnd; }

// HH:MM or HH:MM:SS within one day, each part one or two digits.
bool is_time_of_day(const std::string& t) {
  // `parts` counts the colons passed and is also the index of the part being read; `digits` counts
  // the digits of that part alone. "9:05" ends with part = {9, 5, 0}, parts = 1 and digits = 2.
  int part[3] = {0, 0, 0}, parts = 0, digits = 0;
  for (char c : t) {
    if (c == ':') {
      // Refuses an empty part (":30", "12::00"), and a third colon before `parts` could index past
      // part[2].
      if (digits == 0 || ++parts > 2) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 2) {
      part[parts] = part[parts] * 10 + (c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  // `digits > 0` refuses a colon at the end ("12:"), `parts >= 1` a bare hour ("12"). Seconds left
  // out stay 0, and "24:00" fails on the hour.
  return digits > 0 && parts >= 1 && part[0] < 24 && part[1] < 60 && part[2] < 60;
}

// Appends to *out what the file, or standard input for "-", holds. False when it cannot be opened
// or a read fails; *out may then already hold a part.
bool read_all(const char* path, std::string* out) {
  FILE* f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, n);
    // Tested after the append, so *out can pass 16 MiB by up to one buffer before the reading
    // ends.
    if (out->size() > (16u << 20)) break;
  }
  // Has to be asked before fclose, after which the stream may no longer be used.
  bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

#ifdef QRV_DOS_DIR
const char* kBuiltImages = QRV_DOS_DIR;
#else
const char* kBuiltImages = "";
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QRV_HAVE_ALARMS
  // Comes first, so the programs are registered before pc_program_names() is asked or a script
  // runs one.
  pc_register_alarm_programs();
#endif
  std::vector<std::string> lines;
  std::string script_path, png_path, font_path;
  std::string start_time;
  std::string image_dir = kBuiltImages;
  bool live = false, list = false, stepped = false, real = false, list_programs = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
      continue;
    }
    // After "--" an argument is a script path even when it begins with "-", so a file named "-x"
    // can be run.
    if (options_done) {
      if (!script_path.empty()) {
        std::fprintf(stderr, "pcsim: more than one script\n");
        return 2;
      }
      script_path = a;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
    if (a == "--version") return qrv_print_version("pcsim");
    if (a == "--programs") {
      list_programs = true;
    } else if (a == "--real") {
      real = true;
    } else if (a == "--live") {
      live = true;
    } else if (a == "--stepped") {
      // Not in the usage text: for tests of the live view, whose clock then
      // moves only when "." is typed, however fast or slow the host runs.
      stepped = true;
    } else if (a == "--list") {
      list = true;
    } else if ((a == "-e" || a == "--png" || a == "--font" || a == "--time" || a == "--images") && i + 1 < argc) {
      // The next argument is taken as it stands, even one that looks like an option. Only -e adds
      // up; for the others the last one given counts. An option that ends the command line without
      // its value does not get here and is reported as unknown.
      std::string v = argv[++i];
      if (a == "-e") lines.push_back(v);
      else if (a == "--images") image_dir = v;
      else if (a == "--time") start_time = v;
      else if (a == "--png") png_path = v;
      else font_path = v;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "pcsim: unknown option %s\n%s", a.c_str(), usage().c_str());
      return 2;
    } else if (script_path.empty()) {
      script_path = a;
    } else {
      std::fprintf(stderr, "pcsim: more than one script\n");
      return 2;
    }
  }
  // Waits for the end of the argument loop, so an --images given after --programs still counts.
  if (list_programs) {
    for (const std::string& n : pc_program_names()) {
      std::vector<uint8_t> image;
      bool built = !image_dir.empty() && pc_read_image((image_dir + "/" + n + ".COM").c_str(), &image) == PC_OK;
      std::printf("%s%s\n", n.c_str(), built ? ("  " + n + ".COM").c_str() : "");
    }
    return 0;
  }
  // A listing of its own: what a fresh PC holds once both alarms are loaded.
  bool fresh_listing = list && script_path.empty() && lines.empty() && !live;
  if (fresh_listing) {
    // Adds a run line only for a program that is registered, so `lines` may stay empty; that is
    // why the usage check below tests fresh_listing as well.
    for (const std::string& name : pc_program_names()) {
      if (name == "BELLWICK") lines.push_back("run BELLWICK");
      if (name == "POSTWICK") lines.push_back("run POSTWICK C:\\ A17 5");
    }
  }
  if (script_path.empty() && lines.empty() && !live && !fresh_listing) {
    std::fputs(usage().c_str(), stderr);
    return 2;
  }
  if (stepped && !live) {
    std::fprintf(stderr, "pcsim: --stepped goes with --live\n");
    return 2;
  }
  // Reading the script from standard input would use it up to its end and leave the view no keys.
  if (live && script_path == "-") {
    std::fprintf(stderr, "pcsim: --live reads its keys from standard input; give the script as a file\n");
    return 2;
  }
  // Everything runs as one script: the time first, then the -e lines in their order, then the
  // file. --time 09:30 -e list gives "time 09:30\nlist\n" followed by the file's text.
  std::string text;
  if (!start_time.empty()) {
    if (!is_time_of_day(start_time)) {
      std::fprintf(stderr, "pcsim: --time wants HH:MM or HH:MM:SS, not %s\n", start_time.c_str());
      return 2;
    }
    text += "time " + start_time + "\n";
  }
  for (const std::string& l : lines) text += l + "\n";
  if (!script_path.empty()) {
    std::string body;
    if (!read_all(script_path.c_str(), &body)) {
      std::fprintf(stderr, "pcsim: cannot read %s\n", script_path.c_str());
      return 2;
    }
    text += body;
  }
  // From here on each way out has to close the session.
  pc_script* s = pc_script_open(font_path.empty() ? nullptr : font_path.c_str());
  pc_script_set_image_dir(s, image_dir.c_str());
  if (real && pc_script_use_images(s) == 0) {
    std::fprintf(stderr, "pcsim: --real: no built .COM images in %s\n", image_dir.empty() ? "(none)" : image_dir.c_str());
    pc_script_close(s);
    return 2;
  }
  std::string out;
  int rc = pc_script_run(s, text, &out);
  // A failed expect gives 1, which is not below 0, so the listing and the screenshot are still
  // made; after a script error they are not.
  if (rc >= 0 && list) pc_script_line(s, "list", &out);
  if (rc >= 0 && !png_path.empty() && pc_script_line(s, "png " + png_path, &out) < 0) rc = -1;
  if (rc < 0) {
    // The last line is the error; what ran before it is still the run's output.
    size_t cut = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    // The search starts before the final line end. For "a\nbad\n" (6 characters) it starts at 4
    // and finds 1, so cut becomes 2: "a" goes to standard output, "pcsim: bad" to standard error.
    // With no earlier line end the whole text is the error.
    cut = cut == std::string::npos ? 0 : cut + 1;
    std::fputs(out.substr(0, cut).c_str(), stdout);
    std::fputs(("pcsim: " + out.substr(cut)).c_str(), stderr);
  } else if (!live) {
    std::fputs(out.c_str(), stdout);
  }
  // The output so far was not printed for a live run; the view shows it as its intro. A 1 from a
  // failed expect outlives the view and becomes the exit status.
  if (live && rc >= 0) rc = pcsim_live(s, out, stepped) == 0 ? rc : -1;
  pc_script_close(s);
  return rc < 0 ? 2 : rc;
}
