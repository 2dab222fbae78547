// Two PCs on one network volume (scripts/multipc.sh): what the programs rely
// on when several PCs share a data directory must hold across the two mounts
// as it holds on a local disk. Byte-range locks taken on PC A conflict with
// PC B's, in every flavour the programs or the product's other programs use;
// a holder that dies loses its locks; PC B sees PC A's sizes, bytes, new,
// deleted and renamed names at once.
//
// QRV_MULTIPC_DIR names a bed that is up (DIR/pcA and DIR/pcB); without it
// every test is skipped. tests/multipc/run_bed_test.sh brings the bed up,
// runs this and takes it down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os2.h"
#include "tests/lockfile/lockfile_fixture.h"

namespace {

// The three flavours of byte-range lock: a classic POSIX record lock (per
// process), an open-file-description lock (per open, what platform/ builds
// on), and DosFileLocks itself.
enum class Flavour { classic, ofd, dos };

const char* name_of(Flavour f) {
  switch (f) {
    case Flavour::classic: return "classic";
    case Flavour::ofd: return "ofd";
    case Flavour::dos: return "DosFileLocks";
  }
  return "?";
}

// One open file through which locks of one flavour are asked for.
struct LockHandle {
  Flavour flavour = Flavour::classic;
  int fd = -1;
  HFILE dos = 0;
  bool open = false;

  bool open_path(Flavour f, const std::string& path) {
    flavour = f;
    if (f == Flavour::dos) {
      uint16_t action = 0;
      open = DosOpen(path.c_str(), &dos, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                     OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) == NO_ERROR;
    } else {
      fd = ::open(path.c_str(), O_RDWR);
      open = fd >= 0;
    }
    return open;
  }

  // 0 when granted, 33 when someone else holds an overlapping range, else
  // the errno or DOS code.
  int request(short type, int32_t offset, int32_t length) {
    if (flavour == Flavour::dos) {
      FILELOCK range;
      range.lOffset = offset;
      range.lRange = length;
      return type == F_UNLCK ? DosFileLocks(dos, &range, nullptr) : DosFileLocks(dos, nullptr, &range);
    }
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    if (fcntl(fd, flavour == Flavour::ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0) return 0;
    return errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : errno;
  }
  int lock(int32_t offset, int32_t length) { return request(F_WRLCK, offset, length); }
  int unlock(int32_t offset, int32_t length) { return request(F_UNLCK, offset, length); }

  void close() {
    if (!open) return;
    if (flavour == Flavour::dos) {
      DosClose(dos);
    } else {
      ::close(fd);
    }
    open = false;
  }
  ~LockHandle() { close(); }
};

// A child process on PC A that holds one range until told to let go (or is
// killed). Its steps are answered through a pipe, one byte each.
class Holder {
 public:
  ~Holder() { end(); }

  // Starts the child; answers true once it holds [offset, offset+length).
  bool start(Flavour f, const std::string& path, int32_t offset, int32_t length) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      LockHandle h;
      char answer = h.open_path(f, path) && h.lock(offset, length) == 0 ? 'L' : 'E';
      if (write(up[1], &answer, 1) != 1 || answer == 'E') _exit(1);
      char c = 0;
      if (read(down[0], &c, 1) == 1 && c == 'u') {
        answer = h.unlock(offset, length) == 0 ? 'U' : 'E';
        if (write(up[1], &answer, 1) != 1) _exit(1);
        while (read(down[0], &c, 1) == 1) {
        }
      }
      _exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
    return answer() == 'L';
  }

  bool let_go() {
    return write(to_, "u", 1) == 1 && answer() == 'U';
  }

  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  void end() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
    kill_now();
  }

