#pragma once

// Counts heap allocations and lock acquisitions made by the thread that is being watched.
namespace espions
{
void surveiller (bool actif) noexcept;
long allocations() noexcept;
long verrous() noexcept;
void remettreAZero() noexcept;
// The minor page faults the calling thread has taken so far (getrusage, RUSAGE_THREAD).
long fautesMineures() noexcept;
} // namespace espions
