#!/usr/bin/env node
'use strict';
// The community server stand-in: signaling, watch page, bot wake address, site, relay, all on
// 127.0.0.1. Usage (see tools/README.md):
//   node tools/community-server/server.js [--port N] [--port-file F] [--config C.json] [--exit-with-stdin] [--verbose]

const fs = require('node:fs');
const { CommunityServer } = require('./lib/app');

function usage(text) {
  process.stderr.write(`${text}\nusage: server.js [--port N] [--port-file FILE] [--config FILE] [--exit-with-stdin] [--verbose]\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const out = { port: 0, portFile: null, config: null, exitWithStdin: false, verbose: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') {
      out.port = Number(value());
      if (!Number.isInteger(out.port) || out.port < 0 || out.port > 65535) usage('--port must be 0-65535');
    } else if (a === '--port-file') out.portFile = value();
    else if (a === '--config') out.config = value();
    else if (a === '--exit-with-stdin') out.exitWithStdin = true;
    else if (a === '--verbose') out.verbose = true;
    else usage(`unknown argument ${a}`);
  }
  return out;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  let config = {};
  if (args.config) {
    try {
      config = JSON.parse(fs.readFileSync(args.config, 'utf8'));
    } catch (e) {
      usage(`cannot read the config ${args.config}: ${e.message}`);
    }
  }
  let server;
  try {
    const log = args.verbose ? (line) => process.stderr.write(`community-server: ${line}\n`) : undefined;
    server = new CommunityServer(config, { log });
  } catch (e) {
    usage(e.message);
  }
  const port = await server.listen(args.port);
  if (args.portFile) {
    // written whole under another name first, so a reader never sees half a number
    fs.writeFileSync(`${args.portFile}.tmp`, `${port}\n`);
    fs.renameSync(`${args.portFile}.tmp`, args.portFile);
  }
  process.stdout.write(`${JSON.stringify({ event: 'listening', port, site: server.site() })}\n`);

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await server.close().catch(() => {});
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (args.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
}

main().catch((e) => {
  process.stderr.write(`community-server: ${e.stack || e}\n`);
  process.exit(1);
});
