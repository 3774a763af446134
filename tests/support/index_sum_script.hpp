#pragma once
// A script loop over a value's elements by index, the way game code walks a String or an Array:
// shared by the String natives' test and the indexing benchmark, so that both measure one loop.

#include <string>
#include <string_view>

namespace ksn::test {

// Assembler text of a class with the class method sum(s), which answers the sum of s[i] for every
// i below s length.
inline std::string index_sum_class(std::string_view class_name) {
  return "class " + std::string(class_name) + R"( : Object
classmethod sum(s)
  locals i total
  push_int 0
  pop_local i
  push_int 0
  pop_local total
loop:
  push_local i
  push_local s
  send length/0
  arith <
  jump_false done
  push_local total
  push_local s
  push_local i
  index_get
  arith +
  pop_local total
  push_local i
  push_int 1
  arith +
  pop_local i
  jump loop
done:
  push_local total
  ret_top
)";
}

}  // namespace ksn::test
