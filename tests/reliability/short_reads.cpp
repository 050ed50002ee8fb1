// Preloaded into a run: every pread gives at most seven bytes, as a pipe-backed FUSE file
// system or a network one may answer. A program that takes a short read for the end of the
// file writes a short tape.
#include <dlfcn.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>

namespace {

constexpr std::size_t most_bytes = 7;

template <typename Offset>
using Pread = ssize_t (*)(int, void*, std::size_t, Offset);

template <typename Offset>
Pread<Offset> next_pread(const char* name) {
  return reinterpret_cast<Pread<Offset>>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  static const Pread<off_t> real = next_pread<off_t>("pread");
  return real(fd, buffer, std::min(count, most_bytes), offset);
}

ssize_t pread64(int fd, void* buffer, std::size_t count, off64_t offset) {
  static const Pread<off64_t> real = next_pread<off64_t>("pread64");
  return real(fd, buffer, std::min(count, most_bytes), offset);
}

}  // extern "C"
