/* Runs command A, or commands A and B in turn (A B A B ...), a given number of
 * times each, and prints the median, minimum and maximum of the wall times, of
 * the peak resident set sizes, and of the ratios A/B within each pair, as
 * shell assignments.
 *
 * Usage: pairs RUNS RESET -- A... [-- B...]
 * RESET is a shell command run, untimed, before each pair ("" for none).
 * A word "&&" in A or B splits it into commands run in turn, without a shell,
 * and timed as one: each must succeed; the peak RSS is the largest of theirs.
 * One round is run unmeasured first, to warm the caches.
 *
 * Each child is timed from just before its fork to just after its wait, on
 * the monotonic clock. Its peak RSS comes from wait4; the harness forks from
 * a small static image, so the child's share of it before exec stays small. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct sample {
  double seconds;
  long rss_kib;
};

static int null_fd;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void fail(const char* what, const char* name) {
  fprintf(stderr, "pairs: %s: %s\n", what, name);
  exit(2);
}

static struct sample run_one(char** argv) {
  double start = now();
  pid_t pid = fork();
  if (pid < 0)
    fail("fork failed", argv[0]);
  if (pid == 0) {
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid)
    fail("wait failed", argv[0]);
  double end = now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("command failed", argv[0]);
  return (struct sample){end - start, usage.ru_maxrss};
}

/* Runs the commands of a list split by "&&", NULL-terminated, in turn. */
static struct sample run(char** list) {
  struct sample total = {0, 0};
  while (*list != NULL) {
    char** next = list;
    while (*next != NULL && strcmp(*next, "&&") != 0) next++;
    char* separator = *next;
    *next = NULL;
    struct sample one = run_one(list);
    *next = separator;
    total.seconds += one.seconds;
    if (one.rss_kib > total.rss_kib)
      total.rss_kib = one.rss_kib;
    list = separator != NULL ? next + 1 : next;
  }
  return total;
}

static void reset(const char* command) {
  if (command[0] != '\0' && system(command) != 0)
    fail("reset failed", command);
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Sorts the values and prints NAME_med, NAME_min and NAME_max. */
static void print_spread(const char* name, double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, by_value);
  double median = count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
  printf("%s_med=%.9g %s_min=%.9g %s_max=%.9g\n", name, median, name, values[0], name,
         values[count - 1]);
}

static void print_samples(const char* name, const struct sample* samples, int count,
                          double* scratch) {
  char key[32];
  for (int i = 0; i < count; i++) scratch[i] = samples[i].seconds;
  snprintf(key, sizeof key, "%s_time", name);
  print_spread(key, scratch, count);
  for (int i = 0; i < count; i++) scratch[i] = (double)samples[i].rss_kib;
  snprintf(key, sizeof key, "%s_rss", name);
  print_spread(key, scratch, count);
}

int main(int argc, char** argv) {
  if (argc < 5)
    fail("usage", "pairs RUNS RESET -- A... [-- B...]");
  int runs = atoi(argv[1]);
  const char* reset_command = argv[2];
  if (runs < 1)
    fail("RUNS must be at least 1", argv[1]);

  /* Each "--" becomes the NULL that ends the list before it. */
  char **a = NULL, **b = NULL;
  if (strcmp(argv[3], "--") != 0)
    fail("usage", "pairs RUNS RESET -- A... [-- B...]");
  for (char** p = argv + 3; *p != NULL; p++)
    if (strcmp(*p, "--") == 0) {
      *p = NULL;
      if (a == NULL)
        a = p + 1;
      else if (b == NULL)
        b = p + 1;
    }
  if (a == NULL || *a == NULL || (b != NULL && *b == NULL))
    fail("usage", "pairs RUNS RESET -- A... [-- B...]");

  null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0)
    fail("cannot open", "/dev/null");

  struct sample* as = calloc((size_t)runs, sizeof *as);
  struct sample* bs = calloc((size_t)runs, sizeof *bs);
  double* scratch = calloc((size_t)runs, sizeof *scratch);
  if (as == NULL || bs == NULL || scratch == NULL)
    fail("out of memory", argv[1]);

  for (int i = -1; i < runs; i++) {
    reset(reset_command);
    struct sample sa = run(a);
    struct sample sb = b != NULL ? run(b) : sa;
    if (i >= 0) {
      as[i] = sa;
      bs[i] = sb;
    }
  }

  print_samples("a", as, runs, scratch);
  if (b == NULL)
    return 0;
  print_samples("b", bs, runs, scratch);
  for (int i = 0; i < runs; i++) scratch[i] = as[i].seconds / bs[i].seconds;
  print_spread("ratio", scratch, runs);
  return 0;
}
