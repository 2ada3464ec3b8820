// Generators and the normal sampler against reference vectors drawn by an
// independent implementation (integers compared as integers, doubles by bits).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/eip55.hpp"
#include "base/random.hpp"
#include "base/xoshiro.hpp"
#include "base/ziggurat.hpp"

namespace dva {
namespace random_test {

using nlohmann::json;

// The EXPECT on the stream does not stop the caller. With a missing file the parser then meets an
// empty input and throws, so the test fails with the file name already reported.
json load(const std::string& name) {
  std::ifstream in(std::string(DVA_REFS_DIR) + "/random/" + name);
  EXPECT_TRUE(in) << name;
  return json::parse(in);
}

// Parsed on the first call and kept for the rest of the run, so the tests share one copy and may
// hold references into it.
const json& pcg_refs() {
  static const json j = load("pcg64.json");
  return j;
}

// The fixtures write wide integers as decimal strings, because a JSON number would lose digits
// beyond 64 bits. Each step multiplies by ten and adds the next digit: "105" goes 1, 10, 105.
// Characters are not checked, so the string must hold digits alone, and a JSON number here makes
// the string conversion throw.
u128 u128_of(const json& v) {
  u128 r = 0;
  for (char c : v.get<std::string>()) r = r * 10 + static_cast<unsigned>(c - '0');
  return r;
}
// Keeps the low 64 bits of the parsed value, so the fixture text must be below 2^64 for the
// comparison to mean anything.
std::uint64_t u64_of(const json& v) { return static_cast<std::uint64_t>(u128_of(v)); }

// Digits come out lowest first and go in at the front: 105 gives "5", "05", "105". The loop tests
// its condition last so that zero yields "0" and not an empty string. Comparing texts lets a
// failed check print 128-bit states in the fixture's own notation.
std::string text(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// Comparing patterns is stricter than comparing doubles: 0.0 and -0.0 differ here, though == calls
// them equal.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Counts the outputs each draw consumes.
struct Counted {
  Pcg64 rng;
  std::uint64_t outputs = 0;
};

// Starts from a given state and increment and so bypasses seeding. A failure here points at the
// generator step or its output function, not at seed_generator.
TEST(Pcg64, PublishedKnownAnswerFromState) {
  const json& k = pcg_refs()["known_answer_from_state"];
  Pcg64 g = Pcg64::from_state(u128_of(k["state"]), u128_of(k["increment"]));
  for (const auto& want : k["u64"]) EXPECT_EQ(g.next_u64(), u64_of(want));
}

TEST(Pcg64, SeedingOutputsAndStatesForEverySeed) {
  for (const auto& s : pcg_refs()["seeds"]) {
    SCOPED_TRACE(s["seed"].get<std::string>());
    Pcg64 g = seed_generator(u64_of(s["seed"]));
    // State and increment are checked before any draw, which separates a seeding error from an
    // error in the stream.
    EXPECT_EQ(text(g.state()), s["state"].get<std::string>());
    EXPECT_EQ(text(g.increment()), s["increment"].get<std::string>());
    const auto& outs = s["u64"];
    ASSERT_EQ(outs.size(), 2000u);
    // ASSERT stops at the first wrong output, since the ones after it would most likely differ too
    // and bury the index that matters.
    for (std::size_t i = 0; i < outs.size(); ++i) ASSERT_EQ(g.next_u64(), u64_of(outs[i])) << i;
    EXPECT_EQ(text(g.state()), s["state_after_u64"].get<std::string>());
  }
}

// State and increment together must be enough to resume: after five outputs the copy compares
// equal to the original and gives the same next five.
TEST(Pcg64, RestoredStateContinuesTheStream) {
  Pcg64 a = seed_generator(42);
  for (int i = 0; i < 5; ++i) a.next_u64();
  Pcg64 b = Pcg64::from_state(a.state(), a.increment());
  EXPECT_EQ(a, b);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.next_u64(), b.next_u64());
  // A stored increment is taken as it is, even when even.
  EXPECT_EQ(Pcg64::from_state(7, 10).increment(), u128{10});
}

// The table values are read as hexadecimal bit patterns, so no decimal conversion can hide a
// difference in the last place. Indexes run from 0 to 256, which takes in both end entries, and
// entry 1 of kX must be kR itself.
TEST(Ziggurat, TablesAreTheCompiledReferenceBits) {
  const json z = load("ziggurat_tables.json");
  EXPECT_EQ(bits(ziggurat::kR), std::stoull(z["R_bits"].get<std::string>(), nullptr, 16));
  EXPECT_EQ(ziggurat::kX[1], ziggurat::kR);
  for (int i = 0; i < 257; ++i) {
    EXPECT_EQ(bits(ziggurat::kX[i]), std::stoull(z["X_bits"][i].get<std::string>(), nullptr, 16)) << i;
    EXPECT_EQ(bits(ziggurat::kF[i]), std::stoull(z["F_bits"][i].get<std::string>(), nullptr, 16)) << i;
  }
}

TEST(Ziggurat, UniformConversions) {
  const json& c = pcg_refs()["seeds"][2]["conversions"];
  // The conversion vectors are taken from position 2 of the seed list. This check stops the test
  // if the fixture is reordered and another seed sits there.
  ASSERT_EQ(pcg_refs()["seeds"][2]["seed"], "42");
  for (std::size_t k = 0; k < c["u64"].size(); ++k) {
    const std::uint64_t b = u64_of(c["u64"][k]);
    // The layer recorded in the fixture is the low byte of the same 64-bit output: an output
    // ending in 0x1ff belongs to layer 255.
    EXPECT_EQ(b & 0xff, c["layer"][k].get<unsigned>());
    EXPECT_EQ(bits(ziggurat::symmetric_unit(b)), bits(c["u_sym"][k].get<double>())) << k;
    EXPECT_EQ(bits(ziggurat::unit_closed_open(b)), bits(c["v_unit"][k].get<double>())) << k;
    EXPECT_EQ(bits(ziggurat::unit_open(b)), bits(c["f_open01"][k].get<double>())) << k;
  }
  // The ends: the open conversion never gives 0 or 1, the symmetric one reaches -1.
  EXPECT_GT(ziggurat::unit_open(0), 0.0);
  EXPECT_LT(ziggurat::unit_open(~std::uint64_t{0}), 1.0);
  EXPECT_EQ(ziggurat::symmetric_unit(0), -1.0);
  EXPECT_LT(ziggurat::unit_closed_open(~std::uint64_t{0}), 1.0);
}

// Draws n normals, checking per-draw output counts as it goes.
TEST(Ziggurat, FirstNormalsAndOutputCountsForEverySeed) {
  for (const auto& s : pcg_refs()["seeds"]) {
    SCOPED_TRACE(s["seed"].get<std::string>());
    Pcg64 g = seed_generator(u64_of(s["seed"]));
    Pcg64 shadow = g;  // advanced one output at a time to count
    const auto& normals = s["normals"];
    const auto& used = s["normals_outputs_used"];
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < normals.size(); ++i) {
      const double z = sample_standard_normal(g);
      ASSERT_EQ(bits(z), bits(normals[i].get<double>())) << "draw " << i;
      std::uint64_t n = 0;
      // The shadow stands where g stood before this draw. Stepping it until both are equal counts
      // the outputs the sampler took and leaves it in place for the next draw.
      while (!(shadow == g)) {
        shadow.next_u64();
        // The cap ends the search if the two generators have parted; without it the loop could run
        // for practically the whole period.
        ASSERT_LE(++n, 64u);
      }
      ASSERT_EQ(n, used[i].get<std::uint64_t>()) << "draw " << i;
      total += n;
    }
    EXPECT_EQ(total, s["normals_outputs_total"].get<std::uint64_t>());
    EXPECT_EQ(text(g.state()), s["state_after_normals"].get<std::string>());
  }
}

// These expected values stand in the code, so this check works without the fixture files.
TEST(Ziggurat, SeedFortyTwoStartsWithTheDocumentedValues) {
  Pcg64 g = seed_generator(42);
  EXPECT_EQ(bits(sample_standard_normal(g)), bits(-1.6050252119745185));
  EXPECT_EQ(bits(sample_standard_normal(g)), bits(-1.3986566738719157));
  EXPECT_EQ(bits(sample_standard_normal(g)), bits(1.1598966197292604));
}

// A million draws per seed: checksum of every bit pattern, the final state,
// and each tail draw with its index, value and output count.
TEST(Ziggurat, MillionDrawRunsWithEveryTailDraw) {
  for (const auto& run : pcg_refs()["long_runs"]) {
    SCOPED_TRACE(run["seed"].get<std::string>());
    Pcg64 g = seed_generator(u64_of(run["seed"]));
    const auto count = run["count"].get<std::uint64_t>();
    const auto& tails = run["tail_draws"];
    std::size_t next_tail = 0;
    std::uint64_t fnv = 0xcbf29ce484222325ULL;
    std::uint64_t multi = 0;
    std::uint64_t max_used = 0;
    std::uint64_t outputs = 0;
    std::size_t tails_seen = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      // Must be read before the draw, because sampling moves the state on and the count below
      // needs the starting point.
      const u128 before = g.state();
      const double z = sample_standard_normal(g);
      // Outputs used, from the state distance: step once at a time.
      Pcg64 probe = Pcg64::from_state(before, g.increment());
      std::uint64_t n = 0;
      // A draw takes at least one output, so the probe steps before it compares. It has no cap: it
      // relies on g having moved forward along the same stream.
      do {
        probe.next_u64();
        ++n;
      } while (probe.state() != g.state());
      outputs += n;
      if (n > 1) ++multi;
      if (n > max_used) max_used = n;
      std::uint64_t b = bits(z);
      // FNV-1a over the eight bytes of the pattern, lowest byte first. Shifting instead of reading
      // memory makes the checksum independent of the host's byte order, and the order of draws
      // matters to it as well.
      for (int k = 0; k < 8; ++k) {
        fnv ^= (b >> (8 * k)) & 0xff;
        fnv *= 0x100000001b3ULL;
      }
      // Tail draws lie on both sides of zero, hence the absolute value. The expected tails are
      // listed in draw order, so one running index is enough to pair them.
      if (__builtin_fabs(z) >= ziggurat::kR) {
        ++tails_seen;
        ASSERT_LT(next_tail, tails.size()) << "unexpected tail draw " << i;
        const auto& t = tails[next_tail++];
        ASSERT_EQ(i, t["index"].get<std::uint64_t>());
        ASSERT_EQ(bits(z), bits(t["value"].get<double>())) << i;
        ASSERT_EQ(n, t["outputs_used"].get<std::uint64_t>()) << i;
      }
    }
    // The checks inside the loop catch a tail draw that is extra or misplaced; this one catches
    // tails that were expected and did not come.
    EXPECT_EQ(tails_seen, tails.size());
    EXPECT_EQ(outputs, run["outputs_total"].get<std::uint64_t>());
    EXPECT_EQ(multi, run["draws_using_more_than_one_output"].get<std::uint64_t>());
    EXPECT_EQ(max_used, run["max_outputs_one_draw"].get<std::uint64_t>());
    EXPECT_EQ(std::stoull(run["fnv1a64_of_bits"].get<std::string>(), nullptr, 16), fnv);
    EXPECT_EQ(text(g.state()), run["state_after"].get<std::string>());
  }
}

