// OS/2 1.x family calls over POSIX.
//
// Every operating-system call of the engine, the layer and the programs goes
// through here, so that tests can inject a full disk, a short write or a
// refused lock at a chosen call (see "Fault injection" below).
//
// Return values: every Dos*/Kbd* call answers 0 for success or one of the
// DOS/OS2 error codes below; out-parameters are written only on success unless
// a comment says otherwise. Nothing here prints.
//
// Drives and paths (the way a DOS emulator mounts drives):
//   - Drive C: is the host root "/" unless QRV_DRIVE_C names a host directory.
//     QRV_DRIVE_A ... QRV_DRIVE_Z map the other letters (A: is the archive
//     disk). A letter with no mapping is a missing drive: error 15.
//   - The current drive is C: whenever C:'s host directory holds the host
//     working directory (always so by default); otherwise the mapped drive
//     whose host directory holds it (the deepest one); otherwise C: with its
//     root as the current directory. The current directory of that drive is
//     the working directory below the drive's root; every other drive's
//     current directory is its root. DosQCurDisk and DosQCurDir answer from
//     this map, and relative DOS paths resolve against it.
//   - "\" and "/" both separate. Every component is matched against the host
//     directory without regard to ASCII letter case: an exact spelling wins,
//     else the smallest matching host name in byte order. A created file keeps
//     the spelling of an existing match, else the name as given.
//   - "." is skipped and ".." climbs one level but never above the drive's
//     root, so no ".." leads outside a drive's mapped host directory.
//
// Byte-range locks (DosFileLocks) keep the DOS/OS2 meaning: a lock that
// overlaps any range already held on the same file fails with 33, whoever
// holds it (another process, another handle of this process, or this very
// handle); an unlock must name exactly a range this handle holds; a handle's
// locks end when it is closed. Locks may lie beyond the end of the file.
// A child made by fork() inherits none of its parent's locks: it must open
// its own handles before it locks (inherited handles share the parent's).
//
// Handles (HFILE) are small numbers; 0, 1 and 2 are standard input, output
// and error and are always valid for DosRead/DosWrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef uint16_t HFILE;
typedef uint16_t HDIR;

// DOS/OS2 error codes answered by these calls.
constexpr uint16_t NO_ERROR = 0;
constexpr uint16_t ERROR_INVALID_FUNCTION = 1;   // e.g. byte-range locks not offered by the file system
constexpr uint16_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint16_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint16_t ERROR_ACCESS_DENIED = 5;
constexpr uint16_t ERROR_INVALID_HANDLE = 6;
constexpr uint16_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint16_t ERROR_INVALID_ACCESS = 12;
constexpr uint16_t ERROR_INVALID_DRIVE = 15;
constexpr uint16_t ERROR_CURRENT_DIRECTORY = 16;
constexpr uint16_t ERROR_NO_MORE_FILES = 18;
constexpr uint16_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint16_t ERROR_WRITE_FAULT = 29;
constexpr uint16_t ERROR_READ_FAULT = 30;
constexpr uint16_t ERROR_SHARING_VIOLATION = 32;
constexpr uint16_t ERROR_LOCK_VIOLATION = 33;
constexpr uint16_t ERROR_SHARING_BUFFER_EXCEEDED = 36;
constexpr uint16_t ERROR_HANDLE_EOF = 38;         // KbdCharIn: standard input has ended
// The handle no longer reaches the file's server (a network drive answered
// that its connection is gone, or that it revoked the handle after dropping
// its locks): see qrv_handle_lost.
constexpr uint16_t ERROR_NETNAME_DELETED = 64;
constexpr uint16_t ERROR_FILE_EXISTS = 80;
constexpr uint16_t ERROR_INVALID_PARAMETER = 87;
constexpr uint16_t ERROR_OPEN_FAILED = 110;
constexpr uint16_t ERROR_BUFFER_OVERFLOW = 111;
constexpr uint16_t ERROR_DISK_FULL = 112;
constexpr uint16_t ERROR_INVALID_LEVEL = 124;
constexpr uint16_t ERROR_NEGATIVE_SEEK = 131;
constexpr uint16_t ERROR_SEEK_ON_DEVICE = 132;
constexpr uint16_t ERROR_FILENAME_EXCED_RANGE = 206;

