# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT
# shellcheck shell=bash

# Sourced by the CI scripts: README.md's commands, read as a user copies them.

# The text of README.md's code block after the marker <!-- $1 -->.
readme_block() {
  awk -v marker="<!-- $1 -->" '$0 == marker { marked = 1; next }
       marked && /^```/ { if (open) exit; open = 1; next }
       open { print }' README.md
}

# The packages that the apt-get install lines of that block name, one a line.
readme_packages() {
  readme_block "$1" |
    sed -e ':join' -e '/\\$/ { N; s/\\\n//; b join' -e '}' |
    sed -n 's/^.*apt-get install //p' | tr ' ' '\n' | grep -v '^-\|^$'
}
