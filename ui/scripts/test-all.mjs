// `npm test`: the lint (ESLint: TypeScript, the React hooks rules, the folders' import rules),
// the unit tests, then a build, then the end-to-end run in headless chromium.
// Stops at the first failing step; the last line is one pass/fail summary.
import { spawnSync } from 'node:child_process';

const steps = [
  ['lint', 'npx', ['eslint', '.']],
  ['unit', 'npx', ['vitest', 'run', '--reporter=dot']],
  ['build', 'npm', ['run', '--silent', 'build']],
  ['e2e', 'node', ['e2e/run.mjs']],
];

const done = [];
for (const [name, cmd, args] of steps) {
  const r = spawnSync(cmd, args, { stdio: 'inherit' });
  if (r.status !== 0) {
    console.log(`\nUI tests: FAIL in ${name} (passed: ${done.join(', ') || 'none'})`);
    process.exit(1);
  }
  done.push(name);
}
console.log(`\nUI tests: PASS (${done.join(', ')})`);
