/// <reference types="vitest/config" />
// Builds the page into ../dist (embedded by the desktop shell) with relative asset
// addresses, so it can be served from the shell's own URI scheme.
import { defineConfig } from 'vite';

export default defineConfig({
  base: './',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Whole-root renders in jsdom are slow when the machine is busy.
    testTimeout: 20_000,
  },
});
