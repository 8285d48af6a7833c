#!/usr/bin/env python3
"""A stand-in for the model API, for capturing data homes written by the
real client.

It answers the streamed Responses API (POST .../responses, server-sent
events) with usage numbers of our own choosing and logs every response it
gave to a JSON Lines file, so that the totals a home should show can be
computed from the log instead of typed by hand. Standard library only.

Usage numbers come from a counter: response n (counting from --first)
has input 50*n + 7, cached 20*n, output 3*n + 1, reasoning n % 10, total
input + output. Every response's numbers differ, so the sums in a truth
file are hard to reach by accident; they stay far below the model's
context window, so the client compacts only where a capture asks it to.

Behaviour per request, chosen from the text of the request's last user
input (the client copies the prompt verbatim):
  - "SPAWN-WITH-HISTORY" / "SPAWN-WITHOUT-HISTORY": the first answer of the
    turn is a call of the client's spawn_agent tool (with or without the
    parent's history); once the tool's output is in the request, a plain
    answer, after a wait_agent call when WAIT is also in the prompt.
  - anything else: a short text answer.

The --control file is read again for every request. Its member
"rate_limits" gives the rate-limit headers (x-codex-primary-* /
x-codex-secondary-*) sent with the response: {"primary": {"used_percent":
.., "window_minutes": .., "reset_at": ..}, "secondary": {...}}; missing or
null means no rate-limit headers at all. Its other members (the folder the
client runs in, the step of the capture) are logged with every response
as "run", so that each response can be put on the project it was spent in.

The log has one object per line: kind "response" for every answered
model request (session id, headers that name the session, the model the
request asked for, usage, rate limits sent, time, and its purpose: "turn",
or "title" for the interactive client's title request), kind "request" for every other request (path only).
With --dump-requests DIR every request's headers and body are also written
there, for finding out what the client sends.
"""

import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"next": 1, "dump_seq": 0}
ARGS = None

# Headers through which the client names the session (thread) a request
# belongs to; logged as sent so the truth can be checked against them.
SESSION_HEADERS = ("session_id", "session-id", "x-session-id", "conversation_id",
                   "x-codex-window-id", "x-codex-parent-thread-id", "x-openai-subagent",
                   "x-client-request-id", "thread_id", "thread-id")


def usage_for(n):
    inp = 50 * n + 7
    cached = 20 * n
    out = 3 * n + 1
    return {
        "input_tokens": inp,
        "input_tokens_details": {"cached_tokens": cached},
        "output_tokens": out,
        "output_tokens_details": {"reasoning_tokens": n % 10},
        "total_tokens": inp + out,
    }


def read_control():
    if not ARGS.control:
        return {}
    try:
        with open(ARGS.control, encoding="utf-8") as f:
            return json.load(f) or {}
    except FileNotFoundError:
        return {}


def rate_limit_headers(limits):
    headers = []
    if not limits:
        return headers
    for name in ("primary", "secondary"):
        window = limits.get(name)
        if not window:
            continue
        headers.append((f"x-codex-{name}-used-percent", str(window["used_percent"])))
        if window.get("window_minutes") is not None:
            headers.append((f"x-codex-{name}-window-minutes", str(window["window_minutes"])))
        if window.get("reset_at") is not None:
            headers.append((f"x-codex-{name}-reset-at", str(window["reset_at"])))
    return headers


def input_items(body):
    items = body.get("input")
    return items if isinstance(items, list) else []


def text_of(item):
    content = item.get("content")
    if isinstance(content, str):
        return content
    parts = []
    if isinstance(content, list):
        for part in content:
            if isinstance(part, dict) and isinstance(part.get("text"), str):
                parts.append(part["text"])
    return "\n".join(parts)


def last_user_text(body):
    for item in reversed(input_items(body)):
        if item.get("type", "message") == "message" and item.get("role") == "user":
            return text_of(item)
    return ""


