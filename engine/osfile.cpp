// osfile - the engine's only door to the operating system.
//
// Thin wrappers over platform/os2.h so that the engine's modules speak in
// plain numbers (-1 for failure) and so that a test can count or fail any
// call through the platform's fault hooks.
#include "engine/internal.h"
#include "platform/os2.h"

#include <climits>

// Opens an existing file only: a missing one gives -1 and is never created. Sharing denies
// nothing, so other handles may hold the same file open.
oshandle os_open(const char* path, int rw) {
    HFILE h = 0;
    uint16_t action = 0;
    uint16_t mode = static_cast<uint16_t>((rw ? OPEN_ACCESS_READWRITE : OPEN_ACCESS_READONLY) |
                                          OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR);
    if (DosOpen(path, &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, mode, 0) != NO_ERROR)
        return -1;
    return h;
}

// An existing file is replaced, so its old contents are gone once this succeeds, before the caller
// writes anything.
oshandle os_create(const char* path) {
    HFILE h = 0;
    uint16_t action = 0;
    uint16_t mode = static_cast<uint16_t>(OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR);
    if (DosOpen(path, &h, &action, 0, 0, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, mode, 0) !=
        NO_ERROR)
        return -1;
    return h;
}

int os_close(oshandle h) {
    if (h < 0) return -1;
    return DosClose(static_cast<HFILE>(h)) == NO_ERROR ? 0 : -1;
}

namespace {
uint64_t read_failures = 0;
}

uint64_t os_read_failures() { return read_failures; }

void os_read_refused() { read_failures++; }

// A read that meets the end of the file succeeds with a smaller count: asking for 512 bytes when
// 100 remain answers 100, so callers must compare the result with n. Only a failed system call is
// counted in read_failures, not a bad argument or a short read.
int32_t os_pread(oshandle h, void* buf, int32_t n, int64_t offset) {
    if (h < 0 || n < 0 || offset < 0) return -1;
    uint32_t done = 0;
    if (DosReadAt(static_cast<HFILE>(h), buf, static_cast<uint32_t>(n), offset, &done) != NO_ERROR) {
        read_failures++;
        return -1;
    }
    if (undo_covers(h)) undo_saw(h, buf, n, offset, static_cast<int32_t>(done));
    return static_cast<int32_t>(done);
}

int32_t os_pwrite(oshandle h, const void* buf, int32_t n, int64_t offset) {
    if (h < 0 || n < 0 || offset < 0) return -1;
    // The undo code must see the range before it is overwritten; if it refuses, the file is left
    // untouched.
    if (undo_covers(h) && !undo_before_write(h, n, offset)) return -1;
    uint32_t done = 0;
    if (DosWriteAt(static_cast<HFILE>(h), buf, static_cast<uint32_t>(n), offset, &done) != NO_ERROR) {
        undo_write_failed(h);
        return -1;
    }
    // A short write is reported to undo as failed, yet the caller gets the byte count, not -1.
    if (done != static_cast<uint32_t>(n)) undo_write_failed(h);
    return static_cast<int32_t>(done);
}

int64_t os_size(oshandle h) {
    if (h < 0) return -1;
    // The engine reads and writes at offsets only, so the file pointer is
    // free to go to the end.
    int64_t size = 0;
    if (qrv_size_at_end(static_cast<HFILE>(h), &size) != NO_ERROR) return -1;
    if (undo_covers(h)) undo_size_seen(h, size);
    return size;
}

bool os_commit(oshandle h) {
    if (h < 0) return false;
    // 0xFFFF asks for a new handle number; closing that duplicate commits the file while h stays
    // open.
    HFILE dup = 0xFFFF;
    if (DosDupHandle(static_cast<HFILE>(h), &dup) != NO_ERROR) return false;
    return DosClose(dup) == NO_ERROR;
}

bool os_sync(oshandle h) {
    if (h < 0) return false;
    return DosBufReset(static_cast<HFILE>(h)) == NO_ERROR;
}

bool os_truncate(oshandle h, int64_t size) {
    // The system call takes 32 bits: without the upper limit, 4294967296 would be cast to 0 and
    // empty the file.
    if (h < 0 || size < 0 || size > static_cast<int64_t>(UINT32_MAX)) return false;
    if (undo_covers(h) && !undo_before_resize(h)) return false;
    return DosNewSize(static_cast<HFILE>(h), static_cast<uint32_t>(size)) == NO_ERROR;
}

// False means any failed look-up, not only a missing file.
bool os_exists(const char* path) {
    int64_t size = 0;
    return path && qrv_path_size(path, &size) == NO_ERROR;
}

bool os_curdisk(int* drive) {
    uint16_t d = 0;
    uint32_t map = 0;
    if (DosQCurDisk(&d, &map) != NO_ERROR) return false;
    *drive = d;
    return true;
}

bool os_curdir(int drive, char* out, int outbytes) {
    // The length is passed in 16 bits, so 65536 would wrap to 0.
    if (outbytes <= 0 || outbytes > 0xFFFF) return false;
    uint16_t len = static_cast<uint16_t>(outbytes);
    if (DosQCurDir(static_cast<uint16_t>(drive), out, &len) != NO_ERROR) return false;
    return true;
}
