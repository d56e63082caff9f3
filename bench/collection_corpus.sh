#!/bin/sh
# Submission and indexing over the plain-text sources of the Python documentation (Debian
# python3.11-doc, the .txt files under html/_sources), ours beside Xapian and SQLite FTS5, each
# engine in a process of its own (collection_corpus_bench), so that each peak RSS is its own.
#
#   bench/collection_corpus.sh [build folder]   (default: build-quick, configured with benches)
#
# Ours is measured twice: the submission alone (one ADD a document, each durable in the
# transaction log, no work run) and the indexing through immediate work (one ADD of every
# document, the call returning when the new part is built and listed). The peers index the same
# files: Xapian with positions and one commit, FTS5 with "unicode61" and one transaction.
set -eu
build=${1:-build-quick}
bin=$build/bench/collection_corpus_bench
if ! dpkg -s python3.11-doc >/dev/null 2>&1; then
  echo "collection_corpus: python3.11-doc is not installed: skipped"
  exit 0
fi
if [ ! -x "$bin" ]; then
  echo "collection_corpus: $bin not built (configure with -DZYN_BENCH=ON)" >&2
  exit 1
fi
list=$(mktemp)
trap 'rm -f "$list" "$list.out"' EXIT
dpkg -L python3.11-doc | grep '/html/_sources/.*\.txt$' | while read -r f; do
  [ -f "$f" ] && printf '%s\n' "$f"
done >"$list"
if [ ! -s "$list" ]; then
  echo "collection_corpus: no .txt files under python3.11-doc's html/_sources: skipped"
  exit 0
fi
: >"$list.out"
for engine in submit index xapian fts5; do
  "$bin" "$engine" "$list" | tee -a "$list.out"
done
# Columns: engine documents bytes seconds documents/s MB/s peak-RSS-KiB disk-bytes.
awk '
  NF == 8 { dps[$1] = $5; mbs[$1] = $6; rss[$1] = $7; disk[$1] = $8 }
  END {
    printf "%-8s %12s %10s %14s %14s\n", "engine", "documents/s", "MB/s", "peak RSS KiB", "disk bytes"
    n = split("submit index xapian fts5", e, " ")
    for (i = 1; i <= n; ++i)
      if (e[i] in dps)
        printf "%-8s %12.1f %10.2f %14d %14d\n", e[i], dps[e[i]], mbs[e[i]], rss[e[i]], disk[e[i]]
    for (i = 3; i <= n; ++i)
      if ((e[i] in dps) && ("index" in dps) && dps[e[i]] > 0)
        printf "ratio ours/%s (indexing, documents/s): %.2f\n", e[i], dps["index"] / dps[e[i]]
  }' "$list.out"
