// A coding agent's MCP client: the SDK's client over streamable HTTP with the bearer token. It
// lists the tools, calls the one named, and writes the names it saw and the call's result as one
// JSON object.
//   node sdk_agent.mjs <sdk folder> <endpoint URL> <token> <tool> <arguments JSON>
const sdk = process.argv[2];
const { Client } = await import(sdk + '/dist/esm/client/index.js');
const { StreamableHTTPClientTransport } = await import(sdk + '/dist/esm/client/streamableHttp.js');
const [url, token, tool, args] = process.argv.slice(3);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: 'Bearer ' + token } },
});
const client = new Client({ name: 'orvex-test-agent', version: '1.0.0' });
await client.connect(transport);
const tools = (await client.listTools()).tools.map((t) => t.name);
const result = await client.callTool({ name: tool, arguments: JSON.parse(args) }, undefined, { timeout: 120000 });
await client.close();
process.stdout.write(JSON.stringify({ tools, result }));
