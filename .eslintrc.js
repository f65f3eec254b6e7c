// SPDX-FileCopyrightText: 2026 The clock-report developers
// SPDX-License-Identifier: MIT

// eslint's settings for the project's JavaScript, in the style that it is
// written in: two-space indents, single quotes, no semicolons, a space
// before a function's parentheses.
'use strict'

module.exports = {
  root: true,
  env: { node: true, es2020: true },
  parserOptions: { ecmaVersion: 2020 },
  extends: 'eslint:recommended',
  rules: {
    indent: ['error', 2],
    quotes: ['error', 'single', { avoidEscape: true, allowTemplateLiterals: true }],
    semi: ['error', 'never'],
    'space-before-function-paren': ['error', 'always'],
    'generator-star-spacing': ['error', 'both'],
    'yield-star-spacing': ['error', 'both'],
    'no-var': 'error',
    'prefer-const': 'error',
    eqeqeq: 'error',
    'max-len': ['error', { code: 100 }]
  }
}
