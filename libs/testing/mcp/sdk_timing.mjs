// The MCP SDK's own client calling the reference server's echo, timed: after 20 calls to warm up,
// `count` calls one after the other; writes the mean microseconds of one call.
//   node sdk_timing.mjs <sdk folder> stdio <server script> <count>
//   node sdk_timing.mjs <sdk folder> http <endpoint URL> <count>
const [sdk, kind, target, count] = process.argv.slice(2);
const { Client } = await import(sdk + '/dist/esm/client/index.js');
let transport;
if (kind === 'stdio') {
  const { StdioClientTransport } = await import(sdk + '/dist/esm/client/stdio.js');
  transport = new StdioClientTransport({ command: 'node', args: [target, 'stdio'], stderr: 'ignore' });
} else {
  const { StreamableHTTPClientTransport } = await import(sdk + '/dist/esm/client/streamableHttp.js');
  transport = new StreamableHTTPClientTransport(new URL(target));
}
const client = new Client({ name: 'orvex-bench-peer', version: '1.0.0' });
await client.connect(transport);
const call = () => client.callTool({ name: 'echo', arguments: { message: 'hello' } });
for (let i = 0; i < 20; i++) await call();
const start = process.hrtime.bigint();
for (let i = 0; i < Number(count); i++) await call();
const elapsed = Number(process.hrtime.bigint() - start) / 1000;
await client.close();
process.stdout.write(String(elapsed / Number(count)));