def calls_since_last_user(body):
    """Names of the function calls made after the last user message, with
    whether each already has its output."""
    items = input_items(body)
    start = 0
    for i, item in enumerate(items):
        if item.get("type", "message") == "message" and item.get("role") == "user":
            start = i
    calls = {}
    for item in items[start:]:
        if item.get("type") == "function_call":
            calls[item.get("call_id")] = [item.get("name"), False, item.get("arguments")]
        elif item.get("type") == "function_call_output" and item.get("call_id") in calls:
            calls[item.get("call_id")][1] = True
            calls[item.get("call_id")].append(item.get("output"))
    return list(calls.values())


def tool_namespaces(body):
    """Each offered function tool's name mapped to its namespace (None for
    a tool at the top level)."""
    names = {}
    for tool in body.get("tools") or []:
        if not isinstance(tool, dict):
            continue
        if tool.get("type") == "namespace":
            for inner in tool.get("tools") or []:
                if isinstance(inner, dict) and inner.get("name"):
                    names[inner["name"]] = tool.get("name")
        else:
            name = tool.get("name") or (tool.get("function") or {}).get("name")
            if name:
                names[name] = None
    return names


# The interactive client asks for a title of each new task in a request of
# its own (on a thread of its own that no log or index row records); its
# prompt begins with this.
TITLE_PROMPT = "Generate a concise, single-line task title"


def purpose_of(body):
    return "title" if TITLE_PROMPT in last_user_text(body) else "turn"


def choose_answer(body, n, subagent):
    """The output items of response n: a tool call or a text message. A
    subagent given its parent's history sees the parent's prompt too; it
    never spawns."""
    prompt = "" if subagent else last_user_text(body)
    calls = calls_since_last_user(body)
    spawn = None
    if "SPAWN-WITH-HISTORY" in prompt:
        spawn = True
    elif "SPAWN-WITHOUT-HISTORY" in prompt:
        spawn = False
    tools = tool_namespaces(body)
    if spawn is not None and "spawn_agent" in tools:
        namespace = tools["spawn_agent"]
        spawned = [c for c in calls if c[0] == "spawn_agent"]
        if not spawned:
            args = {"message": f"Child task {n}: answer with one short sentence."}
            if "wait_agent" in tools:
                # The current tool: a task name, and the parent's turns or none.
                args["task_name"] = f"child_{n}"
                args["fork_turns"] = "all" if spawn else "none"
            elif spawn:
                args["fork_context"] = True
            return [function_call(n, "spawn_agent", args, namespace)]
        waits = [c for c in calls if c[0] in ("wait_agent", "wait")]
        if "WAIT" in prompt and not waits:
            if "wait_agent" in tools:
                return [function_call(n, "wait_agent", {"timeout_ms": 60000}, tools["wait_agent"])]
            agent_id = None
            for c in spawned:
                if len(c) > 3 and c[3]:
                    try:
                        agent_id = json.loads(c[3]).get("agent_id")
                    except (ValueError, AttributeError):
                        agent_id = None
            if agent_id and "wait" in tools:
                return [function_call(n, "wait", {"ids": [agent_id], "timeout_ms": 60000}, tools["wait"])]
    return [message(n, f"Stand-in answer {n}.")]


def function_call(n, name, args, namespace=None):
    item = {"type": "function_call", "id": f"fc_{n}", "call_id": f"call_{n}", "name": name,
            "arguments": json.dumps(args), "status": "completed"}
    if namespace:
        item["namespace"] = namespace
    return item


def message(n, text):
    return {"type": "message", "id": f"msg_{n}", "role": "assistant", "status": "completed",
            "content": [{"type": "output_text", "text": text, "annotations": []}]}


def append_log(entry):
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")


