/* Clears the upper halves of the AVX registers, on CPUs that have them.
 *
 * Something in a Qt GUI process leaves them dirty on the thread that started
 * the application, and from then on every legacy SSE instruction pays a
 * state-transition penalty: the maths library's sin, tan, log and pow ran
 * about ten times slower there (600 ns instead of 60 ns a projected point).
 * The engines call this at their entry points; it costs about a nanosecond. */
#ifndef POLYTRACE_CPU_STATE_H
#define POLYTRACE_CPU_STATE_H

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) static inline void polytraceZeroUpper(void)
{
    __builtin_ia32_vzeroupper();
}

/* Plain C as well as C++: the feature test is a load and a bit test of the
 * CPU model libgcc fills in before any constructor runs. */
static inline void ClearAvxUpperState(void)
{
    if (__builtin_cpu_supports("avx"))
        polytraceZeroUpper();
}
#else
static inline void ClearAvxUpperState(void) { }
#endif

#endif
