// `qor mcp` driven by the official MCP TypeScript SDK client, as an agent's
// host would: over stdio, against real `qor serve` sessions in temporary
// folders (and `Quenby --serve` when the app is built).
//
// QOR_TOOL names the qor program; QOR_QUENBY the app, when there is one.
// Run with `node --test client_test.mjs` (tests/mcp/run.sh does).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

const QOR = process.env.QOR_TOOL;
const QUENBY = process.env.QOR_QUENBY && fs.existsSync(process.env.QOR_QUENBY) ? process.env.QOR_QUENBY : null;
assert.ok(QOR && fs.existsSync(QOR), 'QOR_TOOL must name the qor program');

const run = promisify(execFile);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// Calls can be slow under the sanitizers; the bridge bounds them itself.
const LONG = { timeout: 120000 };

const folders = [];
const sessions = [];
const clients = [];

function tempFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qor-mcp-sdk-'));
  folders.push(dir);
  return dir;
}

function readSession(dir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, '.qor', 'session.json'), 'utf8'));
  } catch {
    return null;
  }
}

// Starts a session program in `dir` and waits until its session file names it.
async function startSession(dir, program, args) {
  const child = spawn(program, args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (bytes) => { stderr += bytes; });
  const exited = new Promise((done) => child.on('exit', (code) => done(code)));
  sessions.push({ child, exited });
  for (let waited = 0; waited < 30000; waited += 20) {
    const file = readSession(dir);
    if (file && file.pid === child.pid) return { child, exited };
    if (child.exitCode !== null) break;
    await sleep(20);
  }
  throw new Error(`${program} ${args.join(' ')} didn't announce itself: ${stderr}`);
}

// `qor call` as another client would use it; the parsed response.
async function qorCall(dir, request) {
  const { stdout } = await run(QOR, ['call', JSON.stringify(request)], { cwd: dir }).catch((failed) => failed);
  return JSON.parse(stdout);
}

async function endSession(dir, session) {
  await qorCall(dir, { op: 'quit', args: { discard: true } });
  assert.equal(await session.exited, 0);
}

async function connect(dir) {
  const client = new Client({ name: 'qor-mcp-test', version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: QOR,
    args: ['mcp'],
    cwd: dir,
    env: { ...process.env },
    stderr: 'pipe',
  });
  await client.connect(transport);
  clients.push(client);
  return client;
}

function text(result) {
  return result.content.filter((item) => item.type === 'text').map((item) => item.text).join('\n');
}

after(async () => {
  for (const client of clients) await client.close().catch(() => {});
  for (const { child } of sessions) if (child.exitCode === null) child.kill('SIGKILL');
  for (const dir of folders) fs.rmSync(dir, { recursive: true, force: true });
});

test('the session\'s commands are tools whose schemas say what they take', async () => {
  const dir = tempFolder();
  const session = await startSession(dir, QOR, ['serve']);
  const client = await connect(dir);
  assert.equal(client.getServerVersion().name, 'qor');
  assert.equal(client.getServerCapabilities().tools.listChanged, true);

  const { tools } = await client.listTools();
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
  for (const name of ['ops', 'status', 'tree', 'add', 'set', 'undo', 'redo', 'batch', 'quit', 'wait_for_changes']) {
    assert.ok(byName[name], `${name} is a tool`);
    assert.ok(byName[name].description.length > 10, `${name} has its doc`);
    assert.equal(byName[name].inputSchema.type, 'object');
  }
  assert.deepEqual(byName.tree.inputSchema.properties.depth.type, 'integer');
  assert.deepEqual(byName.tree.inputSchema.properties.path.type, 'string');
  assert.deepEqual(byName.rename.inputSchema.required, ['name']);
  assert.equal(byName.add.inputSchema.properties.props.type, 'object');
  assert.equal(byName.set.inputSchema.properties.value.type, undefined, 'any value: no type');
  assert.equal(byName.add.inputSchema.additionalProperties, false);
  assert.equal(byName.wait_for_changes.inputSchema.properties.timeout_ms.maximum, 60000);
  await endSession(dir, session);
});

