// Clang's thread-safety attributes, for the locks that the compiler can
// follow: which objects are locks, which functions take or release them, and
// which a caller must or must not hold. Clang checks them under
// -Wthread-safety; other compilers see nothing.
#ifndef KESTRUNE_ODBC_PLATFORM_THREAD_ANNOTATIONS_H_
#define KESTRUNE_ODBC_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define KESTRUNE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTRUNE_THREAD_ANNOTATION(x)
#endif

#define KESTRUNE_CAPABILITY(name) KESTRUNE_THREAD_ANNOTATION(capability(name))
#define KESTRUNE_SCOPED_CAPABILITY KESTRUNE_THREAD_ANNOTATION(scoped_lockable)
#define KESTRUNE_GUARDED_BY(lock) KESTRUNE_THREAD_ANNOTATION(guarded_by(lock))
#define KESTRUNE_ACQUIRE(...) \
  KESTRUNE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KESTRUNE_RELEASE(...) \
  KESTRUNE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KESTRUNE_REQUIRES(...) \
  KESTRUNE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KESTRUNE_EXCLUDES(...) \
  KESTRUNE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KESTRUNE_NO_THREAD_SAFETY_ANALYSIS \
  KESTRUNE_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // KESTRUNE_ODBC_PLATFORM_THREAD_ANNOTATIONS_H_
