// The licence folder writer on a small node_modules of its own and a packed tarball.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
// @ts-expect-error: a plain ES module of the build scripts, without type declarations
import { packageRoot, writeLicences } from '../../scripts/licenses.mjs';

const dir = mkdtempSync(join(tmpdir(), 'pw-licences-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function pkg(root: string, meta: Record<string, unknown>, files: Record<string, string> = {}) {
  mkdirSync(root, { recursive: true });
  writeFileSync(join(root, 'package.json'), JSON.stringify(meta));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(root, name), text);
  return { name: meta.name, version: meta.version, root };
}

describe('licence folder', () => {
  it('finds the package folder of a module, scoped or nested', () => {
    expect(packageRoot('/w/node_modules/react/cjs/react.js')).toBe('/w/node_modules/react');
    expect(packageRoot('/w/node_modules/@sentry/core/build/esm/index.js')).toBe('/w/node_modules/@sentry/core');
    expect(packageRoot('/w/node_modules/a/node_modules/b/x.js?commonjs-proxy')).toBe('/w/node_modules/a/node_modules/b');
    expect(packageRoot('/w/web/shell/App.tsx')).toBeNull();
  });

  it('writes one file per component with its texts, and an index', () => {
    const mods = join(dir, 'node_modules');
    const packages = [
      pkg(join(mods, 'withfile'), { name: 'withfile', version: '1.0.0', license: 'ISC' }, { LICENSE: 'ISC terms here', 'NOTICE.md': 'a notice', 'README.md': 'not a licence' }),
      pkg(join(mods, '@scope/nofile'), { name: '@scope/nofile', version: '2.1.0', license: 'MIT', author: { name: 'A. Author' } }),
      pkg(join(mods, 'x/node_modules/withfile'), { name: 'withfile', version: '1.0.0', license: 'ISC' }, { LICENSE: 'ISC terms here' }),
    ];
    const list = join(dir, 'packages.json');
    writeFileSync(list, JSON.stringify({ packages }));
    // A packed npm tarball, as `npm pack` leaves it.
    const packed = pkg(join(dir, 'pack', 'package'), { name: '@m/weights', version: '3.0.0', license: 'SEE LICENSE IN LICENSE.md' }, { 'LICENSE.md': 'weights licence' });
    const tarball = join(dir, 'weights.tgz');
    expect(spawnSync('tar', ['-czf', tarball, '-C', join(packed.root, '..'), 'package']).status).toBe(0);

    const out = join(dir, 'out');
    writeLicences(list, out, [tarball]);
    expect(readdirSync(out).sort()).toEqual(['index.txt', 'm+weights-3.0.0.txt', 'scope+nofile-2.1.0.txt', 'withfile-1.0.0.txt']);
    const index = readFileSync(join(out, 'index.txt'), 'utf8');
    expect(index).toContain('withfile 1.0.0: ISC (withfile-1.0.0.txt)');
    expect(index).toContain('@m/weights 3.0.0: SEE LICENSE IN LICENSE.md (m+weights-3.0.0.txt)');
    const withFile = readFileSync(join(out, 'withfile-1.0.0.txt'), 'utf8');
    expect(withFile).toContain('----- LICENSE -----\n\nISC terms here');
    expect(withFile).toContain('----- NOTICE.md -----');
    expect(withFile).not.toContain('not a licence');
    const noFile = readFileSync(join(out, 'scope+nofile-2.1.0.txt'), 'utf8');
    expect(noFile).toContain('Author: A. Author');
    expect(noFile).toContain('Permission is hereby granted, free of charge');
    expect(readFileSync(join(out, 'm+weights-3.0.0.txt'), 'utf8')).toContain('weights licence');
  });

  it("gives a package that names a common licence but carries no text of it Debian's copy of that licence", () => {
    const root = join(dir, 'apache', 'node_modules', 'model');
    const list = join(dir, 'apache', 'packages.json');
    writeFileSync(list, JSON.stringify({ packages: [pkg(root, { name: 'model', version: '0.4.0', license: 'Apache-2.0' })] }));
    const out = join(dir, 'apache', 'out');
    writeLicences(list, out);
    const text = readFileSync(join(out, 'model-0.4.0.txt'), 'utf8');
    expect(text).toContain("its metadata states the Apache-2.0 licence, whose text (Debian's copy) is:");
    expect(text).toContain('TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION');
  });
});

