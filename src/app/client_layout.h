#pragma once
#include <filesystem>

struct LauncherConfig;

// Where the files of an installed client live. Classic Era (type 1) keeps its program, WTF,
// Interface and Cache in "<root>/_classic_era_". A Vanilla client (type 2) keeps all of them beside
// its program, Wow_tweaked.exe, which sits either in the root itself or in "<root>/_classic_era_";
// the game reads nothing from the other place, so every path is taken from the program's folder.
struct ClientLayout {
  std::filesystem::path root;  // ClientPath
  std::filesystem::path game;  // the folder of the game's program

  // `vanilla_program` is the known Wow_tweaked.exe of a Vanilla client (may be empty: then the disk
  // decides: the folder holding Wow_tweaked.exe, else "_classic_era_" when it exists, else the root).
  [[nodiscard]] static ClientLayout For(const std::filesystem::path& root, int client_type,
                                        const std::filesystem::path& vanilla_program = {});
  [[nodiscard]] static ClientLayout For(const LauncherConfig& config);

  [[nodiscard]] std::filesystem::path Wtf() const { return game / "WTF"; }
  [[nodiscard]] std::filesystem::path AddOns() const { return game / "Interface" / "AddOns"; }
  [[nodiscard]] std::filesystem::path Realmlist() const { return game / "realmlist.wtf"; }
  // Classic Era's "Cache", Vanilla's "WDB".
  [[nodiscard]] std::filesystem::path Cache() const { return game / (vanilla ? "WDB" : "Cache"); }

  bool vanilla = false;
};
