#include "linux/waits.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "run/exit.h"

namespace timing {

namespace {

constexpr int BreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int BreakSignalCount = sizeof(BreakSignals) / sizeof(BreakSignals[0]);

// Both ends non-blocking: the handler must never block on a full pipe.
int wakeRead = -1;
int wakeWrite = -1;
bool installed = false;
int pauseWatchFds[2] = {-1, -1};  // SetPauseWatch, by Watcher
int hangUpWatchFd = -1;           // SetHangUpWatch
short hangUpWatchEvents = 0;
bool hangUpSeen = false;

// The descriptors the last wait watched for input, and what it saw.
struct Looked {
  int fd;
  bool input;
};
std::vector<Looked> lastLooked;
std::uint64_t lastLookedUs = 0;
std::uint64_t waitCount = 0;

const Looked* LookedAt(int fd) {
  if (fd < 0 || lastLooked.empty() || MonotonicMicros() - lastLookedUs >= LookFreshUs)
    return nullptr;
  for (const Looked& l : lastLooked)
    if (l.fd == fd) return &l;
  return nullptr;
}
volatile sig_atomic_t hangUpIsCarrierLoss = 0;
struct sigaction previous[BreakSignalCount];
struct sigaction previousPipe;
struct sigaction previousResize;
volatile sig_atomic_t resized = 0;

// What a byte in the wake-up pipe says.
constexpr char BreakByte = 1;
constexpr char ResizeByte = 2;

void Wake(char byte) {
  if (wakeWrite < 0 || write(wakeWrite, &byte, 1) == 1) return;
  // Not written: the pipe is non-blocking, so the write found it full
  // (EAGAIN) and a wake-up is waiting in it already; the flag the handler
  // set before tells the wait what came. A handler may neither block nor
  // retry, and nothing is lost, so the failure is let go.
}

// The name of a break signal for the log; a switch, as a handler may run.
const char* BreakSignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return nullptr;
  }
}

void OnBreakSignal(int sig, siginfo_t* info, void*) {
  if (sig == SIGHUP && hangUpIsCarrierLoss && info && info->si_code == SI_KERNEL) return;
  const int savedErrno = errno;
  run::RequestBreak(sig, BreakSignalName(sig));
  Wake(BreakByte);
  errno = savedErrno;
}

void OnResizeSignal(int) {
  const int savedErrno = errno;
  resized = 1;
  Wake(ResizeByte);
  errno = savedErrno;
}

bool OpenWakePipe() {
  if (wakeRead >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  return true;
}

// Empties the pipe; true when a break signal's byte was in it.
bool DrainWakePipe() {
  bool broken = false;
  char buffer[64];
  for (;;) {
    const ssize_t n = RetryEintr([&] { return read(wakeRead, buffer, sizeof buffer); });
    if (n <= 0) return broken;
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] == BreakByte) broken = true;
  }
}

struct Hook {
  int id;
  PauseHook run;
  bool running;
};
std::vector<Hook> hooks;
int nextHookId = 1;

}  // namespace

int AddPauseHook(PauseHook hook) {
  hooks.push_back({nextHookId, std::move(hook), false});
  return nextHookId++;
}

void RemovePauseHook(int id) {
  std::erase_if(hooks, [id](const Hook& h) { return h.id == id; });
}

void RunPauseHooks() {
  // By index and id: a hook may add or remove hooks while it runs.
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    if (hooks[i].running) continue;
    const int id = hooks[i].id;
    hooks[i].running = true;
    PauseHook run = hooks[i].run;
    struct Done {
      int id;
      ~Done() {
        for (Hook& h : hooks)
          if (h.id == id) h.running = false;
      }
    } done{id};
    run();
  }
}

