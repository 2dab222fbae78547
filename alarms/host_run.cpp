// The host side of bellwick and postwick.
#include "alarms/host_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alarms/programs.h"
#include "qrv_version.h"
#include "platform/pc/pc.h"

namespace alarms {

namespace {

// Turns host arguments into a machine configuration, drive maps and a DOS command tail, runs the
// named program once on a fresh simulated PC and passes on its output and exit code. host_main
// checks the arguments before it creates the machine; once that exists, each way out destroys it.
// Failures found on the host side answer 2.
void usage(const char* program, FILE* out) {
  std::fprintf(out,
               "usage: %s [--drive X=DIR]... [--mode N] [--time HH:MM] [--] [DOS words...]\n"
               "Runs %s's installation in a fresh simulated PC and prints what it\n"
               "prints under DOS.\n"
               "  --drive X=DIR  map DOS drive X to host directory DIR (default C= the\n"
               "                 current directory)\n"
               "  --mode N       video mode at power-on (default 3; 7 monochrome)\n"
               "  --time HH:MM   time of day at power-on (default 12:00)\n"
               "  --version      this build's name and version (the DOS program's own\n"
               "                 version line is what it prints when it installs)\n"
               "Exit status: the program's own (0 resident or done, 1 a command-line\n"
               "error under DOS), 2 a bad host option here.\n",
               program, program);
}

}  // namespace

int host_main(const char* program, int argc, char** argv) {
  pc_config cfg;
  int hour = 12, minute = 0;
  struct drive_map {
    char letter;
    std::string dir;
  };
  drive_map maps[26];
  int n_maps = 0;
  int i = 0;
  for (; i < argc; i++) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) {
      i++;
      break;
    }
    // -h is help as for every other program here; a DOS word that begins
    // with a dash goes after "--".
    if (std::strcmp(a, "-h") == 0) {
      usage(program, stdout);
      return 0;
    }
    if (std::strncmp(a, "--", 2) != 0) break;
    if (std::strcmp(a, "--help") == 0) {
      usage(program, stdout);
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) return qrv_print_version(program);
    if (std::strcmp(a, "--drive") != 0 && std::strcmp(a, "--mode") != 0 && std::strcmp(a, "--time") != 0) {
      std::fprintf(stderr, "%s: unknown option %s (try --help)\n", program, a);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", program, a);
      return 2;
    }
    const char* v = argv[++i];
    if (std::strcmp(a, "--drive") == 0) {
      char letter = v[0];
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
      if (letter < 'A' || letter > 'Z' || v[1] != '=' || v[2] == '\0' || n_maps >= 26) {
        std::fprintf(stderr, "%s: --drive wants X=DIR\n", program);
        return 2;
      }
      maps[n_maps++] = drive_map{letter, v + 2};
    } else if (std::strcmp(a, "--mode") == 0) {
      char* end = nullptr;
      long mode = std::strtol(v, &end, 10);
      if (*end != '\0' || mode < 0 || mode > 0x13) {
        std::fprintf(stderr, "%s: --mode wants a video mode 0 to 19\n", program);
        return 2;
      }
      cfg.video_mode = static_cast<uint8_t>(mode);
    } else {  // --time
      if (std::sscanf(v, "%d:%d", &hour, &minute) != 2 || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        std::fprintf(stderr, "%s: --time wants HH:MM\n", program);
        return 2;
      }
    }
  }
  std::string tail;
  for (; i < argc; i++) {
    if (!tail.empty()) tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > PC_PSP_TAIL_MAX) {
    std::fprintf(stderr, "%s: the DOS command line holds at most %d characters\n", program, PC_PSP_TAIL_MAX);
    return 2;
  }

  pc_register_alarm_programs();
  cfg.start_ticks = static_cast<uint32_t>((hour * 3600ull + minute * 60ull) * PC_TICKS_PER_DAY / 86400ull);
  pc_machine* m = pc_create(&cfg);
  if (m == nullptr) {
    std::fprintf(stderr, "%s: out of memory\n", program);
    return 2;
  }
  if (n_maps == 0) pc_map_drive(m, 'C', ".");
  for (int k = 0; k < n_maps; k++) {
    if (pc_map_drive(m, maps[k].letter, maps[k].dir.c_str()) != 0) {
      std::fprintf(stderr, "%s: cannot map drive %c to %s\n", program, maps[k].letter, maps[k].dir.c_str());
      pc_destroy(m);
      return 2;
    }
  }
  pc_exec_result res;
  int rc = pc_exec(m, program, tail.c_str(), &res);
  std::fwrite(res.output.data(), 1, res.output.size(), stdout);
  std::fflush(stdout);
  int code = res.exit_code;
  if (rc != 0) {
    std::fprintf(stderr, "%s: the simulated PC failed (%d)\n", program, rc);
    code = 2;
  }
  pc_destroy(m);
  return code;
}

}  // namespace alarms