def dump_request(handler, body_bytes):
    if not ARGS.dump_requests:
        return
    with LOCK:
        STATE["dump_seq"] += 1
        seq = STATE["dump_seq"]
    os.makedirs(ARGS.dump_requests, exist_ok=True)
    with open(os.path.join(ARGS.dump_requests, f"{seq:04d}.json"), "w", encoding="utf-8") as f:
        try:
            body = json.loads(body_bytes) if body_bytes else None
        except ValueError:
            body = body_bytes.decode("utf-8", "replace")
        json.dump({"method": handler.command, "path": handler.path,
                   "headers": dict(handler.headers.items()), "body": body}, f, indent=1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if ARGS.verbose:
            sys.stderr.write("standin: " + fmt % args + "\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if raw and (self.headers.get("Content-Encoding") or "").lower() == "zstd":
            raise ValueError("zstd request bodies are not supported; disable request compression")
        return raw

    def send_json(self, status, obj):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        dump_request(self, b"")
        append_log({"kind": "request", "method": "GET", "path": self.path, "time": time.time()})
        if self.path.split("?")[0].endswith("/models"):
            # An empty list: the client then keeps the model named in config.
            self.send_json(200, {"models": [], "data": [], "object": "list"})
        else:
            self.send_json(404, {"error": {"message": "not here", "type": "not_found"}})

    def do_POST(self):
        raw = self.read_body()
        dump_request(self, raw)
        path = self.path.split("?")[0]
        if not path.endswith("/responses"):
            append_log({"kind": "request", "method": "POST", "path": self.path, "time": time.time()})
            self.send_json(404, {"error": {"message": "not here", "type": "not_found"}})
            return
        body = json.loads(raw) if raw else {}
        with LOCK:
            n = STATE["next"]
            STATE["next"] += 1
        usage = usage_for(n)
        control = read_control()
        limits = control.get("rate_limits")
        output = choose_answer(body, n, bool(self.headers.get("x-openai-subagent")))
        session_headers = {k.lower(): v for k, v in self.headers.items() if k.lower() in SESSION_HEADERS}
        entry = {
            "kind": "response",
            "n": n,
            "model": body.get("model"),
            "purpose": purpose_of(body),
            "response_id": f"resp_{n}",
            "time": time.time(),
            "session_id": (self.headers.get("thread-id") or self.headers.get("session-id")
                           or self.headers.get("session_id")),
            "prompt_cache_key": body.get("prompt_cache_key"),
            "headers": session_headers,
            "usage": usage,
            "rate_limits": limits,
            "run": {k: v for k, v in control.items() if k != "rate_limits"},
            "output": [o["type"] + (":" + o["name"] if o["type"] == "function_call" else "") for o in output],
            "prompt_tail": last_user_text(body)[-120:],
        }
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        for name, value in rate_limit_headers(limits):
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        model = body.get("model") or "gpt-5.5"
        response = {"id": f"resp_{n}", "object": "response", "created_at": int(time.time()),
                    "model": model, "status": "in_progress", "output": []}
        events = [("response.created", {"type": "response.created", "response": response})]
        for i, item in enumerate(output):
            events.append(("response.output_item.added",
                           {"type": "response.output_item.added", "output_index": i, "item": item}))
            if item["type"] == "message":
                events.append(("response.output_text.delta",
                               {"type": "response.output_text.delta", "item_id": item["id"],
                                "output_index": i, "content_index": 0,
                                "delta": item["content"][0]["text"]}))
            events.append(("response.output_item.done",
                           {"type": "response.output_item.done", "output_index": i, "item": item}))
        done = dict(response, status="completed", output=output, usage=usage)
        events.append(("response.completed", {"type": "response.completed", "response": done}))
        for name, data in events:
            self.wfile.write(f"event: {name}\ndata: {json.dumps(data)}\n\n".encode())
            self.wfile.flush()
        append_log(entry)
        self.close_connection = True


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    parser.add_argument("--log", required=True, help="JSON Lines log of the responses given")
    parser.add_argument("--first", type=int, default=1, help="counter of the first response")
    parser.add_argument("--control", help="JSON file read for every request: the rate limits to send "
                        "and what the capture is running (logged with each response)")
    parser.add_argument("--port-file", help="write the port chosen here once listening")
    parser.add_argument("--dump-requests", help="folder for every request's headers and body")
    parser.add_argument("--verbose", action="store_true")
    ARGS = parser.parse_args()
    STATE["next"] = ARGS.first
    server = ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler)
    port = server.server_address[1]
    print(port, flush=True)
    if ARGS.port_file:
        tmp = ARGS.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, ARGS.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
