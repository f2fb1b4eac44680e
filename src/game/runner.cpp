/*
 * Turns a program path and an argument text into the command that starts it on Linux.
 * SplitCommandLine splits both the runner setting and the argument text into words, and IsPeFile
 * reads the file's header to decide whether a runner goes in front. BuildProgramCommand then puts
 * the runner words, the program and the argument words together, with the program's folder as
 * working directory. RunnerSetting prefers the configured runner over the endpoints' default, and
 * RunnerMissingText words the message for a runner that cannot be found.
 */
#include "game/runner.h"

#include <array>
#include <fstream>

#include "app/config.h"
#include "app/endpoints.h"
#include "base/text.h"
#include "platform/process.h"

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A run of blanks ends the word once. in_word rather than a non-empty word decides the push,
    // so '' or "" still yields an empty word, because quotes set in_word without adding
    // characters.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so the whole text is refused; for
      // example, `wine\` gives nothing.
      if (++i >= text.size()) return std::nullopt;
      if (text[i] != '\n') word += text[i];  // backslash-newline joins lines
    } else if (c == '\'') {
      // Single quotes take everything up to the next quote literally, backslashes included; with
      // no closing quote the text is refused.
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        const char d = text[i];
        if (d == '"') break;
        // Inside double quotes a backslash only escapes the characters a shell would give a
        // meaning there; before any other it stays.
        if (d == '\\' && i + 1 < text.size() &&
            std::string_view("\"\\$`\n").find(text[i + 1]) != std::string_view::npos) {
          // For example, "a\$b" gives a$b, while "a\db" keeps a\db.
          if (text[++i] != '\n') word += text[i];
        } else {
          word += d;
        }
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

bool IsPeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 64> dos{};
  if (!in.read(reinterpret_cast<char*>(dos.data()), dos.size())) return false;
  if (dos[0] != 'M' || dos[1] != 'Z') return false;
  // The DOS header's little-endian 32-bit value at 0x3C is the offset of the PE signature; bytes
  // 80 00 00 00 give 128. Only the top byte is widened, so its shift by 24 stays unsigned.
  const std::uint32_t pe_offset = dos[0x3C] | (dos[0x3D] << 8) | (dos[0x3E] << 16) | (std::uint32_t{dos[0x3F]} << 24);
  std::array<char, 4> signature{};
  // A file shorter than 64 bytes, or one whose offset points past its end, fails the read and
  // counts as not a PE file.
  if (!in.seekg(pe_offset) || !in.read(signature.data(), signature.size())) return false;
  return signature == std::array<char, 4>{'P', 'E', '\0', '\0'};
}

std::string RunnerSetting() {
  std::string runner = ConfigSnapshot().Runner;
  return runner.empty() ? Endpoints().Runner : runner;
}

std::optional<ProgramCommand> BuildProgramCommand(const fs::path& program, std::string_view arguments,
                                                  std::string_view runner, CommandProblem* problem) {
  ProgramCommand cmd;
  cmd.working_dir = program.parent_path();
  if (IsPeFile(program)) {
    const auto words = SplitCommandLine(runner);
    // The runner is refused when it does not split, is blank, or its first word is not found;
    // `problem` then names that first word, or the raw setting when splitting failed.
    if (!words || words->empty() || !platform::FindProgram(words->front())) {
      if (problem) {
        problem->runner_missing = true;
        problem->runner = words && !words->empty() ? words->front() : std::string(runner);
      }
      return std::nullopt;
    }
    cmd.argv = *words;
  }
  // For a file that is not a PE image, argv starts with the program itself, so it must be
  // executable on its own.
  cmd.argv.push_back(program.string());
  // The launcher's own argument texts ("--staticseed --version=ClassicEra", "--set A=1") hold no
  // quotes; an unreadable one passes nothing rather than a guess.
  if (auto args = SplitCommandLine(arguments)) cmd.argv.insert(cmd.argv.end(), args->begin(), args->end());
  return cmd;
}

std::string RunnerMissingText(const std::string& runner, const fs::path& program) {
  return Format(
      "%s is a Windows program. It starts through the runner \"%s\", which was not found on this "
      "system.\r\n\r\nInstall Wine (for example: sudo apt install wine), or set \"Runner\" in the [Launcher] "
      "section of launcher.ini to the command you use (such as umu-run), then try again.",
      program.filename().string().c_str(), runner.empty() ? "(none)" : runner.c_str());
}
