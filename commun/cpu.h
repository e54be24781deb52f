#pragma once

// Which instruction sets this processor has, asked once: the fast paths are chosen from it.
namespace quilmar::cpu
{
inline bool avx2() noexcept
{
    static const bool oui = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2") != 0);
    return oui;
}
} // namespace quilmar::cpu
