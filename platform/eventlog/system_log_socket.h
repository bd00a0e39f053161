// The system log's socket, written to directly.
//
// Written by hand instead of using syslog(3): syslog(3) drops a message without a word when no
// daemon listens at /dev/log, and it knows no other path. The event log needs to know whether
// an event reached the log (else it goes to standard error), and tests need a socket of their
// own, or none at all, in place of /dev/log.
#pragma once

#include <string>
#include <string_view>

namespace halvex::platform {

// Where the system log listens: the value of HALVEX_SYSLOG_SOCKET when it is set (for tests),
// else /dev/log.
std::string SystemLogSocketPath();

// Severities of the system log (as syslog(3) numbers them).
inline constexpr int kSystemLogError = 3;
inline constexpr int kSystemLogWarning = 4;
inline constexpr int kSystemLogInformation = 6;

// Sends one message of the facility "daemon" to the socket at `socket_path` in the form
// syslog(3) sends it, "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT": as one datagram, or over a stream
// ended by a zero byte where the socket is a stream socket. Returns 0 when the log took it,
// else the error (an errno value) that kept it out. Any thread may call it; it keeps no
// connection between calls.
int SendToSystemLog(const std::string& socket_path, int severity, std::string_view ident,
                    std::string_view text);

}  // namespace halvex::platform