// ---------------------------------------------------------------- DosOpen
// open_flag, low nibble (file exists): 0 fail (110), 1 open, 2 replace
// (truncate to `size_bytes`); high nibble (file missing): 0x00 fail (2, or 3
// when a directory on the way is missing), 0x10 create with `size_bytes`.
enum : uint16_t {
  OPEN_ACTION_FAIL_IF_EXISTS = 0x0000,
  OPEN_ACTION_OPEN_IF_EXISTS = 0x0001,
  OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002,
  OPEN_ACTION_FAIL_IF_NEW = 0x0000,
  OPEN_ACTION_CREATE_IF_NEW = 0x0010,
};
// open_mode: access in bits 0-2 (0 read, 1 write, 2 read and write, other:
// 12), sharing in bits 4-6 (accepted; the host does not enforce deny modes),
// 0x2000 fail-on-error (always the case here: errors come back as codes),
// 0x4000 write-through (every write reaches the disk before DosWrite returns).
enum : uint16_t {
  OPEN_ACCESS_READONLY = 0x0000,
  OPEN_ACCESS_WRITEONLY = 0x0001,
  OPEN_ACCESS_READWRITE = 0x0002,
  OPEN_SHARE_DENYREADWRITE = 0x0010,
  OPEN_SHARE_DENYWRITE = 0x0020,
  OPEN_SHARE_DENYREAD = 0x0030,
  OPEN_SHARE_DENYNONE = 0x0040,
  OPEN_FLAGS_FAIL_ON_ERROR = 0x2000,
  OPEN_FLAGS_WRITE_THROUGH = 0x4000,
};
// *action: 1 opened an existing file, 2 created it, 3 replaced it.
enum : uint16_t { FILE_EXISTED = 1, FILE_CREATED = 2, FILE_TRUNCATED = 3 };

// Opens `path` (a DOS path). `attribute` is accepted and ignored; `reserved`
// must be 0. A directory cannot be opened (5).
uint16_t DosOpen(const char* path, HFILE* handle, uint16_t* action, uint32_t size_bytes,
                 uint16_t attribute, uint16_t open_flag, uint16_t open_mode, uint32_t reserved);

// Releases the handle's byte-range locks and closes it (6 for a handle not
// open; the standard handles 0, 1 and 2 are not closed: 5).
uint16_t DosClose(HFILE handle);

// Reads/writes at the file pointer and moves it. *done is the byte count
// moved; fewer than asked on a read means end of file; on a write it means the
// disk is full (DOS reports a full disk that way, with answer 0). Writing to a
// handle opened read-only answers 5; reading a write-only one answers 5.
uint16_t DosRead(HFILE handle, void* buffer, uint32_t count_bytes, uint32_t* done_bytes);
uint16_t DosWrite(HFILE handle, const void* buffer, uint32_t count_bytes, uint32_t* done_bytes);

// Moves the file pointer: method 0 from the start, 1 from the current
// position, 2 from the end. A position before 0 or past 2^31-1 answers 87 (or
// 131 in DOS; one code is enough here) and leaves the pointer.
uint16_t DosChgFilePtr(HFILE handle, int32_t distance, uint16_t method, uint32_t* new_position);

// Positioned I/O that leaves the file pointer alone (host pread/pwrite): for
// scans that must stay at one system call per slot. Same answers as
// DosRead/DosWrite; a negative offset answers 87.
uint16_t DosReadAt(HFILE handle, void* buffer, uint32_t count_bytes, int64_t offset,
                   uint32_t* done_bytes);
