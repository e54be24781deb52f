#pragma once

#include "processeur/processeur.h"

// Sets a parameter in its own units, as the host or the editor would.
inline void regler (GateProcessor& p, char const* id, float valeur)
{
    auto* prm = p.parametres.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (valeur));
}
