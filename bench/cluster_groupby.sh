#!/usr/bin/env bash
# A group-by sum over a generated CSV of about 3 GB, computed by the engine on a Dask cluster that
# it starts on this computer (bridge_helper, as the program runs it), with two workers and with one,
# against the same sum by a chunked pandas loop in one process (read_csv in blocks of 1,000,000
# rows, every column read, as the cluster reads them). Prints medians (s) and ratios. Nothing here
# is asserted; the tests never look at times.
#
#   bench/cluster_groupby.sh                    # 3 runs of each: about a quarter of an hour
#   bench/cluster_groupby.sh --runs 1           # one of each
#   bench/cluster_groupby.sh --gigabytes 1      # a smaller file
#   bench/cluster_groupby.sh --work DIR         # where the file is written once and kept
#                                               # (default /tmp/vellora-cluster-groupby)
#
# Needs python3 with pandas, dask and distributed (scripts/install-deps.sh installs them) and the
# built engine module (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 bench/cluster_groupby.py "$@"
