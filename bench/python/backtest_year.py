"""A busy back-test over one day, 30 days and a year of the 12-second chain
(7,200, 216,000 and 2,628,000 blocks), read from a MessagePack and from a
JSON result cache: one pool with one recorded swap a block (RECORDED's sale
of one WETH in odd blocks, a purchase for 2,000 USDC in even ones) replayed
beside a liquidity provider of ours who opens a position at the first block,
every observable collected every 100th block and at every block.

Setup: the data library writes the cache files itself, one directory per
format (VEDIDUZO_CACHE_FORMAT), each call answered once by the scripted
GraphQL service of the tests (tests/servers/graphql_server.py) under the
cache action Cache: the block times, the pool's information, slot0 and
positions, and the recorded calls in the chunks the back-test asks for.
The script starts that service itself, on free ports, for as long as it
writes, and stops it; nothing else need be running. Nothing big is
committed.

Measured: each scenario in a fresh process pinned to the benchmark's core
(taskset), reading its directory offline (action Read): the CPU time of the
whole process, its threads included, from start to end (building the
simulator and running it, not Python's own start), and its peak resident
size (ru_maxrss) at the run's end, before the digest below is made. Each
scenario prints a digest of what the run gives: the outputs of run_to_dict
up to 30 days, the saved state (to_json) after run() for the year, whose
outputs would not fit the goal's memory. `--digests FILE` writes them,
`--compare FILE` checks them against a file written before a change: values
bit for bit as before. The module is the one on PYTHONPATH, so the file
before a change comes from the other build's module, the cache files kept
for both runs:

  PYTHONPATH=<old build>/python .venv/bin/python bench/python/backtest_year.py \
      --days 1 --keep /tmp/busy --digests /tmp/busy/before.json
  PYTHONPATH=build/python .venv/bin/python bench/python/backtest_year.py \
      --days 1 --keep /tmp/busy --compare /tmp/busy/before.json

Goals (one core): the year at most 8 s at 100-block steps and 15 s at
every block, peak memory at most 300 MiB in either format.

Figures (CPU time, peak resident size). The year, before (the queue of
boxed requests, block times as rows) and after, run side by side on cores
5 and 6 (taskset), load average about 21 on 8 cores, so wall times run 1.5
to 2 times the CPU times:

  format       step   before                  after
  MessagePack   100     8.01 s   193 MiB        6.91 s   197 MiB
  MessagePack     1    18.62 s   388 MiB       16.45 s   272 MiB
  JSON          100    15.68 s   273 MiB       15.27 s   273 MiB
  JSON            1    26.63 s   273 MiB       24.90 s   273 MiB

One day and 30 days, after (core 5, load about 25): MessagePack 0.02 s and
41 MiB, 0.06 s and 44 MiB; 0.65 s and 132 MiB, 1.70 s and 355 MiB; JSON
0.05 s and 41 MiB, 0.09 s and 44 MiB; 1.31 s and 97 MiB, 2.54 s and 364 MiB
(at 100-block steps, then every block; at every block the 30 days' peak
is run_to_dict's outputs).

Where the memory goes (MessagePack, the year at every block, run() alone,
resident size sampled every half second): before, 177 MiB once built (210
MiB while the block times were read), then rising over the first seconds to
a flat 328 MiB as loading ran ahead of the run by its 1,000,000 blocks of
queued calls; after, 129 MiB once built and a flat 230 MiB at 100-block
steps. The year's peak in JSON, 273 MiB either way, is the block times'
read: the data section, its rows and the cache's rows held at once.

JSON rows read straight from the text (rows of the writer's plain form:
recorded calls and block times, without a tree per row or a counting
pass over the array). Before (79ae9bf, core 7) and after (core 6), one
after the other, load average about 5 on 8 cores, the outputs compared
bit for bit (--compare) for 1, 30 and 365 days in both formats:

  format       step   before                  after
  MessagePack   100     7.60 s   193 MiB        7.22 s   193 MiB
  MessagePack     1    17.18 s   272 MiB       16.62 s   273 MiB
  JSON          100    20.30 s   272 MiB        9.15 s   272 MiB
  JSON            1    28.54 s   272 MiB       21.66 s   273 MiB

The JSON block times now take 0.9 s of the year's build (2.1 to 2.7 s
before). One day and 30 days, before then after: MessagePack 0.04 s and
40 MiB, 0.09 s and 44 MiB; 0.55 s and 98 MiB, 1.59 s and 353 MiB, then
0.04, 0.10, 0.62 and 1.76 s (the same peaks); JSON 0.05 s and 41 MiB,
0.09 s and 44 MiB; 1.37 s and 97 MiB, 2.47 s and 340 MiB, then 0.03,
0.07, 0.86 and 1.84 s (peaks 40, 44, 96 and 374 MiB). MessagePack is
unchanged by this (its differences are the machine's); what is left of
JSON's extra time is reading the text (a year of recorded calls is 1 GB
of it against 0.5 GB of MessagePack) and its strings.

JSON at 30 days observing every block peaks higher since (core 7, load
about 10, two rounds alternating the builds, outputs as before): 351 MiB
before, 375 MiB after. With glibc's mmap threshold fixed
(MALLOC_MMAP_THRESHOLD_=131072) the two are 332 and 335 MiB: the 24 MiB
are large freed blocks kept in the heap, not rows held. The JSON year
there (core 7, after at load about 7, before at about 3, the same
outputs): 100-block steps 15.02 s before, 8.39 s after; every block 24.35
s before, 17.72 s after; 272 MiB at peak in all four.

JSON strings scanned eight bytes at a time, the data section's UTF-8
checked 32 bytes at a time, a recorded call's arguments reserved at once
and a queued call of 128 bytes instead of 144 (its chunk's protocol and
source held once). The year before (79ae9bf, which does not yet read JSON
rows straight from the text, so JSON's gain here is both changes') and
after, alternating on core 6, load average about 8 on 8 cores, the outputs
compared bit for bit (--compare) for 1, 30 and 365 days in both formats:

  format       step   before                  after
  MessagePack   100     6.39 s   193 MiB        6.25 s   193 MiB
  MessagePack     1    15.44 s   273 MiB       15.56 s   255 MiB
  JSON          100    14.86 s   272 MiB        7.57 s   272 MiB
  JSON            1    24.41 s   272 MiB       17.06 s   272 MiB

(JSON at 100-block steps, three rounds each: 7.57, 7.58 and 7.55 s
against 14.75, 14.86 and 14.99 s.) One day and 30 days, after: MessagePack
0.04 and 0.07 s; 0.56 and 1.62 s; JSON 0.03 and 0.06 s; 0.73 and 1.77 s
(peaks 40, 44, 89 to 96 and 347 to 375 MiB, as before).

The swap loop without the step records only a fee replay read (MessagePack,
the year at every block, core 5, load average 6.9 to 7.3 on 8 cores,
before and after in turns): 23.40 and 19.32 s before, 19.93 and 19.02 s
after, outputs as before; a swap is about a seventh of a block here, so the
gain is within the machine's noise. Where the rest goes (perf, 30 days at
every block): observing every block 50 % of the process (the pool's metrics
37 %, of which their evaluation 20 % and bringing the changed values to
decimals 11 %; the wallets' values 9 %), the transactions 12.5 %, the
loading thread 16 %.

Doubles that are whole numbers below 2^53 or short binary fractions brought
to decimals from their bits, and the last few numeraire prices kept
(MessagePack, the year at every block, core 5, load average 9.7 to 11.9 on
8 cores, before and after in turns): 16.92 and 18.34 s before, 16.87 and
20.91 s after, peak 272 MiB either way, outputs as before (and as before
for 1 and 30 days in both formats). bench_core's BM_DecimalFromF64 gives
7 ns for such a double against 24 to 61 ns through the text, but the pool's
prices and amounts are general doubles, which still take the text (54 ns):
no gain shows above the machine's noise.

All three together (the straight JSON rows, the quicker JSON reading and
the lighter swap loop with the bit-built decimals), against 79ae9bf, one
after the other on core 3, load average 1.1 to 1.8 on 8 cores, the same
digests:

  format       step   before                  after
  MessagePack   100     6.43 s   193 MiB        6.37 s   193 MiB
  MessagePack     1    16.17 s   272 MiB       15.28 s   244 MiB
  JSON          100    15.26 s   272 MiB        7.66 s   272 MiB
  JSON            1    24.54 s   272 MiB       16.90 s   272 MiB

The goals at 100-block steps and for memory hold; every block is still
over 15 s in both formats. The kept numeraire prices were taken out again
after these figures: the scenario's constant price (2,000) is a whole
number, which its bits already build, and a moving price is never kept
long enough to be met again.

A general double's shortest digits found from its bits (the interval of the
reals that read back as it, scaled to 18 or 19 digits and cut digit by
digit as the text's writer cuts them) instead of written as text and read
back: bench_core's BM_DecimalFromF64/3 (general doubles of 16 or 17 digits)
13 ns against 45 ns through the text. The year at every block, before
(4e37c5a) and after, alternating on core 3 over three rounds, load average
4.3 to 9.7 on 8 cores (other builds running), the same digests (and the
same for 1 and 30 days in both formats at both steps):

  format      step  before                               after
  MessagePack    1  16.50, 15.86, 15.89 s  255-282 MiB   14.51, 14.57, 14.11 s  244-255 MiB
  JSON           1  20.23, 17.34, 17.02 s  272 MiB       16.25, 16.23, 15.76 s  272 MiB

MessagePack now meets 15 s; JSON does not yet. Where the time goes after
(perf, 30 days at every block, MessagePack): observing every block 41 % of
the process (the pool's metrics 29 %, of which their evaluation 20 % and
their publication 8 %, half of that bringing values to decimals; the
wallets' values 8 %), the transactions 12.5 %, the loading thread 9 %.

JSON rows read in fewer steps: the writer's keys met in place instead of
scanned as strings, a recorded call's arguments taken as spans of the text
and made at their size in key order, plain rows read one after another
without the cursor's steps, and a cache file read into storage that is not
filled first. The year before (4e37c5a) and after, alternating on core 5,
load average 3 to 6 on 8 cores, the outputs as before (--compare) at 1, 30
and 365 days in both formats:

  format       step   before              after
  MessagePack   100     6.73, 6.94 s        6.73, 6.92 s
  MessagePack     1    16.82, 15.68 s      15.77, 16.19 s
  JSON          100     8.02, 7.96 s        7.64, 8.32 s
  JSON            1    19.10, 17.98 s      17.27, 17.17 s

Peaks 193, 244 and 272 MiB as before (one JSON run at every block after
peaked at 288 MiB, the other at 272). The machine's noise here is as large
as the gain, so the reading alone was also timed: the year's own files read
in a loop on core 6 (load 8 to 9), the least CPU time of 20 reads of a
50,000-row chunk of recorded calls and of 3 reads of the block times
(2,628,002 rows), three rounds alternating the builds: a JSON chunk 60.7 to
61.4 ms before, 53.3 to 56.2 ms after (MessagePack 34 to 37 ms either way);
the JSON block times 385 to 411 ms before, 345 to 357 ms after (MessagePack
186 to 206 ms). That is about 0.35 s of a JSON year (53 chunks and the
block times); JSON still reads about 1 s a year more than MessagePack
(about 20 ms a chunk, 150 ms for the block times): its text is twice as
long to copy from the kernel and to check as UTF-8, and its strings and
blanks are scanned. bench_vediduzo_pool_calls' chunk-to-actions
benchmark now reads a JSON file beside the MessagePack one (random calls of
every kind, core 6, after): 62.8 ms MessagePack, 78.1 ms JSON.

A reading thread keeps the storage of its last cache file (up to 64 MiB)
for the next: a chunk's bytes go into pages already mapped. The year's
own files read in a loop (as above; core 6, load 12 to 18 with a build
beside it), three rounds alternating f5e5995 and after, the least of 20
reads: a JSON chunk 54.5 to 56.4 ms before, 49.7 to 49.8 ms after; a
MessagePack chunk 35.4 to 37.7 ms before, 31.7 to 33.9 ms after; the
block times (read once a run, so never from kept storage) 350 to 356 ms
either way. The year at 100-block steps (core 5, load 15 to 18, two
rounds each, the same digests; 1 and 30 days compared too): MessagePack
6.94 and 8.71 s before, 6.94 and 7.13 s after; JSON 8.92 and 7.49 s
before, 7.83 and 8.23 s after, the machine's noise as large as the gain.
Peaks: JSON 272 MiB as before; MessagePack 193 MiB, once 221 MiB (the
kept storage). At 30 days and 100-block steps the kept storage shows:
JSON 120 MiB against 96 before, MessagePack 105 and 145 MiB against 90
to 94 (two rounds alternating, outputs as before). Remembering the day of the last time read
(its date text and day number) gained nothing measurable on the block
times (JSON 346 to 356 ms, MessagePack 190 to 194 ms, against 350 to 356
and 190 to 200) and was left out.

The kept storage is then one for the whole process, whichever thread lets
go of it, and freed when the process ends (a spare per thread held up to
64 MiB on every thread that ever read a file). MessagePack at 30 days and
100-block steps (core 6, load 4 to 9, two rounds alternating
work/jsonread and after, the same digests): 92.2 and 127.6 MiB before,
100.3 and 102.6 MiB after, so the higher figures either side are the
allocator's noise, and the kept storage costs about 10 MiB there. The year
(core 7, load 6 to 9): MessagePack 218.0 MiB at 100-block steps and 246.5
every block, JSON 272.4 and 272.5 MiB.

A block's market spot of a token in the numeraire taken from the price its
wallets were valued at (the same question of the same oracle, asked once
instead of twice), and an observation's working lists kept from one block
to the next. Counted by callgrind over one day at every block (MessagePack,
7,200 blocks), before (21a230a) and after: the core observables 52.1 M
instructions against 38.0 M, about 1,950 fewer a block; observing every
block 253.3 M against 240.7 M. The year at every block, alternating on
core 3 over two rounds at a load average of 11 to 19 on 8 cores (other
builds and tests running; the module after still held the key moves
below): MessagePack 15.41 and 15.21 s before, 17.23
and 17.07 s after; JSON 18.46 and 17.78 s before, 17.44 and 18.20 s
after; the same digests. At such a load these figures are the machine's,
not the change's: thirty days at every block, four rounds alternating on
core 7, gave 1.31 to 1.47 s of run before and 1.11 to 1.45 s after. A
metric evaluation moving its keys into its cache instead of copying them
(one shared name's count fewer a labelled key) was tried and taken out:
the moves cost 1.5 M more instructions over the day than the copies.
Without them (cores 5 and 6 side by side, load average about 12, the same
digests): MessagePack 14.89 s and 244 MiB, JSON 17.02 s and 272 MiB.
The whole process counted by callgrind over the same day, before
(work/observe) and after, a second reading: 2,772.1 M instructions
against 2,764.2 M, about 1,100 fewer a block (0.3 %).

Everything above together (main 22de2c5) against 4e37c5a, the year on core
5, two rounds alternating, load average 1.7 to 3.7 on 8 cores, the same
digests: at every block MessagePack 16.32 and 16.08 s before, 14.16 and
13.79 s after (peak 244 to 282 MiB before, 246 MiB after); JSON 17.59 and
17.18 s before, 15.39 and 15.14 s after (272 MiB either way); at 100-block
steps, once each, MessagePack 6.64 s before and 6.55 s after (193 MiB),
JSON 7.93 s before and 7.49 s after (272 MiB).

An agent's pool metric looked up in the evaluation's cache by its parts
(name, variant, token, label), its key built only when a new entry is
stored; the every-metric pass's keys set in place instead of built a metric
at a time; the pool's own token symbols and an agent's positions found once
an evaluation instead of compared as text and looked up a metric at a time;
a changed value's decimal written straight into its published place.
Counted by callgrind over one day at every block (MessagePack, 7,200
blocks), before (19598c6) and after: the pool's observation 183.9 M
instructions against 178.8 M (about 710 fewer a block), observing every
block 239.1 M against 234.0 M, the whole process 1,126.7 M against
1,121.2 M. Sampled (perf, 30 days at every block), the key building and
the symbols' text comparisons in the observation fell from about 3.8 % of
the process to 0.7 %. The year at every block, four rounds alternating on
core 7 at a load average of 10 to 13 on 8 cores (every core busy with
other builds and tests), the same digests (and the same for 1 and 30 days
in both formats at both steps): MessagePack 23.34, 23.58, 24.36 and 26.05
s before, 22.09, 17.77, 19.79 and 22.50 s after (peak 244 to 282 MiB
before, 247 MiB after); JSON 26.97, 21.23, 26.01 and 27.60 s before,
21.38, 21.99, 22.87 and 23.53 s after (272 to 288 MiB either way). At such
a load the CPU times run 1.5 to 1.9 times those of a quiet machine, and
the gap between the rounds is larger than the instructions saved explain:
the year on a quiet core is still to be measured. Thirty days at every
block, the run alone (sim.run(), MessagePack), twelve rounds alternating
on core 6 at a load average of about 12: 1.730 s on average before (least
1.515 s), 1.684 s after (least 1.392 s), after quicker in 9 of the 12
pairs, about 2.7 % of the run.

The "before" module of the four year rounds above was an older build than
19598c6: callgrind counts 1,194.1 M instructions for its one day at every
block (MessagePack), against 1,126.3 M for main's module at b02a2d4 (whose
changes since 19598c6 lie off this path) and 1,121.2 M after, so the gap
between those rounds is mostly other changes and does not measure this
one. Thirty days at every block, the run alone, four rounds alternating on
core 5 at a load average of about 15 against main's module at b02a2d4:
1.781, 1.817, 1.710 and 1.825 s before, 1.689, 1.708, 1.753 and 1.726 s
after (3.6 % less on average), the outputs of 1 and 30 days at every block
in both formats the same.

A JSON cache file read 256 KiB at a time, each read checked as UTF-8 while
still in the cache instead of the whole data section read back from memory
afterwards, and a plain string's end found in the word that holds it
instead of looked for again byte by byte. The year's own files read in a
loop (core 6, load average 6.8 to 7.6 on 8 cores, three rounds alternating
19598c6 and after, the least CPU time of 20 reads of a 50,000-row chunk of
recorded calls and of 3 reads of the block times): a JSON chunk 51.7 to
52.9 ms before, 49.0 to 49.9 ms after; the JSON block times 371 to 408 ms
before, 347 to 362 ms after, about 0.17 s of a year (53 chunks and the
block times). Counted by callgrind, one chunk's read takes 471 M
instructions against 485 M, the 15 MB file of block times 246 M against
256 M. Reading spaces eight at a time was tried and left out: the runs
between the writer's tokens are short (one to seven bytes), and it cost
instructions on the block times. The year at every block, alternating
before and after on core 5 over two rounds, load average 8 to 11 (others'
builds and tests running), the same digests (and as before for 1 and 30
days in both formats at both steps): JSON 23.37 and 16.59 s before, 23.66
and 22.68 s after; MessagePack 21.77 and 20.57 s before, 19.36 and 17.72
s after: at such a load the year's figures are the machine's, not the
change's.

Rows written as maps (what msgpack.packb of a dict gives, the sender as
hexadecimal text), the year's MessagePack chunks rewritten so from the
data library's arrays and read from a kept directory of their own: at
100-block steps, before (the general reader) 14.91 s and 210 MiB, after
(decoded while read, as arrays are) 8.06 and 8.76 s and 250 MiB, against
7.62 and 7.79 s and 247 to 254 MiB for the arrays, the same digests, on
cores 6 and 7 at a load average of 13 to 19 on 8 cores (others' builds and
tests running).

Block times whose rows are maps read from the bytes as array rows are,
through the map reader the recorded calls' rows use (--rows). The year and
30 days at 100-block steps from MessagePack, after, on core 6 at a load
average of 33 to 39 on 8 cores (every core busy with builds and tests, so
the wall times run four to five times the CPU times), the same digests in
every form (two rounds of the year):

  rows                      30 days             the year
  arrays                    1.91 s   107 MiB    17.97, 13.83 s   248, 248 MiB
  block times as maps       1.20 s   106 MiB    14.34, 14.09 s   248, 247 MiB
                                                (a third round 13.66 s, 281 MiB)
  recorded calls as maps    2.09 s   107 MiB    19.49, 16.02 s   250, 251 MiB
  both as maps              1.53 s   107 MiB    17.99, 18.26 s   251, 251 MiB

Before, the block times' map rows went through the value tree. Rows the
direct road leaves to the tree (each map under a 16-bit header, which the
tree reads as the same row) measure that road with the same module: 1.92 s
and 132 MiB at 30 days, 18.89 s and 1,004 MiB for the year, of which 3.81 s
building. JSON's road is unchanged and was not run here.

Usage: backtest_year.py [--days 1,30,365] [--steps 100,1]
[--formats MessagePack,JSON] [--rows arrays,block-maps,call-maps,maps]
[--core N] [--digests FILE] [--compare FILE] [--keep DIR]

--rows says how the MessagePack files' rows are written (default arrays,
the data library's form): block-maps, call-maps and maps rewrite the
block times', the recorded calls' or both files' rows as maps of their
fields, as msgpack.packb of a dict writes them (the sender as hexadecimal
text), from the data library's files into a directory of their own; the
other files are left as written. JSON is read as written whatever --rows
says.

With the three changes above together (main 0078b59) against 19598c6, the
year at every block, the two modules side by side on cores 5 and 6 and
then swapped, and then one at a time on core 5, alternating, load average
0.9 to 3.0 on 8 cores: MessagePack 24.66, 19.44, 17.51, 17.34 s before,
21.31, 18.51, 16.39, 19.28 s after; JSON 17.61, 23.71, 24.08, 19.58 s
before, 18.33, 25.04, 19.03, 24.95 s after; at 100-block steps MessagePack
7.19, 9.95 s before, 8.74, 9.12 s after, JSON 9.14, 9.27 s before, 9.24,
11.54 s after. The same module's runs spread over 40 % with the machine
otherwise idle, where the rounds of the last sessions spread 3 %, so these
rounds measure the machine, not the change; the digests are the same
(e74ca4e41b6ff365 at every block, 2904b6324d822998 at 100-block steps),
peak 246 MiB (MessagePack) and 272 to 289 MiB (JSON) after.

The next round (main a10860e against 754c377) made a double's decimal
cheaper, kept a price asked again in the same block and a published
value's decimal when its bits are those just converted, read a recorded
call's plain arguments straight into its request, and spared the
simulator's own observation per-block lists and conversions. Counted by
callgrind over one day at every block from JSON: the run loop 290.5 M
instructions instead of 331.1 M, the loading thread 81.3 M instead of
93.3 M, the whole process (Python's start included) 1,096.3 M instead of
1,149.3 M. The year at every block from JSON, alternating on cores 3 and
1, load average 0.6 to 1.4 on an otherwise idle machine: 20.55, 17.12,
17.90, 19.12, 21.30 s before; 17.80, 18.07, 16.07, 20.32, 20.08 s after;
the same module's building alone (a fixed task) took 0.56 to 1.17 s, so
the machine, not the change, sets these figures. The digests are the
same at 1, 30 and 365 days; peak 272 to 289 MiB.

The round after (main c71a279 against 9ebfc6e) read a plain JSON row of
recorded calls straight into its call (no tree, no heap string a row),
replayed the pool's every-metric pass from the record of the last one over
the same agents, fetched each thread's memos once an observation, spared
shared strings' counts and short comparisons, and built the block times'
guide with one division a row. Counted by callgrind over one day at every
block from JSON: the main thread 975.9 M instructions instead of 1,015.9 M
(Python's start included), the loading thread 59.8 M instead of 81.3 M;
from MessagePack 973.9 M and 57.0 M instead of 1,012.9 M and 55.5 M. The
year at every block from JSON, alternating on cores 3, 5 and 1, load
average 0.9 to 2.5 on an otherwise idle machine: 12.68, 12.13, 17.43,
17.12, 14.75, 12.87, 12.24, 13.28 s after; 15.76, 15.95, 16.87, 15.62,
15.50, 17.24, 16.24, 16.64 s before. From MessagePack (cores 5 and 3):
19.33, 15.84, 17.52, 16.81, 20.52 s after; 17.02, 16.10, 16.36, 18.55,
17.86 s before: its loading thread, which still reads each row into a
tree of values, takes 28 % of the year, 7.7 % of it in the allocator
(perf). At 100-block steps, after: JSON 7.10 s, MessagePack 7.60 s. Peak
272 to 289 MiB (JSON), 279 to 284 MiB (MessagePack, whose rows now carry
room for a JSON row's plain arguments; 246 MiB before). The digests are
the same at 1, 30 and 365 days.

Then a plain MessagePack row of recorded calls was decoded while read too
(main's next merge against c71a279): its loading thread 37.5 M instructions
a day instead of 57.0 M, 73 allocations a day instead of 28,876. The year
at every block from MessagePack, alternating on core 3 at a load average
of 4.2 to 4.9: 11.28 and 10.96 s after, 13.22 and 13.18 s before, peak
254 MiB (279 MiB before); from JSON 12.00 s against 14.25 s for 9ebfc6e;
at 100-block steps MessagePack 5.63 s (223 MiB) and JSON 6.37 s. The
digests are the same at 1, 30 and 365 days.
"""
import argparse
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

