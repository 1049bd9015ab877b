// The mail client's only contact with the operating system's sockets: TCP
// over IPv4, non-blocking, with every wait bounded by poll. Nothing here
// keeps state between calls, so any thread may use it at any time.
#ifndef KESTRUNE_ODBC_ALERTS_SOCKET_H_
#define KESTRUNE_ODBC_ALERTS_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The IPv4 addresses of the name `host` in the resolver's order. False when
// the name does not resolve; true with an empty list cannot happen.
bool resolveHostAddresses(const std::string& host,
                          std::vector<Ipv4Address>& addresses);

// Connects `sock` to address:port with up to 3 attempts of at most 30
// seconds each. A socket whose connect failed is in an unspecified state
// (Linux answers the next connect on it with ECONNABORTED), so every failed
// attempt replaces `sock` by a fresh socket. True: `sock` is connected.
// False: `sock` is a fresh socket on which no connect was tried, or noSocket
// when none could be made; the caller closes it either way.
bool connectWithRetry(Socket& sock, Ipv4Address address, int port);

// True when `sock` became readable (writable) within `seconds` and has no
// pending error. An interrupted wait is resumed. A time-out leaves errno at
// ETIMEDOUT so that the caller's message names it.
bool waitReadable(Socket sock, int seconds);
bool waitWritable(Socket sock, int seconds);

// Sends all `length` bytes, waiting up to 60 seconds each time the socket
// is not ready. Never raises SIGPIPE. False: errno says why.
bool sendAll(Socket sock, const char* data, std::size_t length);

// Receives until the bytes hold a line feed; waits up to 60 seconds each
// time nothing is there. True: `buffer` holds the NUL-terminated bytes of
// every receive so far (the line feed and anything that came in the same
// receive). False, with errno set, when the peer closed (ECONNRESET), an
// error or a time-out occurred, or size - 1 bytes came without a line feed
// (EMSGSIZE). `size` must be at least 2. `*received` (when not null) gets
// the number of bytes received, which may hold NUL bytes of their own.
bool receiveLine(Socket sock, char* buffer, int size, int* received = nullptr);

#endif  // KESTRUNE_ODBC_ALERTS_SOCKET_H_
