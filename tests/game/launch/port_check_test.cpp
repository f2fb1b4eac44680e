/*
 * Checks the port checker and its helpers. CheckPorts gets a mix of live, free and invalid ports
 * and returns a map keyed by port, giving each listener's owning process id and name. A root-only
 * case shows what a user who cannot see the owner gets back. HermesPorts reads the proxy's four
 * ports from a config file next to the program, with defaults. PortsUnavailableText turns the map
 * into the message shown to the player.
 */
#include "game/port_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "listeners.h"
#include "support/app_fixture.h"

namespace {
namespace fs = std::filesystem;
using launch_testing::FreePort;
using launch_testing::Listener;

// The child forked below runs this same binary, so the child's listener and ours should both be
// reported under this name.
std::string OwnName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// Covers a listener in this process, an IPv6 one and one in a forked child, all checked in one
// call.
TEST(PortCheckTest, FindsRealListenersOursAChildsAndIpv6InPortOrder) {
  Listener mine;
  Listener v6(true);
  // A child process holding its own listener.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Listener held;
    const int port = held.port;
    // The child sends its port number through the pipe so the parent knows which port to look for.
    // A short write ends the child with status 1.
    if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
    // The child stays alive, holding its listener, until the parent kills it after the check.
    pause();
    _exit(0);
  }
  close(ready[1]);
  int child_port = 0;
  ASSERT_EQ(read(ready[0], &child_port, sizeof child_port), static_cast<ssize_t>(sizeof child_port));
  close(ready[0]);
  // Our own listener is inherited by the child too; closing nothing here keeps both owners
  // possible, so only the child's own port is checked for its id.
  const int free_port = FreePort();
  // 70000 is above the 16-bit port range. The size check below shows that it and the free port are
  // both left out of the result.
  const auto taken = CheckPorts({v6.port, free_port, child_port, mine.port, 70000});
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  // Three entries: the IPv6, child and own listeners.
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_FALSE(taken.count(free_port));
  EXPECT_EQ(taken.at(child_port).pid, child);
  EXPECT_EQ(taken.at(child_port).name, OwnName());
  EXPECT_EQ(taken.at(v6.port).name, OwnName());
  EXPECT_TRUE(taken.at(mine.port).pid == getpid() || taken.at(mine.port).pid == child);
  // The map's keys must come back strictly ascending, starting above zero.
  int previous = 0;
  for (const auto& [port, owner] : taken) {
    EXPECT_GT(port, previous);  // ascending
    previous = port;
  }
}

// A listener of another user: its process cannot be looked into, so only the port is known.
TEST(PortCheckTest, AnotherUsersListenerIsReportedByPortAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to check from another user's point of view";
  Listener roots;
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t checker = fork();
  ASSERT_GE(checker, 0);
  if (checker == 0) {
    close(roots.fd);  // only the parent holds it now
    // Switches to uid and gid 65534 so the check runs as a user other than root. If either call
    // fails, the checker exits with 2 and sends no answer.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const auto taken = CheckPorts({roots.port});
    const int found = taken.count(roots.port) ? 1 : 0;
    const int pid = found ? taken.at(roots.port).pid : -1;
    // Sends 1 only when the port was found and a non-empty owner name came with it.
    const int named = found && !taken.at(roots.port).name.empty() ? 1 : 0;
    const int answer[3] = {found, pid, named};
    if (write(result[1], answer, sizeof answer) != sizeof answer) _exit(1);
    _exit(0);
  }
  close(result[1]);
  int answer[3] = {-1, -1, -1};
  const ssize_t got = read(result[0], answer, sizeof answer);
  close(result[0]);
  int status = 0;
  waitpid(checker, &status, 0);
  // A short read means the checker failed early. Its exit status is printed to show where.
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof answer)) << "checker exit status " << status;
  EXPECT_EQ(answer[0], 1);  // reported
  EXPECT_EQ(answer[1], 0);  // no process id
  EXPECT_EQ(answer[2], 0);  // no name
}

// Defaults are 8081, 1119, 8084 and 8086, listed in RestPort, BNetPort, RealmPort, InstancePort
// order. In the third case InstancePort is absent and also gets its default.
TEST(PortCheckTest, PortsComeFromTheProxysConfigWithDefaults) {
  const fs::path dir = testing_support::MakeTempFolder("ports");
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    std::vector<int> ports;
  } cases[] = {
      {"no file", nullptr, {8081, 1119, 8084, 8086}},
      {"own ports",
       R"(<add key="RestPort" value="9001" /><add key="BNetPort" value="9002" />)"
       R"(<add key="RealmPort" value="9003" /><add key="InstancePort" value="9004" />)",
       {9001, 9002, 9003, 9004}},
      {"zero, negative and text fall back",
       R"(<add key="RestPort" value="0" /><add key="BNetPort" value="-4" />)"
       R"(<add key="RealmPort" value="x" />)",
       {8081, 1119, 8084, 8086}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no config file left over from the case before.
    fs::remove(dir / "HermesProxy.config");
    if (c.config) testing_support::WriteFile(dir / "HermesProxy.config", c.config);
    // The config is looked up by its fixed name in the same folder as the given program path.
    EXPECT_EQ(HermesPorts(dir / "HermesProxy.exe"), c.ports);
  }
  // A bare program name with no folder gives the defaults here.
  EXPECT_EQ(HermesPorts("HermesProxy.exe"), (std::vector<int>{8081, 1119, 8084, 8086}));
  fs::remove_all(dir);
}

TEST(PortCheckTest, MessageNamesProgramAndProcessAndHowToEndIt) {
  // The entry for 1119 has an empty name and pid, as it would for another user's listener.
  const std::map<int, PortOwner> taken = {{8081, {"example.exe", 4242}}, {1119, {}}};
  // Lines are sorted by port, so 1119 comes before 8081. The unnamed port gets no parentheses, and
  // its presence adds the sudo hint.
  EXPECT_EQ(PortsUnavailableText(taken),
            "The following port(s) needed by HermesProxy are already in use:\r\n\r\n"
            "    1119\r\n"
            "    8081  (example.exe, process id 4242)\r\n\r\n"
            "Quit the program listed above, or end it from a terminal with \"kill <process id>\" (or in your "
            "system monitor), then try again. A port without a name is held by another user's program: \"sudo ss "
            "-ltnp\" shows it.");
  // When every entry has a name, the hint about another user's program is left out.
  EXPECT_EQ(PortsUnavailableText({{8081, {"python3", 7}}}).find("another user"), std::string::npos);
}

}  // namespace
