/* Linkage and attribute macros shared by every public header of the library. */
#ifndef TARSIO_EXPORT_H
#define TARSIO_EXPORT_H

#if defined(_WIN32) && defined(TARSIO_SHARED)
#if defined(TARSIO_BUILDING)
#define TARSIO_API __declspec(dllexport)
#else
#define TARSIO_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(TARSIO_BUILDING)
#define TARSIO_API __attribute__((visibility("default")))
#else
#define TARSIO_API
#endif

#ifdef __cplusplus
#define TARSIO_BEGIN_C extern "C" {
#define TARSIO_END_C }
#else
#define TARSIO_BEGIN_C
#define TARSIO_END_C
#endif

/* Lets the compiler check the arguments of the library's printf-style functions. */
#if defined(__MINGW32__)
/* The library is built with MinGW's C99 formatting (%zu, %lld, %hhd), not with the system
 * runtime's, whose rules GCC's plain "printf" check follows on this target. */
#define TARSIO_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#define TARSIO_NORETURN __attribute__((noreturn))
#elif defined(__GNUC__)
#define TARSIO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#define TARSIO_NORETURN __attribute__((noreturn))
#elif defined(_MSC_VER)
#define TARSIO_PRINTF(fmt, args)
#define TARSIO_NORETURN __declspec(noreturn)
#else
#define TARSIO_PRINTF(fmt, args)
#define TARSIO_NORETURN
#endif

#endif /* TARSIO_EXPORT_H */
