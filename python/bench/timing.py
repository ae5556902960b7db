"""The one way the benchmarks time work: the median of repeated runs."""

import statistics
import time


def median_seconds(work, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def median_ratio(work, baseline, repeats):
    """Times `work` and `baseline` in turn, a pair per repeat, so that both
    see the machine alike: their medians, and the median of each pair's
    ratio, which a load that comes and goes sways less than a ratio of medians."""
    work_times, baseline_times, ratios = [], [], []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        middle = time.perf_counter()
        baseline()
        end = time.perf_counter()
        work_times.append(middle - start)
        baseline_times.append(end - middle)
        ratios.append((middle - start) / (end - middle))
    return statistics.median(work_times), statistics.median(baseline_times), statistics.median(ratios)
