#include "media/ffmpeg_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "support/app_fixture.h"

namespace {
namespace fs = std::filesystem;
using testing_support::MakeTempFolder;
using testing_support::ReadFile;

const fs::path kSystemLibs = "/usr/lib/x86_64-linux-gnu";

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

bool AnyLoaded() {
  for (const std::string& name : FfmpegLibraryNames()) {
    if (void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(h);
      return true;
    }
  }
  return false;
}

// How many objects the dynamic loader has mapped into this process so far.
unsigned long long LoaderAdds() {
  unsigned long long adds = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* out) {
        if (size >= offsetof(dl_phdr_info, dlpi_subs)) *static_cast<unsigned long long*>(out) = info->dlpi_adds;
        return 1;
      },
      &adds);
  return adds;
}

// A folder holding the system's FFmpeg libraries under their file names, minus `skip`.
fs::path LibraryFolder(const std::string& skip) {
  const fs::path dir = MakeTempFolder("ffmpeg");
  for (const std::string& name : FfmpegLibraryNames()) {
    if (name != skip) fs::create_symlink(kSystemLibs / name, dir / name);
  }
  return dir;
}

class FfmpegLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FfmpegLoaderTest, NamesFollowTheHeadersMajorVersions) {
  const auto& names = FfmpegLibraryNames();
  EXPECT_EQ(names[0], "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_EQ(names[2], "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR));
  EXPECT_EQ(names[3], "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(names[4], "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
  EXPECT_EQ(names[1].rfind("libswresample.so.", 0), 0u);
}

TEST_F(FfmpegLoaderTest, SearchOrderIsTheSetFolderThenTheProgramsOwn) {
  const std::string own = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {own}},
      {"/opt/wow", {"/opt/wow/", own}},
      {"/opt/wow/", {"/opt/wow/", own}},
      {own, {own}},
  };
  for (const auto& [set, expected] : cases) {
    SCOPED_TRACE(set);
    SetFfmpegFolder(set);
    std::vector<std::string> got;
    for (const fs::path& f : FfmpegSearchFolders()) got.push_back(f.string());
    EXPECT_EQ(got, expected);
  }
  SetFfmpegFolder("");
}

