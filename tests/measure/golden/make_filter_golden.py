#!/usr/bin/env python3
"""Golden vectors of the measurement library's filters, alignment and detrending.

An implementation of its own, written from the filter equations and kept apart
from the C++ code under test: every value is computed with exact rationals and
rounded as the library's numeric rules prescribe.

  * A floating step is evaluated in x87 extended precision (64-bit significand,
    every operation rounded to nearest-even) from the stored single-precision
    values and double-precision constants, and stored as a float (24-bit
    significand, subnormals below 2**-126).
  * round(x) rounds half away from zero; a plain conversion truncates toward zero;
    integer division truncates toward zero; a right shift floors.

Usage: make_filter_golden.py [output folder]   (default: the folder of this script)
Writes one CSV per case: "# <case> <parameters>" then rows "<name>,<v0>,<v1>,...";
floats are written as the shortest decimal that reads back as the same float.
Standard library only.
"""

import math
import os
import struct
import sys
from fractions import Fraction as F

# ---- rounding -----------------------------------------------------------------


def _round_bits(x, p, emin):
    """x rounded to nearest-even with a p-bit significand; exponent floor emin."""
    if x == 0:
        return F(0)
    neg = x < 0
    a = -x if neg else x
    n, d = a.numerator, a.denominator
    e = n.bit_length() - d.bit_length()
    if (n << max(0, -e)) < (d << max(0, e)):
        e -= 1
    q = max(e - p + 1, emin - p + 1)
    if q >= 0:
        num, den = n, d << q
    else:
        num, den = n << (-q), d
    m, r = divmod(num, den)
    if 2 * r > den or (2 * r == den and m % 2 == 1):
        m += 1
    v = F(m) * (F(2) ** q)
    return -v if neg else v


def ext(x):
    return _round_bits(F(x), 64, -16382)


def f32(x):
    return _round_bits(F(x), 24, -126)


def dbl(c):
    """A double-precision constant as written in the code."""
    return F(float(c))


def trunc(x):
    x = F(x)
    q = abs(x.numerator) // x.denominator
    return q if x >= 0 else -q


def round_away(x):
    x = F(x)
    return trunc(x + F(1, 2)) if x >= 0 else trunc(x - F(1, 2))


def idiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# Extended-precision operations.
def add(a, b):
    return ext(F(a) + F(b))


def sub(a, b):
    return ext(F(a) - F(b))


def mul(a, b):
    return ext(F(a) * F(b))


def div(a, b):
    return ext(F(a) / F(b))


# ---- filters ------------------------------------------------------------------


def cent_lead(s, count=None):
    n = len(s) if count is None else count
    s = list(s)
    if n < 41:
        return s
    part = s[20:n - 20]
    c = -idiv(max(part) + min(part), 2)
    for i in range(n):
        s[i] += c
    return s


def breath(x, k):
    y = [F(0)] * len(x)
    if not x:
        return y
    y[0] = x[0]
    for i in range(1, len(x)):
        y[i] = f32(mul(k, add(sub(x[i], x[i - 1]), y[i - 1])))
    return y


def all_pole(x, copied, g, a1, a2):
    """y[i] = g*x[i] + a1*y[i-1] - a2*y[i-2], the first `copied` outputs = inputs."""
    y = list(x[:copied]) + [F(0)] * (len(x) - copied)
    for i in range(copied, len(x)):
        y[i] = f32(sub(add(mul(dbl(g), x[i]), mul(dbl(a1), y[i - 1])), mul(dbl(a2), y[i - 2])))
    return y


def filtr_n_100(x):
    y = all_pole(x, 2, 0.27398, 1.27188, 0.59584)
    return all_pole(y, 4, 0.27398, 1.07311, 0.30482)


def batter(x):
    y = list(x[:2]) + [F(0)] * (len(x) - 2)
    for i in range(2, len(x)):
        t = mul(dbl(1.999922469), y[i - 1])
        t = sub(t, mul(dbl(0.999922472), y[i - 2]))
        t = add(t, mul(dbl(0.999961235), x[i]))
        t = sub(t, mul(dbl(1.99992247), x[i - 1]))
        t = add(t, mul(dbl(0.999961235), x[i - 2]))
        y[i] = f32(t)
    return y


def adaptive_k(f):
    return f32(F(2 * math.cos(2 * math.pi * f * 0.001)))