ROOT = pathlib.Path(__file__).resolve().parents[1].parent
sys.path.insert(0, str(ROOT / "tests" / "python"))
sys.path.insert(0, str(ROOT / "bench" / "python"))

from backtest_memory import FIRST, Service, blocks_answer, calls_answer  # noqa: E402
from test_pool_calls_provider import FIRST_BLOCK, POOL, POOL_INFO, POSITIONS, SLOT0, T0  # noqa: E402

CHUNK = 50_000  # the back-test's call chunk, in blocks
BLOCKS_A_DAY = 7_200

DOCUMENT = """
version: 1.0.0
common:
  block_number_start: %d
  block_number_end: %d
  numeraire: USDC
  collect_all_observables: true
  block_step_metrics: %d
agents:
  - name: provider
    wallet:
      WETH: 100
      USDC: 100000
    strategy:
      timed_events:
        - block_number: %d
          name: open
          actions:
            - action_name: mint
              protocol_id: weth_usdc
              name: mint
              args:
                tick_lower: 199000
                tick_upper: 201600
                amount: 10000
spot:
  spot_list:
    - name: WETH/USDC
      custom:
        timestamps: [1681000000, 1731000000]
        path: [2000, 2000]
backtest_environment:
  token_addresses:
    WETH: "0x1111111111111111111111111111111111111111"
    USDC: "0x2222222222222222222222222222222222222222"
  protocols_to_replay:
    uniswap_v3:
      pools:
        - pool_name: weth_usdc
          address: "%s"
"""

