// Fuzz target of the POP3 client's reading of server answers: the bytes are what a server on
// loopback sends (greeting and every answer, one after the other, then the end of the
// connection), and the client runs the session of one mailbox read against them: log-in, STAT,
// then LIST, RETR (into memory, up to a small limit), UIDL and DELE of up to three letters, and
// QUIT.
//
// Findings: a crash, leak, overflow or undefined behaviour; an exception other than Pop3Error.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "mail_intake_service/fuzz/fuzz_support.h"
#include "mail_intake_service/pop3_client.h"

using halvex::fuzz::Finding;

namespace {

// A server on 127.0.0.1 that answers each connection with the bytes of the current input,
// ends its side and reads what the client sends until the client closes.
class AnswerServer {
 public:
  AnswerServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Finding("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  uint16_t port() const { return port_; }

  void SetAnswers(std::string answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }

 private:
  void Serve() {
    for (;;) {
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string answers;
      {
        std::lock_guard lock(mutex_);
        answers = answers_;
      }
      size_t sent = 0;
      while (sent < answers.size()) {
        const ssize_t n =
            send(connection, answers.data() + sent, answers.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(connection, SHUT_WR);
      char sink[4096];
      while (recv(connection, sink, sizeof(sink), 0) > 0) {
      }
      close(connection);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answers_;
};

AnswerServer& Server() {
  static AnswerServer* server = new AnswerServer();  // serves until the process ends
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AnswerServer& server = Server();
  server.SetAnswers(std::string(reinterpret_cast<const char*>(data), size));
  halvex::Pop3Client client(halvex::Pop3Deadlines{.answer_ms = 2000});
  try {
    client.Connect("127.0.0.1", server.port(), "intake", "secret");
    const int count = client.CheckMessages();
    for (int i = 1; i <= count && i <= 3 && client.Connected(); ++i) {
      try {
        const uint64_t size = client.LetterSize(i);
        std::string letter;
        client.Retrieve(i, size, 1 << 20, [&](std::string_view piece) { letter.append(piece); });
        client.Uidl(i);
        client.Delete(i);
      } catch (const halvex::Pop3Error&) {
        // An answer the client refuses: the read goes on while the session is open.
      }
    }
    client.Disconnect();
  } catch (const halvex::Pop3Error&) {
  }
  return 0;
}
