#!/usr/bin/env python3
"""Station mode at the real line speed: 1, 4 and 8 simulated phones paced at 115200 bit/s, updated at
once by `updatetool-cli --station`. Each port's rate is its phone's view of the transfer (phonesim's
report: the data blocks' payload from the first block to the end of the transmission). Prints each run's slowest and mean port rate beside the single-port
rate of the same benchmark run, and the station's time beside one phone's.

    bench/station_bench.py BUILD_DIR [SOFTWARE_BYTES]     (default 65536)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def strip_comments(text):
    return "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("//"))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 65536
    updatepack = os.path.join(build, "tools/updatepack/updatepack")
    phonesim = os.path.join(build, "tools/phonesim/phonesim")
    cli = os.path.join(build, "cli/updatetool-cli")
    work = tempfile.mkdtemp(prefix="station-bench-")
    try:
        example = os.path.join(ROOT, "examples/q83")
        for name in ("signatures", "hash_list.bin"):
            source = os.path.join(example, name)
            (shutil.copytree if os.path.isdir(source) else shutil.copy)(source, os.path.join(work, name))
        with open(os.path.join(example, "manifest.json")) as f:
            manifest = json.loads(strip_comments(f.read()))
        manifest["data"]["source"] = {"generate": {"size": size, "seed": 83}}
        with open(os.path.join(work, "manifest.json"), "w") as f:
            json.dump(manifest, f)
        image = os.path.join(work, "bench.xbi")
        tool = os.path.join(work, "updatetool-cli")
        subprocess.run([updatepack, "image", os.path.join(work, "manifest.json"), "-o", image], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([updatepack, "container", "--tool", cli, "--image", image, "--key",
                        os.path.join(ROOT, "keys/dev/rsa_private.pem"), "-o", tool], check=True,
                       stdout=subprocess.DEVNULL)
        rows = []
        single_rate = None
        single_seconds = None
        for phones in (1, 4, 8):
            links = [os.path.join(work, "phone%d" % (i + 1)) for i in range(phones)]
            sims = [subprocess.Popen([phonesim, "--link", link, "--pace-line", "--restart-time", "100",
                                      "--step-time", "erase=5", "--imei", "35888000000%04d" % (i + 1),
                                      "--expect-image", image, "--report", link + ".json"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    for i, link in enumerate(links)]
            while not all(os.path.exists(link) for link in links):
                time.sleep(0.05)
            ports = ";".join("COM%d=%s" % (i + 1, link) for i, link in enumerate(links))
            report = os.path.join(work, "station-%d.json" % phones)
            env = dict(os.environ, UPDATETOOL_PORTS=ports, LC_ALL="en_US.UTF-8")
            started = time.monotonic()
            status = subprocess.run([tool, "--station", "--report", report], cwd=work, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            seconds = time.monotonic() - started
            for sim in sims:
                sim.wait()
            phone_reports = [json.load(open(link + ".json")) for link in links]
            violations = sum(len(r.get("violations", [])) for r in phone_reports)
            with open(report) as f:
                summary = json.load(f)
            # Each port's transfer rate as its phone saw it: the payload of the data blocks over the time
            # from the first data block to the end of the transmission.
            rates = []
            for r in phone_reports:
                steps = {step["step"]: step["t_ms"] for step in r["steps"]}
                payload = r["counts"]["data_blocks"] * 64
                rates.append(payload / ((steps["end-of-transmission"] - steps["software-data"]) / 1000.0))
            if phones == 1:
                single_rate, single_seconds = rates[0], seconds
            rows.append((phones, status, summary["updated"], violations, min(rates), sum(rates) / len(rates),
                         seconds))
        print("| Phones at once | Updated | Violations | Slowest port | Mean port | Slowest / single port | "
              "Station's time | Beside one phone's |")
        print("|---|---|---|---|---|---|---|---|")
        for phones, status, updated, violations, slowest, mean, seconds in rows:
            print("| %d | %d of %d (exit %d) | %d | %.0f B/s | %.0f B/s | %.1f %% | %.1f s | %.2f × |" %
                  (phones, updated, phones, status, violations, slowest, mean, 100.0 * slowest / single_rate,
                   seconds, seconds / single_seconds))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
