#include "mail_intake_service/pop3_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvex {

namespace {

std::string StripOk(const std::string& line) {
  std::string text = line.substr(3);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

int ConnectWithTimeout(const addrinfo* ai, int timeout_ms) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return -1;
  int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = poll(&p, 1, timeout_ms);
    if (rc == 1) {
      int err = 0;
      socklen_t len = sizeof(err);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    } else {
      if (rc == 0) errno = ETIMEDOUT;
      rc = -1;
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

}  // namespace

Pop3Client::Pop3Client(int timeout_ms) : timeout_ms_(timeout_ms) {}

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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int gai = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (gai != 0) throw Pop3Error("Cannot resolve " + host + ": " + gai_strerror(gai));
  int last_errno = 0;
  for (addrinfo* ai = list; ai != nullptr && fd_ < 0; ai = ai->ai_next) {
    fd_ = ConnectWithTimeout(ai, timeout_ms_);
    if (fd_ < 0) last_errno = errno;
  }
  freeaddrinfo(list);
  if (fd_ < 0) {
    throw Pop3Error("Cannot connect to " + host + ":" + std::to_string(port) + ": " +
                    std::strerror(last_errno));
  }
  const std::string greeting = ReadLine();
  if (greeting.rfind("+OK", 0) != 0) Broken("The server refused the connection: " + greeting);
  try {
    Command("USER " + user);
    Command("PASS " + password);
  } catch (const Pop3Error& e) {
    const bool answered = Connected();  // a broken connection is closed already
    Close();                            // a refused login leaves nothing to carry on with
    if (answered) throw Pop3LoginRefused(e.what());
    throw;
  }
}

int Pop3Client::CheckMessages() {
  const std::string text = Command("STAT");
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    throw Pop3Error("Unexpected answer to STAT: " + text);
  }
}

std::string Pop3Client::Retrieve(int number) {
  Command("RETR " + std::to_string(number));
  std::string message;
  for (;;) {
    std::string line = ReadLine();
    if (line == ".") break;
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    message += line;
    message += "\r\n";
  }
  return message;
}

std::string Pop3Client::Uidl(int number) { return Command("UIDL " + std::to_string(number)); }

void Pop3Client::Delete(int number) { Command("DELE " + std::to_string(number)); }

void Pop3Client::Disconnect() {
  if (fd_ < 0) return;
  try {
    Command("QUIT");
  } catch (const Pop3Error&) {
  }
  Close();
}

std::string Pop3Client::Command(const std::string& line) {
  if (fd_ < 0) throw Pop3Error("Not connected");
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

void Pop3Client::SendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = poll(&p, 1, timeout_ms_);
    if (ready == 0) Broken("Timed out sending to the server");
    if (ready < 0) {
      if (errno == EINTR) continue;
      Broken(std::string("Connection error: ") + std::strerror(errno));
    }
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
    if (end != std::string::npos) {
      std::string line = buffer_.substr(consumed_, end - consumed_);
      consumed_ = end + 2;
      return line;
    }
    // Lines are taken by moving an offset; the consumed bytes are dropped only when more
    // must be read, so a long letter is not shifted once per line.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms_);
    if (ready == 0) Broken("Timed out waiting for the server");
    if (ready < 0) {
      if (errno == EINTR) continue;
      Broken(std::string("Connection error: ") + std::strerror(errno));
    }
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n == 0) Broken("Connection closed by the server");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      Broken(std::string("Connection closed: ") + std::strerror(errno));
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace halvex
