# Puts the factory presets in the LV2 bundle in place of the wrapper's own.
# The wrapper exports every program as a preset; the processor's one program has no name
# and no settings of its own, so it would be a blank, do-nothing entry in hosts' menus.
# cmake -DBUNDLE=<Vantelor.lv2> -DPREREGLAGES=<generated lv2 folder> -P prereglages.cmake
set(manifeste "${BUNDLE}/manifest.ttl")
file(READ "${manifeste}" texte)
string(REGEX REPLACE "<[^>\n]*:preset[0-9]+>\n\ta pset:Preset ;[^\n]*\n[^\n]*\n[^\n]*\n\tstate:state \\[[^]]*\\] \\.\n\n?" ""
       texte "${texte}")
if(texte MATCHES "pset:Preset")
    message(FATAL_ERROR "${manifeste}: a preset of the wrapper's is left")
endif()
file(READ "${PREREGLAGES}/manifeste.ttl" entrees)
file(WRITE "${manifeste}" "${texte}\n${entrees}")
file(COPY "${PREREGLAGES}/prereglages.ttl" DESTINATION "${BUNDLE}")
