// A stdio stream whose reads are fault points: programs that read a text
// file through qrv_fopen (CARDLIN's source list and field lists) read it by
// getc, and stdio fills its buffer with one host read now and then. Made
// only while QRV_FAULT_AT counts reads; each fill is one counted read and an
// injected failure is what the host's EIO would be (ferror on the stream).
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/internal.h"

namespace qrv_platform {
namespace {

struct CountedStream {
  int fd = -1;
  std::string dos;  // the path it was opened with, for traces
};

ssize_t stream_read(void* cookie, char* buf, size_t size) {
  CountedStream* s = static_cast<CountedStream*>(cookie);
  if (injected_read_errno(s->dos.c_str()) != 0) {
    errno = EIO;
    return -1;
  }
  for (;;) {
    ssize_t n = read(s->fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t stream_write(void* cookie, const char* buf, size_t size) {
  CountedStream* s = static_cast<CountedStream*>(cookie);
  size_t total = 0;
  while (total < size) {
    ssize_t n = write(s->fd, buf + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return total > 0 ? static_cast<ssize_t>(total) : -1;
    total += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
  CountedStream* s = static_cast<CountedStream*>(cookie);
  off_t at = lseek(s->fd, static_cast<off_t>(*offset), whence);
  if (at < 0) return -1;
  *offset = static_cast<off64_t>(at);
  return 0;
}

int stream_close(void* cookie) {
  CountedStream* s = static_cast<CountedStream*>(cookie);
  int rc = close(s->fd);
  delete s;
  return rc;
}

}  // namespace

FILE* counted_read_stream(int fd, const char* dos, const char* mode) {
  CountedStream* s = new CountedStream;
  s->fd = fd;
  s->dos = dos != nullptr ? dos : "";
  cookie_io_functions_t io;
  io.read = stream_read;
  io.write = stream_write;
  io.seek = stream_seek;
  io.close = stream_close;
  FILE* f = fopencookie(s, mode, io);
  if (f == nullptr) {
    int err = errno;
    close(fd);
    delete s;
    errno = err;
  }
  return f;
}

}  // namespace qrv_platform
