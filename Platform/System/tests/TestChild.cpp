// A program for the runner tests. The first argument selects what it does:
//   args A B ...           writes each further argument to standard output, each ended by NUL
//   exit N                 exits with N
//   signal N               ends itself with signal N
//   sleep MS               sleeps MS milliseconds, then exits with 0
//   alloc MB               allocates and touches MB megabytes, then sleeps until killed
//   grandchild FILE MODE.. starts a child that sleeps until killed, writes its process id to FILE,
//                          then carries on with MODE ...
//   detached FILE MODE...  the same with a child in a process group of its own
//   ignoreterm MODE...     ignores SIGTERM, then carries on with MODE ...
//   onterm FILE MODE...    on SIGTERM creates FILE and exits with 0; carries on with MODE ...
//   ready FILE MODE...     creates FILE (once what came before is in place), then carries on
//   env NAME               writes the value of the environment variable NAME
//   pwd                    writes the working folder
//   fds                    writes the numbers of its open descriptors, one a line
//   stdin                  copies standard input to standard output
//   nice                   writes its nice value
//   apart MODE...          carries on with MODE ... in a child of a process group of its own,
//                          and waits for it (as a program waits for a helper it starts)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void SleepForever() {
  for (;;) pause();
}

const char* termNote = nullptr;

void NoteTermAndExit(int) {
  const int fd = open(termNote, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  _exit(0);
}

// Starts a child that sleeps until killed (in a group of its own when `detach`) and writes its
// process id to `pidFile`.
int StartSleepingChild(const char* pidFile, bool detach) {
  const pid_t child = fork();
  if (child < 0) return 98;
  if (child == 0) {
    if (detach) setpgid(0, 0);
    SleepForever();
  }
  const std::string temp = std::string(pidFile) + ".part";
  if (FILE* file = std::fopen(temp.c_str(), "w")) {
    std::fprintf(file, "%d\n", static_cast<int>(child));
    std::fclose(file);
    std::rename(temp.c_str(), pidFile);
  }
  return 0;
}

int Run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "signal" && argc > 2) {
    raise(std::atoi(argv[2]));
    return 99;
  }
  if (mode == "sleep" && argc > 2) {
    const long ms = std::atol(argv[2]);
    const timespec pause{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    return 0;
  }
  if (mode == "alloc" && argc > 2) {
    std::vector<char*> blocks;
    for (long i = 0; i < std::atol(argv[2]); ++i) {
      char* block = static_cast<char*>(std::malloc(1 << 20));
      if (!block) break;
      std::memset(block, 1, 1 << 20);
      blocks.push_back(block);
    }
    SleepForever();
  }
  if ((mode == "grandchild" || mode == "detached") && argc > 3) {
    if (const int failed = StartSleepingChild(argv[2], mode == "detached")) return failed;
    return Run(argc - 2, argv + 2);
  }
  if (mode == "ignoreterm" && argc > 2) {
    signal(SIGTERM, SIG_IGN);
    return Run(argc - 1, argv + 1);
  }
  if (mode == "onterm" && argc > 3) {
    termNote = argv[2];
    signal(SIGTERM, NoteTermAndExit);
    return Run(argc - 2, argv + 2);
  }
  if (mode == "ready" && argc > 3) {
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 96;
    close(fd);
    return Run(argc - 2, argv + 2);
  }
  if (mode == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s", value ? value : "(unset)");
    return 0;
  }
  if (mode == "pwd") {
    char folder[4096];
    std::printf("%s", getcwd(folder, sizeof folder) ? folder : "(unknown)");
    return 0;
  }
  if (mode == "fds") {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return 97;
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(fds)) std::printf("%s\n", entry->d_name);
    }
    closedir(fds);
    return 0;
  }
  if (mode == "stdin") {
    int c;
    while ((c = std::getchar()) != EOF) std::putchar(c);
    return 0;
  }
  if (mode == "apart" && argc > 2) {
    const pid_t child = fork();
    if (child < 0) return 98;
    if (child == 0) {
      setpgid(0, 0);
      _exit(Run(argc - 1, argv + 1));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  if (mode == "nice") {
    errno = 0;
    std::printf("%d", getpriority(PRIO_PROCESS, 0));
    return 0;
  }
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
