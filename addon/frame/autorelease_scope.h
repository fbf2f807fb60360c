// An autorelease pool for the enclosing scope. On macOS the framework objects that work code
// creates on worker threads would otherwise pile up until the thread exits; elsewhere there is
// no pool to drain and this is empty.
#pragma once

#if defined(__APPLE__)
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

struct AutoreleaseScope {
  AutoreleaseScope() : pool(objc_autoreleasePoolPush()) {}
  ~AutoreleaseScope() { objc_autoreleasePoolPop(pool); }
  AutoreleaseScope(const AutoreleaseScope&) = delete;
  AutoreleaseScope& operator=(const AutoreleaseScope&) = delete;
  void* pool;
};
#else
struct AutoreleaseScope {
  AutoreleaseScope() {}
  ~AutoreleaseScope() {}
  AutoreleaseScope(const AutoreleaseScope&) = delete;
  AutoreleaseScope& operator=(const AutoreleaseScope&) = delete;
};
#endif
