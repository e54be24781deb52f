#pragma once

// Counts heap allocations and lock acquisitions made by the thread that is being watched.
namespace espions
{
void surveiller (bool actif) noexcept;
long allocations() noexcept;
long verrous() noexcept;
void remettreAZero() noexcept;
} // namespace espions
