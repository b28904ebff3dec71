// Interoperability: the npm EtherNet/IP client st-ethernet-ip reads and writes the demo
// controller's tags through varnex-sim (a DINT, a REAL, an array element, a structure
// member, a program tag and a STRING, each read back), reads a tag group (a Multiple Service
// Packet), unconnected and over a connection; then lists a --generate controller with the
// generator's default settings.
// usage: node read_write.js NODE_PREFIX SIM_BINARY DEMO_JSON
'use strict';
const path = require('path');
const { spawn } = require('child_process');

const [prefix, simBinary] = process.argv.slice(2);
const peer = require(path.join(prefix, 'node_modules', 'st-ethernet-ip'));
const peerConfig = require(path.join(prefix, 'node_modules', 'st-ethernet-ip', 'dist', 'config'));
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

function startSimulator(args) {
  return new Promise((resolve, reject) => {
    const sim = spawn(simBinary, [...args, '--listen', '127.0.0.1:0', '--verbose'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    sim.stderr.on('data', (d) => { log += d.toString(); });
    sim.on('error', reject);
    sim.stdout.once('data', (d) => {
      const m = /listening on .*:(\d+)/.exec(d.toString());
      if (!m) return reject(new Error('no listening line: ' + d));
      resolve({ sim, port: parseInt(m[1], 10), log: () => log });
    });
  });
}

// The simulator writes its log line beside the reply, so the client may have the reply before
// the line has come through the pipe: wait for it, at most `ms` milliseconds.
async function logShows(log, pattern, ms = 5000) {
  for (const end = Date.now() + ms; !pattern.test(log()) && Date.now() < end;)
    await new Promise((r) => setTimeout(r, 20));
  return pattern.test(log());
}

// What a fresh client object reads for a tag: nothing cached from an earlier one.
async function readFresh(plc, make) {
  const tag = make();
  await plc.readTag(tag);
  return tag.value;
}

const same = (a, b) => (typeof a === 'number' && typeof b === 'number' ? Math.abs(a - b) < 1e-6 : a === b);

async function readAndWrite(connected) {
  const mode = connected ? 'connected' : 'unconnected';
  const { sim, port, log } = await startSimulator(['--demo']);
  peerConfig.EIP_PORT = port;
  const plc = new peer.Controller(connected);
  try {
    await plc.connect('127.0.0.1', 0);
    const list = plc.state.tagList;
    // name, how the client addresses it, the value the demo starts with, a value to write.
    const cases = [
      ['DINT', () => new peer.Tag('Heartbeat'), 0, 123456],
      ['REAL', () => new peer.Tag('LineSpeed'), 12.5, 3.25],
      ['array element', () => new peer.Tag('Setpoints[2]'), 23.0, 42.5],
      ['array element (DINT)', () => new peer.Tag('Trend[57]'), 0, -7],
      ['structure member', () => new peer.Tag('Pump1.Speed'), 1450.0, 99.5],
      ['structure member (DINT)', () => new peer.Tag('Pump1.RunHours'), 1234, 4321],
      ['program tag', () => new peer.Tag('Step', 'MainProgram'), 3, 11],
      ['STRING', () => new peer.Structure('Operator', list), 'Shift A', 'Night shift'],
    ];
    for (const [what, make, initial, next] of cases) {
      const before = await readFresh(plc, make);
      check(same(before, initial), `${mode} ${what}: read ${before}, ${initial} expected`);
      const tag = make();
      await plc.readTag(tag);  // the client learns the type from a read
      tag.value = next;
      await plc.writeTag(tag);
      const after = await readFresh(plc, make);
      check(same(after, next), `${mode} ${what}: read back ${after}, ${next} written`);
    }
    // A tag group: one Multiple Service Packet for all of them.
    const group = new peer.TagGroup();
    const members = cases.filter(([what]) => what !== 'STRING').map(([what, make, , next]) => {
      const tag = make();
      group.add(tag);
      return [what, tag, next];
    });
    await plc.readTagGroup(group);
    for (const [what, tag, next] of members)
      check(same(tag.value, next), `${mode} tag group ${what}: ${tag.value}, ${next} expected`);
    check(await logShows(log, /0A 02 20 02 24 01/), `${mode}: the tag group was not read with a Multiple Service Packet`);
    await plc.disconnect();
    console.log(`${mode}: ${cases.length} tags read, written and read back; a group of ${members.length}`);
  } finally {
    sim.kill('SIGTERM');
  }
}

async function listGenerated() {
  const { sim, port } = await startSimulator(['--generate', '']);
  peerConfig.EIP_PORT = port;
  const plc = new peer.Controller(true);
  try {
    await plc.connect('127.0.0.1', 0);
    const list = plc.state.tagList;
    // The generator's defaults: 20000 tags, 10 programs of 200 tags, 500 structure types.
    const controllerScope = list.tags.filter((t) => !t.program);
    const tags = controllerScope.filter((t) => /^Tag\d+$/.test(t.name));
    check(tags.length === 20000, `generated: ${tags.length} controller tags listed, 20000 expected`);
    check(list.programs.length === 10, `generated: ${list.programs.length} programs listed, 10 expected`);
    for (const p of list.programs) {
      const local = list.tags.filter((t) => t.program === p && /^Local\d+$/.test(t.name));
      check(local.length === 200, `generated: program ${p} has ${local.length} tags listed, 200 expected`);
    }
    // Tag n of the generator is of structure type GenType(n % 500) when n % 10 < 3, with
    // n % 10 dimensions; the client must have read the template of every one.
    let structures = 0;
    for (const t of tags) {
      const n = parseInt(t.name.slice(3), 10);
      if (n % 10 >= 3) continue;
      ++structures;
      const expected = 'GenType' + (n % 500);
      check(t.type.structure === true && t.type.typeName === expected && t.type.arrayDims === n % 10,
            `generated: ${t.name} is ${t.type.typeName} with ${t.type.arrayDims} dimensions, ${expected} with ${n % 10} expected`);
      if (failures.length > 20) break;
    }
    check(structures === 6000, `generated: ${structures} structure tags, 6000 expected`);
    await plc.disconnect();
    console.log(`generated: ${list.tags.length} tags, ${Object.keys(list.templates).length} types`);
  } finally {
    sim.kill('SIGTERM');
  }
}

(async () => {
  const watchdog = setTimeout(() => { console.error('interop test timed out'); process.exit(1); }, 300000);
  try {
    await readAndWrite(false);
    await readAndWrite(true);
    await listGenerated();
  } catch (e) {
    failures.push('error: ' + (e && e.stack ? e.stack : e));
  }
  clearTimeout(watchdog);
  for (const f of failures) console.error('MISMATCH ' + f);
  console.log(failures.length === 0 ? 'interop: st-ethernet-ip reads and writes the simulator\'s tags' : `interop: ${failures.length} mismatches`);
  process.exit(failures.length === 0 ? 0 : 1);
})();
