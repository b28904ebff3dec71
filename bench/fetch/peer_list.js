// The peer figure of the round-trip benchmark: the npm client st-ethernet-ip opens a connection
// to varnex-sim and reads the whole tag list with its templates, as its connect() does.
// usage: node peer_list.js NODE_PREFIX PORT
'use strict';
const path = require('path');

const [prefix, port] = process.argv.slice(2);
const peer = require(path.join(prefix, 'node_modules', 'st-ethernet-ip'));
const peerConfig = require(path.join(prefix, 'node_modules', 'st-ethernet-ip', 'dist', 'config'));
peerConfig.EIP_PORT = parseInt(port, 10);

(async () => {
  const plc = new peer.Controller(true);
  const start = process.hrtime.bigint();
  await plc.connect('127.0.0.1', 0);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  const tags = plc.state.tagList.tags.length;
  const types = Object.keys(plc.state.tagList.templates).length;
  await plc.disconnect();
  console.log(`connect and list: ${(ms / 1000).toFixed(2)} s, ${tags} tags, ${types} types`);
  process.exit(0);
})().catch((e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(1);
});