uint16_t DosWriteAt(HFILE handle, const void* buffer, uint32_t count_bytes, int64_t offset,
                    uint32_t* done_bytes);

// Current size of an open file in bytes (host fstat).
uint16_t DosQFileSize(HFILE handle, int64_t* size_bytes);
// The size of an open file, from the end of the file as the host seeks to
// it: one call, and (unlike a status query) nothing that marks the inode.
// Moves the handle's file pointer to the end, so it is for handles that are
// only read and written at given offsets (DosReadAt, DosWriteAt).
uint16_t qrv_size_at_end(HFILE handle, int64_t* size_bytes);
// Sets the size of an open file (grows with zero bytes or cuts).
uint16_t DosNewSize(HFILE handle, uint32_t size_bytes);
// Writes the file's buffers to the disk (host fsync).
uint16_t DosBufReset(HFILE handle);
// Writes the directory entry of `path` to the disk: flushes the directory
// that holds it (host fsync of the directory), so that a rename or a new
// file there survives a power cut. 2/3/15 as DosOpen when the directory is
// missing; a host that cannot flush a directory answers 0.
uint16_t qrv_sync_dir(const char* path);

// *new_handle == 0xFFFF: a new handle number is chosen and stored there;
// otherwise that handle number is closed first if open and reused. The new
// handle shares the file pointer; it holds no locks of its own.
uint16_t DosDupHandle(HFILE old_handle, HFILE* new_handle);

// Deletes a file (5 for a directory) / renames a file or directory within
// one drive (17 across drives, 5 when the new name exists).
uint16_t DosDelete(const char* path, uint32_t reserved);
uint16_t DosMove(const char* old_path, const char* new_path, uint32_t reserved);
// Renames old_path onto new_path in one step, replacing a file of that name
// (the host's rename): at every moment new_path names the old file or the
// new one, never neither. The file takes the replaced one's permission bits
// and, where the host allows it, its owner and group. Within one drive (17
// across drives); 5 when new_path is a directory. Counted and failed like
// DosMove.
uint16_t qrv_replace_file(const char* old_path, const char* new_path);

// ---------------------------------------------------------------- drives
// *drive: 1 = A, 2 = B, 3 = C ...; *drive_map: bit 0 for A ... bit 25 for Z,
// set for every mapped drive.
uint16_t DosQCurDisk(uint16_t* drive, uint32_t* drive_map);

// Current directory of `drive` (0 = the current drive, 1 = A ...), without
// drive letter and without a leading "\" ("" at the root), with "\"
// separators, NUL-terminated. *length_bytes: buffer size in; when it is too
// small the answer is 111 and *length_bytes is set to the size needed.
// An unmapped drive answers 15.
uint16_t DosQCurDir(uint16_t drive, char* buffer, uint16_t* length_bytes);

// Maps a DOS path to the host path of the same file (for fopen-style access
// by the programs). Every component but the last must exist (else 3; 15 for
// an unmapped drive). The last one must exist unless `for_create`; when it
// does not, its spelling is kept as given. A host path that does not fit
// `cap` bytes (NUL included) answers 111; a DOS component longer than 255
// bytes answers 206. `host` is written only on success.
int dos_to_host_path(const char* dos, char* host, size_t cap, bool for_create);

// fopen() of a DOS path: a mode with 'w' or 'a' may create the last
// component. Answers null with errno set (ENOENT for a missing path or drive)
// when the path does not map or the open fails. Counts as a DosOpen for the
// fault hook below.
FILE* qrv_fopen(const char* dos, const char* mode);

// Size of the file named by a DOS path; 2/3/15 as DosOpen for missing ones.
uint16_t qrv_path_size(const char* dos, int64_t* size_bytes);

