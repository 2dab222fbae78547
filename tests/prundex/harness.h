// Helpers of the PRUNDEX end-to-end tests: a temporary tree with a data
// directory made by the schema writer, records put in through the layer,
// and the program run as a child process with today's date fixed and drive
// A: mapped to a temporary archive directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "layer/layer.h"

namespace harness {

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;  // run_apart only: standard error on its own
};

// A temporary directory, removed with everything in it.
class temp_tree {
public:
    temp_tree();
    ~temp_tree();
    const std::string &root() const { return root_; }  // host path, ends in "/"
    std::string path(const std::string &rel) const { return root_ + rel; }
private:
    std::string root_;
};

// Runs `program` with `args`; stdin_text null means /dev/null.  env adds or
// replaces variables.  Never waits on the caller's standard input.
run_result run(const std::string &program, const std::vector<std::string> &args,
               const char *stdin_text, const std::map<std::string, std::string> &env);

// As run, with standard error read apart from standard output.
// cwd: the child's working directory ("" the test's).
run_result run_apart(const std::string &program, const std::vector<std::string> &args,
                     const char *stdin_text, const std::map<std::string, std::string> &env,
                     const std::string &cwd = "");

// A run left waiting for keys: its standard input is a pipe that stays open
// until finish_held_run, which closes it (the end of input) and waits.
struct held_run {
    int pid = -1;
    int stdin_fd = -1;
    int out_fd = -1;
    std::string out_so_far;  // read by wait_held_output, handed back by finish_held_run
};
held_run start_held_run(const std::string &program, const std::vector<std::string> &args,
                        const std::map<std::string, std::string> &env);
run_result finish_held_run(held_run *h);
// Reads the run's output until it holds text (true), the run ends its output
// or timeout_ms pass (false).  The time is a guard against a hang only.
bool wait_held_output(held_run *h, const std::string &text, int timeout_ms);

std::vector<std::string> lines_of(const std::string &out);
std::string read_file(const std::string &host_path);
void write_file(const std::string &host_path, const std::string &bytes);
bool exists(const std::string &host_path);

// Record buffers of the schema's files, filled by field name.
struct record {
    std::string file;
    std::vector<unsigned char> bytes;
    explicit record(const std::string &file_name);
    void text(const char *field, const std::string &value);
    void i16(const char *field, int16_t v);
    void i32(const char *field, int32_t v);
    void byte(const char *field, unsigned char v);
    std::string get_text(const char *field) const;
    int32_t get_i32(const char *field) const;
};

// Opens dir + name through the layer, runs fn, closes.  Answers the status
// of the open.
int16_t insert_records(const std::string &dir, const std::string &name, const std::vector<record> &recs);
// Every active record in physical order.
std::vector<record> read_records(const std::string &dir, const std::string &name);
// Writes a note through the note streams; reads one back ("" + false when
// missing).
void write_note(const std::string &dir, const std::string &name, const std::string &text);
bool read_note(const std::string &dir, const std::string &name, std::string *text);
std::vector<std::string> note_names(const std::string &dir);

int32_t day(int year, int month, int mday);  // calendar year, e.g. 1989

}  // namespace harness

namespace harness {

// Runs PRUNDEX in this process (so a test can inject faults through the
// platform's hooks): keys come from `keys` and then end of input; the
// console output is captured.  env is set for the run and removed after.
run_result run_here(const std::vector<std::string> &args, const std::string &keys,
                    const std::map<std::string, std::string> &env);

// Findings of the consistency check of dir + name ("" when clean).
std::string check_file(const std::string &dir, const std::string &name);

}  // namespace harness
