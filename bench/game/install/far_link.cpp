/*
 * Emulates a slow, lossy link in user space through a netfilter queue. Start opens a netlink
 * socket, binds it to the queue and asks for packet metadata only, then starts a worker thread
 * running Run, which reads the packet notifications. Each packet is either dropped at once with a
 * verdict or stored with a due time in a FIFO deque, and the due ones are released by one batch
 * accept verdict. Message assembles each request, and Verdict wraps it for verdicts.
 */
#include "far_link.h"

#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// A netlink request being put together: header, nfgenmsg, then attributes, all 4-byte aligned.
class Message {
 public:
  Message(std::uint16_t type, std::uint16_t queue, std::uint16_t flags) {
    buffer_.resize(NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(nfgenmsg)));
    auto* h = reinterpret_cast<nlmsghdr*>(buffer_.data());
    // The subsystem goes in the high byte and the message type in the low byte; Run masks with
    // 0xFF to read the type back.
    h->nlmsg_type = static_cast<std::uint16_t>((NFNL_SUBSYS_QUEUE << 8) | type);
    h->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    auto* g = reinterpret_cast<nfgenmsg*>(buffer_.data() + NLMSG_ALIGN(sizeof(nlmsghdr)));
    g->nfgen_family = AF_UNSPEC;
    g->version = NFNETLINK_V0;
    // The queue number travels big-endian in res_id.
    g->res_id = htons(queue);
  }
  void Add(std::uint16_t type, const void* data, std::size_t size) {
    const std::size_t at = buffer_.size();
    // The buffer grows by the padded size while nla_len keeps the unpadded one: a 4-byte value
    // takes NLA_HDRLEN 4 + 4 = 8 bytes, and an 8-byte verdict header takes 12.
    buffer_.resize(at + NLA_ALIGN(NLA_HDRLEN + size));
    auto* a = reinterpret_cast<nlattr*>(buffer_.data() + at);
    a->nla_type = type;
    a->nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
    std::memcpy(buffer_.data() + at + NLA_HDRLEN, data, size);
  }
  bool Send(int fd) {
    // The length is written here and not in the constructor because every Add grows the buffer, so
    // send only after the last Add.
    reinterpret_cast<nlmsghdr*>(buffer_.data())->nlmsg_len = static_cast<std::uint32_t>(buffer_.size());
    sockaddr_nl to{};
    // A zeroed nl_pid addresses the kernel.
    to.nl_family = AF_NETLINK;
    return ::sendto(fd, buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(buffer_.size());
  }

 private:
  std::vector<char> buffer_;
};

// Waits for the kernel's answer to a request sent with NLM_F_ACK: true for "no error".
bool Acked(int fd) {
  char reply[4096];
  const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
  // A reply shorter than an error message, a failed recv returning -1 included, counts as no
  // acknowledgement.
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr) + sizeof(nlmsgerr))) return false;
  const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
  if (h->nlmsg_type != NLMSG_ERROR) return false;
  // An NLMSG_ERROR whose error field is 0 is the acknowledgement; any other value is a refusal.
  return reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == 0;
}

// No ack is requested, so nothing is read back, and a failed send is not reported.
void Verdict(int fd, std::uint16_t queue, std::uint16_t type, std::uint32_t id, std::uint32_t verdict) {
  Message m(type, queue, 0);
  nfqnl_msg_verdict_hdr v{htonl(verdict), htonl(id)};
  m.Add(NFQA_VERDICT_HDR, &v, sizeof v);
  (void)m.Send(fd);
}

}  // namespace

DelayQueue::DelayQueue(int queue, std::chrono::microseconds delay, double loss)
    : queue_(queue), delay_(delay), loss_(loss) {}