def tadaptive(x, f):
    k = adaptive_k(f)
    d = F(1)
    r0 = r1 = F(0)
    y = [F(0)] * len(x)
    if not x:
        return y
    y[0] = x[0]
    for i in range(len(x) - 1):
        r = f32(sub(mul(k, r1), r0))
        e = sub(sub(x[i + 1], r), sub(x[i], r1))
        if e > 0:
            r = f32(add(r, d))
        if e < 0:
            r = f32(sub(r, d))
        y[i + 1] = f32(sub(x[i + 1], r))
        r0, r1 = r1, r
    return [f32(round_away(v)) for v in y]


def fhen(x):
    n = len(x)
    y = list(x)
    for i in range(4, n - 4):
        t = add(mul(F(1, 2), x[i]), div(add(x[i + 4], x[i - 4]), 12))
        y[i] = f32(add(t, div(add(x[i + 2], x[i - 2]), 6)))
    return y


def filtration(samples, options):
    s = cent_lead(samples)
    x = [f32(v) for v in s]
    x = batter(filtr_n_100(breath(x, dbl(0.9997))))
    if options & 1:
        x = fhen(tadaptive(x, 50))
    if options & 2:
        x = fhen(tadaptive(x, 35))
    if options & 4:
        x = breath(x, f32(F(0.998)))
    s = [trunc(f32(round_away(v))) for v in x]
    s = cent_lead(s)
    amp = f32(F(0.1556257))
    return [round_away(f32(amp * f32(v))) for v in s]


def filtr_41(v, count):
    y = [F(0)] * count
    y[0], y[1] = f32(v[0]), f32(v[1])
    for i in range(2, count):
        y[i] = f32(sub(add(mul(dbl(0.055972), v[i]), mul(dbl(1.841159), y[i - 1])),
                       mul(dbl(0.903905), y[i - 2])))
    y = all_pole(y, 4, 0.055972, 1.693454, 0.750633)
    y = all_pole(y, 6, 0.055972, 1.598859, 0.652115)
    y = all_pole(y, 8, 0.055972, 1.553533, 0.604861)
    out = list(v)
    for i in range(6, count):
        out[i] = round_away(y[i])
    for i in range(8):
        out[i] = out[8]
    return out


def fhenx(v, n, count):
    y = [0] * count
    for j in range(n, count - n - 1):
        y[j] = idiv(sum(v[j - n + 1:j + n + 1]), 2 * n)
    return y + list(v[count:])


def filtrzag3(v, first, last):
    out = list(v)
    for i in range(first + 1, last):
        out[i] = (v[i - 1] + 2 * v[i] + v[i + 1]) >> 2
    return out


def filtrhigh(count, m, source):
    target = [0] * count
    src = list(source)
    for i in range(m, count - m):
        s = sum(source[i - m:i + m + 1])
        a = source[i] - idiv(s, 2 * m)
        a = max(-46340, min(46340, a))
        target[i] = a * a
    for i in range(m, count - m):
        src[i] = target[i]
    return src, target, count - m


def filtr_n_ch_5(x):
    n = len(x)
    y = [F(0)] * n
    c0, c1 = dbl(0.999612), dbl(1.999225)
    y[0] = f32(mul(c0, x[0]))
    y[1] = f32(sub(add(mul(c0, x[1]), mul(c1, x[0])), mul(c1, y[0])))
    for i in range(2, n):
        t = add(mul(c0, x[i]), mul(c1, x[i - 1]))
        t = add(t, mul(c0, x[i - 2]))
        t = sub(t, mul(c1, y[i - 1]))
        t = sub(t, mul(c0, y[i - 2]))
        y[i] = f32(t)
    return y


def filtr_ecs(x):
    n = len(x)
    b = list(x)
    h = [F(0)] * n
    h[0], h[1] = x[0], x[1]
    for i in range(2, n):
        t = mul(dbl(0.766), h[i - 1])
        t = sub(t, mul(dbl(0.277), h[i - 2]))
        t = add(t, mul(dbl(0.511), x[i]))
        t = sub(t, mul(dbl(1.022), x[i - 1]))
        t = add(t, mul(dbl(0.511), x[i - 2]))
        h[i] = f32(t)
    h = tadaptive(h, 50)
    hi, lo = trunc(max(h[10:])), trunc(min(h[10:]))
    step = idiv(hi - lo, 10) + 1
    thr = lo + 8 * step

    def mag(i):
        return abs(round_away(h[i]))

    j = 50
    while j < n - 6:
        if mag(j) > thr:
            start = j - 1
            while j + 2 < n and (mag(j + 1) > thr or (mag(j) > thr and mag(j + 2) > thr)):
                j += 1
            end = j + 1
            while mag(start) > idiv(thr, 10) and start > 0:
                start -= 1
            while mag(end) > idiv(thr, 10) and end < n - 1:
                end += 1
            start, end = max(start - 5, 0), min(end + 5, n - 1)
            if end > start:
                slope = div(sub(b[end], b[start]), end - start)
                for k in range(start + 1, end):
                    b[k] = f32(add(b[k - 1], slope))
        j += 1
    return [f32(round_away(v)) for v in b]


