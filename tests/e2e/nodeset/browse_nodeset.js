// Loads a NodeSet2 file written by varnex-fetch into a node-opcua server on 127.0.0.1, browses
// it with a node-opcua client from the Objects folder down to a member several levels deep, and
// checks the data types, array shapes and access levels the file declares.
// usage: node browse_nodeset.js PREFIX NODESET PKI_DIR
"use strict";
const path = require("path");
const [prefix, nodesetFile, pkiDir] = process.argv.slice(2);
const modules = path.join(prefix, "node_modules");
const { OPCUAServer } = require(path.join(modules, "node-opcua-server"));
const { OPCUACertificateManager } = require(path.join(modules, "node-opcua-certificate-manager"));
const { nodesets } = require(path.join(modules, "node-opcua-nodesets"));
const { OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy } = require(
  path.join(modules, "node-opcua-client"));

const failures = [];
function check(what, ok, detail) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}${detail === undefined ? "" : ": " + detail}`);
  if (!ok) failures.push(what);
}

async function startServer() {
  const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(pkiDir, "server"), automaticallyAcceptUnknownCertificate: true });
  for (let attempt = 0; attempt < 20; ++attempt) {
    const port = 20000 + Math.floor(Math.random() * 40000);
    const server = new OPCUAServer({
      port, hostname: "127.0.0.1", nodeset_filename: [nodesets.standard, nodesetFile],
      serverCertificateManager, securityModes: [MessageSecurityMode.None],
      securityPolicies: [SecurityPolicy.None], allowAnonymous: true,
    });
    try {
      await server.initialize();
      await server.start();
      return { server, port };
    } catch (e) {
      if (!String(e).includes("EADDRINUSE")) throw e;
    }
  }
  throw new Error("no free port for the server");
}

async function main() {
  const { server, port } = await startServer();
  const client = OPCUAClient.create({
    endpointMustExist: false, connectionStrategy: { maxRetry: 2, initialDelay: 100 },
    securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None,
    clientCertificateManager: new OPCUACertificateManager({
      rootFolder: path.join(pkiDir, "client"), automaticallyAcceptUnknownCertificate: true }),
  });
  try {
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    const session = await client.createSession();
    const namespaces = (await session.readNamespaceArray());
    const ns = namespaces.findIndex((uri) => uri.startsWith("urn:varnex:"));
    check("the file's namespace is loaded", ns > 0, namespaces.join(" "));

    // Down from the Objects folder by browse names, as an HMI's tag browser goes.
    const steps = ["Program:Conveyor", "Belt", "Gates", "Gates[3]", "Travel", "PRE"];
    let node = "i=85";
    for (const name of steps) {
      const result = await session.browse(node);
      const found = result.references.find((r) => r.browseName.name === name);
      check(`browse ${name}`, found !== undefined,
        result.references.map((r) => r.browseName.name).join(", "));
      if (!found) return;
      node = found.nodeId.toString();
    }
    check("NodeId is the full tag path", node === `ns=${ns};s=Program:Conveyor.Belt.Gates[3].Travel.PRE`, node);
    const [dataType, valueRank, access] = await session.read([
      { nodeId: node, attributeId: AttributeIds.DataType },
      { nodeId: node, attributeId: AttributeIds.ValueRank },
      { nodeId: node, attributeId: AttributeIds.AccessLevel },
    ]);
    check("DataType of a DINT member is Int32 (i=6)", dataType.value.value.toString() === "ns=0;i=6",
      dataType.value.value.toString());
    check("a member is a scalar", valueRank.value.value === -1, valueRank.value.value);
    check("read/write access", (access.value.value & 3) === 3, access.value.value);

    // An atomic array is one variable with its rank and dimensions; a string array likewise.
    const arrays = [
      ["Messages", "ns=0;i=12", [5]],
    ];
    for (const [tag, type, dims] of arrays) {
      const id = `ns=${ns};s=${tag}`;
      const [t, r, d] = await session.read([
        { nodeId: id, attributeId: AttributeIds.DataType },
        { nodeId: id, attributeId: AttributeIds.ValueRank },
        { nodeId: id, attributeId: AttributeIds.ArrayDimensions },
      ]);
      check(`${tag} DataType`, t.value.value.toString() === type, t.value.value.toString());
      check(`${tag} ValueRank`, r.value.value === dims.length, r.value.value);
      check(`${tag} ArrayDimensions`, JSON.stringify(Array.from(d.value.value || [])) === JSON.stringify(dims),
        JSON.stringify(Array.from(d.value.value || [])));
    }
    // Read-only where the controller says so; tags without external access are not there.
    const [readOnly, hidden] = await session.read([
      { nodeId: `ns=${ns};s=ReadOnly_Status`, attributeId: AttributeIds.AccessLevel },
      { nodeId: `ns=${ns};s=Program:MainProgram.Routine:MainRoutine`, attributeId: AttributeIds.NodeClass },
    ]);
    check("ReadOnly_Status is read-only (CurrentRead only)", readOnly.value.value === 1,
      readOnly.value.value);
    check("a routine is not in the address space", hidden.statusCode.name === "BadNodeIdUnknown",
      hidden.statusCode.name);
    await session.close();
  } finally {
    await client.disconnect();
    await server.shutdown(0);
  }
}

main().then(() => {
  if (failures.length) {
    console.log(`${failures.length} check(s) failed`);
    process.exit(1);
  }
  console.log("all checks passed");
  process.exit(0);
}, (e) => {
  console.error("FAIL", e && e.stack ? e.stack : e);
  process.exit(1);
});