DelayQueue::~DelayQueue() {
  // Run checks stop_ at the top of each loop, so the join waits at most one poll: 50 ms, or the
  // time until the oldest held packet is due.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool DelayQueue::Start() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  // On any later failure fd_ stays open and the destructor closes it.
  if (fd_ < 0) return false;
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) return false;
  // Room for the packets of a full link's worth of delay: a lost notification loses its packet.
  const int buffer = 32 * 1024 * 1024;
  (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  const int one = 1;
  (void)::setsockopt(fd_, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);

  const auto q = static_cast<std::uint16_t>(queue_);
  Message bind(NFQNL_MSG_CONFIG, q, NLM_F_ACK);
  nfqnl_msg_config_cmd cmd{};
  cmd.command = NFQNL_CFG_CMD_BIND;
  bind.Add(NFQA_CFG_CMD, &cmd, sizeof cmd);
  // Each config request must be acknowledged before the next is sent; a refusal ends Start with
  // false before any thread exists.
  if (!bind.Send(fd_) || !Acked(fd_)) return false;
  // Only the packet's id comes up; the payload stays in the kernel.
  Message params(NFQNL_MSG_CONFIG, q, NLM_F_ACK);
  nfqnl_msg_config_params p{};
  p.copy_range = htonl(0);
  p.copy_mode = NFQNL_COPY_META;
  params.Add(NFQA_CFG_PARAMS, &p, sizeof p);
  // At most 65536 packets may wait in the kernel queue at once, held ones included.
  const std::uint32_t maxlen = htonl(65536);
  params.Add(NFQA_CFG_QUEUE_MAXLEN, &maxlen, sizeof maxlen);
  if (!params.Send(fd_) || !Acked(fd_)) return false;
  // The thread starts only after both replies are read, so Run never receives them.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DelayQueue::Run() {
  struct Held {
    std::uint32_t id;
    Clock::time_point due;
  };
  std::deque<Held> held;
  // A fixed seed gives every run the same drop pattern.
  std::mt19937_64 random(0x51ED);
  // Each packet is dropped with probability loss_; for example, 0.02 drops about 2 in 100. loss_
  // must lie in [0, 1].
  std::bernoulli_distribution lose(loss_);
  const auto q = static_cast<std::uint16_t>(queue_);
  std::vector<char> buffer(256 * 1024);
  while (!stop_) {
    // Sleep until the oldest held packet is due, or at most 50 ms so a stop is seen.
    auto wait = std::chrono::microseconds(50000);
    if (!held.empty()) {
      wait = std::max(std::chrono::microseconds(0),
                      std::chrono::duration_cast<std::chrono::microseconds>(held.front().due - Clock::now()));
    }
    pollfd p{fd_, POLLIN, 0};
    // A wait of 1,234,567 µs becomes 1 s and 234,567,000 ns.
    const timespec ts{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
    (void)::ppoll(&p, 1, &ts, nullptr);
    for (;;) {
      // Non-blocking reads drain every notification that has arrived, whether ppoll woke for data
      // or for the timeout.
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      // There is one time stamp per read, so due times never decrease along the deque and the due
      // packets stay a prefix of it.
      const auto now = Clock::now();
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if ((h->nlmsg_type & 0xFF) != NFQNL_MSG_PACKET) continue;
        auto* a = reinterpret_cast<nlattr*>(static_cast<char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(nfgenmsg)));
        // These are the bytes left for attributes after the nlmsghdr and nfgenmsg; the loop checks
        // each attribute's length against them before reading it.
        int attr_left = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(nfgenmsg)));
        while (attr_left >= static_cast<int>(NLA_HDRLEN) && a->nla_len >= NLA_HDRLEN && a->nla_len <= attr_left) {
          if ((a->nla_type & NLA_TYPE_MASK) == NFQA_PACKET_HDR) {
            nfqnl_msg_packet_hdr ph;
            std::memcpy(&ph, reinterpret_cast<char*>(a) + NLA_HDRLEN, sizeof ph);
            const std::uint32_t id = ntohl(ph.packet_id);
            if (lose(random)) {
              Verdict(fd_, q, NFQNL_MSG_VERDICT, id, NF_DROP);
              ++dropped_;
            } else {
              held.push_back({id, now + delay_});
            }
            // Only the packet id is needed, so the remaining attributes are skipped.
            break;
          }
          attr_left -= NLA_ALIGN(a->nla_len);
          a = reinterpret_cast<nlattr*>(reinterpret_cast<char*>(a) + NLA_ALIGN(a->nla_len));
        }
      }
    }
    // Every packet waits the same time, so the due ones are a prefix of the queue: one batch
    // verdict lets them all through.
    const auto now = Clock::now();
    std::uint32_t last = 0;
    std::size_t count = 0;
    while (!held.empty() && held.front().due <= now) {
      last = held.front().id;
      held.pop_front();
      ++count;
    }
    if (count != 0) {
      // The kernel applies a batch verdict to every queued packet whose id is at most last; the
      // dropped ones already had their own verdict.
      Verdict(fd_, q, NFQNL_MSG_VERDICT_BATCH, last, NF_ACCEPT);
      passed_ += count;
    }
  }
  // Whatever is still held goes through, so nothing waits on a queue nobody reads.
  if (!held.empty()) Verdict(fd_, q, NFQNL_MSG_VERDICT_BATCH, held.back().id, NF_ACCEPT);
}

}  // namespace bench
