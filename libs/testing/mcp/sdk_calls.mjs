// An agent program's MCP client making tool calls: the MCP SDK's client over streamable HTTP with
// the bearer token. It lists the tools, then makes the calls given, one after another, waiting on
// each however long the person takes over a card, and writes {"tools": [names], "results": [each
// call's result]} as one JSON object. The text "$leaseId" in a call's arguments stands for the
// leaseId the latest answer before it carried.
//   node sdk_calls.mjs <sdk folder> <endpoint URL> <token> '<[{"name", "arguments"}, …]>'
const sdk = process.argv[2];
const { Client } = await import(sdk + '/dist/esm/client/index.js');
const { StreamableHTTPClientTransport } = await import(sdk + '/dist/esm/client/streamableHttp.js');
const [url, token, calls] = [process.argv[3], process.argv[4], JSON.parse(process.argv[5])];
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: 'Bearer ' + token } },
});
const client = new Client({ name: 'orvex-test-agent', version: '1.0.0' });
await client.connect(transport);
const out = { tools: (await client.listTools()).tools.map((t) => t.name), results: [] };
let leaseId = '';
for (const call of calls) {
  const given = JSON.parse(JSON.stringify(call).replaceAll('$leaseId', leaseId));
  const result = await client.callTool(given, undefined, { timeout: 600000 });
  out.results.push(result);
  try {
    leaseId = JSON.parse(result.content[result.content.length - 1].text).leaseId ?? leaseId;
  } catch {}
}
await client.close();
process.stdout.write(JSON.stringify(out));
