#!/usr/bin/python3
"""SMTP servers on loopback for the alert mail tests.

Usage: smtp_test_server.py MODE OUTDIR

Binds 127.0.0.1 on a free port, prints the port on the first line of stdout
and serves until it is terminated.

Modes run by aiosmtpd (a real SMTP server):
  record        accepts every mail; message N is stored in OUTDIR as
                N.from, N.to (one recipient a line), N.helo, N.raw (the data
                after the server removed the dot-stuffing) and N.body (the
                body decoded from its transfer encoding)
  refuse-rcpt   answers RCPT TO with 550
  reject-data   answers the end of the data with 554
  slow-record   as record, but waits 50 ms before accepting each mail
  long-greeting as record, but greets with a reply of 20 lines (about 1.4 KB)

Misbehaving servers, written by hand because no real server does this:
  greet-554     greets with a two-line 554 reply sent in one write
  close         accepts the connection and closes it at once
  no-code       greets with a line that has no reply code
  long-line     greets with 2000 bytes and no line feed
  split-reject  greets with a two-line 220 reply whose lines arrive apart,
                answers each command 0.1 s late and refuses the mail
                at the end of its data with 554
  stall         accepts the connection and never answers
  trickle       greets with an endless reply, one "220-" line after another,
                a byte every 0.1 s
  late          answers the connection only after 30 s, with 421, inside
                the client's time limit for one wait
"""

import asyncio
import email
import os
import sys

from aiosmtpd.smtp import SMTP


class LongGreetingSMTP(SMTP):
    """aiosmtpd with a greeting of 19 continuation lines before its own."""

    async def push(self, status):
        if not getattr(self, "greeted", False):
            self.greeted = True
            for n in range(19):
                await super().push("220-loopback.test greeting line %02d %s" % (n, "x" * 40))
        await super().push(status)


class Recorder:
    def __init__(self, outdir, mode):
        self.outdir = outdir
        self.mode = mode
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, options):
        if self.mode == "refuse-rcpt":
            return "550 5.1.1 <%s>: no such mailbox" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.mode == "reject-data":
            return "554 5.6.0 message refused"
        if self.mode == "slow-record":
            await asyncio.sleep(0.05)
        n = self.count
        self.count += 1
        raw = envelope.original_content
        body = email.message_from_bytes(raw).get_payload(decode=True) or b""
        # The raw data last: a reader that finds N.raw finds the rest too.
        self.write(n, "from", envelope.mail_from.encode())
        self.write(n, "to", "\n".join(envelope.rcpt_tos).encode())
        self.write(n, "helo", (session.host_name or "").encode())
        self.write(n, "body", body)
        self.write(n, "raw", raw)
        return "250 OK queued as %d" % n

    def write(self, n, kind, data):
        final = os.path.join(self.outdir, "%d.%s" % (n, kind))
        with open(final + ".tmp", "wb") as f:
            f.write(data)
        os.rename(final + ".tmp", final)


async def split_reject(reader, writer):
    writer.write(b"220-loopback.test first line\r\n")
    await writer.drain()
    await asyncio.sleep(0.2)
    writer.write(b"220 loopback.test ready\r\n")
    await writer.drain()
    while True:
        line = await reader.readline()
        if not line:
            break
        # Every reply in a segment of its own, as a slow network delivers them.
        await asyncio.sleep(0.1)
        command = line.strip().upper()
        if command == b"DATA":
            writer.write(b"354 go ahead\r\n")
            await writer.drain()
            while (await reader.readline()) not in (b".\r\n", b""):
                pass
            await asyncio.sleep(0.1)
            writer.write(b"554 5.6.0 message refused\r\n")
        elif command == b"QUIT":
            writer.write(b"221 bye\r\n")
            await writer.drain()
            break
        else:
            writer.write(b"250 ok\r\n")
        await writer.drain()
    writer.close()


async def misbehave(mode, reader, writer):
    if mode == "greet-554":
        writer.write(b"554-5.3.2 no service here\r\n554 5.3.2 try later\r\n")
    elif mode == "no-code":
        writer.write(b"hello there\r\n")
    elif mode == "long-line":
        writer.write(b"2" * 2000)
    elif mode == "late":
        await asyncio.sleep(30)
        writer.write(b"421 4.3.2 service not available\r\n")
    elif mode == "split-reject":
        await split_reject(reader, writer)
        return
    elif mode == "trickle":
        try:
            while True:
                for byte in b"220-still greeting\r\n":
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(0.1)
        except ConnectionError:
            return  # the client gave up
    if mode != "close":
        await writer.drain()
        await reader.read()  # until the client hangs up
    writer.close()


async def main(mode, outdir):
    loop = asyncio.get_running_loop()
    if mode in ("record", "refuse-rcpt", "reject-data", "slow-record", "long-greeting"):
        handler = Recorder(outdir, mode)
        kind = LongGreetingSMTP if mode == "long-greeting" else SMTP
        server = await loop.create_server(
            lambda: kind(handler, hostname="loopback.test"), "127.0.0.1", 0)
    elif mode in ("greet-554", "close", "no-code", "long-line", "split-reject", "stall",
                  "trickle", "late"):
        server = await asyncio.start_server(
            lambda r, w: misbehave(mode, r, w), "127.0.0.1", 0)
    else:
        sys.exit("unknown mode " + mode)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
