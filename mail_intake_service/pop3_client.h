// A POP3 client (RFC 1939) over one TCP connection: log in with USER and PASS, STAT, LIST, RETR,
// UIDL and DELE of one letter, and QUIT, after which the server carries out the deletions.
//
// Our own small client rather than libcurl's: the intake needs every command in one session
// it controls, must know whether that session is still open after a failed command, and must
// end it with QUIT only when it chooses to (a session that simply closes leaves the letters
// marked for deletion on the server); libcurl opens, reuses and ends sessions by itself.
//
// Nothing the server sends is held whole: an answer line longer than kMaxAnswerLine ends the
// session, and a letter is handed on piece by piece as it arrives, up to a size the caller
// sets. So the client holds at most an answer line and one received piece, whatever the
// server sends.
//
// A "-ERR" answer throws Pop3Error and leaves the session open; a broken or timed-out
// connection, an answer past the bounds, or a stop request throws Pop3Error and closes it
// (Connected() is false then). Not copyable; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvex {

class Pop3Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered the user name or the password with "-ERR": the account is at fault, not
// the connection.
class Pop3LoginRefused : public Pop3Error {
 public:
  using Pop3Error::Pop3Error;
};

class Pop3Client {
 public:
  // The longest answer line taken, without its line end (RFC 1939 answers are at most 512
  // characters long).
  static constexpr size_t kMaxAnswerLine = 4096;
  static constexpr int kDefaultTimeoutMs = 60000;
  // How often a wait for the server looks at the stop request.
  static constexpr int kStopCheckMs = 200;

  // timeout_ms: the longest wait for the connection and for each piece of an answer.
  // stop_requested: asked while the client waits for the server; once it answers true, the
  // wait ends and the session is closed (without QUIT). Empty: never.
  explicit Pop3Client(int timeout_ms = kDefaultTimeoutMs,
                      std::function<bool()> stop_requested = {});
  ~Pop3Client();  // closes the connection without QUIT
  Pop3Client(const Pop3Client&) = delete;
  Pop3Client& operator=(const Pop3Client&) = delete;

  // Connects and logs in. A session open before is closed first (without QUIT). A refused
  // login throws Pop3LoginRefused and closes the connection.
  void Connect(const std::string& host, uint16_t port, const std::string& user,
               const std::string& password);
  bool Connected() const { return fd_ >= 0; }

  // STAT: the number of letters in the mailbox.
  int CheckMessages();
  // LIST with a number: the letter's size in bytes, as the server gives it.
  uint64_t LetterSize(int number);
  // RETR: hands the letter's raw text to `put` piece by piece as it arrives (lines ending in
  // CR LF, dots unstuffed). A letter longer than max_size bytes ends the session with
  // Pop3Error; so does an exception thrown by `put`, which is passed on.
  void Retrieve(int number, uint64_t max_size, const std::function<void(std::string_view)>& put);
  // UIDL with a number: the answer after "+OK " (the number, a blank and the unique id).
  std::string Uidl(int number);
  // DELE: marks the letter; QUIT carries the deletion out.
  void Delete(int number);
  // QUIT when connected (its failure is ignored), then closes.
  void Disconnect();

 private:
  // Sends one command line; returns the text after "+OK" (trimmed of one blank).
  std::string Command(const std::string& line);
  std::string ReadLine();
  // Waits for more bytes from the server and appends them to buffer_.
  void ReceiveMore();
  // Waits until the connection is ready for `events` (POLLIN or POLLOUT).
  void WaitReady(short events);
  void SendAll(const std::string& bytes);
  [[noreturn]] void Broken(const std::string& what);
  void Close();

  const int timeout_ms_;
  const std::function<bool()> stop_requested_;
  int fd_ = -1;
  std::string buffer_;  // bytes received; those before consumed_ are taken
  size_t consumed_ = 0;
};

}  // namespace halvex
