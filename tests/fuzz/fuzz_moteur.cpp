// Random settings and samples into the engine: output always finite and bounded.
#include "gate/Moteur.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Cuts typed values off the front of the input. T must be trivially copyable, as its bytes are
// copied straight in.
struct Lecteur
{
    std::uint8_t const* p;
    std::size_t n;
    template <typename T>
    T prendre()
    {
        // v starts at zero, so a short tail fills only its first bytes and an empty input gives
        // zero. With 1 byte left, a uint16_t takes that byte and keeps a zero for the other;
        // callers need no length check.
        T v {};
        const auto k = std::min (n, sizeof (T));
        std::memcpy (&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    Lecteur l { donnees, taille };
    static const double frequences[] = { 8000, 22050, 44100, 48000, 96000, 192000, 0, -1, std::nan ("") };
    // The modulus must match the number of entries: byte 8 picks the NaN, byte 9 wraps round to
    // 8000.
    const double fs = frequences[l.prendre<std::uint8_t>() % 9];
    const int canaux = 1 + l.prendre<std::uint8_t>() % 2;
    const int lateraux = l.prendre<std::uint8_t>() % 3;
    const bool avx2 = l.prendre<std::uint8_t>() & 1;

    gate::Moteur m;
    if (! avx2)
        m.sansAvx2();
    m.preparer (fs);

    std::vector<float> x[2], sc[2], gain, det, ouvert, niveau;
    // One engine serves all the blocks, so its state carries over while settings change. Each turn
    // eats at least one byte, which ends the loop.
    while (l.n > 0)
    {
        gate::Reglages r;
        for (float* champ : { &r.seuil, &r.plage, &r.ratio, &r.attaque, &r.maintien, &r.relache, &r.hysteresis,
                              &r.anticipation, &r.hpf, &r.lpf, &r.mix, &r.sortie })
            if (l.prendre<std::uint8_t>() & 1)
                *champ = l.prendre<float>();
        const auto drapeaux = l.prendre<std::uint8_t>();
        r.detection = drapeaux & 1;
        r.ecoute = drapeaux & 2;
        r.externe = drapeaux & 4;

        const int n = 1 + l.prendre<std::uint16_t>() % 2048;
        for (int c = 0; c < 2; ++c)
        {
            x[c].assign ((size_t) n, 0.0f);
            sc[c].assign ((size_t) n, 0.0f);
            for (int i = 0; i < n && l.n > 0; ++i)
                x[c][(size_t) i] = l.prendre<float>();
            // One key sample in seven comes from the input and the others stay zero: 2048 samples
            // use at most 293 floats.
            for (int i = 0; i < n && l.n > 0 && lateraux > 0; i += 7)
                sc[c][(size_t) i] = l.prendre<float>();
        }
        gain.assign ((size_t) n, 0.0f);
        det = ouvert = niveau = gain;
        float* canauxPtr[2] = { x[0].data(), x[1].data() };
        float const* scPtr[2] = { sc[0].data(), sc[1].data() };
        gate::Traces traces { gain.data(), det.data(), ouvert.data(), niveau.data() };
        m.traiter (canauxPtr, canaux, n, r, scPtr, lateraux, (drapeaux & 8) ? &traces : nullptr);

        // inputs from 1e6 up are silence, the output gain is at most +12 dB, and key
        // listen hears a band-limited copy: nothing sane comes near 1e8
        for (int c = 0; c < canaux; ++c)
            for (int i = 0; i < n; ++i)
                if (! (std::abs (x[c][(size_t) i]) < 1e8f))
                    std::abort();
        if (drapeaux & 8)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (gain[(size_t) i]) || ! std::isfinite (det[(size_t) i]) || ! std::isfinite (ouvert[(size_t) i]))
                    std::abort();
    }
    return 0;
}
