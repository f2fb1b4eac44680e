/*
 * Tests CgroupMemoryLimit against fake /proc/self folders built in temporary directories. Each
 * case writes a "cgroup" file, a "mountinfo" file whose mount points are rewritten to sit under
 * that folder, and the limit files of the groups it names, then compares the reported limit. The
 * cases cover cgroup v2 and v1, both together, escaped mount paths, unlimited values and
 * unreadable input. The expected limit is the smallest one found from the process's group up
 * through its ancestors.
 */
#include "recorder/memory_limit.h"

#include <gtest/gtest.h>

#include <map>

#include "support/app_fixture.h"

namespace {
namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::WriteFile;

// One gibibyte, 1073741824 bytes. The expected limits are written as multiples of it, so 536870912
// is kGiB / 2.
constexpr std::uint64_t kGiB = 1ull << 30;

// A fake /proc/self: its "cgroup" and "mountinfo", with the cgroup file systems mounted below
// the same folder ("@" in a text stands for that folder).
struct Case {
  // Shown by SCOPED_TRACE, so a failing expectation names its case.
  const char* name;
  std::string cgroup;
  std::string mountinfo;
  // Each key is a relative path, so a file can sit in a subfolder that the loop creates first.
  std::map<std::string, std::string> files;  // path below the folder -> content
  // std::nullopt means the case expects no limit to be reported.
  std::optional<std::uint64_t> limit;
};

// Replaces every '@' with the root path and moves past the inserted text, so an '@' inside the
// root path is not replaced again. For example, "@/v2" with root /tmp/x becomes "/tmp/x/v2".
std::string Fill(std::string text, const fs::path& root) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, root.string());
    at += root.string().size();
  }
  return text;
}

// In a mountinfo line, the fourth field is the group shown at the mount's root and the fifth is
// the mount point. The v1 container case sets its root to /docker/abc, so that group's limit file
// sits directly at the mount point.
TEST(MemoryLimitTest, CgroupLimitIsTheTightestOnTheWayUp) {
  const std::string v2_mount = "30 23 0:26 / @/v2 rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1_mount =
      "33 23 0:30 / @/v1 rw,relatime - cgroup cgroup rw,memory\n"
      "34 23 0:31 / @/cpu rw,relatime - cgroup cgroup rw,cpu\n";
  // The v1 cases list a cpu hierarchy too, so that only the one with the memory option can be
  // chosen.
  const Case cases[] = {
      {"v2: the parent's limit binds the child with none of its own",
       "0::/user.slice/app.scope\n",
       v2_mount,
       {{"v2/user.slice/memory.max", "1073741824\n"}, {"v2/user.slice/app.scope/memory.max", "max\n"}},
       kGiB},
      {"v2: the child's own limit when it is the smaller",
       "0::/user.slice/app.scope\n",
       v2_mount,
       {{"v2/user.slice/memory.max", "4294967296\n"}, {"v2/user.slice/app.scope/memory.max", "536870912\n"}},
       kGiB / 2},
      {"v2: max everywhere is no limit", "0::/a\n", v2_mount, {{"v2/a/memory.max", "max\n"}}, std::nullopt},
      {"v1: the memory controller's group, below a mount showing the whole hierarchy",
       "5:cpu:/\n4:memory:/process_api/x\n0::/\n",
       v1_mount + v2_mount,
       {{"v1/process_api/x/memory.limit_in_bytes", "2147483648\n"},
        {"v1/memory.limit_in_bytes", "9223372036854771712\n"}},
       2 * kGiB},
      {"v1: a container's mount shows only its own group",
       "4:memory:/docker/abc\n",
       "33 23 0:30 /docker/abc @/v1 rw - cgroup cgroup rw,memory\n",
       {{"v1/memory.limit_in_bytes", "805306368\n"}},
       768ull << 20},
      {"v1: the value meaning no limit",
       "4:memory:/\n",
       v1_mount,
       {{"v1/memory.limit_in_bytes", "9223372036854771712\n"}},
       std::nullopt},
      {"both kinds limited: the smaller wins",
       "4:memory:/g\n0::/g\n",
       v1_mount + v2_mount,
       {{"v1/g/memory.limit_in_bytes", "3221225472\n"}, {"v2/g/memory.max", "2147483648\n"}},
       2 * kGiB},
      {"a mount point with a space (mountinfo writes it as \\040)",
       "0::/\n",
       "30 23 0:26 / @/my\\040cgroup rw - cgroup2 cgroup2 rw\n",
       {{"my cgroup/memory.max", "1073741824\n"}},
       kGiB},
      {"no cgroup file systems mounted", "0::/\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", {}, std::nullopt},
      {"limit file unreadable or garbage", "0::/a\n", v2_mount, {{"v2/a/memory.max", "lots\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a fresh folder, so no files leak from one case into the next.
    const fs::path root = MakeTempFolder("cgroup");
    WriteFile(root / "cgroup", c.cgroup);
    WriteFile(root / "mountinfo", Fill(c.mountinfo, root));
    for (const auto& [path, text] : c.files) {
      fs::create_directories((root / path).parent_path());
      WriteFile(root / path, text);
    }
    EXPECT_EQ(CgroupMemoryLimit(root), c.limit);
  }
  // With neither "cgroup" nor "mountinfo" present, the result is also no limit.
  EXPECT_EQ(CgroupMemoryLimit(MakeTempFolder("cgroup-none")), std::nullopt);  // no files at all
}

}  // namespace