// ---------------------------------------------------------------- disks
// DosQFSInfo level 1 fills 18 bytes, little-endian:
//   offset 0  4  file-system id
//   offset 4  4  sectors per allocation unit
//   offset 8  4  allocation units on the disk
//   offset 12 4  allocation units available
//   offset 16 2  bytes per sector
// The counts are clamped so that bytes per sector x sectors per unit x units
// (total and available) stays at most 2^31-1: 32-bit callers never see a
// negative free space on a big disk, only "2 GB or more".
// drive 0 = current drive, 1 = A ...; 15 unmapped drive; 124 level not 1;
// 111 buffer smaller than 18 bytes.
enum : uint16_t { FSINFO_LEVEL_ALLOCATION = 1, FSALLOCATE_BYTES = 18 };
uint16_t DosQFSInfo(uint16_t drive, uint16_t level, void* buffer, uint16_t buffer_bytes);

// ---------------------------------------------------------------- directories
// Makes a directory (5 if the name exists). Removes an empty directory (3
// missing, 5 not empty or not a directory, 16 the current directory).
uint16_t DosMkDir(const char* path, uint32_t reserved);
uint16_t DosRmDir(const char* path, uint32_t reserved);

// Directory search. Attribute bits of entries and of the search request:
enum : uint16_t {
  FILE_NORMAL = 0x0000,
  FILE_READONLY = 0x0001,
  FILE_HIDDEN = 0x0002,   // host names beginning with "."
  FILE_SYSTEM = 0x0004,
  FILE_DIRECTORY = 0x0010,
  FILE_ARCHIVED = 0x0020,
};
enum : HDIR { HDIR_CREATE = 0xFFFF };

// One match (an in-memory record, not a file layout). Dates and times are
// the DOS packed forms: date = (year-1980)<<9 | month<<5 | day,
// time = hours<<11 | minutes<<5 | seconds/2.
struct FILEFINDBUF {
  uint16_t fdateCreation = 0;
  uint16_t ftimeCreation = 0;
  uint16_t fdateLastAccess = 0;
  uint16_t ftimeLastAccess = 0;
  uint16_t fdateLastWrite = 0;
  uint16_t ftimeLastWrite = 0;
  uint32_t cbFile = 0;        // size in bytes, clamped to 0xFFFFFFFF
  uint32_t cbFileAlloc = 0;   // size rounded up to the disk's allocation unit
  uint16_t attrFile = 0;
  uint8_t cchName = 0;        // length of achName without its NUL
  char achName[256] = {};     // the host spelling
};

// Pattern: a DOS path whose last component may hold "*" and "?" ("*.*"
// matches every name, also names without a dot); matched without regard to
// letter case. Ordinary files always match; hidden files and directories
// only when `attribute` asks for them ("." and ".." never). *handle:
// HDIR_CREATE in, the search handle out (also for 1 or 18, nothing to close
// then). *count: in at least 1, out the number of entries written (0 or 1:
// one entry per call). Answers 18 when nothing (more) matches, 3 when the
// directory is missing, 15 for an unmapped drive. A search that DosFindFirst
// answered 0 for stays open until DosFindClose, also after DosFindNext
// answers 18.
uint16_t DosFindFirst(const char* pattern, HDIR* handle, uint16_t attribute, FILEFINDBUF* result,
                      uint16_t result_bytes, uint16_t* count, uint32_t reserved);
uint16_t DosFindNext(HDIR handle, FILEFINDBUF* result, uint16_t result_bytes, uint16_t* count);
uint16_t DosFindClose(HDIR handle);

// ---------------------------------------------------------------- locks
struct FILELOCK {
  int32_t lOffset = 0;
  int32_t lRange = 0;
};
// Either pointer may be null. The unlock range is handled first, then the
// lock range. Answers 33 for a lock overlapping a held range or an unlock of
// a range this handle does not hold exactly, 87 for a negative offset or a
// length below 1, 1 when the host file system has no byte-range locks, 36
// when the host is out of lock records.
uint16_t DosFileLocks(HFILE handle, const FILELOCK* unlock, const FILELOCK* lock);

