// Runs a wasm32-wasi program under Node's WASI, with a folder given to it
// as /examples; the exit status is the program's.  The imports are named
// by hand (wasiImport): Node 18, Debian 12's, has no getImportObject().
//   node run.mjs PROGRAM.wasm EXAMPLES_DIR
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';
import { argv, exit } from 'node:process';

const wasi = new WASI({ version: 'preview1', args: [argv[2]], preopens: { '/examples': argv[3] }, returnOnExit: true });
const module = await WebAssembly.compile(await readFile(argv[2]));
const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport });
exit(wasi.start(instance));