def f_median3(x):
    y = list(x)
    for i in range(1, len(x) - 1):
        y[i] = F(sorted([trunc(x[i - 1]), trunc(x[i]), trunc(x[i + 1])])[1])
    return y


def f_median_max_3(v, n, last):
    out = list(v)
    for i in range(n, last - n):
        out[i] = max(v[i - n:i + n])
    return out


def round0_5(x):
    a = trunc(x)
    if abs(F(x) - a) > F(1, 2):
        return a - 1 if x < 0 else a + 1
    return a


def alignment(x, rate):
    n = len(x)
    w = idiv(rate, 2)
    h = idiv(w, 2)

    def moving_average(src):
        out = [0] * n
        for i in range(h, n - h):
            out[i] = idiv(sum(src[i - k] for k in range(h)) + sum(src[i + k] for k in range(h)), w)
        return out

    base = moving_average(x)
    diffs = [[0] * 252 for _ in range(12)]
    for j in range(250):
        diffs[0][j] = base[h + j]
    c, order = 0, 12
    for k in range(11):
        for j in range(251 - k):
            d = diffs[k][j + 1] - diffs[k][j]
            d = (d + (1 << 31)) % (1 << 32) - (1 << 31)  # the differences are a 32-bit series
            diffs[k + 1][j] = d
            if -1 <= d <= 1:
                c += 1
        if c > 240 - k:
            order = k + 1
            break
    cf = [diffs[i][0] for i in range(min(order, 4) + 1)] + [0] * 5
    if order <= 4:
        # Curved orders stay inside the span of the computed baseline, widened
        # by the straight line through its first step.
        lo, hi = min(base[h:h + 250]), max(base[h:h + 250])
        for m in range(249, -1, -1):
            t = m - 250
            u = cf[0] + t * cf[1] + idiv(t * (t - 1) * cf[2], 2)
            if order == 1:
                base[m] = cf[0] + t * cf[1]
            elif order == 2:
                base[m] = round0_5(f32(u))
            elif order == 3:
                base[m] = round0_5(f32(u + idiv(t * (t - 1) * (t - 2) * cf[3], 6)))
            else:
                p3 = div(t * (t - 1) * (t - 2) * cf[3], 6)
                p4 = div(t * (t - 1) * (t - 2) * (t - 3) * cf[4], 24)
                base[m] = round0_5(f32(add(add(u, p3), p4)))
            if order >= 2:
                line = cf[0] + t * cf[1]
                base[m] = max(min(lo, line), min(base[m], max(hi, line)))
    trend = moving_average(base)
    for j in range(n - h, n):
        trend[j] = trend[n - h - 1]
    d = sum(base[250 + k] - trend[250 + k] for k in range(20))
    offset = round0_5(f32(mul(dbl(0.05), d)))
    for j in range(h):
        trend[j] = base[j] - offset
    return [x[j] - trend[j] for j in range(n)], order


def cor_complex(v, first, last):
    out = list(v)
    slope = f32(div(v[first] - v[last], last - first))
    acc = slope
    ys = [f32(v[0])]
    for i in range(1, last + 1):
        ys.append(f32(add(v[i], acc)))
        acc = f32(add(acc, slope))
    for i in range(last + 1):
        out[i] = round_away(ys[i])
    return out


# ---- inputs -------------------------------------------------------------------


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def next(self, span):
        self.state = (self.state * 1103515245 + 12345) % (1 << 31)
        return self.state % (2 * span + 1) - span


def ecg_like(n, seed, mains=40):
    """Integers: drift, QRS-like spikes every 250 samples, a 50 Hz hum and noise."""
    g = Lcg(seed)
    out = []
    for i in range(n):
        v = 300 * math.sin(2 * math.pi * i / 700) + mains * math.sin(2 * math.pi * 50 * i / 1000)
        p = i % 250
        if 100 <= p < 110:
            v += 150 * (p - 100)
        elif 110 <= p < 120:
            v += 150 * (120 - p)
        out.append(int(round(v)) + g.next(20))
    return out


