#!/usr/bin/env bash
# End-to-end: two minutes of seeded random input to the real program
# (scripts/monkey.sh): the first minute on a bare X server, the second under
# openbox. The seed is fixed, so a failure here is replayed with
# scripts/monkey.sh 2 <seed> <build folder>; its events stay in
# <build>/monkey/seed-<seed>/events.log. It records through JACK, so it runs
# alone after the scripts that only drive the interface.
# Usage: scripts/e2e-monkey.sh <build folder>
exec bash "$(dirname "${BASH_SOURCE[0]}")/monkey.sh" 2 4242 "${1:-}"
