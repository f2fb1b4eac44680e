#pragma once
#include <cstdint>

// Whether a B, G, R, X picture is black: every sampled pixel is darker than what a dark scene
// still shows. A grid of samples is enough, since a picture that shows anything shows it over
// more than a few pixels, and it costs next to nothing per frame.
[[nodiscard]] bool IsBlackPicture(const std::uint8_t* pixels, int stride, int width, int height);

// Tells once per recording when the capture has delivered only black pictures for a while
// during a game: a grab of a window that is gone, or of the root window of XWayland, which holds
// no picture of anything. Times are ms on any steady clock.
class BlackScreenWatch {
 public:
  static constexpr double kReportAfterMs = 5000;

  explicit BlackScreenWatch(double now_ms) : clean_since_(now_ms) {}
  void Picture(bool black, double now_ms);
  // True once, the first time the pictures have all been black for kReportAfterMs while a game
  // ran. Time without a game does not count.
  [[nodiscard]] bool Due(double now_ms, bool game_running);

 private:
  double clean_since_;  // the last moment that was not black (or without a game)
  bool seen_ = false;
  bool game_seen_ = false;  // the game ran at the last check
  bool reported_ = false;
};

inline constexpr const char* kBlackScreenText =
    "The recorder sees only a black screen: choose the game window as source";