// ---------------------------------------------------------------- date and time
struct DATETIME {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t hundredths = 0;
  uint8_t day = 0;        // 1..31
  uint8_t month = 0;      // 1..12
  uint16_t year = 0;      // e.g. 1989
  int16_t timezone = -1;  // minutes west of UTC, -1 unknown
  uint8_t weekday = 0;    // 0 = Sunday
};
// The host's local date and time. The environment variable QRV_TODAY
// ("YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", years 1980..2099) fixes the answer
// for tests (time 00:00:00 when only the date is given). A malformed
// QRV_TODAY answers 87 with the host's date and time filled in.
uint16_t DosGetDateTime(DATETIME* date_time);

// Gives up the processor for about `milliseconds` (0: only lets another
// program run first). For waits on a lock another program holds, so that the
// waiter does not take the time the holder needs to finish. Always 0.
uint16_t DosSleep(uint32_t milliseconds);

// The pause before retry number `attempt` (1 = the first retry) of a lock
// that another program holds: none for the first few, then a yield, then
// sleeps growing to 2 ms. Lock holders here keep a lock for microseconds
// (locally) to a few network round trips, so the first retries come at once;
// after that a waiter sleeps instead of spinning, so that on a machine with
// few processors it does not keep the holder from finishing.
void qrv_lock_pause(long attempt);

// How long one wait for a lock that another program holds may last before
// it gives up, in milliseconds: 60000 unless the environment variable
// QRV_LOCK_WAIT_MS (1 to 86400000, read at the first wait) or
// qrv_set_lock_wait_ms says otherwise. The default outlasts the 42 s a
// network file server keeps the locks of a PC that vanished; a holder that
// never lets go (a program stopped in a debugger, a hung drive) must not
// hang every other program for ever. The engine's lock points and the lock
// file's waits all keep to it.
uint32_t qrv_lock_wait_ms();
// 0: back to the variable's value or the default.
void qrv_set_lock_wait_ms(uint32_t milliseconds);

// One wait for a lock another program holds, from its first refusal on.
struct qrv_lock_wait {
  long attempt = 0;          // retries so far
  int64_t started_us = -1;   // monotonic clock at the first refusal
};
// Call after each refusal: pauses before the next try as qrv_lock_pause does
// and answers true, or answers false at once when the wait has lasted the
// limit (the caller then gives up).
bool qrv_lock_wait_again(qrv_lock_wait* wait);

// The node cache of every private handle (the copies a PRUNDEX run makes,
// CARDLIN --exclusive, qrvdemo, qrvcheck --repair), in bytes, as the
// environment variable QRV_CACHE_KIB (KiB, 16 to 4194304) asks; 0 when it
// is not set or not such a number, and the program's own size holds.
int64_t qrv_cache_bytes_setting();

// This process's identifier (host getpid), e.g. to spread programs over a
// range of lock bytes.
uint32_t qrv_process_id();

// This machine's network name (host gethostname), NUL-terminated and cut to
// cap - 1 bytes; "" when it has none.  For marks that tell a user which PC
// left them.
void qrv_host_name(char* out, size_t cap);

// ---------------------------------------------------------------- keyboard
enum : uint16_t { IO_WAIT = 0, IO_NOWAIT = 1 };
struct KBDKEYINFO {
  uint8_t chChar = 0;
  uint8_t chScan = 0;
  uint8_t fbStatus = 0;   // 0x40: a character was read
  uint8_t bNlsShift = 0;
  uint16_t fsState = 0;
  uint32_t time = 0;
};
// One key, without echo: from the terminal in raw mode when standard input is
// a terminal (the mode is restored before returning), else one byte of the
// piped input. At end of input the answer is ERROR_HANDLE_EOF (38), every
// time, so a prompt loop can stop instead of hanging. IO_NOWAIT with no key
// waiting answers 0 with fbStatus 0. `keyboard` must be 0.
uint16_t KbdCharIn(KBDKEYINFO* key, uint16_t wait, uint16_t keyboard);
// Reads keys from host descriptor `fd` instead of standard input (tests);
// -1 goes back to standard input. The descriptor stays the caller's.
void qrv_kbd_input(int fd);

