// Mails one alert as a plain-text message to one recipient over SMTP.
#ifndef KESTRUNE_ODBC_ALERTS_SMTP_CLIENT_H_
#define KESTRUNE_ODBC_ALERTS_SMTP_CLIENT_H_

#include <chrono>
#include <string>

#include "odbc/alerts/cancellation.h"

// The longest one mail may take, from connecting to the reply to QUIT.
constexpr std::chrono::seconds mailTimeLimit{60};

// Sends `subject` and `body` from `from` to `to` through `server`, which is
// a host name or dotted IPv4 address, optionally followed by ":" and a port
// (25 when absent). The server text is taken by value so that the caller's
// copy is never changed. The body goes out quoted-printable and
// dot-stuffed, so any bytes arrive unchanged and none can end the mail early.
//
// True when the server accepted the mail; `err` is then left alone, except
// that a failed QUIT may have written its text there. False with `err` set
// to the reason: the texts are "socket error", "invalid port number: HOST",
// "cannot connect to HOST", "failed resolving HOST: REASON" (the resolver's
// message, or why the lookup gave up), "error sending data to
// socket: ...", "error reading data from socket: ...", "invalid SMTP
// response code: REPLY", "SMTP server return error: REPLY", and
// "invalid mail header: line break in From|To|Subject" when an address or
// the subject holds a CR or LF (refused before anything is sent, since it
// would add header lines or SMTP commands of its own).
//
// A reply may hold any number of lines; each line is bounded (1023 bytes
// with its line feed, else "...: Message too long"). Of a longer reply than
// 64 KiB only the first 64 KiB stand in an error text.
//
// Holds no state and no lock: threads may mail at the same time. Blocks the
// calling thread for the whole dialogue, at most mailTimeLimit: up to 3
// connection attempts of 30 seconds, up to 60 seconds for each wait to send
// or receive, all cut to that limit, so that neither a stalled nor a
// trickling server can hold it longer. Looking up the server's name counts
// in that limit too.
bool sendAlertMail(std::string server, const std::string& from,
                   const std::string& to, const std::string& subject,
                   const std::string& body, std::string& err);

// As sendAlertMail, within `limit` instead of mailTimeLimit. `timedOut` is
// set: true when the mail failed because its time ran out (a wait of it
// timed out), false otherwise. When `cancel` fires, the mail gives up at
// once (a wait under way included) and fails with a text that ends in
// "Operation canceled"; the caller tells that case by `cancel` itself.
bool sendAlertMailWithin(std::chrono::milliseconds limit, bool& timedOut,
                         std::string server, const std::string& from,
                         const std::string& to, const std::string& subject,
                         const std::string& body, std::string& err,
                         const Cancellation* cancel = nullptr);

#endif  // KESTRUNE_ODBC_ALERTS_SMTP_CLIENT_H_
