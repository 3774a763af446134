#pragma once
// Internal: which build of the interpreter loop VM::execute runs. The jump table is the default
// where the compiler has computed goto; tests run their scripts through both.

namespace ksn {

enum class Dispatch { table, switch_loop };

void set_dispatch(Dispatch d);
Dispatch current_dispatch();

}  // namespace ksn
