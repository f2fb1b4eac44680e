#include "platform/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/thread.h"

extern char** environ;

namespace platform {

bool OpenInShell(const std::string& target) {
  if (target.empty()) return false;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reap the opener in the background so it never lingers as a zombie.
  (void)StartDetachedThread("OpenInShell", [pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  });
  return true;
}

}  // namespace platform
