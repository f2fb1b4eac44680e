#pragma once
#include <chrono>
#include <filesystem>
#include <optional>

// A launcher update runs the program it staged with this switch before it puts anything in place:
// the program loads its web view module (when one sits beside it) and checks its page, then ends
// with 0. A program that cannot start (a library its loader misses, a module that does not load,
// no page) fails here, while the running launcher is still whole.
inline constexpr const char* kSelfTestSwitch = "--self-test";

// main(): the exit code when argv[1] is the switch ("--self-test" or "--self-test=<page folder>"),
// nothing otherwise. Runs before any window, backend or endpoint is set up.
[[nodiscard]] std::optional<int> RunSelfTestIfAsked(int argc, char** argv);

// The update's side: runs `program --self-test=<page>` (no page: the switch alone) and waits up
// to `limit`; true only when it ended by itself with 0.
[[nodiscard]] bool PassesSelfTest(const std::filesystem::path& program, const std::filesystem::path& page,
                                  std::chrono::milliseconds limit);