// Loading is process-wide and for good, so each case runs in a fresh child process.
TEST_F(FfmpegLoaderTest, FourOfFiveLeavesNothingLoadedAndRetriesLater) {
  EXPECT_EXIT(
      {
        const fs::path log = MakeTempFolder("ffmpeg-log") / "launcher.log";
        StartLog(log);
        if (AnyLoaded()) std::exit(10);
        const fs::path dir = LibraryFolder(FfmpegLibraryNames()[4]);
        if (LoadFFmpegFrom({dir}, false)) std::exit(11);
        if (FfmpegLoaded() || AnyLoaded()) std::exit(12);
        const std::string text = ReadFile(log);
        if (CountOf(text, "FAILED to load") != 1) std::exit(13);
        if (CountOf(text, "LoadFFmpeg: FAILED to load " + FfmpegLibraryNames()[4] + " (error 2): not found in '" +
                              dir.string() + "'") != 1) {
          std::exit(14);
        }
        if (CountOf(text, "LoadFFmpeg: loaded ") != 4) std::exit(15);
        // The next attempt runs the whole sequence again and succeeds once the file is there.
        fs::create_symlink(kSystemLibs / FfmpegLibraryNames()[4], dir / FfmpegLibraryNames()[4]);
        if (!LoadFFmpegFrom({dir}, false) || !FfmpegLoaded()) std::exit(16);
        if (!Ffmpeg().avcodec_find_encoder_by_name || !Ffmpeg().sws_scale) std::exit(17);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FfmpegLoaderTest, SearchFolderAndSystemFallback) {
  EXPECT_EXIT(
      {
        const fs::path log = MakeTempFolder("ffmpeg-log") / "launcher.log";
        StartLog(log);
        // An empty folder setting means "next to the program"; the libraries are not there, so
        // the system's own copies are used.
        if (!LoadFFmpeg()) std::exit(20);
        const std::string text = ReadFile(log);
        const std::string dir = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
        if (CountOf(text, "LoadFFmpeg: searching dir='" + dir + "'") != 1) std::exit(21);
        if (CountOf(text, "FAILED") != 0) std::exit(22);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        const fs::path log = MakeTempFolder("ffmpeg-log") / "launcher.log";
        StartLog(log);
        const fs::path dir = LibraryFolder("");
        SetFfmpegFolder(dir.string() + "/");  // already ends in a separator: no second one
        if (!LoadFFmpeg()) std::exit(30);
        const std::string text = ReadFile(log);
        if (CountOf(text, "LoadFFmpeg: searching dir='" + dir.string() + "/'") != 1) std::exit(31);
        if (CountOf(text, "LoadFFmpeg: loaded " + FfmpegLibraryNames()[3]) != 1) std::exit(32);
        // The system has all five: its copies win over the downloaded ones in the folder.
        if (CountOf(text, "LoadFFmpeg: using the system's FFmpeg libraries") != 1) std::exit(35);
        Dl_info where{};
        if (!dladdr(reinterpret_cast<void*>(Ffmpeg().avcodec_open2), &where) || !where.dli_fname) std::exit(33);
        if (fs::path(where.dli_fname).parent_path() == dir) std::exit(34);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        const fs::path log = MakeTempFolder("ffmpeg-log") / "launcher.log";
        StartLog(log);
        // A system without FFmpeg: the folder the bootstrap filled is used, each library only when
        // the check vouches for it right before it is loaded; none vouched for without a check.
        IgnoreSystemFfmpegForTest(true);
        const fs::path dir = LibraryFolder("");
        SetFfmpegFolder(dir);
        if (LoadFFmpeg() || FfmpegLoaded()) std::exit(43);
        SetFfmpegLibraryCheck([](const fs::path& file) { return file.filename() != FfmpegLibraryNames()[3]; });
        if (LoadFFmpeg() || FfmpegLoaded()) std::exit(44);
        if (CountOf(ReadFile(log), "is not the maker's (owner, mode or digest); it is not loaded") != 6) std::exit(45);
        std::vector<fs::path> asked;
        SetFfmpegLibraryCheck([&asked](const fs::path& file) {
          asked.push_back(file);
          return true;
        });
        if (!LoadFFmpeg()) std::exit(40);
        if (asked.size() != 5 || asked[3] != dir / FfmpegLibraryNames()[3]) std::exit(46);
        Dl_info where{};
        if (!dladdr(reinterpret_cast<void*>(Ffmpeg().avcodec_open2), &where) || !where.dli_fname) std::exit(41);
        if (fs::path(where.dli_fname).parent_path() != dir) std::exit(42);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Asking whether the system has FFmpeg loads its whole codec tree; a start with an installation
// asks more than once, and only the first answer that found them may pay for that.
TEST_F(FfmpegLoaderTest, SystemLibrariesOnceFoundAreNotLoadedAgainToAsk) {
  // Not asked through the function itself: the test's process is started again for the check below.
  for (const std::string& name : FfmpegLibraryNames()) {
    if (!fs::exists(kSystemLibs / name)) GTEST_SKIP() << "the system's FFmpeg libraries are not installed";
  }
  EXPECT_EXIT(
      {
        if (AnyLoaded()) std::exit(50);
        const unsigned long long before = LoaderAdds();
        if (!SystemFfmpegPresent()) std::exit(51);
        const unsigned long long first = LoaderAdds();
        if (first == before) std::exit(52);  // the first answer really looked
        if (AnyLoaded()) std::exit(53);      // and left nothing loaded
        if (!SystemFfmpegPresent() || LoaderAdds() != first) std::exit(54);
        // The switch that hides the system's copies still wins over the kept answer.
        IgnoreSystemFfmpegForTest(true);
        if (SystemFfmpegPresent()) std::exit(55);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The log gives the loader's own reason, not a bare code.
TEST_F(FfmpegLoaderTest, AFileThatDoesNotLoadIsLoggedWithTheLoadersReason) {
  EXPECT_EXIT(
      {
        const fs::path log = MakeTempFolder("ffmpeg-log") / "launcher.log";
        StartLog(log);
        const std::string& avutil = FfmpegLibraryNames()[0];
        const fs::path dir = LibraryFolder(avutil);
        testing_support::WriteFile(dir / avutil, std::string(256, 'x'));  // damaged: no library at all
        if (LoadFFmpegFrom({dir}, true)) std::exit(40);  // the system's copy is no stand-in for a bad file
        if (FfmpegLoaded() || AnyLoaded()) std::exit(41);
        const std::string text = ReadFile(log);
        const std::string line = "LoadFFmpeg: FAILED to load " + avutil + " (error " + std::to_string(ENOEXEC) +
                                 "): " + (dir / avutil).string() + ": invalid ELF header";
        if (CountOf(text, line) != 1) std::exit(42);
        if (CountOf(text, "FAILED to load") != 1) std::exit(43);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
