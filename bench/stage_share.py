#!/usr/bin/env python3
"""Where the whole processor's time goes, sampled by call stacks inside `bench_processor`.

A benchmark of a part alone runs it on warm caches; inside the processor each part starts its
block on caches the parts before it have just filled. This runs `BM_Processor/32/1` under
`perf record --call-graph dwarf` on one pinned core and reports, per run, the processor's time a
block and the share of its samples spent under each part (the renderer's engine, the room model,
the output stage and the stage's own parts), then the output stage's share best / median / worst
over the runs.

Needs Debian's linux-perf and the permission to sample (root, or kernel.perf_event_paranoid <= 1).

    bench/stage_share.py --bench build/bench/bench_processor --core 3 --runs 5
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

# (label, frames that mark a sample as spent under that part: all of them on its stack); a sample
# counts for every part it is under.
STAGE = "OutputStage::process"
EXT = "ExtChain::processScaled"
PARTS = [
    ("engine", ("PRTSubpatcher_ZEF::process",)),
    ("room model", ("PRTSubpatcher_12555::process",)),
    ("output stage", (STAGE,)),
    ("  crossfeed", (STAGE, "Crossfeed::processAdding")),
    ("  banks", (STAGE, "EqBank::process")),
    ("  \"EXT\" chain", (STAGE, EXT)),
    ("    diffuser", (STAGE, EXT, "AllpassDiffuser::process")),
    ("    modulated delay", (STAGE, EXT, "ModulatedDelay::process")),
    ("    \"EXT\" bands", (STAGE, EXT, "runEqSeries")),
    ("  limiter", (STAGE, "LookaheadLimiter::process")),
    ("  activity signal", (STAGE, "LimiterLed::")),
]
ROOT = "processBlock"


def shares(perf_script_lines):
    """Counts of samples under ROOT and under each part, from `perf script` output."""
    total = 0
    counts = [0] * len(PARTS)
    stack = []

    def flush():
        nonlocal total
        frames = " ".join(stack[1:])  # the first line is the sample's header
        if ROOT not in frames:
            return
        total += 1
        for k, (_, markers) in enumerate(PARTS):
            if all(marker in frames for marker in markers):
                counts[k] += 1

    for line in perf_script_lines:
        if line.strip():
            stack.append(line.strip())
        elif stack:
            flush()
            stack = []
    if stack:
        flush()
    return total, counts


def run_once(args, workdir):
    data = os.path.join(workdir, "perf.data")
    command = ["taskset", "-c", str(args.core), "perf", "record", "-q", "-e", "cpu-clock", "-F",
               str(args.frequency), "--call-graph", "dwarf,16384", "-o", data, args.bench,
               "--benchmark_filter=BM_Processor/32/1/real_time",
               "--benchmark_min_time=%g" % args.seconds]
    try:
        bench = subprocess.run(command, capture_output=True, text=True)
    except FileNotFoundError as missing:
        sys.exit("cannot run %s: install Debian's linux-perf (perf) and util-linux (taskset)"
                 % missing.filename)
    if bench.returncode != 0:
        sys.exit("perf record failed (%d): %s" % (bench.returncode, bench.stderr.strip()[-400:]))
    found = re.search(r"BM_Processor/32/1/real_time\s+([0-9.]+) us", bench.stdout)
    if not found:
        sys.exit("no BM_Processor/32/1 time in the benchmark's output:\n" + bench.stdout)
    script = subprocess.Popen(["perf", "script", "-i", data], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    total, counts = shares(script.stdout)
    script.wait()
    if total == 0:
        sys.exit("no sample inside %s: were the stacks unwound (a build with debug info)?" % ROOT)
    return float(found.group(1)), total, counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bench", default="build/bench/bench_processor")
    parser.add_argument("--core", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=3, help="benchmark time per run")
    parser.add_argument("--frequency", type=int, default=1500, help="samples per second")
    args = parser.parse_args()

    if not os.access(args.bench, os.X_OK):
        sys.exit("no benchmark at %s: build the bench_processor target" % args.bench)
    stage = [label for label, _ in PARTS].index("output stage")
    stage_shares = []
    with tempfile.TemporaryDirectory() as workdir:
        for run in range(args.runs):
            micros, total, counts = run_once(args, workdir)
            stage_shares.append(counts[stage] / total)
            print("run %d: processor %.0f us a block, %d samples" % (run + 1, micros, total))
            for (label, _), count in zip(PARTS, counts):
                print("  %-22s %.3f  (%.1f us)" % (label, count / total, micros * count / total))
    print("output stage share of the processor, best / median / worst: %.3f / %.3f / %.3f"
          % (min(stage_shares), statistics.median(stage_shares), max(stage_shares)))


if __name__ == "__main__":
    main()
