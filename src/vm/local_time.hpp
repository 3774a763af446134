#pragma once
// The local date and time of the machine, as the scripts' calendar primitive reads it when no
// test clock replaces it (VM::local_time_hook).

#include <ctime>

namespace ksn {

std::tm local_time_now();

}  // namespace ksn