bool WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = RetryEintr([&] { return write(fd, text.data(), text.size()); });
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::uint64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void InstallSignalHandlers() {
  if (installed) return;
  OpenWakePipe();
  struct sigaction action {};
  action.sa_sigaction = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  for (int s : BreakSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: blocked calls return with EINTR
  for (int i = 0; i < BreakSignalCount; ++i) sigaction(BreakSignals[i], &action, &previous[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe);
  struct sigaction resize {};
  resize.sa_handler = OnResizeSignal;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, &previousResize);
  installed = true;
}

void RemoveSignalHandlers() {
  if (!installed) return;
  for (int i = 0; i < BreakSignalCount; ++i) sigaction(BreakSignals[i], &previous[i], nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
  sigaction(SIGWINCH, &previousResize, nullptr);
  installed = false;
}

bool TakeResize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

void SetPauseWatch(int fd, Watcher who) {
  pauseWatchFds[static_cast<int>(who)] = fd;
}

void SetHangUpWatch(int fd, short events) {
  hangUpWatchFd = fd;
  hangUpWatchEvents = events;
  hangUpSeen = false;
}

bool HangUpSeen() {
  return hangUpSeen;
}

std::uint64_t LastWaitEndUs() {
  return lastLookedUs;
}

bool QuietAtLastWait(int fd) {
  const Looked* l = LookedAt(fd);
  return l && !l->input;
}

bool InputAtLastWait(int fd) {
  const Looked* l = LookedAt(fd);
  return l && l->input;
}

void InputTaken(int fd) {
  std::erase_if(lastLooked, [fd](const Looked& l) { return l.fd == fd; });
}

std::uint64_t WaitCount() {
  return waitCount;
}

void SetHangUpIsCarrierLoss(bool carrier) {
  hangUpIsCarrierLoss = carrier ? 1 : 0;
}

int PollOrBreak(pollfd* fds, nfds_t count, std::int64_t timeoutUs, Pause pause) {
  if (timeoutUs != 0 && pause == Pause::Run) {
    const std::uint64_t before = MonotonicMicros();
    RunPauseHooks();
    if (timeoutUs > 0) {
      const auto spent = static_cast<std::int64_t>(MonotonicMicros() - before);
      timeoutUs = spent < timeoutUs ? timeoutUs - spent : 0;
    }
  }
  // The caller's descriptors, then the wake-up pipe, the pause watches and
  // the hang-up watch: a handful, so no allocation per wait.
  std::array<pollfd, MaxWaitFds + 4> all{};
  if (count > MaxWaitFds) count = MaxWaitFds;
  std::copy(fds, fds + count, all.begin());
  nfds_t used = count;
  if (wakeRead >= 0) all[used++] = {wakeRead, POLLIN, 0};
  for (int fd : pauseWatchFds)
    if (fd >= 0) all[used++] = {fd, POLLOUT, 0};
  const bool watchHangUp = hangUpWatchFd >= 0 && !hangUpSeen;
  if (watchHangUp) all[used++] = {hangUpWatchFd, hangUpWatchEvents, 0};
  timespec limit{};
  timespec* limitPtr = nullptr;
  if (timeoutUs >= 0) {
    limit.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
    limit.tv_nsec = static_cast<long>(timeoutUs % 1000000) * 1000;
    limitPtr = &limit;
  }
  ++waitCount;
  lastLooked.clear();  // the pause hooks' own waits are not this one
  const int n = ppoll(all.data(), used, limitPtr, nullptr);
  if (n < 0 && errno != EINTR) return -1;
  bool woken = n < 0;
  if (wakeRead >= 0 && n > 0 && all[count].revents != 0) woken = true;
  lastLookedUs = MonotonicMicros();
  if (watchHangUp && n > 0 && (all[used - 1].revents & (HangUpEvents | hangUpWatchEvents)) != 0)
    hangUpSeen = true;
  // A byte in the pipe means a signal came, perhaps before the flag was
  // last cleared at the door's start: ask again so that it is not lost.
  if (woken && wakeRead >= 0 && DrainWakePipe()) run::RequestBreak();
  run::CheckBreak();
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = all[i].revents;
    if (fds[i].revents != 0) ++ready;
    if (n >= 0 && (fds[i].events & POLLIN) != 0)
      lastLooked.push_back({fds[i].fd, (fds[i].revents & (POLLIN | HangUpEvents)) != 0});
  }
  return ready;
}

}  // namespace timing
