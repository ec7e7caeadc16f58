/*
 * Checks Result and Status through small helpers that fail by returning fail(...), pass errors
 * upward with OSTREL_TRY, and are then read from the value side and the error side. The helpers
 * are layered, parse_digit under sum_two and check_positive under chain, so an error seen at the
 * top must have come through unchanged.
 */
#include "support/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  return c - '0';
}

Result<int> sum_two(char a, char b) {
  // OSTREL_TRY yields the digit on success and otherwise leaves sum_two with the error. For 'a'
  // and 'b' this line already returns, so the message names a.
  int x = OSTREL_TRY(parse_digit(a));
  int y = OSTREL_TRY(parse_digit(b));
  return x + y;
}

Status check_positive(int v) {
  if (v <= 0) return fail("not positive");
  return ok();
}

Status chain(int v) {
  OSTREL_TRY(check_positive(v));
  return ok();
}

TEST(Result, ValueAndErrorSides) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_EQ(good.error(), "");

  auto bad = parse_digit('x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(*sum_two('2', '3'), 5);
  EXPECT_EQ(sum_two('a', 'b').error(), "not a digit: a");
  EXPECT_EQ(sum_two('1', 'b').error(), "not a digit: b");
  EXPECT_TRUE(chain(1).ok());
  EXPECT_EQ(chain(0).error(), "not positive");
}

TEST(Result, WithContextPrefixesOnlyErrors) {
  EXPECT_EQ(parse_digit('q').with_context("read failed").error(), "read failed: not a digit: q");
  EXPECT_EQ(*parse_digit('4').with_context("read failed"), 4);
  EXPECT_EQ(check_positive(-1).with_context("check").error(), "check: not positive");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(3);
  ASSERT_TRUE(r.ok());
  // The move is needed because a unique_ptr cannot be copied out of the Result.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 3);
}

TEST(ResultDeath, ReadingTheValueOfAnErrorStops) {
  auto bad = parse_digit('z');
  EXPECT_DEATH((void)bad.value(), "");
}

}  // namespace
}  // namespace ostrel
