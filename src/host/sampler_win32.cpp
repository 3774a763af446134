/*
 * Samples the thread that calls start from a second thread, which suspends it, reads its
 * instruction pointer, stores that as an offset from the program's base and resumes it. Stopping
 * clears the running flag and joins before the last write, so the store is never read while it is
 * being filled.
 */
#include <windows.h>
#include <timeapi.h>

#include "host/sampler.hpp"

namespace ksn {

struct Sampler::Platform {
  HANDLE thread = nullptr;
};

struct SamplerAccess {
  static void run(Sampler& s) {
    timeBeginPeriod(1);
    const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
    std::size_t written = 0;
    while (s.running_.load()) {
      Sleep(1);
      s.store_.make_room();
      if (SuspendThread(s.platform_->thread) != static_cast<DWORD>(-1)) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(s.platform_->thread, &context)) {
          s.store_.push(static_cast<std::uint32_t>(context.Rip) - base);
        }
        ResumeThread(s.platform_->thread);
      }
      const std::size_t n = s.store_.samples().size();
      // Comparing with written keeps a round that added no sample from writing the same file
      // again.
      if (n != written && n % 500 == 0) {
        write_samples(s.path_, s.store_.samples());
        written = n;
      }
    }
    timeEndPeriod(1);
  }
};

std::unique_ptr<Sampler> Sampler::start(const std::string& path) {
  std::unique_ptr<Sampler> s(new Sampler);
  s->path_ = path;
  s->platform_ = std::make_unique<Platform>();
  // GetCurrentThread gives a pseudo handle that would mean the sampling thread when used there;
  // the duplicate is a real handle to the caller's thread.
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &s->platform_->thread, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  s->store_.make_room();
  s->running_ = true;
  Sampler* raw = s.get();
  s->thread_ = std::thread([raw] {
    try {
      SamplerAccess::run(*raw);
    } catch (...) {
    }
  });
  return s;
}

void Sampler::stop() {
  if (!thread_.joinable()) return;
  running_ = false;
  thread_.join();
  write_samples(path_, store_.samples());
}

Sampler::~Sampler() {
  stop();
  if (platform_ && platform_->thread) CloseHandle(platform_->thread);
}

}  // namespace ksn