 private:
  char answer() {
    struct pollfd p = {from_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return '?';
    char c = '?';
    return read(from_, &c, 1) == 1 ? c : '?';
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

class TwoPcs : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bed = getenv("QRV_MULTIPC_DIR");
    if (bed == nullptr || *bed == '\0') GTEST_SKIP() << "QRV_MULTIPC_DIR is not set (no two-PC bed up)";
    std::string leaf = std::string("t") + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    pc_a_ = std::string(bed) + "/pcA/" + leaf;
    pc_b_ = std::string(bed) + "/pcB/" + leaf;
    ASSERT_EQ(mkdir(pc_a_.c_str(), 0755), 0) << pc_a_ << ": " << strerror(errno);
    qrv_fault_clear();
  }

  void TearDown() override {
    if (pc_a_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(pc_a_, ec);
  }

  std::string a(const std::string& leaf) const { return pc_a_ + "/" + leaf; }
  std::string b(const std::string& leaf) const { return pc_b_ + "/" + leaf; }

  static void put(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::close(fd), 0);
  }

  // The whole file as read through a fresh open, or "<errno text>".
  static std::string get(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::string("<") + strerror(errno) + ">";
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int err = n < 0 ? errno : 0;
    ::close(fd);
    return err != 0 ? std::string("<") + strerror(err) + ">" : out;
  }

  static long long size_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -errno;
    return st.st_size;
  }

  std::string pc_a_;
  std::string pc_b_;
};

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
  return s;
}

struct FlavourPair {
  Flavour held_on_a;
  Flavour asked_on_b;
};

// Every flavour against itself, and the classic and description locks
// against each other (the product's own programs may use either).
const FlavourPair kPairs[] = {
    {Flavour::classic, Flavour::classic}, {Flavour::ofd, Flavour::ofd},
    {Flavour::dos, Flavour::dos},         {Flavour::classic, Flavour::ofd},
    {Flavour::ofd, Flavour::classic},     {Flavour::dos, Flavour::classic},
};

TEST_F(TwoPcs, LocksHeldOnPcAConflictOnPcBAsOnOneDisk) {
  put(a("QUORVEN.LOK"), std::string(94, '\0'));
  for (const FlavourPair& pair : kPairs) {
    SCOPED_TRACE(std::string(name_of(pair.held_on_a)) + " on A, " + name_of(pair.asked_on_b) + " on B");
    Holder holder;
    ASSERT_TRUE(holder.start(pair.held_on_a, a("QUORVEN.LOK"), 100, 4)) << "PC A takes bytes 100-103";
    LockHandle on_b;
    ASSERT_TRUE(on_b.open_path(pair.asked_on_b, b("QUORVEN.LOK")));
    EXPECT_EQ(on_b.lock(100, 4), ERROR_LOCK_VIOLATION) << "the same range";
    EXPECT_EQ(on_b.lock(103, 1), ERROR_LOCK_VIOLATION) << "its last byte";
    EXPECT_EQ(on_b.lock(98, 3), ERROR_LOCK_VIOLATION) << "overlapping its first byte";
    // Item locks lie far beyond the end of the file.
    EXPECT_EQ(on_b.lock(104, 1), 0) << "the byte after it is free";
    EXPECT_EQ(on_b.unlock(104, 1), 0);
    EXPECT_EQ(on_b.lock(70000, 1), 0) << "beyond the end of the file";
    EXPECT_EQ(on_b.unlock(70000, 1), 0);
    ASSERT_TRUE(holder.let_go()) << "PC A unlocks";
    EXPECT_EQ(on_b.lock(100, 4), 0) << "free once PC A let go";
    EXPECT_EQ(on_b.unlock(100, 4), 0);
  }
  EXPECT_EQ(size_of(b("QUORVEN.LOK")), 94) << "locking never changes the file";
}

