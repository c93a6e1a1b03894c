#include "core/failure.h"

#include <gtest/gtest.h>

namespace cvx::core {
namespace {

TEST(Failure, RendersAndWrapsCauses) {
  Failure inner{"disco cheio", {"errno 28"}};
  Failure outer = inner.wrapped("não consegui salvar");
  EXPECT_EQ(outer.with_causes(), "não consegui salvar: disco cheio: errno 28");
  EXPECT_EQ(Failure{"só"}.with_causes(), "só");
  Result<int> failed = fail("x");
  EXPECT_EQ(with_context(failed, "y").error().with_causes(), "y: x");
  EXPECT_EQ(*with_context(Result<int>(3), "y"), 3);
}

}  // namespace
}  // namespace cvx::core
