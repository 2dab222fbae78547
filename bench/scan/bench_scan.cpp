// bench_scan - time the physical-order scan (dfind / dfindn) over a
// generated occurrence file and report slots per second, positioned reads
// per slot and peak memory.
//
//   bench_scan [--slots N] [--dir DIR] [--keep]
//
// The file is the product's "occur" layout (one status byte and 94 bytes of
// user data per slot), one slot in ten deleted, made in DIR (default
// /tmp/qrv-bench-scan-<pid>) and removed afterwards unless --keep.  Count
// every system call with:  strace -c -f build/bin/bench_scan
#include "engine/torva.h"
#include "platform/os2.h"
#include "tools/schema/schema.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage(FILE* out) {
    std::fprintf(out, "usage: bench_scan [--slots N] [--dir DIR] [--keep]\n"
                      "Generates an occurrence file of N slots (default 1000000), scans it in\n"
                      "physical order and reports slots per second, reads per slot and peak memory.\n");
}

// Answers false at the first failed or short write, with no retry, so the file may then hold part
// of the data. With n at 0 it writes nothing and answers true.
bool write_all(HFILE h, const unsigned char* p, size_t n) {
    while (n > 0) {
        uint32_t chunk = n > (1u << 20) ? (1u << 20) : static_cast<uint32_t>(n);
        uint32_t done = 0;
        if (DosWrite(h, p, chunk, &done) != NO_ERROR || done != chunk) return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long slots = 1000000;
    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--help")) {
            usage(stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--slots") && i + 1 < argc) {
            slots = std::strtol(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
            dir = argv[++i];
        } else if (!std::strcmp(argv[i], "--keep")) {
            keep = true;
        } else {
            // An unknown word ends up here, and so does --slots or --dir as the last argument,
            // because each needs a value after it.
            usage(stderr);
            return 1;
        }
    }
    // Text that is not a number reads as 0 from strtol and is refused here as well. At the upper
    // limit the file is 20000000 * 95 = 1900000000 bytes, which still fits a signed 32-bit offset.
    if (slots < 1 || slots > 20000000) {
        std::fprintf(stderr, "bench_scan: --slots must be 1 to 20000000\n");
        return 1;
    }
    if (dir.empty()) dir = "/tmp/qrv-bench-scan-" + std::to_string(getpid());
    if (DosMkDir(dir.c_str(), 0) != NO_ERROR) {
        std::fprintf(stderr, "bench_scan: cannot make %s\n", dir.c_str());
        return 1;
    }
    if (make_data_file(dir.c_str(), "occur") != 0) {
        std::fprintf(stderr, "bench_scan: %s\n", qrv_schema_error());
        return 1;
    }
    const qrv_file_def* def = qrv_schema_find("occur");
    const int user = def->record_bytes;
    const int slotlen = user + QRV_DATA_OFFSET;
    // Schema offsets count from the start of the user data, so both are moved past the status byte
    // to index into a whole slot.
    const int date_at = QRV_DATA_OFFSET + qrv_field_offset("occur", "date");
    const int text_at = QRV_DATA_OFFSET + qrv_field_offset("occur", "text");
    std::string path = dir + "/occur";

    // Generate the data file in large writes.
    HFILE h = 0;
    uint16_t action = 0;
    // Replaces the data file's contents while the other files from make_data_file stay as they
    // are. Slot 0 therefore starts at offset 0.
    if (DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) != NO_ERROR) {
        std::fprintf(stderr, "bench_scan: cannot create %s\n", path.c_str());
        return 1;
    }
    // 10000 slots of 95 bytes make 950000 bytes, below the 1 MiB limit in write_all, so each full
    // chunk goes out in one DosWrite.
    const long per_chunk = 10000;
    std::vector<unsigned char> chunk(static_cast<size_t>(per_chunk * slotlen));
    long active = 0;
    for (long base = 0; base < slots; base += per_chunk) {
        long n = slots - base < per_chunk ? slots - base : per_chunk;
        // The buffer is reused, so without this a deleted slot would keep the previous chunk's
        // date and text, and bytes after a shorter text would not be zero.
        std::memset(chunk.data(), 0, chunk.size());
        for (long i = 0; i < n; i++) {
            unsigned char* s = chunk.data() + i * slotlen;
            long r = base + i;
            // r counts across chunks, so the pattern does not depend on the chunk size: slots 9,
            // 19, 29 and so on are deleted. With 25 slots that gives 2 deleted and 23 active.
            bool deleted = r % 10 == 9;
            s[0] = deleted ? 'd' : 'a';
            if (deleted) continue;
            active++;
            int32_t day = static_cast<int32_t>(32000 + r % 4000);
            // Stores the day low byte first whatever the host's byte order: 32000 is 0x7D00 and
            // becomes 00 7D 00 00.
            for (int b = 0; b < 4; b++) s[date_at + b] = static_cast<unsigned char>((day >> (8 * b)) & 0xff);
            std::snprintf(reinterpret_cast<char*>(s + text_at), 31, "appointment %ld", r);
        }
        if (!write_all(h, chunk.data(), static_cast<size_t>(n * slotlen))) {
            std::fprintf(stderr, "bench_scan: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    DosClose(h);

    dbfile* db = dopen(path.c_str(), "r");
    if (!db) {
        std::fprintf(stderr, "bench_scan: dopen: %d\n", derror());
        return 1;
    }
    std::vector<unsigned char> buf(static_cast<size_t>(user));
    // Cleared after dopen, so the counts cover the scan alone and not the opening of the file.
    qrv_fault_clear();
    auto t0 = std::chrono::steady_clock::now();
    long found = 0;
    long long dates = 0;
    // -1 ends the loop at the end of the file and on an error alike; derror below tells the two
    // apart.
    for (int32_t p = dfind(buf.data(), db); p != -1; p = dfindn(buf.data(), db)) {
        found++;
        // buf holds user data without the status byte, so index 2 is the low byte of the date. The
        // sum is the same for every complete scan of the same number of slots.
        dates += buf[2];
    }
    auto t1 = std::chrono::steady_clock::now();
    // Taken before dclose, like the two counters, so that it tells how the scan ended.
    int end_error = derror();
    uint32_t reads = qrv_fault_calls(QRV_OP_READ);
    uint32_t seeks = qrv_fault_calls(QRV_OP_SEEK);
    dclose(db);

    double secs = std::chrono::duration<double>(t1 - t0).count();
    struct rusage ru;
    // The peak includes the generation step, whose chunk buffer is still allocated here.
    getrusage(RUSAGE_SELF, &ru);
    std::printf("slots               %ld (%ld active, %ld deleted)\n", slots, active, slots - active);
    std::printf("records found       %ld (end: engine error %d)\n", found, end_error);
    std::printf("scan time           %.3f s\n", secs);
    std::printf("slots per second    %.0f\n", secs > 0 ? slots / secs : 0.0);
    std::printf("reads per slot      %.3f (DosReadAt)\n", static_cast<double>(reads) / slots);
    std::printf("seeks per slot      %.3f (DosChgFilePtr)\n", static_cast<double>(seeks) / slots);
    std::printf("size queries/slot   1 (DosQFileSize, fstat: the count is taken afresh per try)\n");
    std::printf("peak memory         %ld KiB (resident, whole process)\n", ru.ru_maxrss);
    std::printf("checksum            %lld\n", dates);

    if (!keep) {
        // The files go before the directory, which can only be removed once it is empty.
        for (const char* ext : {"", ".d", ".i", ".QRV"}) DosDelete((path + ext).c_str(), 0);
        DosRmDir(dir.c_str(), 0);
    }
    // Success needs both tests: the count must match the active slots generated, and the scan must
    // have stopped at the end of the file. The checksum is printed but does not affect the exit
    // status.
    return found == active && end_error == DE_EOF ? 0 : 1;
}
