"""A concentrated-liquidity pool in Python integers, written from the
published core contracts' formulas and nothing of the module, to check a
replay against: the tick math, the rounding of the price and amount math,
the swap loop that steps at every initialised tick and at every 256-tick
word of the tick bitmap, and the ticks' liquidity kept by mints and burns.
Fee growth and positions' owed tokens are left out: nothing read from it
depends on them."""
import bisect

Q96 = 1 << 96
MIN_TICK, MAX_TICK = -887272, 887272
MIN_SQRT_RATIO = 4295128739
MAX_SQRT_RATIO = 1461446703485210103287273052203988822378723970342
_U256 = 1 << 256

# ratio(bit) = 2^128 / sqrt(1.0001)^(2^bit), as the tick math's table has them.
_TICK_FACTORS = [
    0xfffcb933bd6fad37aa2d162d1a594001, 0xfff97272373d413259a46990580e213a, 0xfff2e50f5f656932ef12357cf3c7fdcc,
    0xffe5caca7e10e4e61c3624eaa0941cd0, 0xffcb9843d60f6159c9db58835c926644, 0xff973b41fa98c081472e6896dfb254c0,
    0xff2ea16466c96a3843ec78b326b52861, 0xfe5dee046a99a2a811c461f1969c3053, 0xfcbe86c7900a88aedcffc83b479aa3a4,
    0xf987a7253ac413176f2b074cf7815e54, 0xf3392b0822b70005940c7a398e4b70f3, 0xe7159475a2c29b7443b29c7fa6e889d9,
    0xd097f3bdfd2022b8845ad8f792aa5825, 0xa9f746462d870fdf8a65dc1f90e061e5, 0x70d869a156d2a1b890bb3df62baf32f7,
    0x31be135f97d08fd981231505542fcfa6, 0x9aa508b5b7a84e1c677de54f3e99bc9, 0x5d6af8dedb81196699c329225ee604,
    0x2216e584f5fa1ea926041bedfe98, 0x48a170391f7dc42444e8fa2,
]


