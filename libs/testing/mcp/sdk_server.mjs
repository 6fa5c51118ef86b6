// MCP servers written with the SDK, over streamable HTTP on 127.0.0.1, in the forms the client
// must cope with. Prints the port it listens on as its first line; GET /seen answers the
// JSON-RPC methods it was sent, in order, each as "<method> <session id or ->".
//   node sdk_server.mjs <sdk folder> <mode>
// Modes:
//   json     stateless, JSON answers, one tool "echo"
//   events   stateless, event-stream answers, one tool "echo"
//   held     the reply as an event, then the stream held open (not the SDK's transport)
//   pages    stateless, JSON; tools/list always answers one tool and a further "nextCursor"
//   refuse   every POST answered 401
//   expiring sessions; the session of a "tools/call" is forgotten after it, so its next use gets 404
import http from 'node:http';

const sdk = process.argv[2];
const mode = process.argv[3];
const { Server } = await import(sdk + '/dist/esm/server/index.js');
const { StreamableHTTPServerTransport } = await import(sdk + '/dist/esm/server/streamableHttp.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = await import(sdk + '/dist/esm/types.js');
const { randomUUID } = await import('node:crypto');

const seen = [];
const sessions = new Map();

function makeServer() {
  const server = new Server({ name: 'peer-' + mode, version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    if (mode === 'pages') {
      const page = Number(request.params?.cursor ?? '0');
      return { tools: [{ name: 'p' + page, inputSchema: { type: 'object' } }], nextCursor: String(page + 1) };
    }
    return { tools: [{ name: 'echo', description: 'Echoes', inputSchema: { type: 'object' } }] };
  });
  server.setRequestHandler(CallToolRequestSchema, async (request) => ({
    content: [{ type: 'text', text: 'echo: ' + (request.params.arguments?.text ?? '') }],
  }));
  return server;
}

function readBody(req) {
  return new Promise((resolve) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (piece) => (text += piece));
    req.on('end', () => resolve(text));
  });
}

const listener = http.createServer(async (req, res) => {
  if (req.method === 'GET' && req.url === '/seen') {
    const text = JSON.stringify(seen);
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), connection: 'close' });
    res.end(text);
    return;
  }
  if (req.method !== 'POST') {
    res.writeHead(405).end();
    return;
  }
  const body = JSON.parse(await readBody(req));
  const session = req.headers['mcp-session-id'];
  seen.push(body.method + ' ' + (session ?? '-'));
  if (mode === 'refuse') {
    res.writeHead(401, { 'content-type': 'application/json' }).end('{"error":"unauthorized"}');
    return;
  }
  if (mode === 'held') {
    if (body.id === undefined) {
      res.writeHead(202).end();
      return;
    }
    const result =
      body.method === 'initialize'
        ? { protocolVersion: '2025-06-18', capabilities: { tools: {} }, serverInfo: { name: 'held', version: '1' } }
        : { tools: [{ name: 'held', inputSchema: { type: 'object' } }] };
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write('event: message\ndata: ' + JSON.stringify({ jsonrpc: '2.0', id: body.id, result }) + '\n\n');
    return;  // never ended
  }
  if (mode === 'expiring') {
    let transport = session ? sessions.get(session) : undefined;
    if (session && !transport) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
      return;
    }
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: true,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
    if (body.method === 'tools/call' && session) sessions.delete(session);
    return;
  }
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: undefined,
    enableJsonResponse: mode !== 'events',
  });
  await makeServer().connect(transport);
  await transport.handleRequest(req, res, body);
});
listener.listen(0, '127.0.0.1', () => process.stdout.write(listener.address().port + '\n'));