// ---------------------------------------------------------------- lost handles
// A lock, read, write or close that a network drive answers with "not
// connected" or "bad file descriptor state" (and a lock that fails for any
// reason but a conflict, no locks or a bad range) means that every lock this
// program holds on that drive may be gone: the server may have given them to
// another PC. The call answers ERROR_NETNAME_DELETED, and from then on every
// write and lock through a handle of that drive (the host file system the
// file was on) answers it too without reaching the host, so that no byte is
// written where another program may now hold the locks. Reads, unlocks and
// closes still go through. The program is expected to name the file and stop.
//
// The DOS path of the file whose call found the loss first, or null while
// none did. A fault hook answer of ERROR_NETNAME_DELETED counts as found.
const char* qrv_handle_lost();
// Forgets the loss (tests).
void qrv_handle_lost_reset();

// ---------------------------------------------------------------- fault injection
// Tests make a chosen call fail. Operations counted:
enum qrv_fault_op {
  QRV_OP_OPEN = 0,   // DosOpen, qrv_fopen
  QRV_OP_READ,       // DosRead, DosReadAt
  QRV_OP_WRITE,      // DosWrite, DosWriteAt
  QRV_OP_SEEK,       // DosChgFilePtr
  QRV_OP_CLOSE,      // DosClose (the handle is closed all the same)
  QRV_OP_LOCK,       // DosFileLocks
  QRV_OP_QFSINFO,    // DosQFSInfo
  QRV_OP_MKDIR,      // DosMkDir
  QRV_OP_RMDIR,      // DosRmDir
  QRV_OP_DELETE,     // DosDelete, DosMove
  QRV_OP_FIND,       // DosFindFirst, DosFindNext
  QRV_OP_COUNT
};
// The nth call of `op` from now on (1 = the next one) answers `error` and does
// nothing. Only one pending fault per operation; a later call replaces it.
void qrv_fault_fail(qrv_fault_op op, uint32_t nth, uint16_t error);
// The nth read or write from now on moves at most `max_bytes` bytes (a short
// read or a short write, answer 0).
void qrv_fault_short(qrv_fault_op op, uint32_t nth, uint32_t max_bytes);
// A full disk: from now on all writes together move at most `bytes_left` more
// bytes (later writes are short, answer 0, as DOS reports a full disk), and
// DosQFSInfo reports that much room at most. Negative: no limit.
void qrv_fault_disk_full(int64_t bytes_left);
// A callback asked before every counted call: answering nonzero fails the
// call with that code. `path` is the DOS path for path calls, and for
// DosFileLocks the path the handle was opened by; else null.
typedef uint16_t (*qrv_fault_fn)(qrv_fault_op op, const char* path, void* user);
void qrv_fault_callback(qrv_fault_fn fn, void* user);
// Clears every pending fault, the disk limit and the callback.
void qrv_fault_clear();
// How many calls of `op` were made since the last qrv_fault_clear().
uint32_t qrv_fault_calls(qrv_fault_op op);
// Fault points for sweeps over whole runs (platform/fault_at.cpp): one
// numbered list of the calls that may change a file (open, write, truncate,
// close, rename, delete, mkdir, rmdir, flush), and reads numbered apart.
// QRV_FAULT_AT=k[:once|:from][:enospc|:eio] fails point k as a full disk or
// an I/O error would, QRV_FAULT_AT=k:read[:once|:from] the k-th read as an
// I/O error would, QRV_FAULT_AT=k:kill or QRV_CRASH_AT=k kills the process
// with SIGKILL just before point k; QRV_FAULT_TRACE or QRV_CRASH_TRACE=<host
// file> logs the points one per line. Unset, they cost one test per call and
// change nothing. Read at the first point; this reads them again and starts
// the count anew (tests).
void qrv_fault_at_reload();
