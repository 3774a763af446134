/*
 * Keeps the latest write error per thread, tells disk-full codes apart by category, and holds one
 * fault hook shared by all threads.
 */
#include "data/write_error.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace ksn {

namespace {

thread_local std::error_code latest;

std::atomic<bool> faults_set{false};
std::mutex faults_mutex;
std::function<std::error_code(const std::filesystem::path&)> faults;

}  // namespace

// The same number can mean different errors in different categories, so the category is checked
// first; a third category gives false.
bool disk_is_full(const std::error_code& error) {
  if (error.category() == std::generic_category()) {
    return error.value() == ENOSPC
#ifdef EDQUOT
           || error.value() == EDQUOT
#endif
        ;
  }
  return error.category() == std::system_category() && system_error_is_disk_full(error.value());
}

std::error_code last_write_error() { return latest; }

void set_last_write_error(const std::error_code& error) { latest = error; }

void set_write_fault_for_tests(std::function<std::error_code(const std::filesystem::path&)> fault) {
  std::lock_guard lock(faults_mutex);
  faults_set.store(static_cast<bool>(fault));
  faults = std::move(fault);
}

std::error_code write_fault_for_tests(const std::filesystem::path& path) {
  // Skips the mutex while no hook is set.
  if (!faults_set.load()) return {};
  std::function<std::error_code(const std::filesystem::path&)> fault;
  {
    std::lock_guard lock(faults_mutex);
    fault = faults;
  }
  // Runs on a copy outside the lock, so the hook may replace itself without deadlock.
  return fault ? fault(path) : std::error_code();
}

}  // namespace ksn