test('an edit, a refusal with its fix, and undo', async () => {
  const dir = tempFolder();
  const session = await startSession(dir, QOR, ['serve']);
  const client = await connect(dir);

  const added = await client.callTool({ name: 'add', arguments: { type: 'Sprite2D', name: 'Player' } }, undefined, LONG);
  assert.ok(!added.isError, text(added));
  assert.equal(added.structuredContent.ok, true);
  assert.equal(added.structuredContent.result.path, 'Main/Player');
  assert.equal(JSON.parse(text(added)).result.path, 'Main/Player');

  const refused = await client.callTool({ name: 'quit', arguments: {} }, undefined, LONG);
  assert.equal(refused.isError, true);
  assert.match(text(refused), /The scene has unsaved changes\./);
  assert.match(text(refused), /Fix: Run save first/);
  assert.equal(refused.structuredContent.error.code, 'unsaved');

  const wrong = await client.callTool({ name: 'tree', arguments: { depth: 1.5 } }, undefined, LONG);
  assert.equal(wrong.isError, true);
  assert.match(text(wrong), /tree's depth should be a whole number, and is 1\.5\./);

  const undone = await client.callTool({ name: 'undo', arguments: {} }, undefined, LONG);
  assert.ok(!undone.isError, text(undone));
  const tree = await client.callTool({ name: 'tree', arguments: {} }, undefined, LONG);
  assert.deepEqual(tree.structuredContent.result.nodes.map((node) => node.path), ['Main']);

  // The log says it was the agent.
  const log = await qorCall(dir, { op: 'changes' });
  assert.deepEqual(log.result.entries.map((entry) => [entry.actor, entry.op, entry.ok]),
    [['agent', 'add', true], ['agent', 'quit', false], ['agent', 'undo', true]]);
  await endSession(dir, session);
});

test('a large tree is cut alike in its text and its structure, with a note saying how to ask for less', async () => {
  const dir = tempFolder();
  const session = await startSession(dir, QOR, ['serve']);
  // Two batches: one would be too long a command line.
  for (let from = 0; from < 2500; from += 1250) {
    const steps = [];
    for (let i = from; i < from + 1250; i++) steps.push({ op: 'add', args: { type: 'Node2D', name: `Node${i}` } });
    const batch = await qorCall(dir, { op: 'batch', args: { ops: steps } });
    assert.equal(batch.ok, true, JSON.stringify(batch).slice(0, 300));
  }

  const client = await connect(dir);
  const tree = await client.callTool({ name: 'tree', arguments: {} }, undefined, LONG);
  assert.ok(!tree.isError);
  const all = text(tree);
  assert.ok(Buffer.byteLength(all) <= 100000, `sent ${Buffer.byteLength(all)} bytes`);
  assert.ok(Buffer.byteLength(all) > 90000, 'about 100 KB is kept');
  // The text is the structured content written out: the same nodes, the same note.
  assert.deepEqual(JSON.parse(all), tree.structuredContent);
  const nodes = tree.structuredContent.result.nodes;
  assert.ok(nodes.length > 1000 && nodes.length < 2501, `${nodes.length} nodes kept`);
  assert.deepEqual(nodes.slice(0, 3).map((node) => node.path), ['Main', 'Main/Node0', 'Main/Node1']);
  assert.equal(nodes.at(-1).path, `Main/Node${nodes.length - 2}`, 'the first ones, in order');
  const note = tree.structuredContent.cut;
  assert.match(note, /the answer was \d+ bytes of JSON/);
  assert.match(note, new RegExp(`result\\.nodes keeps its first ${nodes.length} of 2501 items`));
  assert.match(note, /tree with a path and a small depth, find with a pattern/);

  // Asking for less gets it whole.
  const small = await client.callTool({ name: 'tree', arguments: { depth: 0 } }, undefined, LONG);
  assert.equal(small.structuredContent.ok, true);
  assert.equal(small.structuredContent.cut, undefined);
  assert.deepEqual(JSON.parse(text(small)), small.structuredContent);
  await endSession(dir, session);
});

test('pings and calls are answered while a wait runs, and an aborted wait is cancelled', async () => {
  const dir = tempFolder();
  const session = await startSession(dir, QOR, ['serve']);
  const client = await connect(dir);
  await client.callTool({ name: 'status', arguments: {} }, undefined, LONG);

  const aborter = new AbortController();
  const waiting = client.callTool({ name: 'wait_for_changes', arguments: { timeout_ms: 20000 } }, undefined,
    { ...LONG, signal: aborter.signal });
  await sleep(300);
  const times = [];
  for (let i = 0; i < 5; i++) {
    const began = performance.now();
    await client.ping();
    times.push(performance.now() - began);
  }
  times.sort((a, b) => a - b);
  assert.ok(times[2] < 100, `the median ping took ${times[2].toFixed(1)} ms`);
  const status = await client.callTool({ name: 'status', arguments: {} }, undefined, LONG);
  assert.ok(!status.isError, text(status));

  // Aborting sends notifications/cancelled: the wait is stopped. The
  // change after it would have ended it; no answer to it comes, which the
  // SDK would take for an unknown response and report.
  const errors = [];
  client.onerror = (error) => errors.push(error);
  aborter.abort('no longer needed');
  await assert.rejects(waiting);
  const added = await client.callTool({ name: 'add', arguments: { type: 'Node2D', name: 'After' } }, undefined, LONG);
  assert.ok(!added.isError, text(added));
  await sleep(600);
  await client.ping();
  assert.deepEqual(errors, []);
  await endSession(dir, session);
});

test('wait_for_changes returns what another client did, and is bounded', async () => {
  const dir = tempFolder();
  const session = await startSession(dir, QOR, ['serve']);
  const client = await connect(dir);

  const start = await qorCall(dir, { op: 'changes' });
  const waiting = client.callTool({ name: 'wait_for_changes', arguments: { since: start.result.seq, timeout_ms: 30000 } },
    undefined, LONG);
  await sleep(500);
  const person = await qorCall(dir, { op: 'add', args: { type: 'Node2D', name: 'Door' }, actor: 'person' });
  assert.equal(person.ok, true);
  const seen = await waiting;
  assert.ok(!seen.isError, text(seen));
  const entries = seen.structuredContent.result.entries;
  assert.equal(entries.length, 1);
  assert.equal(entries[0].actor, 'person');
  assert.equal(entries[0].op, 'add');
  assert.equal(entries[0].said, 'added Main/Door (Node2D)');

  // Nothing happens: it comes back empty once its time is up.
  const began = Date.now();
  const quiet = await client.callTool({ name: 'wait_for_changes', arguments: { timeout_ms: 400 } }, undefined, LONG);
  assert.ok(!quiet.isError, text(quiet));
  assert.deepEqual(quiet.structuredContent.result.entries, []);
  assert.ok(Date.now() - began >= 350);
  assert.ok(Date.now() - began < 10000);

  const tooLong = await client.callTool({ name: 'wait_for_changes', arguments: { timeout_ms: 600000 } }, undefined, LONG);
  assert.equal(tooLong.isError, true);
  assert.match(text(tooLong), /timeout_ms should be a whole number from 0 to 60000/);
  await endSession(dir, session);
});

test('with no session a call says how to start one; once one starts, and after it restarts, calls reach it', async () => {
  const dir = tempFolder();
  const client = await connect(dir);
  const { tools } = await client.listTools();
  assert.ok(tools.some((tool) => tool.name === 'tree'), 'the headless table before any session answered');

  const none = await client.callTool({ name: 'status', arguments: {} }, undefined, LONG);
  assert.equal(none.isError, true);
  assert.match(text(none), /No session is running in /);
  assert.match(text(none), /`Quenby --agent`/);
  assert.match(text(none), /`qor serve FILE`/);

  const first = await startSession(dir, QOR, ['serve']);
  const status = await client.callTool({ name: 'status', arguments: {} }, undefined, LONG);
  assert.ok(!status.isError, text(status));
  assert.equal(status.structuredContent.result.mode, 'headless');
  await client.callTool({ name: 'add', arguments: { type: 'Node2D', name: 'Gone' } }, undefined, LONG);
  await endSession(dir, first);

  const ended = await client.callTool({ name: 'status', arguments: {} }, undefined, LONG);
  assert.equal(ended.isError, true);

  const second = await startSession(dir, QOR, ['serve']);
  const again = await client.callTool({ name: 'status', arguments: {} }, undefined, LONG);
  assert.ok(!again.isError, text(again));
  assert.equal(again.structuredContent.result.scene.nodes, 1, 'a fresh session');
  await endSession(dir, second);
});

test('screenshot from the app returns the picture itself', { skip: !QUENBY && 'Quenby is not built' }, async () => {
  const dir = tempFolder();
  const headless = await startSession(dir, QOR, ['serve']);
  const client = await connect(dir);
  await client.listTools();
  let changed = 0;
  client.setNotificationHandler(ToolListChangedNotificationSchema, () => { changed++; });
  await endSession(dir, headless);

  // The app's commands differ from the headless session's: the bridge says
  // so by itself once the app is up.
  const app = await startSession(dir, QUENBY, ['--serve']);
  for (let waited = 0; changed === 0 && waited < 15000; waited += 50) await sleep(50);
  assert.ok(changed > 0, 'tools/list_changed arrived');
  const { tools } = await client.listTools();
  assert.ok(tools.some((tool) => tool.name === 'screenshot'));
  assert.ok(tools.some((tool) => tool.name === 'apps'));
  assert.ok(!tools.some((tool) => tool.name === 'tree'));

  fs.mkdirSync(path.join(dir, 'shots'));
  const shot = await client.callTool({ name: 'screenshot', arguments: { file: 'shots/desk.png', width: 320, height: 180 } },
    undefined, LONG);
  assert.ok(!shot.isError, text(shot));
  const image = shot.content.find((item) => item.type === 'image');
  assert.ok(image, 'image content');
  assert.equal(image.mimeType, 'image/png');
  const png = Buffer.from(image.data, 'base64');
  assert.deepEqual(png.subarray(0, 8), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  assert.equal(png.readUInt32BE(16), 320);
  assert.equal(png.readUInt32BE(20), 180);
  assert.deepEqual(png, fs.readFileSync(path.join(dir, 'shots', 'desk.png')));

  // Without a file the picture comes back all the same, and nothing is kept:
  // the bridge's folder for it is gone again.
  const shotSchema = tools.find((tool) => tool.name === 'screenshot').inputSchema;
  assert.ok(!(shotSchema.required ?? []).includes('file'), 'file is optional through the bridge');
  const inline = await client.callTool({ name: 'screenshot', arguments: { width: 64, height: 48 } }, undefined, LONG);
  assert.ok(!inline.isError, text(inline));
  const picture = Buffer.from(inline.content.find((item) => item.type === 'image').data, 'base64');
  assert.equal(picture.readUInt32BE(16), 64);
  assert.equal(picture.readUInt32BE(20), 48);
  assert.equal(inline.structuredContent.result.file, undefined);
  const left = fs.readdirSync(os.tmpdir()).filter((name) => name.startsWith('qor-mcp-') &&
    fs.existsSync(path.join(os.tmpdir(), name, 'screenshot.png')));
  assert.deepEqual(left, []);
  await endSession(dir, app);
});
