#include "engine/data/CreationContext.h"

#include <gtest/gtest.h>

namespace {

TEST(CreationContextTest, UnknownClassGivesNullWithOrWithoutAContext) {
  CreationContext context;
  EXPECT_EQ(CreateObjectInContext(&context, 0x12345678u, 0), nullptr);
  EXPECT_EQ(CreateObjectInContext(nullptr, 0x12345678u, 0), nullptr);
}

}  // namespace
