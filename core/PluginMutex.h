// The plug-in lock. Recursive, since a reaction may run another one; and,
// where the system offers it, with priority inheritance: a host thread that
// holds the lock while the real-time audio thread waits for it runs at the
// audio thread's priority until it lets go, so that a busy machine cannot
// park the holder of a short step for a whole time slice.
#pragma once

#if defined(__linux__)
#include <pthread.h>
#else
#include <mutex>
#endif

namespace tessaro {

class PluginMutex {
 public:
  PluginMutex();
  ~PluginMutex();
  PluginMutex(const PluginMutex&) = delete;
  PluginMutex& operator=(const PluginMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
#if defined(__linux__)
  pthread_mutex_t mutex_;
#else
  std::recursive_mutex mutex_;
#endif
};

}  // namespace tessaro