def div_up(a, b):
    return -(-a // b)


def mul_div(a, b, d, up=False):
    return div_up(a * b, d) if up else a * b // d


def sqrt_ratio_at_tick(tick):
    assert MIN_TICK <= tick <= MAX_TICK
    a = abs(tick)
    ratio = _TICK_FACTORS[0] if a & 1 else 1 << 128
    for bit in range(1, 20):
        if a & (1 << bit):
            ratio = ratio * _TICK_FACTORS[bit] >> 128
    if tick > 0:
        ratio = (_U256 - 1) // ratio
    return (ratio >> 32) + (ratio % (1 << 32) != 0)


def tick_at_sqrt_ratio(sqrt_price):
    """The greatest tick whose price is at or below the square-root price."""
    lo, hi = MIN_TICK, MAX_TICK
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if sqrt_ratio_at_tick(mid) <= sqrt_price:
            lo = mid
        else:
            hi = mid - 1
    return lo


def amount0_delta(a, b, liquidity, up):
    a, b = min(a, b), max(a, b)
    if up:
        return div_up(mul_div(liquidity << 96, b - a, b, True), a)
    return mul_div(liquidity << 96, b - a, b) // a


def amount1_delta(a, b, liquidity, up):
    a, b = min(a, b), max(a, b)
    return mul_div(liquidity, b - a, Q96, up)


def _from_amount0(price, liquidity, amount, add):
    if amount == 0:
        return price
    n1 = liquidity << 96
    product = amount * price
    if add:
        if product < _U256 and n1 + product < _U256:
            return mul_div(n1, price, n1 + product, True)
        return div_up(n1, n1 // price + amount)
    assert product < _U256 and n1 > product
    return mul_div(n1, price, n1 - product, True)


def _from_amount1(price, liquidity, amount, add):
    if add:
        return price + (amount << 96) // liquidity
    quotient = div_up(amount << 96, liquidity)
    assert price > quotient
    return price - quotient


def swap_step(price, target, liquidity, remaining, fee):
    """(next price, amount in, amount out, fee amount) of one step."""
    zero_for_one = price >= target
    exact_in = remaining >= 0
    if exact_in:
        less_fee = mul_div(remaining, 10**6 - fee, 10**6)
        amount_in = (amount0_delta(target, price, liquidity, True) if zero_for_one
                     else amount1_delta(price, target, liquidity, True))
        if less_fee >= amount_in:
            nxt = target
        else:
            nxt = (_from_amount0(price, liquidity, less_fee, True) if zero_for_one
                   else _from_amount1(price, liquidity, less_fee, True))
    else:
        amount_out = (amount1_delta(target, price, liquidity, False) if zero_for_one
                      else amount0_delta(price, target, liquidity, False))
        if -remaining >= amount_out:
            nxt = target
        else:
            nxt = (_from_amount1(price, liquidity, -remaining, False) if zero_for_one
                   else _from_amount0(price, liquidity, -remaining, False))
    reached = nxt == target
    if zero_for_one:
        amount_in = amount_in if reached and exact_in else amount0_delta(nxt, price, liquidity, True)
        amount_out = amount_out if reached and not exact_in else amount1_delta(nxt, price, liquidity, False)
    else:
        amount_in = amount_in if reached and exact_in else amount1_delta(price, nxt, liquidity, True)
        amount_out = amount_out if reached and not exact_in else amount0_delta(price, nxt, liquidity, False)
    if not exact_in and amount_out > -remaining:
        amount_out = -remaining
    if exact_in and nxt != target:
        fee_amount = remaining - amount_in
    else:
        fee_amount = mul_div(amount_in, fee, 10**6 - fee, True)
    return nxt, amount_in, amount_out, fee_amount


class Pool:
    """A pool's price, tick, active liquidity and ticks ({tick: [gross, net]})."""

    def __init__(self, sqrt_price, tick, liquidity, ticks, fee, tick_spacing):
        self.sqrt_price, self.tick, self.liquidity = sqrt_price, tick, liquidity
        self.ticks = {t: list(v) for t, v in ticks.items()}
        self.fee, self.spacing = fee, tick_spacing

    def _next_tick(self, zero_for_one):
        """The next tick a step goes to, within the current bitmap word, and
        whether it is initialised."""
        compressed = self.tick // self.spacing
        live = sorted(t // self.spacing for t, (gross, _) in self.ticks.items() if gross)
        if zero_for_one:
            word_start = compressed - compressed % 256
            i = bisect.bisect_right(live, compressed) - 1
            if i >= 0 and live[i] >= word_start:
                return live[i] * self.spacing, True
            return word_start * self.spacing, False
        compressed += 1
        word_end = compressed - compressed % 256 + 255
        i = bisect.bisect_left(live, compressed)
        if i < len(live) and live[i] <= word_end:
            return live[i] * self.spacing, True
        return word_end * self.spacing, False

    def swap(self, zero_for_one, amount_specified, limit):
        """(amount0, amount1) the pool takes (positive) and pays (negative)."""
        assert (MIN_SQRT_RATIO < limit < self.sqrt_price) if zero_for_one else (self.sqrt_price < limit < MAX_SQRT_RATIO)
        exact_in = amount_specified > 0
        remaining, calculated = amount_specified, 0
        while remaining != 0 and self.sqrt_price != limit:
            start = self.sqrt_price
            tick_next, initialised = self._next_tick(zero_for_one)
            tick_next = max(MIN_TICK, min(MAX_TICK, tick_next))
            price_next = sqrt_ratio_at_tick(tick_next)
            target = max(price_next, limit) if zero_for_one else min(price_next, limit)
            self.sqrt_price, amount_in, amount_out, fee_amount = swap_step(
                start, target, self.liquidity, remaining, self.fee)
            if exact_in:
                remaining -= amount_in + fee_amount
                calculated -= amount_out
            else:
                remaining += amount_out
                calculated += amount_in + fee_amount
            if self.sqrt_price == price_next:
                if initialised:
                    net = self.ticks[tick_next][1]
                    self.liquidity += -net if zero_for_one else net
                self.tick = tick_next - 1 if zero_for_one else tick_next
            elif self.sqrt_price != start:
                self.tick = tick_at_sqrt_ratio(self.sqrt_price)
        spent = amount_specified - remaining
        return (spent, calculated) if zero_for_one == exact_in else (calculated, spent)

    def modify(self, lower, upper, delta):
        """A mint (delta > 0) or burn (delta < 0) of liquidity over [lower,
        upper): the (amount0, amount1) it takes (positive, rounded up) or
        gives back (negative, rounded down)."""
        for t, sign in ((lower, 1), (upper, -1)):
            gross, net = self.ticks.get(t, [0, 0])
            assert gross + delta >= 0
            self.ticks[t] = [gross + delta, net + sign * delta]
            if self.ticks[t][0] == 0:
                del self.ticks[t]
        low, high, up = sqrt_ratio_at_tick(lower), sqrt_ratio_at_tick(upper), delta > 0
        sign = 1 if up else -1
        if self.tick < lower:
            return sign * amount0_delta(low, high, abs(delta), up), 0
        if self.tick >= upper:
            return 0, sign * amount1_delta(low, high, abs(delta), up)
        self.liquidity += delta
        return (sign * amount0_delta(self.sqrt_price, high, abs(delta), up),
                sign * amount1_delta(low, self.sqrt_price, abs(delta), up))
