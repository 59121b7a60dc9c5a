// Prints a servers.dat file as JSON, parsed by prismarine-nbt as Minecraft
// reads it: uncompressed big-endian NBT. Exits non-zero on any parse error
// or on bytes left over after the root tag.
'use strict';
const fs = require('fs');
const nbt = require('prismarine-nbt');

const data = fs.readFileSync(process.argv[2]);
const { data: parsed, metadata } = nbt.protos.big.parsePacketBuffer('nbt', data);
if (metadata.size !== data.length) {
  throw new Error(`${data.length - metadata.size} bytes after the root tag`);
}
process.stdout.write(JSON.stringify(parsed) + '\n');