TEST_F(TwoPcs, LocksOfAKilledProgramOnPcAAreFreed) {
  put(a("QUORVEN.LOK"), std::string(94, '\0'));
  for (Flavour f : {Flavour::classic, Flavour::ofd, Flavour::dos}) {
    SCOPED_TRACE(name_of(f));
    Holder holder;
    ASSERT_TRUE(holder.start(f, a("QUORVEN.LOK"), 0, 4)) << "PC A takes the header";
    LockHandle on_b;
    ASSERT_TRUE(on_b.open_path(f, b("QUORVEN.LOK")));
    ASSERT_EQ(on_b.lock(0, 4), ERROR_LOCK_VIOLATION);
    holder.kill_now();
    // The client tells the server when its file is released; poll for the
    // lock with a bound that only a lock that is never freed exceeds.
    auto start = std::chrono::steady_clock::now();
    int answer = ERROR_LOCK_VIOLATION;
    while (answer == ERROR_LOCK_VIOLATION && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      answer = on_b.lock(0, 4);
      if (answer == ERROR_LOCK_VIOLATION) usleep(200);
    }
    double freed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(answer, 0) << "the killed program's lock was never freed";
    RecordProperty(std::string("freed_ms_") + name_of(f), std::to_string(freed_ms));
    printf("[ figure ] %s lock of a killed program on PC A free on PC B after %.2f ms\n", name_of(f), freed_ms);
  }
}

// What one PC writes the other reads at once, through a fresh open and
// through a handle it already had open: the engine keeps its files open
// while other PCs change them.
TEST_F(TwoPcs, PcBSeesPcASizesAndBytesAtOnce) {
  put(a("occur"), pattern(1024, 'a'));
  EXPECT_EQ(size_of(b("occur")), 1024);
  EXPECT_EQ(get(b("occur")), pattern(1024, 'a'));

  int on_a = ::open(a("occur").c_str(), O_RDWR);
  int on_b = ::open(b("occur").c_str(), O_RDWR);
  ASSERT_GE(on_a, 0);
  ASSERT_GE(on_b, 0);
  struct Step {
    const char* what;
    off_t at;
    size_t bytes;     // written at `at` (0: cut the file to `at` instead)
    off_t size_after;
  };
  const Step steps[] = {
      {"a block in the middle", 512, 94, 1024},
      {"a slot appended", 1024, 94, 1118},
      {"a node appended far out", 4096, 512, 4608},
      {"the file cut short", 700, 0, 700},
      {"one byte at the start", 0, 1, 700},
  };
  std::string model = pattern(1024, 'a');
  char seed = 'A';
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.bytes == 0) {
      ASSERT_EQ(ftruncate(on_a, s.at), 0);
      model.resize(static_cast<size_t>(s.at));
    } else {
      std::string bytes = pattern(s.bytes, seed++);
      ASSERT_EQ(pwrite(on_a, bytes.data(), bytes.size(), s.at), static_cast<ssize_t>(bytes.size()));
      if (model.size() < static_cast<size_t>(s.at) + bytes.size()) model.resize(static_cast<size_t>(s.at) + bytes.size());
      model.replace(static_cast<size_t>(s.at), bytes.size(), bytes);
    }
    struct stat st;
    ASSERT_EQ(fstat(on_b, &st), 0);
    EXPECT_EQ(st.st_size, s.size_after) << "size through PC B's open handle";
    std::string seen(model.size() + 16, '\0');
    ssize_t n = pread(on_b, &seen[0], seen.size(), 0);
    ASSERT_GE(n, 0);
    seen.resize(static_cast<size_t>(n));
    EXPECT_EQ(seen, model) << "bytes through PC B's open handle";
    EXPECT_EQ(get(b("occur")), model) << "bytes through a fresh open on PC B";
  }
  ::close(on_a);
  ::close(on_b);
}

