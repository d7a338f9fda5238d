import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    poolOptions: { forks: { singleFork: true } },
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
