#!/usr/bin/python3
"""A small language server for the client's tests.

It speaks the base protocol on its standard streams, keeps the documents it
is told about (applying ranged changes by UTF-16 positions and checking each
change's rangeLength), and writes one JSON line per event to the file named by
FAKE_LSP_LOG: {"pid"}, {"recv": message}, {"doc": uri, "version", "text"},
{"error": text}, {"reply": message}.

Behaviour is chosen with --mode=NAME (several may be given) or with the
comma-separated FAKE_LSP_MODES:
  no-init-reply      never answers "initialize"
  init-error         answers "initialize" with error -32602
  init-null          answers "initialize" with a null result
  init-bad           answers "initialize" with {} (no capabilities)
  exit-on-start      exits before reading anything
  ignore-shutdown    never answers "shutdown"
  linger             answers "shutdown" and ignores "exit"
  completion-null | completion-empty | completion-incomplete | completion-bad
  completion-slow    answers completion after FAKE_LSP_DELAY_MS
  completion-never   never answers completion
  ask-client         sends workspace/configuration and client/registerCapability
                     requests after "initialized" and logs the answers
  noisy-stderr       writes 4 MiB to standard error at start
With a single argument "--version" it behaves as the probe expects, or as
FAKE_LSP_PROBE says: "fail" (exit 2 with text on stderr), "hang".
"""
import json
import os
import sys
import time


def log(entry):
    path = os.environ.get("FAKE_LSP_LOG")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def read_message(stream):
    length = None
    while True:
        line = stream.readline()
        if not line:
            return None
        line = line.rstrip(b"\r\n")
        if not line:
            break
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1].strip())
    body = stream.read(length)
    if body is None or len(body) < length:
        return None
    return json.loads(body.decode("utf-8"))


def write_message(msg):
    body = json.dumps(msg, ensure_ascii=False).encode("utf-8")
    sys.stdout.buffer.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    sys.stdout.buffer.flush()


def utf16_offset(text, line, character):
    """Index into `text` (a str) of a protocol position."""
    lines = text.split("\n")
    if line >= len(lines):
        return len(text)
    index = sum(len(l) + 1 for l in lines[:line])
    units = 0
    for ch in lines[line]:
        if units >= character:
            break
        units += 2 if ord(ch) > 0xFFFF else 1
        index += 1
    return index


def utf16_len(s):
    return sum(2 if ord(ch) > 0xFFFF else 1 for ch in s)


def main():
    args = sys.argv[1:]
    if args == ["--version"]:
        probe = os.environ.get("FAKE_LSP_PROBE", "")
        if probe == "fail":
            sys.stdout.write("this goes to stdout\n")
            sys.stderr.write("  fake probe failure\n\n")
            sys.exit(2)
        if probe == "hang":
            log({"probe_pid": os.getpid()})
            while True:
                time.sleep(1)
        print("fake-lsp 1.0")
        return
    modes = {a.split("=", 1)[1] for a in args if a.startswith("--mode=")}
    modes |= {m for m in os.environ.get("FAKE_LSP_MODES", "").split(",") if m}
    log({"pid": os.getpid(), "args": args, "env": os.environ.get("FAKE_LSP_ENV_CHECK")})
    if "exit-on-start" in modes:
        return
    if "noisy-stderr" in modes:
        chunk = "x" * 65536 + "\n"
        for _ in range(64):
            sys.stderr.write(chunk)
        sys.stderr.flush()
    docs = {}
    next_id = 1000
    stdin = sys.stdin.buffer
    while True:
        msg = read_message(stdin)
        if msg is None:
            log({"eof": True})
            return
        log({"recv": msg})
        method = msg.get("method")
        if method is None:
            log({"reply": msg})
            continue
        mid = msg.get("id")
        params = msg.get("params") or {}
        if method == "initialize":
            if "no-init-reply" in modes:
                continue
            if "init-error" in modes:
                write_message({"jsonrpc": "2.0", "id": mid,
                               "error": {"code": -32602, "message": "bad params"}})
                continue
            if "init-null" in modes:
                write_message({"jsonrpc": "2.0", "id": mid, "result": None})
                continue
            if "init-bad" in modes:
                write_message({"jsonrpc": "2.0", "id": mid, "result": {}})
                continue
            write_message({"jsonrpc": "2.0", "id": mid, "result": {
                "capabilities": {"textDocumentSync": 2, "completionProvider": {"triggerCharacters": ["."]}},
                "serverInfo": {"name": "fake"}}})
        elif method == "initialized":
            if "ask-client" in modes:
                write_message({"jsonrpc": "2.0", "id": next_id, "method": "workspace/configuration",
                               "params": {"items": [{"section": "x"}]}})
                write_message({"jsonrpc": "2.0", "id": next_id + 1, "method": "client/registerCapability",
                               "params": {"registrations": []}})
                next_id += 2
        elif method == "shutdown":
            if "ignore-shutdown" in modes:
                continue
            write_message({"jsonrpc": "2.0", "id": mid, "result": None})
        elif method == "exit":
            if "linger" in modes:
                continue
            log({"exit": True})
            return
        elif method == "textDocument/didOpen":
            td = params["textDocument"]
            docs[td["uri"]] = td["text"]
            log({"doc": td["uri"], "version": td["version"], "text": td["text"]})
            write_message({"jsonrpc": "2.0", "method": "window/logMessage",
                           "params": {"type": 3, "message": "opened " + td["uri"]}})
            write_message({"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics", "params": {
                "uri": td["uri"], "version": td["version"], "diagnostics": [{
                    "range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 1}},
                    "severity": 1, "message": "fake diagnostic"}]}})
        elif method == "textDocument/didClose":
            docs.pop(params["textDocument"]["uri"], None)
        elif method == "textDocument/didChange":
            uri = params["textDocument"]["uri"]
            if uri not in docs:
                log({"error": "change for a document that is not open: " + uri})
                continue
            text = docs[uri]
            for change in params["contentChanges"]:
                if "range" in change:
                    r = change["range"]
                    a = utf16_offset(text, r["start"]["line"], r["start"]["character"])
                    b = utf16_offset(text, r["end"]["line"], r["end"]["character"])
                    if "rangeLength" in change and change["rangeLength"] != utf16_len(text[a:b]):
                        log({"error": "rangeLength %d does not match %d" % (change["rangeLength"],
                                                                            utf16_len(text[a:b]))})
                    text = text[:a] + change["text"] + text[b:]
                else:
                    text = change["text"]
            docs[uri] = text
            log({"doc": uri, "version": params["textDocument"]["version"], "text": text})
        elif method == "textDocument/completion":
            if "completion-never" in modes:
                continue
            if "completion-slow" in modes:
                time.sleep(int(os.environ.get("FAKE_LSP_DELAY_MS", "500")) / 1000.0)
            if "completion-null" in modes:
                result = None
            elif "completion-empty" in modes:
                result = []
            elif "completion-incomplete" in modes:
                result = {"isIncomplete": True, "items": [{"label": "alpha"}, {"label": "beta", "insertText": "b"}]}
            elif "completion-bad" in modes:
                result = {"items": [{"label": "alpha"}]}
            else:
                pos = params["position"]
                result = [{"label": "item-%d-%d" % (pos["line"], pos["character"]), "kind": 3}]
            write_message({"jsonrpc": "2.0", "id": mid, "result": result})
        elif mid is not None:
            write_message({"jsonrpc": "2.0", "id": mid,
                           "error": {"code": -32601, "message": "unknown " + method}})


if __name__ == "__main__":
    main()
