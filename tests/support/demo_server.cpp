/*
 * Runs the devserver as a child process whose stdout is a pipe, and takes the first line it prints
 * as the path of its endpoints file. Switch reads that file's ClientServerBaseUrl and CaFile
 * entries to send a GET over the verified connection. The destructor sends SIGTERM and waits for
 * the child, so the server lives exactly as long as the object.
 */
#include "support/demo_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <httplib.h>

extern char** environ;

namespace testing_support {
namespace {

// One "Key=value" line of the endpoints file.
std::string EndpointsValue(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // A prefix match on "Key=" stops a longer key that starts with the same letters from matching;
    // the first matching line wins, and a missing key or unreadable file gives an empty string.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

DemoServer::DemoServer(const std::filesystem::path& state) {
  const std::string bin = std::string(QUORVEL_BINARY_DIR) + "/tools/devserver/quorvel-devserver";
  const std::string www = std::string(QUORVEL_SOURCE_DIR) + "/tools/devserver/www";
  int out[2];
  // If the pipe fails, pid_ stays -1 and endpoints_ stays empty.
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end; closing the read end in the child lets the
  // parent see EOF once the child exits.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string state_arg = state.string();
  char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>(www.c_str()), state_arg.data(), nullptr};
  if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The first line is the endpoints file, printed once the server accepts connections (the
  // first start also builds the archives).
  FILE* in = ::fdopen(out[0], "r");
  // Once the parent has closed its write end, fgets returns at the first line, or at EOF if the
  // spawn failed or the server died, so it cannot hang on a dead child.
  char line[4096] = {};
  // strcspn stops at the newline, so the stored path carries no line ending.
  if (in && std::fgets(line, sizeof line, in)) endpoints_ = std::string(line, std::strcspn(line, "\n"));
  if (in) std::fclose(in);
}

DemoServer::~DemoServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool DemoServer::Switch(const std::string& query) const {
  const std::string base = EndpointsValue(endpoints_, "ClientServerBaseUrl");
  // No endpoints or no base URL means the server never started.
  if (base.empty()) return false;
  httplib::Client client(base);
  client.set_ca_cert_path(EndpointsValue(endpoints_, "CaFile"));
  const httplib::Result result = client.Get("/demo/switch?" + query);
  // False for a transport failure as well as for any status other than 200.
  return result && result->status == 200;
}

}  // namespace testing_support
