#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// One launcher per user and data folder: an exclusive lock on a file, plus a Unix-domain socket
// over which a second start asks the running one to come forward. Only a peer of the same user
// is listened to.
class SingleInstance {
 public:
  struct Acquired;

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock named `name` for `data_folder`, waiting up to `wait` for a holder to let go.
  // A lock another instance keeps (busy) is told apart from a lock file that cannot be used at all
  // (the data folder is a file, a lock left by a run as root): only the first means another
  // launcher is running.
  [[nodiscard]] static Acquired Acquire(const std::string& name, const std::filesystem::path& data_folder,
                                        std::chrono::milliseconds wait);

  // Asks the holder to come forward, passing this start's user timestamp; false when nobody answered.
  static bool AskToComeForward(const std::string& name, const std::filesystem::path& data_folder,
                               std::uint32_t timestamp);

  // Starts answering such requests; `on_request` runs on a listener thread with the timestamp.
  void Listen(std::function<void(std::uint32_t timestamp)> on_request);

 private:
  SingleInstance(int lock_fd, std::filesystem::path socket_path);
  void Serve();
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void(std::uint32_t)> on_request_;
  std::thread listener_;
};

struct SingleInstance::Acquired {
  std::unique_ptr<SingleInstance> instance;  // set when this start holds the lock
  bool busy = false;                         // another instance holds it
  std::string problem;                       // neither: why the lock file cannot be used
};

}  // namespace platform