// --- xoshiro256++ and the address derivation ------------------------------

const json& xo_refs() {
  static const json j = load("xoshiro256pp.json");
  return j;
}

// Reads four words without checking the length, so the JSON array must hold at least four.
Xoshiro256pp::State state_of(const json& v) {
  Xoshiro256pp::State s{};
  for (std::size_t i = 0; i < 4; ++i) s[i] = u64_of(v[i]);
  return s;
}

TEST(Xoshiro256pp, PublishedKnownAnswerFromState) {
  const json& k = xo_refs()["known_answer_from_state"];
  Xoshiro256pp g(state_of(k["state"]));
  for (const auto& want : k["u64"]) EXPECT_EQ(g.next_u64(), u64_of(want));
}

// Seeding is tested in two stages: the SplitMix64 sequence from zero by itself, then the state
// that seed_from_u64 builds, before outputs are drawn from it.
TEST(Xoshiro256pp, SplitMixFromZeroAndSeedingFromU64) {
  SplitMix64 sm(0);
  for (const auto& want : xo_refs()["splitmix64_seed0_first4"]) EXPECT_EQ(sm.next_u64(), u64_of(want));
  for (const auto& s : xo_refs()["seed_from_u64"]) {
    SCOPED_TRACE(s["seed"].get<std::string>());
    Xoshiro256pp g = Xoshiro256pp::seed_from_u64(u64_of(s["seed"]));
    EXPECT_EQ(g.state(), state_of(s["state"]));
    for (const auto& want : s["u64"]) ASSERT_EQ(g.next_u64(), u64_of(want));
  }
}

