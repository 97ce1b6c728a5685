#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/board.h"
#include "pc/dos.h"
#include "pc/keyboard_controller.h"
#include "pc/pit.h"

namespace pc {

void AttachTeletype(Machine& machine);

namespace {

Machine* current = nullptr;

// Where the launcher's data sits in conventional memory.
constexpr uint32_t kBiosDataArea = 0x400;
constexpr uint32_t kBiosTickCount = 0x46C;
// The environment block may take DOS's largest, 32 KB: a desktop's environment easily passes 4 KB,
// and a string cut off there (BLASTER, added last) would quietly leave the program without sound.
constexpr uint32_t kEnvironment = 0x1000;
constexpr uint32_t kEnvironmentSize = 0x8000;
constexpr uint32_t kPsp = 0x9000;

// What a vector points at until the program hooks it: the BIOS's own handler for that line, which
// takes the keyboard's byte or counts the time-of-day tick, and ends the interrupt.
void BiosHardwareHandler() {
  Machine& m = Machine::Current();
  int line;
  {
    std::lock_guard lock(m.deviceLock());
    line = m.pic().InService();
  }
  if (line == 0) {
    uint8_t* ticks = m.low() + kBiosTickCount;
    uint32_t t;
    std::memcpy(&t, ticks, 4);
    ++t;
    std::memcpy(ticks, &t, 4);
  } else if (line == 1) {
    m.In(0x60);
  }
  if (line >= 8) m.Out(InterruptControllers::kSlaveCommand, InterruptControllers::kEndOfInterrupt);
  m.Out(InterruptControllers::kMasterCommand, InterruptControllers::kEndOfInterrupt);
}

void IgnoredInterrupt() {}

void DefaultConsole(ConsoleStream stream, std::string_view text) {
  const int fd = stream == ConsoleStream::StandardError ? 2 : 1;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
  if (current) std::abort();  // one machine at a time
  if (!config_.console) config_.console = DefaultConsole;
  low_ = std::make_unique<uint8_t[]>(kLowMemorySize);
  std::memset(low_.get(), 0, kLowMemorySize);
  for (int n = 0; n < 256; ++n) vectors_[n] = {kCodeSelector, IgnoredInterrupt};
  for (int n = 0; n < 8; ++n) {
    vectors_[0x08 + n] = {kCodeSelector, BiosHardwareHandler};
    vectors_[0x70 + n] = {kCodeSelector, BiosHardwareHandler};
  }
  auto picRead = [this](uint16_t port) { return pic_.Read(port); };
  auto picWrite = [this](uint16_t port, uint8_t v) { pic_.Write(port, v); };
  MapPorts(0x20, 0x21, picRead, picWrite);
  MapPorts(0xA0, 0xA1, picRead, picWrite);
  BuildLowMemory();
  AttachTeletype(*this);
  AttachDos(*this);
  AttachTimerChip(*this);
  AttachKeyboardController(*this);
  start_ = std::chrono::steady_clock::now();
  current = this;
  irqThread_ = std::thread([this] { InterruptThread(); });
  irqThreadId_ = irqThread_.get_id();
}

Machine::~Machine() {
  stop_ = true;
  {
    std::lock_guard lock(waitMutex_);
    wake_.notify_all();
  }
  if (ifOwner_.load() == std::this_thread::get_id()) {
    ifOwner_ = std::thread::id{};
    if_.unlock();
  }
  irqThread_.join();
  devices_.clear();
  current = nullptr;
}

Machine& Machine::Current() {
  if (!current) {
    std::fputs("no virtual PC is running\n", stderr);
    std::abort();
  }
  return *current;
}

bool Machine::Exists() { return current != nullptr; }

// ---------------------------------------------------------------- memory

void Machine::BuildLowMemory() {
  uint8_t* mem = low_.get();
  // BIOS data area: text mode 3 with 25 rows, as a DOS prompt leaves it.
  mem[kBiosDataArea + 0x49] = 3;
  mem[kBiosDataArea + 0x84] = 24;
  mem[kBiosDataArea + 0x4A] = 80;

  // Environment block: the strings, an empty string, a count of one, the program's path.
  uint32_t p = kEnvironment;
  const uint32_t end = kEnvironment + kEnvironmentSize;
  // Room is kept for the empty string, the count and the path with its zero (a path longer than
  // the block leaves no room for any string, and is cut below).
  const size_t reserved = std::min<size_t>(4 + config_.programPath.size() + 1, kEnvironmentSize);
  for (const std::string& s : config_.environment) {
    if (p + s.size() + 1 >= end - reserved) break;
    std::memcpy(mem + p, s.data(), s.size());
    p += static_cast<uint32_t>(s.size());
    mem[p++] = 0;
  }
  mem[p++] = 0;
  mem[p++] = 1;
  mem[p++] = 0;
  const size_t pathLen = std::min<size_t>(config_.programPath.size(), end - p - 1);
  std::memcpy(mem + p, config_.programPath.data(), pathLen);
  mem[p + pathLen] = 0;

  // Program segment prefix: the environment's segment at 0x2C, the tail's length at 0x80, the
  // tail from 0x81 ended by a carriage return.
  uint8_t* psp = mem + kPsp;
  psp[0] = 0xCD;
  psp[1] = 0x20;
  const uint16_t envSegment = kEnvironment >> 4;
  std::memcpy(psp + 0x2C, &envSegment, 2);
  std::string tail = config_.commandTail;
  if (tail.size() > 126) tail.resize(126);
  if (!tail.empty() && tail[0] != ' ') tail.insert(tail.begin(), ' ');
  if (tail.size() > 126) tail.resize(126);
  psp[0x80] = static_cast<uint8_t>(tail.size());
  std::memcpy(psp + 0x81, tail.data(), tail.size());
  psp[0x81 + tail.size()] = '\r';
}

uint32_t Machine::AllocateLow(uint32_t size) {
  if (size == 0) return 0;
  if (++allocations_ == failAt_) return 0;
  const uint32_t need = (size + 15) & ~15u;
  uint32_t at = (config_.lowMemoryFirst + 15) & ~15u;
  for (const auto& [start, len] : lowBlocks_) {
    if (start >= at + need) break;
    at = std::max(at, (start + len + 15) & ~15u);
  }
  if (at + need > config_.lowMemoryEnd || at + need < at) return 0;
  lowBlocks_[at] = need;
  ++live_;
  return at;
}

void Machine::FreeLow(uint32_t linear) {
  auto it = lowBlocks_.find(linear);
  if (it == lowBlocks_.end()) return;
  lowBlocks_.erase(it);
  --live_;
}

void* Machine::AllocateHeap(size_t size) {
  if (++allocations_ == failAt_) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p) ++live_;
  return p;
}

void Machine::FreeHeap(void* p) {
  if (!p) return;
  const uint8_t* b = static_cast<uint8_t*>(p);
  if (b >= low_.get() && b < low_.get() + kLowMemorySize) {
    FreeLow(static_cast<uint32_t>(b - low_.get()));
    return;
  }
  std::free(p);
  --live_;
}

void Machine::MapDeviceMemory(uint32_t physical, uint32_t size, uint8_t* host) {
  deviceMemory_.push_back({physical, size, host});
}

uint8_t* Machine::MapPhysical(uint32_t physical, uint32_t size) {
  if (uint64_t{physical} + size <= kLowMemorySize) return low_.get() + physical;
  for (const DeviceMemory& d : deviceMemory_) {
    if (physical >= d.physical && uint64_t{physical} + size <= uint64_t{d.physical} + d.size)
      return d.host + (physical - d.physical);
  }
  return nullptr;
}

// ---------------------------------------------------------------- vectors and flag

Vector Machine::GetVector(uint8_t n) {
  std::lock_guard lock(dev_);
  return vectors_[n];
}

void Machine::SetVector(uint8_t n, Vector v) {
  std::lock_guard lock(dev_);
  if (v.selector == 0) v.selector = kCodeSelector;
  vectors_[n] = v;
}

void Machine::DisableInterrupts() {
  if (ifOwner_.load() == std::this_thread::get_id()) return;
  if_.lock();
  ifOwner_ = std::this_thread::get_id();
}

void Machine::EnableInterrupts() {
  if (ifOwner_.load() != std::this_thread::get_id()) return;
  ifOwner_ = std::thread::id{};
  if_.unlock();
  AfterAccess();
}

bool Machine::InterruptsEnabled() const { return ifOwner_.load() != std::this_thread::get_id(); }

// ---------------------------------------------------------------- ports

void Machine::MapPorts(uint16_t first, uint16_t last, PortRead read, PortWrite write) {
  std::lock_guard lock(dev_);
  // A later mapping wins over an earlier one for the same ports.
  ports_.insert(ports_.begin(), PortMap{first, last, std::move(read), std::move(write)});
}

uint8_t Machine::In(uint16_t port) {
  uint8_t value = 0xFF;  // nothing answers: the bus floats high
  {
    std::lock_guard lock(dev_);
    for (const PortMap& m : ports_) {
      if (port >= m.first && port <= m.last) {
        if (m.read) value = m.read(port);
        break;
      }
    }
    UpdatePending();
  }
  Pass(kPortAccessTime);
  AfterAccess();
  return value;
}

void Machine::Out(uint16_t port, uint8_t value) {
  {
    std::lock_guard lock(dev_);
    for (const PortMap& m : ports_) {
      if (port >= m.first && port <= m.last) {
        if (m.write) m.write(port, value);
        break;
      }
    }
    UpdatePending();
  }
  Pass(kPortAccessTime);
  AfterAccess();
}

void Machine::RaiseIrq(int line) {
  {
    std::lock_guard lock(dev_);
    pic_.Raise(line);
    UpdatePending();
  }
  std::lock_guard lock(waitMutex_);
  wake_.notify_all();
}

// ---------------------------------------------------------------- real mode

Machine::RealModeService Machine::SetRealModeService(uint8_t n, RealModeService service) {
  RealModeService old = std::move(services_[n]);
  services_[n] = std::move(service);
  return old;
}

void Machine::RealModeInterrupt(uint8_t n, RealModeRegisters& regs) {
  if (services_[n]) {
    services_[n](regs);
  } else {
    regs.carry = true;  // nothing behind this interrupt
  }
  Pass(kPortAccessTime);
  AfterAccess();
}

// ---------------------------------------------------------------- time

Time Machine::Now() {
  if (virtualClock()) return virtualNow_.load();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

Machine::EventId Machine::ScheduleAt(Time when, std::function<void()> action) {
  EventId id;
  {
    std::lock_guard lock(dev_);
    id = nextEvent_++;
    events_.emplace(when, Event{id, std::move(action)});
  }
  std::lock_guard lock(waitMutex_);
  wake_.notify_all();
  return id;
}

void Machine::Cancel(EventId id) {
  std::lock_guard lock(dev_);
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->second.id == id) {
      events_.erase(it);
      return;
    }
  }
}