// PRUNDEX builds new copies in a temporary directory and renames them into
// place; the other PC must find the new file under the old name, never the
// old one and never "Stale file handle".
TEST_F(TwoPcs, PcBSeesPcARenamesCreatesAndDeletesAtOnce) {
  put(a("occur"), pattern(300, 'o'));
  EXPECT_EQ(get(b("occur")), pattern(300, 'o')) << "PC B has looked at it once";
  ASSERT_EQ(mkdir(a("QRVFSAVE").c_str(), 0755), 0);
  put(a("QRVFSAVE/occur"), pattern(200, 'n'));
  EXPECT_EQ(size_of(b("QRVFSAVE/occur")), 200) << "a new name in a new directory";

  int held_by_b = ::open(b("occur").c_str(), O_RDONLY);
  ASSERT_GE(held_by_b, 0);
  ASSERT_EQ(rename(a("QRVFSAVE/occur").c_str(), a("occur").c_str()), 0);
  EXPECT_EQ(size_of(b("occur")), 200) << "the renamed file's size under the old name";
  EXPECT_EQ(get(b("occur")), pattern(200, 'n')) << "the renamed file's bytes under the old name";
  EXPECT_EQ(size_of(b("QRVFSAVE/occur")), -ENOENT) << "the old name is gone";
  // The handle PC B opened before the rename still reads the file it opened.
  char first = 0;
  EXPECT_EQ(pread(held_by_b, &first, 1, 0), 1) << strerror(errno);
  EXPECT_EQ(first, 'o');
  ::close(held_by_b);

  ASSERT_EQ(rename(a("QRVFSAVE").c_str(), a("QRVFARCH").c_str()), 0);
  EXPECT_EQ(size_of(b("QRVFSAVE")), -ENOENT) << "a renamed directory";
  struct stat st;
  EXPECT_EQ(stat(b("QRVFARCH").c_str(), &st), 0);
  ASSERT_EQ(rmdir(a("QRVFARCH").c_str()), 0);
  EXPECT_EQ(size_of(b("QRVFARCH")), -ENOENT) << "a removed directory";

  ASSERT_EQ(unlink(a("occur").c_str()), 0);
  EXPECT_EQ(size_of(b("occur")), -ENOENT) << "a deleted file";
  put(a("occur"), "x");
  EXPECT_EQ(get(b("occur")), "x") << "created again right after PC B found it missing";
}

// The layer's own lock-file protocol, run by two helper programs, one on each
// PC, on one QUORVEN.LOK.
TEST_F(TwoPcs, LockFileProtocolKeepsTwoPcsApart) {
  put(a("QUORVEN.LOK"), lock_file_bytes({LockEntry{"directry", 0, 0}, LockEntry{"occur", 0, 0}}, 0));
  HelperProgram on_a;
  HelperProgram on_b;
  ASSERT_TRUE(on_a.start());
  ASSERT_TRUE(on_b.start());
  ASSERT_EQ(on_a.cmd("file 0 " + pc_a_ + "/ occur"), "0");
  ASSERT_EQ(on_b.cmd("file 0 " + pc_b_ + "/ occur"), "0");
  EXPECT_EQ(on_a.cmd("reg 0 0"), "0");
  EXPECT_EQ(on_b.cmd("reg 0 1"), "1") << "an exclusive open while PC A has it open";
  EXPECT_EQ(on_b.cmd("reg 0 0"), "0");
  EXPECT_EQ(on_a.cmd("item 0 5"), "0");
  EXPECT_EQ(on_b.cmd("item 0 5"), "33") << "the record PC A holds";
  EXPECT_EQ(on_b.cmd("item 0 6"), "0");
  EXPECT_EQ(on_a.cmd("wb 0"), "0");
  EXPECT_EQ(on_b.cmd("wb 0"), "33") << "PC A is writing the file";
  std::string ticket = on_a.cmd("ticket 0");
  EXPECT_EQ(on_a.cmd("we 0"), "0");
  EXPECT_EQ(on_b.cmd("wb 0"), "0");
  EXPECT_EQ(on_b.cmd("ticket 0"), std::to_string(std::stoi(ticket) + 1)) << "PC B counts on from PC A's ticket";
  EXPECT_EQ(on_b.cmd("we 0"), "0");
  EXPECT_EQ(on_a.cmd("unitem 0 5"), "0");
  EXPECT_EQ(on_b.cmd("item 0 5"), "0") << "released by PC A";
  EXPECT_EQ(on_a.cmd("dereg 0"), "0");
  EXPECT_EQ(on_b.cmd("dereg 0"), "0");
  on_a.stop();
  on_b.stop();
  std::string bytes = get(b("QUORVEN.LOK"));
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(get16(bytes, 2), 0) << "both programs detached";
  EXPECT_EQ(bytes[4 + 18 + 13], 0) << "occur's open count back to 0";
  EXPECT_EQ(get16(bytes, 4 + 18 + 16), std::stoi(ticket) + 2) << "both tickets counted in the file";
}

}  // namespace
