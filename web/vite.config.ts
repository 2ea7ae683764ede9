import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
// @ts-expect-error: a plain ES module of the build scripts, without type declarations
import { bundledPackages } from './scripts/licenses.mjs';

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
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/main-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
