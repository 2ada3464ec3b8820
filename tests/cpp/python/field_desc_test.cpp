// FieldDesc: three read-only attributes, a new object on every read, no
// constructor, and no attribute of the module.
#include <gtest/gtest.h>

#include "python/data_classes.hpp"
#include "python_test_support.hpp"

namespace dva::py {
namespace field_desc_test {

TEST(FieldDescClass, AttributesReadBackAndCannotBeWritten) {
  test::PyScope scope;
  scope.set("f", make_instance(FieldDesc{"block_number", "The block's number.", "Sequence[int]"}).get());
  EXPECT_EQ(scope.exec("assert (f.name, f.doc, f.type) == ('block_number', \"The block's number.\", 'Sequence[int]')\n"
                       "assert f.name is not f.name\n"
                       "import dur_avivez\n"
                       "assert not hasattr(dur_avivez, 'FieldDesc')\n"
                       "assert type(f).__module__ == 'dur_avivez' and type(f).__name__ == 'FieldDesc'\n"),
            "");
  EXPECT_EQ(scope.exec("f.name = 'x'"), "AttributeError: attribute 'name' of 'dur_avivez.FieldDesc' objects is not writable");
  EXPECT_EQ(scope.exec("type(f)()"), "TypeError: No constructor defined for FieldDesc");
}

}  // namespace field_desc_test
}  // namespace dva::py
