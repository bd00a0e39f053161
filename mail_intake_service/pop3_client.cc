#include "mail_intake_service/pop3_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace halvex {

namespace {

constexpr char kStopping[] = "The service is stopping: the session with the mail server is ended";

// A letter's deadline: the time of a line answer and its announced size at the lowest rate
// (bounded, so that a size out of all reason cannot overflow it).
int64_t LetterDeadlineMs(const Pop3Deadlines& deadlines, uint64_t size) {
  constexpr uint64_t kMostSeconds = uint64_t{1} << 31;
  const uint64_t rate = std::max<uint64_t>(deadlines.min_letter_rate, 1);
  const uint64_t seconds = std::min(size / rate, kMostSeconds);
  return deadlines.answer_ms + static_cast<int64_t>(seconds * 1000 + (size % rate) * 1000 / rate);
}

std::string StripOk(const std::string& line) {
  std::string text = line.substr(3);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

enum class WaitResult { kReady, kTimedOut, kStopped, kFailed };

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events`, at most until `deadline`, asking `stop_requested`
// every kStopCheckMs; kFailed leaves the reason in errno.
WaitResult WaitForFd(int fd, short events, Clock::time_point deadline,
                     const std::function<bool()>& stop_requested) {
  for (;;) {
    if (stop_requested && stop_requested()) return WaitResult::kStopped;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return WaitResult::kTimedOut;
    pollfd p{fd, events, 0};
    const int ready =
        poll(&p, 1, static_cast<int>(std::min<int64_t>(left, Pop3Client::kStopCheckMs)));
    if (ready > 0) return WaitResult::kReady;
    if (ready < 0 && errno != EINTR) return WaitResult::kFailed;
  }
}

// The connected socket, or -1 with the reason in errno; `stopped` tells a stop request.
int ConnectWithTimeout(const addrinfo* ai, int timeout_ms,
                       const std::function<bool()>& stop_requested, bool& stopped) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return -1;
  int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    switch (WaitForFd(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timeout_ms),
                      stop_requested)) {
      case WaitResult::kReady: {
        int err = 0;
        socklen_t len = sizeof(err);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
        errno = err;
        break;
      }
      case WaitResult::kTimedOut:
        errno = ETIMEDOUT;
        break;
      case WaitResult::kStopped:
        stopped = true;
        errno = ECANCELED;
        break;
      case WaitResult::kFailed:
        break;
    }
  }
  if (rc != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The lines of a multi-line answer (RFC 1939 section 3) taken from the bytes as they come,
// without holding a line: the "." a line begins with for byte-stuffing is dropped, and the line
// "." ends the answer. Line ends are CR LF; a lone CR or LF is part of a line.
class MultiLineAnswer {
 public:
  // Hands the answer's text in `bytes` to `put`, in pieces of `bytes`; returns how many of
  // `bytes` belong to the answer (all of them until its end line is met) and adds the length
  // of the text handed on to `text_size`.
  size_t Take(std::string_view bytes, const std::function<void(std::string_view)>& put,
              uint64_t& text_size) {
    size_t i = 0;
    size_t piece = 0;  // start of the bytes not yet handed on
    auto hand_on = [&](std::string_view text) {
      if (text.empty()) return;
      text_size += text.size();
      put(text);
    };
    while (i < bytes.size() && state_ != State::kEnded) {
      const char c = bytes[i];
      switch (state_) {
        case State::kInLine: {
          const void* cr = std::memchr(bytes.data() + i, '\r', bytes.size() - i);
          if (cr == nullptr) {
            i = bytes.size();
          } else {
            i = static_cast<size_t>(static_cast<const char*>(cr) - bytes.data()) + 1;
            state_ = State::kAfterCr;
          }
          break;
        }
        case State::kAfterCr:
          ++i;
          state_ = c == '\n' ? State::kLineStart : c == '\r' ? State::kAfterCr : State::kInLine;
          break;
        case State::kLineStart:
          ++i;
          if (c == '.') {
            hand_on(bytes.substr(piece, i - 1 - piece));  // the dot is dropped
            piece = i;
            state_ = State::kAfterDot;
          } else {
            state_ = c == '\r' ? State::kAfterCr : State::kInLine;
          }
          break;
        case State::kAfterDot:
          ++i;
          if (c == '\r') {
            piece = i;  // held back: it ends the answer when LF follows
            state_ = State::kAfterDotCr;
          } else {
            state_ = State::kInLine;
          }
          break;
        case State::kAfterDotCr:
          if (c == '\n') {
            ++i;
            piece = i;
            state_ = State::kEnded;
          } else {
            hand_on("\r");  // the CR held back was the line's; `c` is taken as after it
            state_ = State::kAfterCr;
          }
          break;
        case State::kEnded:
          break;
      }
    }
    hand_on(bytes.substr(piece, i - piece));
    return i;
  }

  bool Ended() const { return state_ == State::kEnded; }

 private:
  enum class State { kLineStart, kInLine, kAfterCr, kAfterDot, kAfterDotCr, kEnded };
  State state_ = State::kLineStart;
};

}  // namespace

Pop3Client::Pop3Client(Pop3Deadlines deadlines, std::function<bool()> stop_requested)
    : deadlines_(deadlines), stop_requested_(std::move(stop_requested)) {}

Pop3Client::~Pop3Client() { Close(); }

void Pop3Client::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
  consumed_ = 0;
}

void Pop3Client::Broken(const std::string& what) {
  Close();
  throw Pop3Error(what);
}

void Pop3Client::Connect(const std::string& host, uint16_t port, const std::string& user,
                         const std::string& password) {
  Close();
  server_ = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int gai = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (gai != 0) throw Pop3Error("Cannot resolve " + host + ": " + gai_strerror(gai));
  int last_errno = 0;
  bool stopped = false;
  for (addrinfo* ai = list; ai != nullptr && fd_ < 0 && !stopped; ai = ai->ai_next) {
    fd_ = ConnectWithTimeout(ai, deadlines_.answer_ms, stop_requested_, stopped);
    if (fd_ < 0) last_errno = errno;
  }
  freeaddrinfo(list);
  if (stopped) throw Pop3Error(kStopping);
  if (fd_ < 0) {
    throw Pop3Error("Cannot connect to " + host + ":" + std::to_string(port) + ": " +
                    std::strerror(last_errno));
  }
  AwaitWithin("the greeting", deadlines_.answer_ms);
  const std::string greeting = ReadLine();
  if (greeting.rfind("+OK", 0) != 0) Broken("The server refused the connection: " + greeting);
  try {
    Command("USER " + user, "the answer to USER");
    Command("PASS " + password, "the answer to PASS");
  } catch (const Pop3Error& e) {
    const bool answered = Connected();  // a broken connection is closed already
    Close();                            // a refused login leaves nothing to carry on with
    if (answered) throw Pop3LoginRefused(e.what());
    throw;
  }
}

int Pop3Client::CheckMessages() {
  const std::string text = Command("STAT", "the answer to STAT");
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    throw Pop3Error("Unexpected answer to STAT: " + text);
  }
}

uint64_t Pop3Client::LetterSize(int number) {
  const std::string text =
      Command("LIST " + std::to_string(number), "the answer to LIST " + std::to_string(number));
  // "<number> <size>", perhaps with more text after a blank
  const size_t blank = text.find(' ');
  const std::string size = blank == std::string::npos
                               ? std::string()
                               : text.substr(blank + 1, text.find(' ', blank + 1) - blank - 1);
  if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos ||
      size.size() > 19) {
    throw Pop3Error("Unexpected answer to LIST: " + text);
  }
  return std::stoull(size);
}

void Pop3Client::Retrieve(int number, uint64_t announced_size, uint64_t max_size,
                          const std::function<void(std::string_view)>& put) {
  // One deadline for the status line and the letter after it.
  Command("RETR " + std::to_string(number),
          "letter #" + std::to_string(number) + " (" + std::to_string(announced_size) + " bytes)",
          LetterDeadlineMs(deadlines_, announced_size));
  MultiLineAnswer letter;
  uint64_t size = 0;
  try {
    for (;;) {
      consumed_ += letter.Take(std::string_view(buffer_).substr(consumed_), put, size);
      if (size > max_size) {
        Broken("The letter is longer than the limit of " + std::to_string(max_size) +
               " bytes; the session is ended");
      }
      if (letter.Ended()) return;
      ReceiveMore();
    }
  } catch (...) {
    Close();  // the rest of the letter is still on its way: the session cannot go on
    throw;
  }
}

std::string Pop3Client::Uidl(int number) {
  const std::string command = "UIDL " + std::to_string(number);
  return Command(command, "the answer to " + command);
}

void Pop3Client::Delete(int number) {
  const std::string command = "DELE " + std::to_string(number);
  Command(command, "the answer to " + command);
}

void Pop3Client::Disconnect() {
  if (fd_ < 0) return;
  try {
    Command("QUIT", "the answer to QUIT");
  } catch (const Pop3Error&) {
  }
  Close();
}

void Pop3Client::AwaitWithin(const std::string& awaited, int64_t deadline_ms) {
  awaited_ = awaited;
  deadline_ms_ = deadline_ms;
  deadline_ = Clock::now() + std::chrono::milliseconds(deadline_ms);
}

std::string Pop3Client::Command(const std::string& line, const std::string& awaited,
                                int64_t deadline_ms) {
  if (fd_ < 0) throw Pop3Error("Not connected");
  AwaitWithin(awaited, deadline_ms);
  SendAll(line + "\r\n");
  const std::string answer = ReadLine();
  if (answer.rfind("+OK", 0) == 0) return StripOk(answer);
  if (answer.rfind("-ERR", 0) == 0) {
    std::string text = answer.substr(4);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    throw Pop3Error(text.empty() ? "-ERR" : text);
  }
  Broken("Unexpected answer from the server: " + answer);
}

void Pop3Client::WaitReady(short events) {
  switch (WaitForFd(fd_, events, deadline_, stop_requested_)) {
    case WaitResult::kReady:
      return;
    case WaitResult::kTimedOut:
      Broken("The mail server " + server_ + " did not send " + awaited_ + " within " +
             std::to_string((deadline_ms_ + 999) / 1000) + " seconds; the session is ended");
    case WaitResult::kStopped:
      Broken(kStopping);
    case WaitResult::kFailed:
      Broken(std::string("Connection error: ") + std::strerror(errno));
  }
}

void Pop3Client::SendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    WaitReady(POLLOUT);
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      Broken(std::string("Connection closed: ") + std::strerror(errno));
    }
    sent += static_cast<size_t>(n);
  }
}

std::string Pop3Client::ReadLine() {
  for (;;) {
    const size_t end = buffer_.find("\r\n", consumed_);
    const size_t length = (end == std::string::npos ? buffer_.size() : end) - consumed_;
    if (length > kMaxAnswerLine) {
      Broken("The server's answer line is longer than " + std::to_string(kMaxAnswerLine) +
             " bytes; the session is ended");
    }
    if (end != std::string::npos) {
      std::string line = buffer_.substr(consumed_, length);
      consumed_ = end + 2;
      return line;
    }
    ReceiveMore();
  }
}

void Pop3Client::ReceiveMore() {
  // Bytes are taken by moving an offset; those taken are dropped only when more must be read.
  buffer_.erase(0, consumed_);
  consumed_ = 0;
  constexpr size_t kPiece = 65536;
  for (;;) {
    WaitReady(POLLIN);
    const size_t held = buffer_.size();
    buffer_.resize(held + kPiece);
    const ssize_t n = recv(fd_, buffer_.data() + held, kPiece, 0);
    const int error = errno;
    buffer_.resize(held + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) return;
    if (n == 0) Broken("Connection closed by the server");
    if (error == EINTR || error == EAGAIN) continue;
    Broken(std::string("Connection closed: ") + std::strerror(error));
  }
}

}  // namespace halvex
