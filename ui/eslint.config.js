// Lint of the page's sources: typescript-eslint's recommended rules and every React hooks
// rule as an error. A feature folder imports only from src/lib and src/components; only
// src/app composes features.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const hooksRules = Object.fromEntries(Object.keys(reactHooks.configs.flat['recommended-latest'].rules).map((rule) => [rule, 'error']));

const layer = (message, ...regex) => ['error', { patterns: regex.map((r) => ({ regex: r, message })) }];

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'e2e-output/'] },
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...hooksRules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['src/features/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': layer(
        'A feature imports only from src/lib and src/components; the app layer composes features.',
        '^\\.\\./(?!\\.\\./)',
        '(^|/)(features|app)/',
      ),
    },
  },
  {
    files: ['src/lib/**/*.{ts,tsx}', 'src/components/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': layer('Shared modules do not reach into features or the app layer.', '(^|/)(features|app)/'),
    },
  },
);
