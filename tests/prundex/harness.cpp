/*
 * Gives the tests a scratch directory, three ways to run the program, and access to its data
 * files. A run is a child process followed to its end (run, run_apart), a child held at its input
 * by an open pipe (start_held_run, then wait_held_output as needed, then finish_held_run), or a
 * call inside the test process (run_here). Records are filled in memory by field name through the
 * schema, then stored and read back through reccmd and the note calls. Those file helpers share
 * one pair of static name buffers, so they work on one file at a time.
 */
#include "harness.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/torva.h"
#include "prundex/calendar.h"
#include "prundex/fields.h"
#include "tools/schema/schema.h"

namespace harness {

temp_tree::temp_tree()
{
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/prundex-XXXXXX";
    char *d = mkdtemp(tmpl);
    root_ = d ? std::string(d) + "/" : "/tmp/prundex-failed/";
}

temp_tree::~temp_tree()
{
    // With an error code remove_all reports failure there instead of throwing, which in a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

// Exit codes as a test sees them: the program's own, 126 when cwd cannot be entered, 127 when
// execv fails, 128 plus the signal number when a signal ended the child, and -1 when no output
// pipe could be made.
static run_result run_with(const std::string &program, const std::vector<std::string> &args,
                           const char *stdin_text, const std::map<std::string, std::string> &env, bool apart,
                           const std::string &cwd)
{
    run_result r;
    char in_tmpl[] = "/tmp/prundex-in-XXXXXX";
    int in_fd = -1;
    if (stdin_text) {
        in_fd = mkstemp(in_tmpl);
        if (in_fd >= 0) {
            // Input goes through a file, not a pipe, so the parent need not feed the child while
            // it also reads its output. The child shares this file offset, hence the rewind before
            // the fork.
            ssize_t n = write(in_fd, stdin_text, strlen(stdin_text));
            (void)n;
            lseek(in_fd, 0, SEEK_SET);
            unlink(in_tmpl);
        }
    } else {
        in_fd = open("/dev/null", O_RDONLY);
    }
    int out_pipe[2];
    if (pipe(out_pipe) != 0)
        return r;
    // Standard error goes to a file of its own when asked apart: two pipes
    // read one after the other could fill and stop the child.
    char err_tmpl[] = "/tmp/prundex-err-XXXXXX";
    int err_fd = apart ? mkstemp(err_tmpl) : -1;
    // The name can go at once: the file lives on until the last descriptor to it is closed.
    if (err_fd >= 0)
        unlink(err_tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(out_pipe[1], 1);
        // Without a file of its own, standard error joins the output pipe, and r.out holds both in
        // the order written.
        dup2(err_fd >= 0 ? err_fd : out_pipe[1], 2);
        close(out_pipe[0]);
        // This comes before execv, so a relative program path is looked up from cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // The tests read the terminal form unless they ask for the log.
        setenv("QRV_CONSOLE", "terminal", 1);
        // Set after the default above, so a test can replace QRV_CONSOLE through env.
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and the stdio buffers copied from the test process, which
        // would otherwise print their text twice.
        _exit(127);
    }
    // While the parent holds this write end, the read loop below would never see the end of the
    // output.
    close(out_pipe[1]);
    close(in_fd);
    char buf[65536];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    // For example, a child ended by SIGTERM (15) gives 143.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (err_fd >= 0) {
        // The child wrote through the same file offset, which now stands at the end of its text.
        lseek(err_fd, 0, SEEK_SET);
        while ((n = read(err_fd, buf, sizeof buf)) > 0)
            r.err.append(buf, static_cast<size_t>(n));
        close(err_fd);
    }
    return r;
}

run_result run(const std::string &program, const std::vector<std::string> &args,
               const char *stdin_text, const std::map<std::string, std::string> &env)
{
    return run_with(program, args, stdin_text, env, false, "");
}

run_result run_apart(const std::string &program, const std::vector<std::string> &args,
                     const char *stdin_text, const std::map<std::string, std::string> &env,
                     const std::string &cwd)
{
    return run_with(program, args, stdin_text, env, true, cwd);
}

held_run start_held_run(const std::string &program, const std::vector<std::string> &args,
                        const std::map<std::string, std::string> &env)
{
    held_run h;
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0)
        return h;
    if (pipe(out_pipe) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return h;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        // The child must drop its copy of the write end, or closing stdin_fd in the parent would
        // not give it the end of input.
        close(in_pipe[1]);
        close(out_pipe[0]);
        // The tests read the terminal form unless they ask for the log.
        setenv("QRV_CONSOLE", "terminal", 1);
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    h.pid = pid;
    h.stdin_fd = in_pipe[1];
    h.out_fd = out_pipe[0];
    return h;
}

// Only silent polls count towards timeout_ms, in steps of 100: 20000 means 200 polls without
// output, and a child that keeps writing can take longer. The search covers all output so far, so
// text split over two reads is still found.
bool wait_held_output(held_run *h, const std::string &text, int timeout_ms)
{
    for (int waited = 0; h->out_so_far.find(text) == std::string::npos;) {
        if (h->pid < 0 || waited >= timeout_ms)
            return false;
        pollfd p = {h->out_fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready == 0) {
            waited += 100;
            continue;
        }
        char buf[4096];
        ssize_t n = ready > 0 ? read(h->out_fd, buf, sizeof buf) : -1;
        if (n <= 0)
            return false;
        h->out_so_far.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Standard input is closed before the output is drained, as a child waiting for keys would
// otherwise never finish. Setting pid to -1 makes a second call return an empty result with exit
// code -1.
run_result finish_held_run(held_run *h)
{
    run_result r;
    if (h->pid < 0)
        return r;
    r.out = h->out_so_far;
    close(h->stdin_fd);
    char buf[65536];
    ssize_t n;
    while ((n = read(h->out_fd, buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(h->out_fd);
    int status = 0;
    waitpid(h->pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    h->pid = -1;
    return r;
}

// "a\n\nb" gives "a", "" and "b"; a final newline adds no empty line, and carriage returns stay in
// the text.
std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> lines;
    std::string cur;
    for (char c : out) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string &host_path)
{
    std::ifstream f(host_path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string &host_path, const std::string &bytes)
{
    std::ofstream f(host_path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

bool exists(const std::string &host_path)
{
    return std::filesystem::exists(host_path);
}

// A file name the schema does not know gives a record of no bytes.
record::record(const std::string &file_name) : file(file_name)
{
    const qrv_file_def *f = qrv_schema_find(file_name.c_str());
    bytes.assign(f ? static_cast<size_t>(f->record_bytes) : 0, 0);
}

// A negative offset means there is no such field; the setters then do nothing and the getters
// answer "" or 0.
static int offset_of(const std::string &file, const char *field)
{
    return qrv_field_offset(file.c_str(), field);
}

void record::text(const char *field, const std::string &value)
{
    int o = offset_of(file, field);
    const qrv_field_def *d = qrv_schema_field(qrv_schema_find(file.c_str()), field);
    if (o < 0 || !d)
        return;
    size_t len = static_cast<size_t>(d->elem_len * d->count);
    // Clearing the whole field first leaves nothing of a longer old value. The copy stops one byte
    // short to keep a closing zero: a field of 10 bytes takes at most 9 characters.
    memset(&bytes[static_cast<size_t>(o)], 0, len);
    memcpy(&bytes[static_cast<size_t>(o)], value.data(), std::min(value.size(), len - 1));
}

void record::i16(const char *field, int16_t v)
{
    int o = offset_of(file, field);
    if (o >= 0)
        le_put16(&bytes[static_cast<size_t>(o)], v);
}

void record::i32(const char *field, int32_t v)
{
    int o = offset_of(file, field);
    if (o >= 0)
        le_put32(&bytes[static_cast<size_t>(o)], v);
}

void record::byte(const char *field, unsigned char v)
{
    int o = offset_of(file, field);
    if (o >= 0)
        bytes[static_cast<size_t>(o)] = v;
}

std::string record::get_text(const char *field) const
{
    int o = offset_of(file, field);
    const qrv_field_def *d = qrv_schema_field(qrv_schema_find(file.c_str()), field);
    if (o < 0 || !d)
        return "";
    const char *p = reinterpret_cast<const char *>(&bytes[static_cast<size_t>(o)]);
    // The length is bounded by the field, so a value that fills it without a closing zero does not
    // run into the next field.
    return std::string(p, strnlen(p, static_cast<size_t>(d->elem_len * d->count)));
}

int32_t record::get_i32(const char *field) const
{
    int o = offset_of(file, field);
    return o < 0 ? 0 : le_get32(&bytes[static_cast<size_t>(o)]);
}

// Static, so that pointers into them stay good after setup returns. The next setup overwrites
// both, so finish with one recfile before setting up another.
static std::string dir_buf;
static std::string name_buf;

static void setup(recfile *rf, const std::string &dir, const std::string &name, void *buffer)
{
    dir_buf = dir;
    name_buf = name;
    *rf = recfile();
    rf->dir = dir_buf.c_str();
    rf->name = name_buf.c_str();
    rf->buffer = buffer;
    rf->mode = "u";
}

// Answers the status of the open, or of the first write that fails; later records are then not
// written, but the file is still closed.
int16_t insert_records(const std::string &dir, const std::string &name, const std::vector<record> &recs)
{
    recfile rf;
    // The one buffer through which each record passes; a record must fit in its 1024 bytes.
    std::vector<unsigned char> buf(1024, 0);
    setup(&rf, dir, name, buf.data());
    int16_t st = reccmd('o', &rf, 0);
    if (st != 0)
        return st;
    for (const record &r : recs) {
        if (!r.bytes.empty())
            memcpy(buf.data(), r.bytes.data(), r.bytes.size());
        st = reccmd('w', &rf, 0);
        if (st != 0)
            break;
    }
    reccmd('c', &rf, 0);
    return st;
}

std::vector<record> read_records(const std::string &dir, const std::string &name)
{
    std::vector<record> out;
    recfile rf;
    std::vector<unsigned char> buf(1024, 0);
    setup(&rf, dir, name, buf.data());
    if (reccmd('o', &rf, 0) != 0)
        return out;
    // The search calls fill buf and answer a negative number when no record is left. An empty
    // result can also mean that the open failed.
    for (int32_t p = dfind(buf.data(), rf.db); p >= 0; p = dfindn(buf.data(), rf.db)) {
        record r(name);
        if (!r.bytes.empty())  // files outside the schema are only counted
            memcpy(r.bytes.data(), buf.data(), r.bytes.size());
        out.push_back(r);
    }
    derror();
    reccmd('c', &rf, 0);
    return out;
}

static bool open_notes_file(recfile *rf, const std::string &dir)
{
    setup(rf, dir, "notes", nullptr);
    return note_file_open(rf) == 0;
}

void write_note(const std::string &dir, const std::string &name, const std::string &text)
{
    recfile rf;
    if (!open_notes_file(&rf, dir))
        return;
    notestream *s = note_open(name.c_str(), "w", &rf);
    if (s) {
        note_puts(text.c_str(), s);
        note_close(s);
    }
    note_file_close(&rf);
}

bool read_note(const std::string &dir, const std::string &name, std::string *text)
{
    text->clear();
    recfile rf;
    if (!open_notes_file(&rf, dir))
        return false;
    notestream *s = note_open(name.c_str(), "r", &rf);
    // Found depends on the stream alone, so an empty note answers true with "".
    bool found = s != nullptr;
    char buf[300];
    while (s && note_gets(buf, 250, s))
        *text += buf;
    note_close(s);
    note_file_close(&rf);
    return found;
}

std::vector<std::string> note_names(const std::string &dir)
{
    std::set<std::string> names;
    for (const record &r : read_records(dir, "notes")) {
        const char *p = reinterpret_cast<const char *>(r.bytes.data());
        // The name is taken from the first 10 bytes of the record. A note can span several
        // records; the set keeps one of each name, in sorted order.
        names.insert(std::string(p, strnlen(p, 10)));
    }
    return std::vector<std::string>(names.begin(), names.end());
}

int32_t day(int year, int month, int mday)
{
    // date_to_day takes years from 1900: 1989 goes in as 89, 2025 as 125.
    return date_to_day(year - 1900, month, mday);
}

}  // namespace harness

#include "platform/os2.h"
#include "prundex/prundex.h"
#include "tools/qrvcheck/check.h"

namespace harness {

// Descriptor 1 is swapped for a file during the call. A pipe would not do, since nobody reads
// until the program returns and a full pipe would block it. Standard error is not captured, so
// r.err stays empty.
run_result run_here(const std::vector<std::string> &args, const std::string &keys,
                    const std::map<std::string, std::string> &env)
{
    run_result r;
    char key_tmpl[] = "/tmp/prundex-keys-XXXXXX";
    int key_fd = mkstemp(key_tmpl);
    if (key_fd >= 0) {
        ssize_t n = write(key_fd, keys.data(), keys.size());
        (void)n;
        lseek(key_fd, 0, SEEK_SET);
        unlink(key_tmpl);
    }
    char out_tmpl[] = "/tmp/prundex-out-XXXXXX";
    int out_fd = mkstemp(out_tmpl);
    unlink(out_tmpl);
    setenv("QRV_CONSOLE", "terminal", 1);
    for (const auto &kv : env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // Text the test has already buffered must go to the real output, not into the captured file.
    fflush(stdout);
    int saved = dup(1);
    dup2(out_fd, 1);
    qrv_kbd_input(key_fd);
    std::vector<const char *> argv = {"prundex"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    r.exit_code = prundex::prundex_main(static_cast<int>(argv.size()), argv.data());
    qrv_kbd_input(-1);
    // The program's last buffered text must reach the file before descriptor 1 is put back.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // The variables are removed, not put back to earlier values, so a later test must set again
    // what it needs.
    for (const auto &kv : env)
        unsetenv(kv.first.c_str());
    unsetenv("QRV_CONSOLE");
    lseek(out_fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(out_fd, buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(out_fd);
    close(key_fd);
    return r;
}

// Gives one finding per line. The name is joined straight to dir, so dir must end in "/".
std::string check_file(const std::string &dir, const std::string &name)
{
    std::vector<std::string> findings;
    qrv_check((dir + name).c_str(), &findings);
    std::string all;
    for (const std::string &f : findings)
        all += f + "\n";
    return all;
}

}  // namespace harness
