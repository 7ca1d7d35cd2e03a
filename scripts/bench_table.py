#!/usr/bin/env python3
"""Prints the benchmark results of scripts/bench.sh side by side as a Markdown table."""
import json
import pathlib
import statistics
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
LINE_BOUND = 115200 / 10 * 64 / 70  # payload bytes/s: 64 of every 70 byte times of an 8N1 line


def load(directory, name):
    path = pathlib.Path(directory) / f"{name}.json"
    return json.loads(path.read_text())["benchmarks"] if path.exists() else []


def runs(benchmarks, prefix):
    """The plain runs (no aggregates) whose name starts with prefix."""
    return [b for b in benchmarks if b["name"].split("/")[0] == prefix and b.get("run_type", "iteration") == "iteration"]


def seconds(run):
    return run["real_time"] * UNIT[run.get("time_unit", "ns")]


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench-results"
    container = load(directory, "bench_container")
    xbi = load(directory, "bench_xbi")
    serial = load(directory, "bench_serial")
    link = load(directory, "bench_boot_link")
    update = load(directory, "bench_update")
    phonesim = load(directory, "bench_phonesim")

    rows = []
    reader = median([seconds(r) for r in runs(container, "BM_ToolReader")])
    tools = median([seconds(r) for r in runs(container, "BM_OpensslCommandLine")])
    peak = median([r.get("peak_over_image", float("nan")) for r in runs(container, "BM_ReaderPeakMemory")])
    rows.append(("container open, 16 MiB image", f"{reader * 1e3:.1f} ms", "OpenSSL's command-line tools (decrypt, digest, verify)",
                 f"{tools * 1e3:.1f} ms", f"{tools / reader:.1f} × faster; peak memory {peak:.2f} × the image"))
    heap = median([seconds(r) for r in runs(xbi, "BM_ReadFileFromHeap")])
    copy = median([seconds(r) for r in runs(xbi, "BM_Memcpy")])
    rows.append(("image reading (`ReadFileFromHeap`), 16 MiB", f"{heap * 1e3:.2f} ms", "`memcpy` of the same bytes",
                 f"{copy * 1e3:.2f} ms", f"{heap / copy:.2f} × memcpy"))
    # An iteration reads a whole run of waiting bytes; the per-byte counter is in seconds.
    byte_driver = median([r.get("per_byte", float("nan")) for r in runs(serial, "BM_ReadWaitingByte_Driver")])
    byte_bare = median([r.get("per_byte", float("nan")) for r in runs(serial, "BM_ReadWaitingByte_Bare")])
    rows.append(("one waiting byte through the driver", f"{byte_driver * 1e6:.2f} µs", "bare poll + read",
                 f"{byte_bare * 1e6:.2f} µs", f"{(byte_driver - byte_bare) * 1e6:+.2f} µs"))
    trip_driver = median([seconds(r) for r in runs(serial, "BM_RoundTrip_Driver")])
    trip_bare = median([seconds(r) for r in runs(serial, "BM_RoundTrip_Bare")])
    rows.append(("request/answer round trip", f"{trip_driver * 1e6:.0f} µs", "bare write + poll + read",
                 f"{trip_bare * 1e6:.0f} µs", f"{(trip_driver - trip_bare) * 1e6:+.0f} µs"))
    blocks = median([r.get("blocks_per_s", float("nan")) for r in runs(link, "BM_TransmitData")])
    blocks_bare = median([r.get("blocks_per_s", float("nan")) for r in runs(link, "BM_BareLoop")])
    rows.append(("block turnaround (`TransmitData`, 69-byte blocks)", f"{blocks / 1e3:.1f}k blocks/s", "bare write/poll/read loop",
                 f"{blocks_bare / 1e3:.1f}k blocks/s", f"{blocks / blocks_bare:.2f} × the bare loop"))
    full = runs(update, "FullUpdateUnpaced")
    full_s = median([r.get("update_s", float("nan")) for r in full])
    full_rate = median([r.get("payload_Bps", float("nan")) for r in full])
    rows.append(("whole update, 4 MiB, unpaced", f"{full_s:.1f} s ({full_rate / 1e3:.0f} kB/s)", "—", "—",
                 "bounded by the pseudo-terminal and the simulated phone"))
    paced = median([r.get("payload_Bps", float("nan")) for r in runs(update, "TransferPaced115200")])
    minimal = median([r.get("payload_Bps", float("nan")) for r in runs(update, "MinimalLoopPaced115200")])
    rows.append(("transfer paced at 115200 bit/s", f"{paced:,.0f} B/s", "minimal loop vs the same phone; line bound",
                 f"{minimal:,.0f} B/s; {LINE_BOUND:,.0f} B/s",
                 f"{paced / minimal * 100:.1f} % of the minimal loop, {paced / LINE_BOUND * 100:.1f} % of the line bound"))

    # Behind a modelled USB adapter: its latency timer, not the line, sets the pace of one block in flight.
    for timer in (1, 4, 16):
        def adapter_rate(prefix):
            return median([r.get("payload_Bps", float("nan")) for r in update
                           if r["name"].split("/")[:2] == [prefix, str(timer)] and r.get("run_type", "iteration") == "iteration"])
        tool = adapter_rate("TransferPacedAdapter")
        loop = adapter_rate("MinimalLoopPacedAdapter")
        rows.append((f"transfer paced at 115200 bit/s behind a USB adapter, {timer} ms latency timer", f"{tool:,.0f} B/s",
                     "minimal loop vs the same phone and adapter; line bound", f"{loop:,.0f} B/s; {LINE_BOUND:,.0f} B/s",
                     f"{tool / loop * 100:.1f} % of the minimal loop, {tool / LINE_BOUND * 100:.1f} % of the line bound"))

    def counter(prefix, name):
        return median([r.get(name, float("nan")) for r in runs(phonesim, prefix)])

    program_rate = counter("ProgramPacedLoop115200", "payload_Bps")
    program_beyond = counter("ProgramPacedLoop115200", "beyond_line_us_median")
    rows.append(("minimal loop against `phonesim --pace-line`, 115200 bit/s", f"{program_rate:,.0f} B/s", "line bound",
                 f"{LINE_BOUND:,.0f} B/s",
                 f"{program_rate / LINE_BOUND * 100:.1f} % of the bound; median {program_beyond:.0f} µs a block beyond the line time"))
    own_median = counter("InProcessPacedLoop115200", "phone_own_us_median")
    own_p99 = counter("InProcessPacedLoop115200", "phone_own_us_p99")
    rows.append(("phonesim's own turnaround per block beyond the line time (paced)", f"{own_median:.0f} µs median, {own_p99:.0f} µs p99",
                 "goal", "100 µs", f"{own_median / 100:.2f} × the goal (median)"))

    print("| What | Ours | Beside | Baseline | Comparison |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
