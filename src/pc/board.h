// The virtual PC as devices and the host see it: one Machine with its memory, vector table,
// interrupt controllers, port bus, real-mode services, clock and interrupt thread.
//
// Devices (timer chip, keyboard controller, DMA, sound card, video card) attach to it by mapping
// ports, raising interrupt lines, scheduling events on its clock and mapping device memory. The
// host builds a Machine, attaches devices, runs the program's entry on its own thread and reads
// the devices' outputs. Program code never includes this header.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "pc/pic.h"

namespace pc {

// Nanoseconds since the machine was built.
using Time = int64_t;
constexpr Time kSecond = 1'000'000'000;
// About the time one ISA bus cycle takes.
constexpr Time kPortAccessTime = 1'000;

enum class ClockKind {
  Live,     // interrupts follow the host's monotonic clock
  Virtual,  // time moves only with presented frames, idling and port accesses; deterministic
};

// Where text the program sends to the console ends up.
enum class ConsoleStream { TextScreen = 0, StandardOutput = 1, StandardError = 2 };
using ConsoleSink = std::function<void(ConsoleStream, std::string_view)>;

struct MachineConfig {
  ClockKind clock = ClockKind::Virtual;
  std::string programPath;               // follows the environment block
  std::string commandTail;               // the words as typed, placed at offset 0x81 of the PSP
  std::vector<std::string> environment;  // "NAME=value" strings, in order
  ConsoleSink console;                   // default: the host's standard output and error
  uint32_t lowMemoryFirst = 0x10000;     // conventional memory handed out by LowMemoryAllocate
  uint32_t lowMemoryEnd = 0xA0000;
};

// Thrown by Exit unless the host installed its own exit hook.
struct ExitRequest {
  int code;
};

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the program's calls reach. There is one at a time.
  static Machine& Current();
  static bool Exists();

  const MachineConfig& config() const { return config_; }
  bool virtualClock() const { return config_.clock == ClockKind::Virtual; }

  // ---- memory
  uint8_t* low() { return low_.get(); }
  uint32_t AllocateLow(uint32_t size);
  void FreeLow(uint32_t linear);
  void* AllocateHeap(size_t size);
  void FreeHeap(void* p);
  // The nth allocation from now fails (1 = the next one); 0 turns injection off.
  void FailAllocation(int nth) { failAt_ = nth <= 0 ? 0 : allocations_ + nth; }
  int64_t allocations() const { return allocations_; }
  int64_t liveAllocations() const { return live_; }
  void MapDeviceMemory(uint32_t physical, uint32_t size, uint8_t* host);
  uint8_t* MapPhysical(uint32_t physical, uint32_t size);

  // ---- vectors
  Vector GetVector(uint8_t n);
  void SetVector(uint8_t n, Vector v);
  static constexpr uint16_t kCodeSelector = 0x0008;

  // ---- interrupt flag (see machine.h)
  void DisableInterrupts();
  void EnableInterrupts();
  bool InterruptsEnabled() const;
  bool OnInterruptThread() const { return std::this_thread::get_id() == irqThreadId_; }

  // ---- ports
  using PortRead = std::function<uint8_t(uint16_t port)>;
  using PortWrite = std::function<void(uint16_t port, uint8_t value)>;
  void MapPorts(uint16_t first, uint16_t last, PortRead read, PortWrite write);
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);

  // ---- interrupt lines. Devices raise an edge; the controllers latch it.
  void RaiseIrq(int line);
  InterruptControllers& pic() { return pic_; }
  uint64_t interruptsDelivered() const { return delivered_.load(); }

  // ---- real-mode services; the previous one is returned so a service can pass on what it
  // does not handle.
  using RealModeService = std::function<void(RealModeRegisters&)>;
  RealModeService SetRealModeService(uint8_t n, RealModeService service);
  void RealModeInterrupt(uint8_t n, RealModeRegisters& regs);

  // ---- the clock. Events run on the interrupt thread (live) or in the thread that moved virtual
  // time past them, always with the device lock held.
  Time Now();
  using EventId = uint64_t;
  EventId ScheduleAt(Time when, std::function<void()> action);
  void Cancel(EventId id);
  // Moves virtual time forward to `when`, running every event due on the way in time order and
  // delivering the interrupts they raise. Does nothing on the live clock.
  void AdvanceTo(Time when);
  // The time the next presented frame moves the virtual clock to; the timer chip sets it.
  void SetFrameClock(std::function<Time(Time now)> nextFrame) { frameClock_ = std::move(nextFrame); }
  void FramePresented();
  void Idle();
  // Lets time pass on the current thread (port accesses, bounded waits).
  void Pass(Time duration);

  // ---- hooks of the host
  std::function<void()> onFramePresented;  // after the program presented a frame
  std::function<void()> onIdle;            // the program waits; a key source may type now
  std::function<void(int)> onExit;         // default throws ExitRequest

  [[noreturn]] void Exit(int code);
  void WriteConsole(ConsoleStream stream, std::string_view text);

  // The lock every device's state is kept under.
  std::recursive_mutex& deviceLock() { return dev_; }

  // Waits until no interrupt is deliverable and no handler runs (virtual clock, or tests).
  void DrainInterrupts();

  // Devices the machine owns for as long as it lives.
  template <typename T, typename... Args>
  T& Attach(Args&&... args) {
    auto device = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *device;
    devices_.push_back(device);
    return ref;
  }

 private:
  void BuildLowMemory();
  void InterruptThread();
  bool DeliverOne();  // true when a handler ran
  void DeliverNested();
  void AfterAccess();
  void RunDueEvents(Time upTo);
  void UpdatePending();  // with the device lock held, after anything that may change the controllers

  MachineConfig config_;
  std::unique_ptr<uint8_t[]> low_;
  std::map<uint32_t, uint32_t> lowBlocks_;  // start -> size
  int64_t allocations_ = 0, failAt_ = 0, live_ = 0;
  struct DeviceMemory {
    uint32_t physical, size;
    uint8_t* host;
  };
  std::vector<DeviceMemory> deviceMemory_;

  Vector vectors_[256];
  struct PortMap {
    uint16_t first, last;
    PortRead read;
    PortWrite write;
  };
  std::vector<PortMap> ports_;
  RealModeService services_[256];

  std::recursive_mutex dev_;
  InterruptControllers pic_;

  std::mutex if_;
  std::atomic<std::thread::id> ifOwner_{};

  std::mutex waitMutex_;
  std::condition_variable_any wake_;
  std::atomic<int> depth_{0};
  std::atomic<bool> pending_{false};  // an interrupt is deliverable
  std::atomic<int> draining_{0};      // threads waiting in DrainInterrupts
  std::atomic<uint64_t> delivered_{0};
  std::atomic<bool> stop_{false};
  std::thread irqThread_;
  std::thread::id irqThreadId_;

  std::atomic<Time> virtualNow_{0};
  std::chrono::steady_clock::time_point start_;
  struct Event {
    EventId id;
    std::function<void()> action;
  };
  std::multimap<Time, Event> events_;
  EventId nextEvent_ = 1;
  std::function<Time(Time)> frameClock_;

  std::vector<std::shared_ptr<void>> devices_;
};

}  // namespace pc
