#!/usr/bin/env bash
# The module checker's own test: one Python process runs every case.
exec python3 "$(dirname "$0")/module_check.py"
