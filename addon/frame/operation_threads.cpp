#include "frame/operation_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace {

struct OperationThreads {
  std::mutex mutex;
  std::condition_variable jobsWaiting;
  std::deque<std::function<void()>> jobs;
  int started = 0;
  int idle = 0;
};

// Never destroyed: a thread may still be finishing a job while the process exits.
OperationThreads& operationThreads() {
  static auto* threads = new OperationThreads;
  return *threads;
}

// A host may unload the module (Node closes the addons a worker thread loaded when it ends)
// while a thread still runs a stopped operation to its next check. Loading it once more with
// "never delete" keeps its code and data for the life of the process.
void pinModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&pinModule), &info) == 0 || info.dli_fname == nullptr)
    return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // the handle is kept for good
}

void nameThisThread() {
#if defined(__APPLE__)
  pthread_setname_np("tarnix-native");
#else
  pthread_setname_np(pthread_self(), "tarnix-native");
#endif
}

void* serveJobs(void*) {
  nameThisThread();
  OperationThreads& threads = operationThreads();
  std::unique_lock lock(threads.mutex);
  for (;;) {
    ++threads.idle;
    threads.jobsWaiting.wait(lock, [&] { return !threads.jobs.empty(); });
    --threads.idle;
    std::function<void()> job = std::move(threads.jobs.front());
    threads.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the job's captures go before the lock is taken again
    lock.lock();
  }
}

bool startThread() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kNativeOperationThreadStackBytes);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, serveJobs, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace

bool runOnOperationThread(std::function<void()> job) {
  static std::once_flag pinned;
  std::call_once(pinned, pinModule);
  OperationThreads& threads = operationThreads();
  std::lock_guard lock(threads.mutex);
  // Jobs already waiting for a thread count against the idle ones.
  if (threads.idle <= static_cast<int>(threads.jobs.size()) &&
      threads.started < kNativeOperationThreads && startThread())
    ++threads.started;
  if (threads.started == 0) return false;
  threads.jobs.push_back(std::move(job));
  threads.jobsWaiting.notify_one();
  return true;
}
