// The waveform API behind WaveDevice: the wave mapper opened with event notification, four
// headers prepared once and written again whenever the device marks one done.

#include "sound/wave_output.hpp"

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>

namespace ksn {
namespace {

// Owns the device handle and the event. close() nulls both, so the destructor can call it again
// after the loop has done so. The driver keeps the address of each queued header, so headers_ must
// not move while the device is open.
class WaveOutDevice final : public WaveDevice {
 public:
  WaveOutDevice(HWAVEOUT handle, HANDLE event) : handle_(handle), event_(event) {}
  ~WaveOutDevice() override { close(); }

  void prepare(int index, std::int16_t* buffer, std::size_t bytes) override {
    WAVEHDR& h = headers_[index];
    // The flags must be zero before a header is prepared.
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<LPSTR>(buffer);
    h.dwBufferLength = static_cast<DWORD>(bytes);
    // If this fails, write() skips the header and done() stays false for it, so the loop goes on
    // with the others.
    prepared_[index] = waveOutPrepareHeader(handle_, &h, sizeof h) == MMSYSERR_NOERROR;
  }
  void write(int index) override {
    if (prepared_[index]) waveOutWrite(handle_, &headers_[index], sizeof(WAVEHDR));
  }
  bool done(int index) override { return prepared_[index] && (headers_[index].dwFlags & WHDR_DONE) != 0; }
  void clear_done(int index) override { headers_[index].dwFlags &= ~static_cast<DWORD>(WHDR_DONE); }
  // A signal and a timeout are treated alike, since the caller checks the headers after either.
  void wait(int milliseconds) override { WaitForSingleObject(event_, static_cast<DWORD>(milliseconds)); }
  void reset() override {
    if (handle_) waveOutReset(handle_);
  }
  void unprepare(int index) override {
    if (handle_ && prepared_[index]) waveOutUnprepareHeader(handle_, &headers_[index], sizeof(WAVEHDR));
    prepared_[index] = false;
  }
  std::optional<std::uint64_t> played_frames() override {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    // A driver that cannot count in samples may change wType to the format it used instead; the
    // value is then not in frames, and the caller falls back on its own count.
    if (!handle_ || waveOutGetPosition(handle_, &time, sizeof time) != MMSYSERR_NOERROR || time.wType != TIME_SAMPLES) {
      return std::nullopt;
    }
    // The device counts in 32 bits (27 hours at 44100 Hz); the difference carries over the wrap.
    played_ += static_cast<DWORD>(time.u.sample - last_sample_);
    last_sample_ = time.u.sample;
    return played_;
  }
  void close() override {
    if (handle_) {
      // The order matters: the reset hands back the queued buffers, which lets the headers be
      // unprepared and the device close. The event goes last because the device signals it while
      // open.
      waveOutReset(handle_);
      for (int i = 0; i < wave_buffer_count; ++i) unprepare(i);
      waveOutClose(handle_);
      handle_ = nullptr;
    }
    if (event_) {
      CloseHandle(event_);
      event_ = nullptr;
    }
  }

 private:
  HWAVEOUT handle_;
  HANDLE event_;
  WAVEHDR headers_[wave_buffer_count] = {};
  bool prepared_[wave_buffer_count] = {};
  // The previous raw position. With 4294967290 here and a new reading of 10, the 32-bit difference
  // is 16, and played_ grows by 16.
  DWORD last_sample_ = 0;
  std::uint64_t played_ = 0;
};

// The power-throttling record of SetThreadInformation, which the mingw headers lack.
struct PowerThrottlingState {
  ULONG version;
  ULONG control_mask;
  ULONG state_mask;
};
constexpr ULONG power_throttling_version = 1;
constexpr ULONG power_throttling_execution_speed = 1;

}  // namespace

std::unique_ptr<WaveDevice> open_wave_device(std::string& error, unsigned device_id) {
  // Auto-reset and initially unsignalled: each wait that succeeds consumes the signal, so one
  // wake-up can stand for several finished blocks.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) {
    error = "no event (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = wave_channels;
  format.nSamplesPerSec = wave_rate;
  format.wBitsPerSample = wave_bits;
  // 2 * 16 / 8 = 4 bytes a frame, and so 176400 bytes a second below; for PCM these must agree
  // with the other fields.
  format.nBlockAlign = wave_channels * wave_bits / 8;
  format.nAvgBytesPerSec = wave_rate * format.nBlockAlign;
  HWAVEOUT handle = nullptr;
  const UINT id = device_id == default_wave_device ? WAVE_MAPPER : device_id;
  const MMRESULT result = waveOutOpen(&handle, id, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
  if (result != MMSYSERR_NOERROR) {
    // No WaveOutDevice has taken over the event yet, so it is closed here.
    CloseHandle(event);
    wchar_t text[MAXERRORLENGTH] = {};
    error = "error " + std::to_string(result);
    if (waveOutGetErrorTextW(result, text, MAXERRORLENGTH) == MMSYSERR_NOERROR) {
      // A UTF-16 unit takes at most 3 bytes in UTF-8, so the converted text fits; the length of -1
      // makes the conversion include the terminator.
      char narrow[4 * MAXERRORLENGTH] = {};
      if (WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) {
        error += ": ";
        error += narrow;
      }
    }
    return nullptr;
  }
  return std::make_unique<WaveOutDevice>(handle, event);
}

void raise_audio_thread_priority() {
  // SetThreadInformation exists from Windows 8 on; older systems just keep the throttling.
  using SetInfo = BOOL(WINAPI*)(HANDLE, THREAD_INFORMATION_CLASS, LPVOID, DWORD);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto set_info = reinterpret_cast<SetInfo>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadInformation")))) {
      // The control mask selects execution speed and the zero state mask switches its throttling
      // off.
      PowerThrottlingState state{power_throttling_version, power_throttling_execution_speed, 0};
      set_info(GetCurrentThread(), ThreadPowerThrottling, &state, sizeof state);
    }
  }
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

}  // namespace ksn
