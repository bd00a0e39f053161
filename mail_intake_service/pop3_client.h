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
// Nor does the server hold the client for longer than a deadline: each command (the greeting
// too) has one for its whole answer, counted from when the command is sent, not from the last
// byte received, so that a server sending a byte now and then cannot stretch it. A line answer
// has Pop3Deadlines::answer_ms; a letter that time and as long again as its announced size
// takes at min_letter_rate. Past the deadline the session is ended, and the error names the
// server and what was awaited.
//
// A "-ERR" answer throws Pop3Error and leaves the session open; a broken connection, a deadline
// passed, an answer past the bounds, or a stop request throws Pop3Error and closes it
// (Connected() is false then). Not copyable; one thread at a time.
#pragma once

#include <chrono>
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

struct Pop3Deadlines {
  // The connection, the greeting and each line answer (the status line of a letter too).
  int answer_ms = 60000;
  // The lowest rate, in bytes a second, a letter may come at: its whole answer has answer_ms
  // and its announced size at this rate (16 kB a second: 12 hours for a letter of 700 MB).
  uint64_t min_letter_rate = 16384;
};

class Pop3Client {
 public:
  // The longest answer line taken, without its line end (RFC 1939 answers are at most 512
  // characters long).
  static constexpr size_t kMaxAnswerLine = 4096;
  // How often a wait for the server looks at the stop request.
  static constexpr int kStopCheckMs = 200;

  // stop_requested: asked while the client waits for the server; once it answers true, the
  // wait ends and the session is closed (without QUIT). Empty: never.
  explicit Pop3Client(Pop3Deadlines deadlines = {}, std::function<bool()> stop_requested = {});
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
  // CR LF, dots unstuffed). announced_size: the letter's size as LIST gave it, which sets the
  // deadline. A letter longer than max_size bytes ends the session with Pop3Error; so does an
  // exception thrown by `put`, which is passed on.
  void Retrieve(int number, uint64_t announced_size, uint64_t max_size,
                const std::function<void(std::string_view)>& put);
  // UIDL with a number: the answer after "+OK " (the number, a blank and the unique id).
  std::string Uidl(int number);
  // DELE: marks the letter; QUIT carries the deletion out.
  void Delete(int number);
  // QUIT when connected (its failure is ignored), then closes.
  void Disconnect();

 private:
  // Sends one command line and reads its status line; returns the text after "+OK" (trimmed of
  // one blank). The answer's deadline, deadline_ms from now, holds for what follows the status
  // line too (a letter). awaited: what the server owes, for the error past the deadline ("the
  // answer to STAT"); the command line itself is never quoted (it may hold the password).
  std::string Command(const std::string& line, const std::string& awaited, int64_t deadline_ms);
  std::string Command(const std::string& line, const std::string& awaited) {
    return Command(line, awaited, deadlines_.answer_ms);
  }
  // Starts the deadline of one answer.
  void AwaitWithin(const std::string& awaited, int64_t deadline_ms);
  std::string ReadLine();
  // Waits for more bytes from the server and appends them to buffer_.
  void ReceiveMore();
  // Waits until the connection is ready for `events` (POLLIN or POLLOUT), at most until the
  // deadline of the answer awaited.
  void WaitReady(short events);
  void SendAll(const std::string& bytes);
  [[noreturn]] void Broken(const std::string& what);
  void Close();

  const Pop3Deadlines deadlines_;
  const std::function<bool()> stop_requested_;
  std::string server_;  // "host:port", for the errors
  int fd_ = -1;
  // The answer awaited and its deadline.
  std::string awaited_;
  int64_t deadline_ms_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::string buffer_;  // bytes received; those before consumed_ are taken
  size_t consumed_ = 0;
};

}  // namespace halvex
