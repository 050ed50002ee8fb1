/* The file work of one conversion and nothing else, as the floor to measure
 * the converter against: read the input whole, build the tape image of one
 * CODE item in memory, write it in one call to a new file beside the output,
 * flush that to the disk, rename it over the output, and flush the directory
 * so that the new name survives a power cut.
 *
 * Usage: file_work INPUT OUTPUT TAPE-NAME ADDRESS */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HEADER = 21, DATA_PREFIX = 3, NAME = 10 };

static void fail(const char* what) {
  perror(what);
  exit(1);
}

static unsigned char xor_of(const unsigned char* bytes, size_t count) {
  unsigned char sum = 0;
  for (size_t i = 0; i < count; i++) sum ^= bytes[i];
  return sum;
}

static void put_word(unsigned char* at, unsigned value) {
  at[0] = (unsigned char)(value & 0xff);
  at[1] = (unsigned char)(value >> 8);
}

static void build_header(unsigned char* h, const char* name, unsigned length, unsigned address) {
  put_word(h, 19);
  h[2] = 0x00; /* header flag */
  h[3] = 3;    /* CODE */
  memset(h + 4, ' ', NAME);
  memcpy(h + 4, name, strnlen(name, NAME));
  put_word(h + 14, length);
  put_word(h + 16, address);
  put_word(h + 18, 32768);
  h[20] = xor_of(h + 2, 18);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fputs("usage: file_work INPUT OUTPUT TAPE-NAME ADDRESS\n", stderr);
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0)
    fail(argv[1]);
  size_t length = (size_t)st.st_size;
  size_t total = HEADER + DATA_PREFIX + length + 1;
  unsigned char* tape = malloc(total);
  if (tape == NULL)
    fail("malloc");
  unsigned char* data = tape + HEADER + DATA_PREFIX;
  if (read(in, data, length) != (ssize_t)length)
    fail(argv[1]);
  close(in);

  build_header(tape, argv[3], (unsigned)length, (unsigned)atoi(argv[4]));
  put_word(tape + HEADER, (unsigned)length + 2);
  tape[HEADER + 2] = 0xff; /* data flag */
  data[length] = (unsigned char)(0xff ^ xor_of(data, length));

  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.%d.tmp", argv[2], (int)getpid());
  int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0)
    fail(temporary);
  if (write(out, tape, total) != (ssize_t)total || fsync(out) != 0)
    fail(temporary);
  if (rename(temporary, argv[2]) != 0)
    fail(argv[2]);
  close(out);
  char directory_path[4096];
  snprintf(directory_path, sizeof directory_path, "%s", argv[2]);
  int directory = open(dirname(directory_path), O_RDONLY | O_DIRECTORY);
  if (directory < 0 || fsync(directory) != 0)
    fail("directory");
  close(directory);
  return 0;
}
