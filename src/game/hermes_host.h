#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/message.h"
#include "platform/process.h"

// HermesProxy as the launcher's child: started with its standard output and error on one pipe,
// its lines handed to the main window (log and page console), and ended when the last Classic Era
// game it was started for has ended or the launcher goes away. The running process lives in one
// slot under one lock, shared by the launch threads, the game watch and the main window.

// "--set ServerSpellDelay=%d --set ClientSpellDelay=%d --set SpellQueueWindow=%d", leaving out
// each negative value.
[[nodiscard]] std::string BuildHermesArgs(int server_spell_delay, int client_spell_delay, int spell_queue_window);

// The text with every colour sequence (escape, "[", up to and including the first letter) taken
// out; an escape not followed by "[" stays.
[[nodiscard]] std::string StripAnsi(std::string_view text);

// Cuts the proxy's byte stream into lines: each line feed ends one, one carriage return before
// it is dropped, empty lines are skipped, bytes that are not UTF-8 become U+FFFD. Bytes after
// the last line feed wait for more (and are dropped when the stream ends).
class HermesLineSplitter {
 public:
  void Feed(std::string_view bytes, const std::function<void(std::string)>& on_line);

 private:
  std::string buffer_;
};

// Starts the proxy (launch thread). With the pipe it becomes the one HermesProcess and its reader
// starts; without it the program is started plainly and not followed. False only when the runner
// it needs is missing (the box has said so): the game would need that runner too.
bool StartHermesProxy(const std::filesystem::path& path);
// Reads the pipe until it ends and posts each line as WM_APP_HERMES_LINE. Owns the pipe.
void HermesPipeReader(platform::UniqueFd pipe);

// The HermesProcess slot. True when the proxy the launcher started still runs; a proxy that has
// ended by itself is cleared here.
[[nodiscard]] bool HermesStillRunning();
// Ends the proxy (and its children) and clears the slot; false when there was none.
bool TerminateHermesProcess();
// One Classic Era game fewer: the last one ends the proxy and posts WM_APP_HERMES_EXITED.
void ClassicGameEnded();
// A Classic Era launch that ends without a game (refused download, failed start): counted off like
// a game, and when no other game needs the proxy it is ended quietly, with no "failed to start" box
// for a proxy that ran fine.
void ClassicLaunchAbandoned();
// When the launch started the proxy (0 = not set) and whether it has printed a line yet.
void MarkHermesStarting(std::uint64_t tick);

// Main-window handlers.
std::int64_t OnHermesLine(platform::Message& m);
std::int64_t OnHermesExited(platform::Message& m);

// Tests: the slot's process id (0 = empty) and a clean slate.
[[nodiscard]] int HermesPidForTest();
void ResetHermesForTest();
