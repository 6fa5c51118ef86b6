// An MCP client as agent programs run it: the MCP SDK's client over streamable HTTP, with the bearer
// token, against the endpoint given. It initialises, lists the tools, calls "whoami" and
// "send_message" and reads one resource, and writes what it saw as one JSON object.
//   node sdk_peer.mjs <sdk folder> <endpoint URL> <token>
const sdk = process.argv[2];
const { Client } = await import(sdk + '/dist/esm/client/index.js');
const { StreamableHTTPClientTransport } = await import(sdk + '/dist/esm/client/streamableHttp.js');
const [url, token] = [process.argv[3], process.argv[4]];
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: 'Bearer ' + token } },
});
const client = new Client({ name: 'orvex-test-peer', version: '1.0.0' });
await client.connect(transport);
const out = {};
out.server = client.getServerVersion();
out.instructions = client.getInstructions()?.length;
out.tools = (await client.listTools()).tools.map((t) => t.name);
out.whoami = JSON.parse((await client.callTool({ name: 'whoami', arguments: {} })).content[0].text);
const sent = await client.callTool({ name: 'send_message', arguments: { to: 'system', text: 'hello from the peer' } });
out.sent = { isError: sent.isError, text: sent.content[0].text };
const doc = await client.readResource({ uri: 'orvex://docs/build-a-package' });
out.doc = { uri: doc.contents[0].uri, mimeType: doc.contents[0].mimeType, bytes: doc.contents[0].text.length };
await client.close();
process.stdout.write(JSON.stringify(out));
