# An MCP server over standard streams that misbehaves on request: it prints standard-error noise
# around its replies, and its tools answer with its environment, a line past
# the client's cap, or grow its memory and hold it.
#   python3 stdio_server.py
import json
import os
import sys

held = []


def reply(message_id, result):
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": message_id, "result": result}) + "\n")
    sys.stdout.flush()


TOOLS = [{"name": name, "inputSchema": {"type": "object"}} for name in ("env", "big", "grow", "echo")]

for line in sys.stdin:
    sys.stderr.write("noise on standard error\n" * 100)
    message = json.loads(line)
    method = message.get("method")
    if "id" not in message:
        continue
    if method == "initialize":
        reply(message["id"], {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                              "serverInfo": {"name": "misbehaving", "version": "1"}})
    elif method == "tools/list":
        reply(message["id"], {"tools": TOOLS})
    elif method == "tools/call":
        name = message["params"]["name"]
        if name == "env":
            reply(message["id"], {"content": [{"type": "text", "text": json.dumps(dict(os.environ))}]})
        elif name == "big":
            reply(message["id"], {"content": [{"type": "text", "text": "x" * (5 * 1024 * 1024)}]})
        elif name == "grow":
            # The answer first: the memory watch may stop the server as soon as it has grown.
            reply(message["id"], {"content": [{"type": "text", "text": "growing"}]})
            held.append(bytearray(os.urandom(1)) * (256 * 1024 * 1024))
        else:
            reply(message["id"], {"content": [{"type": "text", "text": "echo"}]})
