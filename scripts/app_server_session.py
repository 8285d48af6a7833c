#!/usr/bin/env python3
"""Drives one session of the client's app server (`codex app-server`,
JSON-RPC over stdio), for scripts/capture-client-homes.sh.

Usage: app_server_session.py [--resume THREAD_ID] CODEX_BINARY CWD STEP...

Steps, run in order on one thread started in CWD (or, with --resume, on
that thread resumed there, its turns so far counted as made):
  turn:TEXT      a turn with TEXT as the user's input; waits until the
                 turn is complete
  revert:K       thread/revert before the K-th turn made so far (1 is the
                 first): that turn and every later one leave the history
  control:STEP   rewrites the stand-in's control file (--control) so that
                 its log names this step with the responses that follow

Prints the thread's id on stdout; every message exchanged goes to the
--transcript file, one JSON object a line, so that what the app server
said can be read afterwards. Standard library only.
"""

import argparse
import json
import queue
import subprocess
import sys
import threading
import time

TIMEOUT = 120


class AppServer:
    def __init__(self, binary, cwd, transcript):
        self.proc = subprocess.Popen([binary, "app-server"], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.transcript = transcript
        self.messages = queue.Queue()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if not line:
                continue
            self.transcript.write("<- " + line + "\n")
            self.transcript.flush()
            try:
                self.messages.put(json.loads(line))
            except ValueError:
                pass
        self.messages.put(None)

    def send(self, message):
        text = json.dumps(message)
        self.transcript.write("-> " + text + "\n")
        self.transcript.flush()
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def wait_for(self, accept, what):
        """Reads messages until accept(message) holds, answering any request
        of the server's with an error (none is expected here)."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"timed out waiting for {what}")
            try:
                message = self.messages.get(timeout=left)
            except queue.Empty:
                raise RuntimeError(f"timed out waiting for {what}") from None
            if message is None:
                raise RuntimeError(f"the app server ended while waiting for {what}")
            if "method" in message and "id" in message:
                self.send({"id": message["id"], "error": {"code": -32601, "message": "not handled here"}})
                continue
            if accept(message):
                return message

    def request(self, method, params):
        request_id = self.next_id
        self.next_id += 1
        self.send({"id": request_id, "method": method, "params": params})
        reply = self.wait_for(lambda m: m.get("id") == request_id and "method" not in m, method)
        if "error" in reply:
            raise RuntimeError(f"{method} failed: {json.dumps(reply['error'])}")
        return reply["result"]

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait(timeout=10)


def write_control(path, cwd, step, rate_limits):
    if path:
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"cwd": cwd, "step": step, "rate_limits": rate_limits}, f)
            f.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("cwd")
    parser.add_argument("steps", nargs="+")
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--control", help="the stand-in's control file")
    parser.add_argument("--resume", metavar="THREAD_ID", help="resume this thread instead of starting one")
    args = parser.parse_args()

    with open(args.transcript, "a", encoding="utf-8") as transcript:
        server = AppServer(args.binary, args.cwd, transcript)
        try:
            server.request("initialize", {"clientInfo": {"name": "bwcap", "title": None, "version": "1.0"},
                                          "capabilities": {"experimentalApi": True}})
            server.send({"method": "initialized"})
            if args.resume:
                thread = server.request("thread/resume", {"threadId": args.resume, "cwd": args.cwd})["thread"]
                turns = [turn["id"] for turn in thread.get("turns") or []]
            else:
                thread = server.request("thread/start", {"cwd": args.cwd})["thread"]
                turns = []
            thread_id = thread["id"]
            for step in args.steps:
                kind, _, value = step.partition(":")
                if kind == "turn":
                    turn = server.request("turn/start", {"threadId": thread_id,
                                                         "input": [{"type": "text", "text": value}]})["turn"]
                    turns.append(turn["id"])
                    server.wait_for(lambda m, t=turn["id"]: m.get("method") == "turn/completed"
                                    and m["params"].get("turn", {}).get("id") == t, "turn/completed")
                elif kind == "revert":
                    before = turns[int(value) - 1]
                    server.request("thread/revert", {"threadId": thread_id, "beforeTurnId": before})
                    del turns[int(value) - 1:]
                elif kind == "control":
                    write_control(args.control, args.cwd, value, None)
                else:
                    raise SystemExit(f"unknown step {step}")
            # Let the client finish writing the last turn's lines.
            time.sleep(2)
        finally:
            server.close()
    print(thread_id)


if __name__ == "__main__":
    main()