# ---- output -------------------------------------------------------------------


def fmt(v):
    if isinstance(v, F):
        if v.denominator == 1:
            return str(v.numerator)
        f = float(v)
        assert F(f) == v and struct.unpack("f", struct.pack("f", f))[0] == f
        return repr(f)
    return str(v)


def write_case(folder, name, params, rows):
    with open(os.path.join(folder, name + ".csv"), "w") as out:
        out.write("# %s %s\n" % (name, params))
        for key, values in rows:
            out.write(key + "," + ",".join(fmt(v) for v in values) + "\n")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(folder, exist_ok=True)
    assert adaptive_k(50) == f32(F("1.9021131")) and adaptive_k(35) == f32(F("1.9518335"))

    n = 400
    a = ecg_like(n, 7)
    xf = [f32(v) for v in a]
    write_case(folder, "breath_new", "", [("in", a), ("out", breath(xf, dbl(0.9997)))])
    write_case(folder, "breath_0998", "k=0.998f", [("in", a), ("out", breath(xf, f32(F(0.998))))])
    write_case(folder, "filtr_n_100_1000", "", [("in", a), ("out", filtr_n_100(xf))])
    write_case(folder, "batter_05_1000", "", [("in", a), ("out", batter(xf))])
    write_case(folder, "tadaptive_50", "f=50", [("in", a), ("out", tadaptive(xf, 50))])
    write_case(folder, "tadaptive_35", "f=35", [("in", a), ("out", tadaptive(xf, 35))])
    write_case(folder, "fhen", "", [("in", a), ("out", fhen(xf))])
    write_case(folder, "filtr_n_ch_5_1000", "", [("in", a), ("out", filtr_n_ch_5(xf))])
    thirds = [f32(F(v, 3)) for v in a]
    write_case(folder, "f_median3", "", [("in", thirds), ("out", f_median3(thirds))])

    b = ecg_like(1200, 11, mains=0)
    b = [v * 8 for v in b]  # counts of a 24-bit converter
    write_case(folder, "filtration_opt0", "options=0", [("in", b), ("out", filtration(b, 0))])
    write_case(folder, "filtration_opt7", "options=7", [("in", b), ("out", filtration(b, 7))])

    write_case(folder, "filtr_41", "count=%d" % n, [("in", a), ("out", filtr_41(a, n))])
    write_case(folder, "fhenx", "n=20 count=%d" % n, [("in", a), ("out", fhenx(a, 20, n))])
    write_case(folder, "filtrzag3", "first=5 last=%d" % (n - 7),
               [("in", a), ("out", filtrzag3(a, 5, n - 7))])
    src, tgt, ret = filtrhigh(n, 8, a)
    write_case(folder, "filtrhigh", "count=%d m=8" % n,
               [("in", a), ("source", src), ("target", tgt), ("result", [ret])])
    write_case(folder, "f_median_max_3", "n=3 last=%d" % (n - 1),
               [("in", a), ("out", f_median_max_3(a, 3, n - 1))])

    # Spikes on a quiet lead for the spike remover (its own lead length).
    g = Lcg(3)
    spiky = [F(int(round(200 * math.sin(2 * math.pi * i / 400))) + g.next(3)) for i in range(400)]
    for pos in (120, 260):
        spiky[pos] += 3000
        spiky[pos + 1] -= 2500
    write_case(folder, "filtr_ecs", "", [("in", spiky), ("out", filtr_ecs(spiky))])

    seg = ecg_like(160, 5)
    write_case(folder, "corcomplex", "first=0 last=150",
               [("in", seg), ("out", cor_complex(seg, 0, 150))])

    # Alignment: a lead with drift and beats, a steep ramp, a constant.
    c = ecg_like(1200, 13, mains=0)
    for i in range(len(c)):
        c[i] += int(round(0.0004 * (i - 300) ** 2))
    for name, x in (("alignment_ecg", c),
                    ("alignment_ramp", [3 * i - 1500 for i in range(1200)]),
                    ("alignment_const", [250] * 1200),
                    ("alignment_square", [i * i for i in range(1200)]),
                    ("alignment_quartic", [(i - 300) ** 4 // 3000 - 5000 for i in range(1200)]),
                    ("alignment_cubic", [i ** 3 // 2 for i in range(1200)])):
        out, order = alignment(x, 1000)
        write_case(folder, name, "rate=1000 order=%d" % order, [("in", x), ("out", out)])


if __name__ == "__main__":
    main()
