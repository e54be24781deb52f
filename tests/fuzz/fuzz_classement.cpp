// Host track names into the classifier: any text, a type of the table or "not recognised".
#include "commun.h"
#include "gate/Analyse.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (std::uint8_t const* donnees, std::size_t taille)
{
    if (! texteValide (donnees, std::min<std::size_t> (taille, 4096)))
        return 0;
    const auto nom = juce::String::fromUTF8 ((char const*) donnees, (int) std::min<std::size_t> (taille, 4096));
    const int type = gate::typeDuNom (nom);
    if (type != gate::nonReconnu && (type < 0 || type >= (int) gate::typesSon.size()))
        std::abort();
    return 0;
}
