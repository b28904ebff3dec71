// Interoperability: the npm EtherNet/IP client st-ethernet-ip lists the demo controller's
// tags and structure types through varnex-sim, unconnected (Controller(false): Unconnected
// Send with a route path) and over a connection, and what it reports must match the
// controller file. usage: node list_tags.js NODE_PREFIX SIM_BINARY DEMO_JSON
'use strict';
const path = require('path');
const fs = require('fs');
const { spawn } = require('child_process');

const [prefix, simBinary, demoFile] = process.argv.slice(2);
const peer = require(path.join(prefix, 'node_modules', 'st-ethernet-ip'));
const peerConfig = require(path.join(prefix, 'node_modules', 'st-ethernet-ip', 'dist', 'config'));
const demo = JSON.parse(fs.readFileSync(demoFile, 'utf8'));

const ATOMIC = { BOOL: 0xc1, SINT: 0xc2, INT: 0xc3, DINT: 0xc4, LINT: 0xc5, USINT: 0xc6, UINT: 0xc7, UDINT: 0xc8,
                 ULINT: 0xc9, REAL: 0xca, LREAL: 0xcb, DWORD: 0xd3 };
const HIDDEN = 'ZZZZZZZZZZ';
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

function startSimulator() {
  return new Promise((resolve, reject) => {
    const sim = spawn(simBinary, ['--demo', '--listen', '127.0.0.1:0', '--verbose'], { stdio: ['ignore', 'pipe', 'pipe'] });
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

// Expected type of a tag or member: an atomic code, or a structure type's name.
function expectedType(type, array) {
  const upper = type.toUpperCase();
  if (upper === 'BOOL' && array) return { code: ATOMIC.DWORD };
  if (upper in ATOMIC) return { code: ATOMIC[upper] };
  return { structure: type };
}

function compareTags(scopeName, reported, specTags, specSystem, markers) {
  const where = scopeName ? `program ${scopeName}` : 'controller scope';
  const byName = new Map(reported.map((t) => [t.name, t]));
  const expectedNames = [...specTags.map((t) => t.name), ...(specSystem || []).map((s) => s.name), ...markers];
  check(byName.size === expectedNames.length,
        `${where}: ${byName.size} names reported, ${expectedNames.length} expected`);
  for (const name of expectedNames) check(byName.has(name), `${where}: ${name} not reported`);
  for (const s of specSystem || []) {
    const t = byName.get(s.name);
    if (t) check(t.type.reserved === true, `${where}: ${s.name} should be a system entry`);
  }
  for (const spec of specTags) {
    const t = byName.get(spec.name);
    if (!t) continue;
    const dims = (spec.dims || []).length;
    check(t.type.arrayDims === dims, `${where}: ${spec.name} has ${t.type.arrayDims} dimensions, ${dims} expected`);
    const e = expectedType(spec.type, dims > 0);
    if (e.structure) {
      check(t.type.structure === true && t.type.typeName === e.structure,
            `${where}: ${spec.name} is ${t.type.typeName}, ${e.structure} expected`);
    } else {
      check(t.type.structure === false && t.type.code === e.code,
            `${where}: ${spec.name} has code ${t.type.code}, ${e.code} expected`);
    }
  }
}

function compareTypes(templates) {
  const byName = new Map(Object.values(templates).map((t) => [t._name, t]));
  const nameOfId = new Map(Object.values(templates).map((t) => [t.id, t._name]));
  for (const type of demo.types) {
    const t = byName.get(type.name);
    check(!!t, `type ${type.name} not reported`);
    if (!t) continue;
    const visible = t._members.filter((m) => !m.name.startsWith(HIDDEN));
    const expected = type.members.filter((m) => !m.hidden);
    check(visible.length === expected.length,
          `type ${type.name}: ${visible.length} members reported, ${expected.length} expected`);
    expected.forEach((spec, i) => {
      const m = visible[i];
      if (!m) return;
      check(m.name === spec.name, `type ${type.name}: member ${i} is ${m.name}, ${spec.name} expected`);
      const e = expectedType(spec.type, !!spec.array);
      if (e.structure) {
        check(m.type.structure && nameOfId.get(m.type.code) === e.structure,
              `type ${type.name}.${spec.name}: ${nameOfId.get(m.type.code)}, ${e.structure} expected`);
      } else {
        check(!m.type.structure && m.type.code === e.code,
              `type ${type.name}.${spec.name}: code ${m.type.code}, ${e.code} expected`);
      }
      const isBool = spec.type.toUpperCase() === 'BOOL';
      const info = spec.array ? (isBool ? spec.array / 32 : spec.array) : (isBool ? m.info : 0);
      check(m.info === info, `type ${type.name}.${spec.name}: array size ${m.info}, ${info} expected`);
    });
    // Hidden BOOL hosts are SINTs that hold the bits.
    for (const m of t._members.filter((x) => x.name.startsWith(HIDDEN) && !type.members.some((s) => s.hidden && x.name === HIDDEN + s.name)))
      check(m.type.code === ATOMIC.SINT, `type ${type.name}: host ${m.name} is not a SINT`);
  }
}

async function run(connected) {
  const mode = connected ? 'connected' : 'unconnected';
  const { sim, port, log } = await startSimulator();
  peerConfig.EIP_PORT = port;
  const plc = new peer.Controller(connected);
  try {
    await plc.connect('127.0.0.1', 0);
    const before = failures.length;
    const tagList = plc.state.tagList;
    const all = tagList.tags;
    compareTags('', all.filter((t) => !t.program), demo.tags, demo.system,
                demo.programs.map((p) => 'Program:' + p.name));
    check(JSON.stringify([...tagList.programs].sort()) === JSON.stringify(demo.programs.map((p) => p.name).sort()),
          `programs ${tagList.programs}`);
    for (const p of demo.programs) compareTags(p.name, all.filter((t) => t.program === p.name), p.tags, p.system, []);
    compareTypes(tagList.templates);
    await plc.disconnect();
    // How the client reached the controller: Unconnected Send with the route 1,0, or a
    // connection opened by Forward Open and used by SendUnitData.
    const text = log();
    const unitData = (text.match(/SendUnitData/g) || []).length;
    const routed = (text.match(/B2 00 .. .. 52 02 20 06 24 01/g) || []).length;
    if (connected) {
      check(/B2 00 .. .. (54|5B) 02 20 06 24 01/.test(text), `${mode}: no Forward Open`);
      check(unitData > 10, `${mode}: only ${unitData} SendUnitData requests`);
    } else {
      check(unitData === 0, `${mode}: ${unitData} SendUnitData requests`);
      check(routed > 10, `${mode}: only ${routed} Unconnected Send requests`);
    }
    console.log(`${mode}: ${all.length} tags, ${Object.keys(tagList.templates).length} types, ` +
                `${failures.length - before} mismatches`);
  } finally {
    sim.kill('SIGTERM');
  }
}

(async () => {
  const watchdog = setTimeout(() => { console.error('interop test timed out'); process.exit(1); }, 120000);
  try {
    await run(false);
    await run(true);
  } catch (e) {
    failures.push('error: ' + (e && e.stack ? e.stack : e));
  }
  clearTimeout(watchdog);
  for (const f of failures) console.error('MISMATCH ' + f);
  console.log(failures.length === 0 ? 'interop: st-ethernet-ip agrees with the controller file' : `interop: ${failures.length} mismatches`);
  process.exit(failures.length === 0 ? 0 : 1);
})();
