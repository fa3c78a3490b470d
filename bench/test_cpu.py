"""Where the test run's processor time goes: runs every CTest test of a
build tree, each on its own, with its command, environment and working
directory as CTest would, several at once, and measures each one's
processor time (user + system, its waited-for children included: a test's
agent, front end and helpers) and wall time.

Prints the costliest tests, the totals per test program, and the whole
run's processor time; writes every test's figures to a tab-separated file
(name, program, user s, system s, wall s, exit) so that two runs can be
compared.

A test's own children that it never waits for (a daemon left to init) are
not counted: the suites stop what they start.

Usage: python3 bench/test_cpu.py BUILD_DIR [-j JOBS] [-R REGEX] [--top N] [--out FILE]
       (defaults: 4 at once, every test, top 30, BUILD_DIR/test_cpu.tsv)
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def tests_of(build, regex):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           check=True, capture_output=True, text=True).stdout
    pattern = re.compile(regex) if regex else None
    for test in json.loads(shown)["tests"]:
        if "command" not in test or (pattern and not pattern.search(test["name"])):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test["command"], props


def run_one(build, name, command, props):
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    cwd = props.get("WORKING_DIRECTORY", build)
    timeout = float(props.get("TIMEOUT", 1500))
    started = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    deadline = started + timeout
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            child.kill()
            pid, status, usage = os.wait4(child.pid, 0)
            break
        time.sleep(0.05)
    child.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - started
    program = os.path.basename(command[0]) if command else "?"
    if program.startswith("python"):
        program = os.path.basename(command[-1]) if len(command) > 1 else program
    return name, program, usage.ru_utime, usage.ru_stime, wall, child.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("-R", default="")
    parser.add_argument("--top", type=int, default=30)
    parser.add_argument("--out")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    out = args.out or os.path.join(build, "test_cpu.tsv")
    tests = list(tests_of(build, args.R))
    started = time.monotonic()
    with ThreadPoolExecutor(args.j) as pool:
        rows = list(pool.map(lambda t: run_one(build, *t), tests))
    wall = time.monotonic() - started
    with open(out, "w") as f:
        for row in rows:
            f.write("%s\t%s\t%.2f\t%.2f\t%.2f\t%d\n" % row)
    rows.sort(key=lambda r: r[2] + r[3], reverse=True)
    total = sum(r[2] + r[3] for r in rows)
    print("%d tests, %.1f CPU-minutes (%.1f user, %.1f system), %.0f s wall at -j %d"
          % (len(rows), total / 60, sum(r[2] for r in rows) / 60,
             sum(r[3] for r in rows) / 60, wall, args.j))
    failed = [r[0] for r in rows if r[5] != 0]
    if failed:
        print("exited non-zero (WILL_FAIL tests among them): " + ", ".join(failed))
    print("\ntop %d tests by CPU (s):" % args.top)
    for name, program, user, system, took, _ in rows[:args.top]:
        print("%7.1f  %6.1f wall  %-28s %s" % (user + system, took, program, name))
    per_program = {}
    for _, program, user, system, _, _ in rows:
        per_program[program] = per_program.get(program, 0) + user + system
    print("\nper test program (s):")
    for program, cpu in sorted(per_program.items(), key=lambda p: p[1], reverse=True)[:args.top]:
        print("%7.1f  %s" % (cpu, program))
    print("\nall figures: " + out)


if __name__ == "__main__":
    sys.exit(main())
