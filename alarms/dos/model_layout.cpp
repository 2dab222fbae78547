// Writes the segment layout of the C++ BELLWICK or POSTWICK as NASM checks,
// one "%if NAME != value / %error" per offset, so that the assembler
// sources stop at assembly time when an offset of the real program is not
// the model's.
#include <cstdio>
#include <cstring>

#include "alarms/layout.h"

namespace {

FILE* out = nullptr;

void def(const char* name, unsigned value) {
  std::fprintf(out, "%%if %s != 0x%04X\n  %%error \"%s is not 0x%04X as in the C++ model\"\n%%endif\n", name, value, name,
               value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: alarms_model_layout BELLWICK|POSTWICK FILE\n"
        "Writes the program's segment layout (alarms/layout.cpp) into FILE as NASM\n"
        "checks, for the assembly-time check of the .COM sources.\n");
    return 0;
  }
  if (argc != 3 || (std::strcmp(argv[1], "BELLWICK") != 0 && std::strcmp(argv[1], "POSTWICK") != 0)) {
    std::fprintf(stderr, "usage: alarms_model_layout BELLWICK|POSTWICK FILE (try --help)\n");
    return 2;
  }
  out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const alarms::program_layout& l =
      alarms::layout_of(std::strcmp(argv[1], "BELLWICK") == 0 ? alarms::kBellwick : alarms::kPostwick);
  std::fprintf(out, "; written from alarms/layout.cpp by alarms_model_layout %s\n", argv[1]);
  def("NHOOKS", static_cast<unsigned>(l.n_hooks));
  for (size_t i = 0; i < l.n_hooks; i++) {
    char n[32];
    std::snprintf(n, sizeof n, "HVEC_%zu", i);
    def(n, l.hooks[i].vector);
    std::snprintf(n, sizeof n, "HENTRY_%zu", i);
    def(n, l.hooks[i].entry);
    std::snprintf(n, sizeof n, "HSLOT_%zu", i);
    def(n, l.hooks[i].slot);
  }
  const struct {
    const char* name;
    unsigned value;
  } vars[] = {
      {"CHECK_ENTRY", l.check_entry},   {"IN_CHECK", l.in_check},         {"PENDING", l.pending},
      {"SERVICE_DEPTH", l.service_depth}, {"COUNTDOWN", l.countdown},     {"INTERVAL", l.interval},
      {"QUIET", l.quiet},               {"NET_VECTORS", l.net_vectors},   {"INDOS_PTR", l.indos_ptr},
      {"OWN_PSP", l.own_psp},           {"SAVED_PSP", l.saved_psp},       {"SAVED_DTA", l.saved_dta},
      {"SAVED_STACK", l.saved_stack},   {"TEXT_MODE", l.text_mode},       {"SCREEN_SEGMENT", l.screen_segment},
      {"ACTIVITY_SAVE", l.activity_save}, {"BODY_ATTR", l.body_attr},     {"FRAME_ATTR", l.frame_attr},
      {"BOX_ORIGIN", l.box_origin},     {"SKIP_NEXT", l.skip_next},       {"MAIL_ANSWERED", l.mail_answered},
      {"URGENT_ANSWERED", l.urgent_answered}, {"URGENT_SHOWING", l.urgent_showing},
      {"REMIND_PHASE", l.remind_phase}, {"REMIND_URGENT", l.remind_urgent}, {"KEEP_WATCHING", l.keep_watching},
      {"CRIT_SEEN", l.crit_seen},       {"IDENT", l.ident},               {"HOOK_TABLE", l.hook_table},
      {"TEMPLATES", l.templates},       {"SCREEN_SAVE", l.screen_save},   {"TUNE", l.tune},
      {"TUNE_DUR", l.tune_durations},   {"ALARM_BLOCK", l.alarm_block},   {"MAIL_FILE", l.mail_file},
      {"URGENT_FILE", l.urgent_file},   {"STACK_BOTTOM", l.stack_bottom}, {"STACK_TOP", l.stack_top},
      {"INSTALL", l.install_code},      {"KEEP", l.keep_paragraphs},      {"BOX_CELLS", static_cast<unsigned>(l.box_cells)},
      {"BOX_ROWS", static_cast<unsigned>(l.box_rows)}, {"BOX_POSITION", l.box_position},
      {"ACTIVITY", l.activity_offset},
  };
  for (const auto& v : vars) def(v.name, v.value);
  return std::fclose(out) == 0 ? 0 : 1;
}