# Writes one directory: the service's script for the process's one
# connection file is set anew before each call with that call's answer
# alone, so that no answer waits in the service longer than its call.
WRITE = """
import datetime
import json
import sys
import uuid
sys.path.insert(0, %(tests)r)
sys.path.insert(0, %(bench)r)
from provider_support import control
from backtest_memory import blocks_answer, calls_answer
import dur_avivez
server = %(server)r
v = dur_avivez.vediduzo
B = v.BlockNumberOrTimestamp

rid = uuid.uuid4().hex
path = %(tmp)r + "/" + rid + ".toml"
with open(path, "w") as f:
    f.write('[proxy]\\nurl = "https://127.0.0.1:%%s/t/%%s"\\n' %% (server["DVA_GRAPHQL_HTTPS_PORT"], rid))
p = v.ViriraveZiriVuziride(path)

def provider(answer):
    control(server, "/_control/script", {"path": f"/t/{rid}", "answers": [
        {"status": 200, "headers": [["content-type", "application/json"]], "body": json.dumps(answer)}]})
    return p

pool = %(pool)r
first = %(first)d
provider(%(first_block)r).blocks_from_interval("Ethereum", B.block_number(first - 1), B.block_number(first - 1))
provider(%(pool_info)r).uniswap_v3_pool_info(pool)
provider(%(slot0)r).uniswap_v3_pool_slot0_data(pool, B.block_number(first - 1))
provider(%(positions)r).uniswap_v3_pool_liquidity_positions(
    pool, datetime.datetime.fromtimestamp(%(t0)d, datetime.timezone.utc))
for last in %(lasts)r:
    provider(blocks_answer(last)).blocks_from_interval("Ethereum", B.block_number(first - 1), B.block_number(last))
    for begin in range(first, last + 1, %(chunk)d):
        end = min(begin + %(chunk)d, last + 1) - 1
        provider(calls_answer(begin, end)).uniswap_v3_pool_calls(pool, B.block_number(begin), end=B.block_number(end))
print("written", flush=True)
"""

