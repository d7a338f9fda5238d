// The settings page's tests: run with the web client's vitest and jsdom,
// keeping vitest's records out of the source tree.
export default {
  cacheDir: process.env.WK_VITEST_CACHE || '/tmp/wanderkin-desktop-page-vitest',
  test: {
    root: new URL('.', import.meta.url).pathname,
    include: ['*.test.js'],
    environment: 'jsdom',
    globals: true,
  },
};
