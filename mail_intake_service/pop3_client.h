// A POP3 client (RFC 1939) over one TCP connection: log in with USER and PASS, STAT, RETR,
// UIDL and DELE of one letter, and QUIT, after which the server carries out the deletions.
//
// Our own small client rather than libcurl's: the intake needs every command in one session
// it controls, must know whether that session is still open after a failed command, and must
// end it with QUIT only when it chooses to (a session that simply closes leaves the letters
// marked for deletion on the server); libcurl opens, reuses and ends sessions by itself.
//
// A "-ERR" answer throws Pop3Error and leaves the session open; a broken or timed-out
// connection throws Pop3Error and closes it (Connected() is false then). Not copyable; one
// thread at a time.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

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
  // timeout_ms: the longest wait for the connection and for each piece of an answer.
  explicit Pop3Client(int timeout_ms = 60000);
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
  // RETR: the letter's raw text, lines ending in CR LF, dots unstuffed.
  std::string Retrieve(int number);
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
  void SendAll(const std::string& bytes);
  [[noreturn]] void Broken(const std::string& what);
  void Close();

  const int timeout_ms_;
  int fd_ = -1;
  std::string buffer_;  // bytes received; those before consumed_ are taken
  size_t consumed_ = 0;
};

}  // namespace halvex