# One scenario: the time counted from here (the module imported), the
# process's CPU time and peak resident size read at the end.
RUN = """
import hashlib
import json
import resource
import sys
import time
import dur_avivez

def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime

start = cpu()
wall = time.perf_counter()
builder = dur_avivez.SimulatorBuilder.from_yaml(%(document)r)
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
sim = builder.build()
built = cpu()
if %(outputs)r:
    out = sim.run_to_dict()
else:
    sim.run()
end = cpu()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
# The digest comes after the figures: its texts are no part of the run.
if %(outputs)r:
    text = json.dumps({k: [v["block_timestamps"], [repr(x) for x in v["values"]]] for k, v in out.items()},
                      sort_keys=True)
else:
    text = sim.to_json()
print(json.dumps({"cpu": end - start, "build": built - start, "wall": time.perf_counter() - wall, "peak": peak,
                  "digest": hashlib.sha256(text.encode()).hexdigest()}))
"""


def write_cache(server, tmp, directory, fmt, lasts):
    env = dict(os.environ, SSL_CERT_FILE=server["DVA_GRAPHQL_CA"], VEDIDUZO_CACHE_DIR=str(directory),
               VEDIDUZO_CACHE_ACTION="Cache", VEDIDUZO_CACHE_FORMAT=fmt)
    code = WRITE % {"tests": str(ROOT / "tests" / "python"), "bench": str(ROOT / "bench" / "python"),
                    "server": server, "tmp": str(tmp), "pool": POOL, "first": FIRST, "first_block": FIRST_BLOCK,
                    "pool_info": POOL_INFO, "slot0": SLOT0, "positions": POSITIONS, "t0": T0, "lasts": lasts,
                    "chunk": CHUNK}
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env)
    if done.returncode != 0 or "written" not in done.stdout:
        sys.exit(f"writing the {fmt} cache failed:\n{done.stderr[-3000:]}")


