/*
 * A recursive lock that forwards to a pthread mutex on Linux and to std::recursive_mutex
 * elsewhere. On Linux the constructor asks for priority inheritance first; if initialisation
 * refuses, it retries with no protocol, and only a second failure throws std::system_error. A
 * failed lock also throws, while try_lock and unlock return no error code.
 */
#include "core/PluginMutex.h"

#include <system_error>

namespace tessaro {

#if defined(__linux__)

PluginMutex::PluginMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  // Without priority inheritance (a system that refuses it) the lock still
  // works, as a plain recursive one.
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  if (pthread_mutex_init(&mutex_, &attributes) != 0) {
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
    if (const int error = pthread_mutex_init(&mutex_, &attributes); error != 0) {
      pthread_mutexattr_destroy(&attributes);
      throw std::system_error(error, std::generic_category(), "plug-in lock");
    }
  }
  pthread_mutexattr_destroy(&attributes);
}

PluginMutex::~PluginMutex() { pthread_mutex_destroy(&mutex_); }

void PluginMutex::lock() {
  if (const int error = pthread_mutex_lock(&mutex_); error != 0)
    throw std::system_error(error, std::generic_category(), "plug-in lock");
}

// Any nonzero result, whether busy or an error, reads as not acquired.
bool PluginMutex::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

void PluginMutex::unlock() { pthread_mutex_unlock(&mutex_); }

#else

PluginMutex::PluginMutex() = default;
PluginMutex::~PluginMutex() = default;
void PluginMutex::lock() { mutex_.lock(); }
bool PluginMutex::try_lock() { return mutex_.try_lock(); }
void PluginMutex::unlock() { mutex_.unlock(); }

#endif

}  // namespace tessaro
