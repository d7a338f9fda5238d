import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { fillInstaller as fill } from './scripts/installer.mjs';

// Fills the hub's address into install.sh after public/ was copied.
function fillInstaller(): Plugin {
  let outDir = 'dist';
  return {
    name: 'wanderkin-install-sh',
    apply: 'build',
    configResolved(cfg) {
      outDir = cfg.build.outDir;
    },
    closeBundle() {
      const file = `${outDir}/install.sh`;
      if (!existsSync(file)) return;
      writeFileSync(file, fill(readFileSync(file, 'utf8')));
    },
  };
}

export default defineConfig({
  plugins: [svelte(), svelteTesting(), fillInstaller()],
  build: { manifest: true, target: 'es2020', sourcemap: false },
  server: {
    proxy: { '/api': 'http://127.0.0.1:9088', '/health': 'http://127.0.0.1:9088' },
  },
  // Screen tests name jsdom in their first line; everything else runs in node.
  test: {
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['src/test/setup.ts'],
  },
});
