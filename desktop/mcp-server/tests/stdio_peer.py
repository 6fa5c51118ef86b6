# An MCP server over standard streams whose tools/call answers break the protocol on request, in
# the real newline-delimited JSON-RPC form. It never exits on its own: a client that fails a call
# does so because of what it read, not because the server went away.
#   python3 stdio_peer.py
import json
import os
import sys

held = []
given_up = []


def write(message):
    sys.stdout.write((message if isinstance(message, str) else json.dumps(message)) + "\n")
    sys.stdout.flush()


def reply(message_id, result):
    write({"jsonrpc": "2.0", "id": message_id, "result": result})


def text(message_id, said):
    reply(message_id, {"content": [{"type": "text", "text": said}]})


for line in sys.stdin:
    message = json.loads(line)
    if "id" not in message:
        continue
    method = message.get("method")
    message_id = message["id"]
    if method == "initialize":
        reply(message_id, {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                           "serverInfo": {"name": "peer", "version": "1"}})
        continue
    if method != "tools/call":
        reply(message_id, {})
        continue
    name = message["params"]["name"]
    if name == "garbage":
        write("log: starting up")
    elif name == "broken":
        write('{"jsonrpc": "2.0", "id": %d, "result": {"content": [' % message_id)
    elif name == "string-id":
        write({"jsonrpc": "2.0", "id": str(message_id), "result": {}})
    elif name == "unknown-id":
        write({"jsonrpc": "2.0", "id": message_id + 1000, "result": {}})
    elif name == "deep":
        write("[" * 200000 + "]" * 200000)
    elif name == "null-id":
        write({"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "Parse error"}})
    elif name == "chatty":
        # What a server may send while a request waits: a notification, a request of its own,
        # a log message; then the answer.
        write({"jsonrpc": "2.0", "method": "notifications/progress", "params": {"progress": 1}})
        write({"jsonrpc": "2.0", "id": "srv-1", "method": "ping"})
        write({"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info", "data": "hi"}})
        text(message_id, "chatty")
    elif name == "hold":
        given_up.append(message_id)
    elif name == "release":
        # The late answer to the request given up, then this one's.
        for late in given_up:
            text(late, "late")
        given_up.clear()
        text(message_id, "released")
    elif name == "grow":
        # Grows past the ceiling and holds the request unanswered.
        held.append(bytearray(os.urandom(1)) * (256 * 1024 * 1024))
    else:
        text(message_id, "echo")
