// The reading of a Python-defined generator's two-item answers: the shape,
// the sequence of items and the block to be woken at, each failure naming
// the Python exception of the conversion that refused it and the part of the
// answer it stands in.
#include <gtest/gtest.h>

#include "python/object_calls.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace object_calls_test {

using test::PyScope;

TEST(GeneratorAnswers, PairsAreReadOrRefusedWithTheConversionsException) {
  PyScope scope;
  const AnswerPlace place{"next", {"generator", "gen"}, "request", "(requests, next block)"};
  const std::string shape = " (the answer of next of the generator gen; expected a tuple (requests, next block))";
  const std::string block =
      " (the next block in the answer of next of the generator gen; expected None or a whole number from 0 to 2^64-1)";
  struct Case {
    const char* answer;
    std::size_t items;               // when read
    const char* next_block;          // "-" for none, when read
    std::string error;               // the binding error's text, when refused
  } cases[] = {
      {"([], None)", 0, "-", ""},
      {"((1, 2), 0)", 2, "0", ""},
      {"([], True)", 0, "1", ""},  // Python's booleans are integers
      {"([], 2**64 - 1)", 0, "18446744073709551615", ""},
      {"([], -1)", 0, nullptr, "Error binding: OverflowError: can't convert negative int to unsigned" + block},
      {"([], 2**64)", 0, nullptr, "Error binding: OverflowError: int too big to convert" + block},
      {"([], 'x')", 0, nullptr, "Error binding: TypeError: 'str' object cannot be interpreted as an integer" + block},
      {"[[], None]", 0, nullptr, "Error binding: TypeError: 'list' object cannot be converted to 'PyTuple'" + shape},
      {"([],)", 0, nullptr, "Error binding: ValueError: expected tuple of length 2, but got tuple of length 1" + shape},
      {"('', None)", 0, nullptr, "Error binding: TypeError: Can't extract `str` to a sequence" + shape},
      {"(5, None)", 0, nullptr, "Error binding: TypeError: 'int' object cannot be converted to 'PySequence'" + shape},
  };
  for (const Case& c : cases) {
    Object answer = scope.eval(c.answer);
    ASSERT_TRUE(answer) << c.answer << ": " << scope.last_error();
    auto read = read_pair<Object>(
        answer.get(), [](PyObject* item) -> Result<Object, BindingError> { return Object::borrow(item); }, place);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok()) << c.answer;
      EXPECT_EQ(read.error().message(), c.error) << c.answer;
      EXPECT_EQ(read.error().kind(), BindingKind::Binding) << c.answer;
    } else {
      ASSERT_TRUE(read.ok()) << c.answer << ": " << read.error().message();
      EXPECT_EQ(read.value().items.size(), c.items) << c.answer;
      const auto& next = read.value().next_block;
      EXPECT_EQ(next ? std::to_string(*next) : std::string("-"), c.next_block) << c.answer;
    }
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.answer;
  }
}

}  // namespace object_calls_test
}  // namespace dva::py