// The high half of a byte is written first, so 0xb1 becomes "b1", and leading zeros are kept,
// giving 42 characters for 20 bytes.
std::string hex_address(const std::array<std::uint8_t, 20>& a) {
  static const char* digits = "0123456789abcdef";
  std::string s = "0x";
  for (auto b : a) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TEST(Xoshiro256pp, AddressesFromNames) {
  for (const auto& a : xo_refs()["address_from_name"]) {
    const std::string name = a["name"].get<std::string>();
    SCOPED_TRACE(a["name_utf8_hex"].get<std::string>());
    // The seed is the name's bytes followed by zeros: a three-byte name leaves 29 zero bytes.
    // Bytes after the 32nd do not enter it.
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < name.size() && i < 32; ++i) seed[i] = static_cast<std::uint8_t>(name[i]);
    Xoshiro256pp g = Xoshiro256pp::from_seed(seed);
    EXPECT_EQ(g.state(), state_of(a["state"]));
    for (const auto& want : a["u64"]) ASSERT_EQ(g.next_u64(), u64_of(want));
    const auto address = address_bytes_from_name(name);
    EXPECT_EQ(hex_address(address), a["address"].get<std::string>());
    EXPECT_EQ(eip55_text(address), a["address_eip55"].get<std::string>());
  }
  // A text with an inner NUL is taken by its bytes, not cut at the NUL.
  EXPECT_NE(address_bytes_from_name(std::string_view("\0a", 2)), address_bytes_from_name(""));
  // A fixed answer in the code, which also holds the byte order of the hexadecimal text in place.
  EXPECT_EQ(hex_address(address_bytes_from_name("abc")), "0xb1b100b143eb343a52d0d74c24762b261479c5cd");
}

}  // namespace random_test
}  // namespace dva
