#!/usr/bin/python3
"""Loopback SMTP peer for the mail tests, on aiosmtpd.

Prints "PORT <n>" once it listens on 127.0.0.1; exits when its standard input closes or
after a fixed lifetime, so it never outlives the test that started it.

Every message it accepts is stored in --folder as <n>.eml (the bytes received) and <n>.json:
the envelope, the connection it came on, how the client logged in, and the message as
Python's email package reads it (decoded headers, parts with their hashes).

  --user NAME:PASSWORD   a login (repeatable); with any, mail needs a login first
  --cert F --key F       offer STARTTLS with this certificate; logins only after it
  --refuse ADDRESS       answer RCPT for this address with 550
  --exclude-auth MECH    do not offer this login mechanism (repeatable)
"""
import argparse
import asyncio
import hashlib
import hmac
import json
import logging
import os
import secrets
import ssl
import sys
import threading
import warnings
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

LIFETIME_SECONDS = 300


class Recorder:
    def __init__(self, folder, users, refused):
        self.folder = folder
        self.users = users
        self.refused = {a.lower() for a in refused}
        self.count = 0
        self.connections = 0

    # Login by LOGIN or PLAIN.
    def authenticate(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        if self.users.get(login) == password:
            session.peer_login = {"user": login, "mechanism": mechanism,
                                  "tls": session.ssl is not None}
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s@127.0.0.1>" % secrets.token_hex(8)
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        user, _, digest = answer.decode("utf-8", "replace").rpartition(" ")
        password = self.users.get(user)
        if password is not None:
            expected = hmac.new(password.encode(), challenge.encode(), hashlib.md5).hexdigest()
            if hmac.compare_digest(expected, digest):
                server.session.peer_login = {"user": user, "mechanism": "CRAM-MD5",
                                             "tls": server.session.ssl is not None}
                return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))
        return AuthResult(success=False, handled=False)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.folder, "%d" % self.count)
        raw = envelope.original_content or envelope.content
        with open(name + ".eml", "wb") as f:
            f.write(raw)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "connection": getattr(server, "connection_index", 0),
            "tls": session.ssl is not None,
            "login": getattr(session, "peer_login", None),
            "message": describe(raw),
        }
        with open(name + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(name + ".json.tmp", name + ".json")
        return "250 Message accepted for delivery"


def describe(raw):
    """What a mail reader sees in the message."""
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    raw_msg = BytesParser(policy=policy.compat32).parsebytes(raw)
    head = raw.split(b"\r\n\r\n", 1)[0]
    out = {
        "headers": [[k, str(v)] for k, v in msg.items()],
        "raw_headers": [[k, str(v)] for k, v in raw_msg.items()],
        "longest_header_line": max(len(line) for line in head.split(b"\r\n")),
        "lf_only": b"\n" in raw.replace(b"\r\n", b""),
        "defects": [type(d).__name__ for d in msg.defects],
        "parts": [],
    }
    if raw_msg["Subject"] is not None:
        out["subject"] = str(make_header(decode_header(raw_msg["Subject"])))
    raw_parts = [p for p in raw_msg.walk() if not p.is_multipart()]
    parts = [p for p in msg.walk() if not p.is_multipart()]
    for part, raw_part in zip(parts, raw_parts):
        payload = part.get_payload(decode=True) or b""
        out["parts"].append({
            "content_type": str(raw_part.get("Content-Type", "")),
            "encoding": part.get("Content-Transfer-Encoding", ""),
            "filename": part.get_filename(),
            "size": len(payload),
            "sha256": hashlib.sha256(payload).hexdigest(),
            "latin1": payload.decode("latin-1"),
            "defects": [type(d).__name__ for d in part.defects],
        })
    return out


async def serve(args):
    os.makedirs(args.folder, exist_ok=True)
    users = dict(u.split(":", 1) for u in args.user)
    recorder = Recorder(args.folder, users, args.refuse)
    tls = None
    if args.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)

    def make():
        recorder.connections += 1
        server = SMTP(recorder, hostname="peer.test", tls_context=tls,
                              auth_required=bool(users), auth_require_tls=tls is not None,
                              authenticator=recorder.authenticate,
                              auth_exclude_mechanism=args.exclude_auth)
        server.connection_index = recorder.connections
        return server

    loop = asyncio.get_running_loop()
    listener = await loop.create_server(make, host="127.0.0.1", port=0)
    port = listener.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    stop = asyncio.Event()

    def wait_for_stdin():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(stop.set)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    loop.call_later(LIFETIME_SECONDS, stop.set)
    await stop.wait()
    listener.close()


def main():
    # Logins without TLS are what some tests are about; session failures are expected too.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--exclude-auth", action="append", default=[])
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
