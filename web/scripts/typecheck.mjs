// node scripts/typecheck.mjs [MODULE=FILE ...]: type-checks the page as `tsc -p .` does, with each
// MODULE (relative to web/) read from FILE instead, so a test can show what a changed generated
// module does to the page's code. Prints the errors; fails when there are any.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const replaced = new Map(
  process.argv.slice(2).map((arg) => {
    const at = arg.indexOf('=');
    if (at < 1) throw new Error(`expected MODULE=FILE, got ${arg}`);
    return [resolve(web, arg.slice(0, at)), resolve(arg.slice(at + 1))];
  }),
);

const config = ts.getParsedCommandLineOfConfigFile(resolve(web, 'tsconfig.json'), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
if (!config) throw new Error('cannot read tsconfig.json');
const host = ts.createCompilerHost(config.options);
const readFile = host.readFile.bind(host);
host.readFile = (name) => readFile(replaced.get(resolve(name)) ?? name);
const program = ts.createProgram({ rootNames: config.fileNames, options: config.options, host });
const diagnostics = ts.getPreEmitDiagnostics(program);
if (diagnostics.length > 0) {
  process.stdout.write(ts.formatDiagnostics(diagnostics, { getCanonicalFileName: (f) => f, getCurrentDirectory: () => web, getNewLine: () => '\n' }));
  process.exit(1);
}