void Machine::RunDueEvents(Time upTo) {
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard lock(dev_);
      auto it = events_.begin();
      if (it == events_.end() || it->first > upTo) return;
      if (virtualClock()) virtualNow_ = std::max(virtualNow_.load(), it->first);
      action = std::move(it->second.action);
      events_.erase(it);
      action();
    }
    // Each event's interrupts are taken before the next event happens.
    if (virtualClock()) AfterAccess();
  }
}

void Machine::AdvanceTo(Time when) {
  if (!virtualClock()) return;
  RunDueEvents(when);
  if (virtualNow_.load() < when) virtualNow_ = when;
}

void Machine::Pass(Time duration) {
  if (virtualClock()) {
    AdvanceTo(virtualNow_.load() + duration);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(duration);
  while (std::chrono::steady_clock::now() < until) {
  }
}

void Machine::FramePresented() {
  if (onFramePresented) onFramePresented();
  if (!virtualClock()) return;
  const Time now = virtualNow_.load();
  Time next = frameClock_ ? frameClock_(now) : now + kSecond / 70;
  if (next <= now) next = now + 1;
  AdvanceTo(next);
}

void Machine::Idle() {
  if (onIdle) onIdle();
  const uint64_t before = delivered_.load();
  if (virtualClock()) {
    DrainInterrupts();
    if (delivered_.load() != before) return;
    Time next;
    {
      std::lock_guard lock(dev_);
      next = events_.empty() ? virtualNow_.load() + kSecond / 1000 : events_.begin()->first;
    }
    AdvanceTo(std::max(next, virtualNow_.load()));
    return;
  }
  std::unique_lock lock(waitMutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(5), [&] { return delivered_.load() != before || stop_.load(); });
}

// ---------------------------------------------------------------- delivery

void Machine::AfterAccess() {
  if (OnInterruptThread()) {
    DeliverNested();
    return;
  }
  if (virtualClock()) {
    DrainInterrupts();
    return;
  }
  // As a processor takes an interrupt at the next instruction, the main flow does not go on
  // past a port access while an interrupt it has enabled waits to be delivered.
  if (pending_.load() && InterruptsEnabled()) DrainInterrupts();
}

void Machine::UpdatePending() { pending_ = pic_.Deliverable() >= 0; }

void Machine::DrainInterrupts() {
  if (OnInterruptThread() || !InterruptsEnabled()) return;
  std::unique_lock lock(waitMutex_);
  // On the virtual clock the interrupt thread delivers only while a drain waits for it, so that
  // handlers never run beside the main flow and the order of events stays the same every run.
  ++draining_;
  struct Done {
    std::atomic<int>& count;
    ~Done() { --count; }
  } done{draining_};
  for (;;) {
    const bool busy = depth_.load() > 0 || pending_.load();
    if (!busy || stop_.load()) return;
    wake_.notify_all();
    wake_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void Machine::DeliverNested() {
  // A handler that runs with interrupts enabled lets higher lines in at its port accesses.
  if (!InterruptsEnabled()) return;
  while (DeliverOne()) {
  }
}

bool Machine::DeliverOne() {
  if (!pending_.load()) return false;
  DisableInterrupts();
  int vector;
  {
    std::lock_guard lock(dev_);
    ++depth_;  // before the request leaves the controller, so a drain never sees neither
    vector = pic_.Acknowledge();
    UpdatePending();
  }
  if (vector < 0) {
    --depth_;
    ifOwner_ = std::thread::id{};
    if_.unlock();
    return false;
  }
  const InterruptHandler handler = GetVector(static_cast<uint8_t>(vector)).offset;
  if (handler) handler();
  // The interrupt return restores the flag of the interrupted flow, which had it enabled.
  if (ifOwner_.load() == std::this_thread::get_id()) {
    ifOwner_ = std::thread::id{};
    if_.unlock();
  }
  --depth_;
  ++delivered_;
  std::lock_guard lock(waitMutex_);
  wake_.notify_all();
  return true;
}

void Machine::InterruptThread() {
  while (!stop_.load()) {
    if (virtualClock() && draining_.load() == 0) {
      std::unique_lock lock(waitMutex_);
      if (draining_.load() == 0 && !stop_.load()) wake_.wait_for(lock, std::chrono::milliseconds(20));
      continue;
    }
    if (!virtualClock()) RunDueEvents(Now());
    if (DeliverOne()) continue;
    Time nextEvent = -1;
    {
      std::lock_guard dlock(dev_);
      if (!events_.empty()) nextEvent = events_.begin()->first;
    }
    std::unique_lock lock(waitMutex_);
    if (pending_.load() || stop_.load()) continue;
    if (!virtualClock() && nextEvent >= 0) {
      const Time wait = nextEvent - Now();
      if (wait <= 0) continue;
      wake_.wait_for(lock, std::chrono::nanoseconds(std::min<Time>(wait, kSecond / 100)));
    } else {
      wake_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
}

// ---------------------------------------------------------------- exit and console

void Machine::Exit(int code) {
  if (onExit) onExit(code);
  throw ExitRequest{code};
}

void Machine::WriteConsole(ConsoleStream stream, std::string_view text) { config_.console(stream, text); }

// ---------------------------------------------------------------- the program's interface

uint8_t* LowMemory() { return Machine::Current().low(); }
uint32_t LowMemoryAllocate(uint32_t size) { return Machine::Current().AllocateLow(size); }
void LowMemoryFree(uint32_t linear) { Machine::Current().FreeLow(linear); }
void* HeapAllocate(size_t size) { return Machine::Current().AllocateHeap(size); }
void HeapFree(void* p) { Machine::Current().FreeHeap(p); }
Vector GetVector(uint8_t number) { return Machine::Current().GetVector(number); }
void SetVector(uint8_t number, Vector vector) { Machine::Current().SetVector(number, vector); }
uint16_t CodeSelector() { return Machine::kCodeSelector; }
void DisableInterrupts() { Machine::Current().DisableInterrupts(); }
void EnableInterrupts() { Machine::Current().EnableInterrupts(); }
bool InterruptsEnabled() { return Machine::Current().InterruptsEnabled(); }
uint8_t InPort(uint16_t port) { return Machine::Current().In(port); }
void OutPort(uint16_t port, uint8_t value) { Machine::Current().Out(port, value); }
void RealModeInterrupt(uint8_t number, RealModeRegisters& regs) {
  Machine::Current().RealModeInterrupt(number, regs);
}
uint8_t* MapPhysical(uint32_t physical, uint32_t size) { return Machine::Current().MapPhysical(physical, size); }
uint32_t ProgramSegmentPrefix() { return kPsp; }
uint32_t EnvironmentBlock() { return kEnvironment; }
void Exit(int code) { Machine::Current().Exit(code); }
void FramePresented() { Machine::Current().FramePresented(); }
void Idle() { Machine::Current().Idle(); }

}  // namespace pc
