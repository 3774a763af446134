#pragma once
// Checks that a statement fails the way a reader must fail on bad input: with a std::runtime_error
// whose message holds a given text. On a mismatch gmock prints the message that did come.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#define KSN_EXPECT_ERROR(statement, text)                                                   \
  EXPECT_THAT([&] { statement; },                                                           \
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(text)))

// Any runtime error will do: the text is the reader's choice.
#define KSN_EXPECT_RUNTIME_ERROR(statement) EXPECT_THROW(statement, std::runtime_error)

namespace ksn::test {

// The message of the runtime error that f throws, or "(no error)": for tables of cases whose
// expected texts are compared whole.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace ksn::test
