import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
// @ts-expect-error: a plain ES module of the build scripts, without type declarations
import { bundledPackages } from './scripts/licenses.mjs';

// Chunks loaded only when a save needs them, under names of their own.
const NAMED_CHUNKS: Record<string, string> = { linkAnnots: 'link-annots' };

export default defineConfig({
  plugins: [react(), bundledPackages()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: {
      // One entry chunk named "main" so the page loads /assets/main-<hash>.js and .css.
      output: {
        entryFileNames: 'assets/main-[hash].js',
        chunkFileNames: (chunk) => `assets/${NAMED_CHUNKS[chunk.name] ?? '[name]'}-[hash].js`,
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/main-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    // The limits only catch a hang: work on the real PDF engine and first imports take seconds on a busy machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
