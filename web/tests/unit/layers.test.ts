// The page's layering: its folders stand in one order and import only from those before them,
// `shell/` is the root that nothing else imports, `common/` is the floor that imports no screen, and
// no module reaches itself again through the imports it runs (the conversion store and its queue once
// did). Read from the sources, so a stray import fails here and not in a later refactor.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const web = resolve(__dirname, '../..');
// From the floor up: the bridge, the bindings over it, what every screen shares, the feature folders,
// the screens that host them, and the root.
const FOLDER_ORDER = ['framework', 'bindings', 'common', 'faces', 'previews', 'editor', 'passport', 'updates', 'converter', 'wheel', 'settings', 'onboarding', 'shell'];
const SOURCE_DIRS = FOLDER_ORDER;
const NOT_SOURCES = new Set(['node_modules', 'dist', 'dist-licenses', 'public', 'scripts', 'tests']);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

/** Each module (relative to web/) with the page modules it imports, type-only imports included unless `valuesOnly`. */
function importGraph(valuesOnly = false): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of SOURCE_DIRS.flatMap((d) => sources(join(web, d)))) {
    const source = readFileSync(file, 'utf8');
    const text = valuesOnly ? source.replace(/\b(?:import|export)\s+type\s[^;]*?from\s*['"][^'"]+['"]/g, '') : source;
    const targets: string[] = [];
    for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g)) {
      const base = resolve(dirname(file), m[1]);
      const hit = [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts')].find((p) => existsSync(p) && statSync(p).isFile());
      if (hit && /\.tsx?$/.test(hit)) targets.push(relative(web, hit));
    }
    graph.set(relative(web, file), targets);
  }
  return graph;
}

const top = (module: string) => module.split('/')[0];

/** The first import circle found, as the modules along it, or null. */
function firstCircle(graph: Map<string, string[]>): string[] | null {
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (module: string): string[] | null => {
    const at = path.indexOf(module);
    if (at >= 0) return [...path.slice(at), module];
    if (done.has(module)) return null;
    path.push(module);
    for (const next of graph.get(module) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    done.add(module);
    return null;
  };
  for (const module of graph.keys()) {
    const circle = visit(module);
    if (circle) return circle;
  }
  return null;
}

describe('page layers', () => {
  const graph = importGraph();

  it('reads the sources it checks', () => {
    expect(graph.get('converter/Home.tsx')).toContain('common/settings.ts');
  });

  it('every page folder has its place in the order', () => {
    const folders = readdirSync(web).filter((n) => !NOT_SOURCES.has(n) && statSync(join(web, n)).isDirectory());
    expect(folders.sort()).toEqual([...FOLDER_ORDER].sort());
  });

  it('a folder imports only from itself and the folders before it', () => {
    const rank = (module: string) => FOLDER_ORDER.indexOf(top(module));
    const against = new Set(
      [...graph].flatMap(([from, to]) => to.filter((t) => rank(t) > rank(from)).map((t) => `${top(from)} -> ${top(t)}`)),
    );
    expect([...against].sort()).toEqual([]);
  });

  it('common/ imports only the floor below it', () => {
    const upward = [...graph].flatMap(([from, to]) =>
      top(from) === 'common' ? to.filter((t) => !['common', 'bindings', 'framework'].includes(top(t))).map((t) => `${from} -> ${t}`) : [],
    );
    expect(upward).toEqual([]);
  });

  it('nothing outside shell/ imports shell/', () => {
    const intoRoot = [...graph].flatMap(([from, to]) =>
      top(from) === 'shell' ? [] : to.filter((t) => top(t) === 'shell').map((t) => `${from} -> ${t}`),
    );
    expect(intoRoot).toEqual([]);
  });

  it('no module imports itself back through the imports it runs', () => {
    const values = importGraph(true);
    expect(values.get('converter/conversion/runs.ts')).toContain('converter/queue.ts');
    expect(values.get('converter/request.ts')).not.toContain('converter/staged.ts');
    expect(firstCircle(values)).toBeNull();
  });
});
