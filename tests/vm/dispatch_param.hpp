#pragma once
// A test suite whose every test runs once through each build of the interpreter loop: the jump
// table and the switch. The loop chosen before the test is put back after it.

#include <gtest/gtest.h>

#include "vm/dispatch.hpp"

namespace ksn::test {

class DispatchTest : public testing::TestWithParam<Dispatch> {
 protected:
  void SetUp() override {
    before_ = current_dispatch();
    set_dispatch(GetParam());
  }
  void TearDown() override { set_dispatch(before_); }

 private:
  Dispatch before_ = Dispatch::table;
};

inline std::string dispatch_name(const testing::TestParamInfo<Dispatch>& info) {
  return info.param == Dispatch::table ? "table" : "switch";
}

}  // namespace ksn::test

// Runs the tests of suite once per loop build.
#define KSN_BOTH_DISPATCH_BUILDS(suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(Dispatch, suite, testing::Values(ksn::Dispatch::table, ksn::Dispatch::switch_loop), \
                           ksn::test::dispatch_name)
