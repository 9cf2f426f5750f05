#pragma once

// Which lock guards what, said so that clang's thread-safety analysis (-Wthread-safety) checks
// it at compile time. Empty for compilers without the attributes (GCC), which build the same
// code unchecked. The lock types that carry them are in core/mutex.h.
//
//   QUENLARK_GUARDED_BY(mu)       data read only with mu held, written only with it held alone
//   QUENLARK_REQUIRES(mu)         a function the caller calls with mu held (alone)
//   QUENLARK_EXCLUDES(mu)         a function that takes mu itself: never called with it held
//   QUENLARK_ACQUIRED_BEFORE(mu)  on a lock: taken before mu whenever both are held (checked
//                                 with -Wthread-safety-beta)
//   QUENLARK_ACQUIRED_AFTER(mu)   on a lock: taken after mu, for a lock declared where mu's
//                                 class cannot name it
//   QUENLARK_CAPABILITY, QUENLARK_SCOPED_CAPABILITY, QUENLARK_ACQUIRE..., QUENLARK_RELEASE...
//                                 what the lock types of core/mutex.h are and do
//   QUENLARK_NO_THREAD_SAFETY_ANALYSIS  a function the analysis cannot follow; say why

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define QUENLARK_THREAD_ANNOTATION_(x) __attribute__((x))
#endif
#endif
#ifndef QUENLARK_THREAD_ANNOTATION_
#define QUENLARK_THREAD_ANNOTATION_(x)
#endif

#define QUENLARK_CAPABILITY(name) QUENLARK_THREAD_ANNOTATION_(capability(name))
#define QUENLARK_SCOPED_CAPABILITY QUENLARK_THREAD_ANNOTATION_(scoped_lockable)
#define QUENLARK_GUARDED_BY(x) QUENLARK_THREAD_ANNOTATION_(guarded_by(x))
#define QUENLARK_ACQUIRED_BEFORE(...) QUENLARK_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define QUENLARK_ACQUIRED_AFTER(...) QUENLARK_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define QUENLARK_REQUIRES(...) QUENLARK_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define QUENLARK_ACQUIRE(...) QUENLARK_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define QUENLARK_ACQUIRE_SHARED(...) QUENLARK_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#define QUENLARK_RELEASE(...) QUENLARK_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define QUENLARK_TRY_ACQUIRE(...) QUENLARK_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define QUENLARK_RELEASE_SHARED(...) QUENLARK_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#define QUENLARK_EXCLUDES(...) QUENLARK_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define QUENLARK_NO_THREAD_SAFETY_ANALYSIS QUENLARK_THREAD_ANNOTATION_(no_thread_safety_analysis)
