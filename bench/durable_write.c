/* The file work that -w adds, and nothing else, as the floor to measure it
 * against: write a number of bytes, in large writes, to a new file beside the
 * target, flush that to the disk, rename it over the target, and flush the
 * directory so that the new name survives a power cut.
 *
 * Usage: durable_write BYTES TARGET */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { CHUNK = 256 * 1024 };

static void fail(const char* what) {
  perror(what);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: durable_write BYTES TARGET\n");
    return 2;
  }
  long long left = atoll(argv[1]);
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.new", argv[2]);
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open");
  static unsigned char chunk[CHUNK];
  memset(chunk, 128, sizeof chunk);
  while (left > 0) {
    size_t size = left < CHUNK ? (size_t)left : CHUNK;
    ssize_t written = write(fd, chunk, size);
    if (written <= 0) fail("write");
    left -= written;
  }
  if (fsync(fd) != 0 || close(fd) != 0) fail("fsync");
  if (rename(temporary, argv[2]) != 0) fail("rename");
  char folder_name[4096];
  snprintf(folder_name, sizeof folder_name, "%s", argv[2]);
  int folder = open(dirname(folder_name), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0) fail("fsync of the folder");
  close(folder);
  return 0;
}
