// The mail client's only contact with the operating system's sockets: TCP
// over IPv4, non-blocking, with every wait bounded by poll. Nothing here
// keeps state between calls, so any thread may use it at any time.
#ifndef KESTRUNE_ODBC_ALERTS_SOCKET_H_
#define KESTRUNE_ODBC_ALERTS_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "odbc/alerts/deadline.h"

using Socket = int;
constexpr Socket noSocket = -1;

// An IPv4 address in network byte order, as the resolver hands it out.
using Ipv4Address = std::uint32_t;

// A new non-blocking TCP socket, or noSocket (errno says why).
Socket openStreamSocket();

// Closes `sock`; noSocket is ignored. errno is kept as it was, so a
// caller can close first and then quote the error that made it give up.
void closeSocket(Socket sock);

// True and `address` set when `host` is a dotted IPv4 address; no lookup.
bool parseDottedAddress(const std::string& host, Ipv4Address& address);

// Every wait below is cut to `deadline`; a wait that runs out of time, or a
// step begun after it passed, fails with errno ETIMEDOUT and marks it. Once
// the deadline's cancellation fires, a wait under way returns at once (the
// name lookup's within 50 ms) and every step fails with errno ECANCELED.

// The IPv4 addresses of the name `host` in the resolver's order. False,
// with `reason` saying why, when the name does not resolve (the resolver's
// message), when the deadline passed or was cancelled first (the message of
// ETIMEDOUT or ECANCELED; the lookup is then left to finish on its own, and
// the library stays loaded for it from then on), or when no thread could be
// started for the lookup. The lookup runs on a thread of its own, made for
// it, so it works alike in a process made by fork(). True with an empty list
// cannot happen. Throws std::bad_alloc when memory runs out.
bool resolveHostAddresses(const std::string& host,
                          std::vector<Ipv4Address>& addresses,
                          Deadline& deadline, std::string& reason);

// Connects `sock` to address:port with up to 3 attempts of at most 30
// seconds each. A socket whose connect failed is in an unspecified state
// (Linux answers the next connect on it with ECONNABORTED), so every failed
// attempt replaces `sock` by a fresh socket. True: `sock` is connected.
// False: `sock` is a fresh socket on which no connect was tried, or noSocket
// when none could be made; the caller closes it either way.
bool connectWithRetry(Socket& sock, Ipv4Address address, int port,
                      Deadline& deadline);

// True when `sock` became readable (writable) within `seconds` and has no
// pending error. An interrupted wait is resumed. A time-out leaves errno at
// ETIMEDOUT so that the caller's message names it.
bool waitReadable(Socket sock, int seconds, Deadline& deadline);
bool waitWritable(Socket sock, int seconds, Deadline& deadline);

// Sends all `length` bytes, waiting up to 60 seconds each time the socket
// is not ready. Never raises SIGPIPE. False: errno says why.
bool sendAll(Socket sock, const char* data, std::size_t length,
             Deadline& deadline);

// Receives what has arrived, at most `size` bytes, waiting up to 60 seconds
// each time nothing is there. True with `*received` > 0. False, with errno
// set, when the peer closed (ECONNRESET), an error or a time-out occurred.
bool receiveSome(Socket sock, char* buffer, std::size_t size,
                 std::size_t* received, Deadline& deadline);

#endif  // KESTRUNE_ODBC_ALERTS_SOCKET_H_