MAP_ROWS = {"block-maps": {"blocks_from_interval"}, "call-maps": {"uniswap_v3_pool_calls"},
            "maps": {"blocks_from_interval", "uniswap_v3_pool_calls"}}
FIELDS = {"blocks_from_interval": ["number", "timestamp"],
          "uniswap_v3_pool_calls": ["timestamp", "block_number", "trace_index", "call_name", "from", "data"]}


def as_map(call, row):
    out = dict(zip(FIELDS[call], row))
    if isinstance(out.get("from"), bytes):
        out["from"] = "0x" + out["from"].hex()
    return out


def write_map_rows(arrays, directory, rows):
    """The MessagePack directory's files with the calls of MAP_ROWS[rows]
    rewritten as maps of their fields, the rest copied."""
    import msgpack
    directory.mkdir()
    for path in sorted(arrays.iterdir()):
        raw = path.read_bytes()
        call, counts, line3, data = raw.split(b"\n", 3)
        name = call.split(b"(", 1)[0].decode()
        if name in MAP_ROWS[rows]:
            data = msgpack.packb([as_map(name, r) for r in msgpack.unpackb(data, raw=False, strict_map_key=False)])
            counts = counts.split(b",")[0] + b", size=%d" % len(data)
            raw = b"\n".join([call, counts, line3, data])
        (directory / path.name).write_bytes(raw)


def run(directory, offline, core, days, step):
    last = FIRST + days * BLOCKS_A_DAY
    document = DOCUMENT % (FIRST, last, step, FIRST, POOL)
    code = RUN % {"document": document, "outputs": days <= 30}
    env = dict(os.environ, VEDIDUZO_CACHE_DIR=str(directory), VEDIDUZO_CACHE_ACTION="Read",
               VEDIDUZO_CONFIG=str(offline))
    done = subprocess.run(["taskset", "-c", str(core), sys.executable, "-c", code], capture_output=True, text=True,
                          env=env)
    if done.returncode != 0:
        sys.exit(f"the back-test of {days} days failed:\n{done.stderr[-3000:]}")
    return json.loads(done.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--days", default="1,30,365")
    parser.add_argument("--steps", default="100,1")
    parser.add_argument("--formats", default="MessagePack,JSON")
    parser.add_argument("--rows", default="arrays", help="how the MessagePack rows are written: any of arrays,"
                        " block-maps, call-maps and maps")
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--digests")
    parser.add_argument("--compare")
    parser.add_argument("--keep", help="a directory to keep the cache files in (reused when present, so give the"
                        " same --days as when they were written)")
    a = parser.parse_args()
    days = [int(d) for d in a.days.split(",")]
    steps = [int(s) for s in a.steps.split(",")]
    formats = a.formats.split(",")
    row_forms = a.rows.split(",")
    if any(r != "arrays" and r not in MAP_ROWS for r in row_forms):
        sys.exit("--rows takes arrays, block-maps, call-maps and maps")
    lasts = [FIRST + d * BLOCKS_A_DAY for d in days]
    with tempfile.TemporaryDirectory() as scratch:
        tmp = pathlib.Path(a.keep or scratch)
        tmp.mkdir(exist_ok=True)
        offline = tmp / "offline.toml"
        offline.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
        missing = [f for f in formats if not (tmp / f).is_dir()]
        if missing:
            (tmp / "graphql.ready").unlink(missing_ok=True)  # a kept directory's, from a service since stopped
            with Service(tmp) as server:
                for fmt in missing:
                    start = time.perf_counter()
                    (tmp / (fmt + ".part")).mkdir(exist_ok=True)
                    write_cache(server, tmp, tmp / (fmt + ".part"), fmt, lasts)
                    (tmp / (fmt + ".part")).rename(tmp / fmt)
                    print(f"{fmt} cache written in {time.perf_counter() - start:.0f} s", flush=True)
        readings = [(fmt, "arrays") for fmt in formats if fmt != "MessagePack"]
        if "MessagePack" in formats:
            readings[formats.index("MessagePack"):formats.index("MessagePack")] = [("MessagePack", r) for r in row_forms]
        for fmt, rows in readings:
            if rows != "arrays" and not (tmp / f"{fmt} {rows}").is_dir():
                shutil.rmtree(tmp / "rewriting", ignore_errors=True)  # a rewriting cut short
                write_map_rows(tmp / fmt, tmp / "rewriting", rows)
                (tmp / "rewriting").rename(tmp / f"{fmt} {rows}")
        print("load average: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
        digests = {}
        for fmt, rows in readings:
            source = fmt if rows == "arrays" else f"{fmt} {rows}"
            for d in days:
                for step in steps:
                    r = run(tmp / source, offline, a.core, d, step)
                    # The rows' form is no part of the outputs: one digest for them all.
                    name = f"{fmt} {d} days step {step}"
                    if name in digests and digests[name] != r["digest"]:
                        sys.exit(f"{source} {d} days step {step} gives other outputs than the rows before")
                    digests[name] = r["digest"]
                    print(f"{source + name[len(fmt):]:<44} CPU {r['cpu']:7.2f} s (build {r['build']:5.2f} s, "
                          f"wall {r['wall']:7.2f} s)   peak {r['peak']:7.1f} MiB   {r['digest'][:16]}", flush=True)
        print("load average: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
    if a.digests:
        pathlib.Path(a.digests).write_text(json.dumps(digests, indent=1, sort_keys=True) + "\n")
    if a.compare:
        before = json.loads(pathlib.Path(a.compare).read_text())
        differ = [k for k in digests if k in before and before[k] != digests[k]]
        print("outputs as before" if not differ else f"outputs differ: {differ}")
        if differ:
            sys.exit(1)


if __name__ == "__main__":
    main()
