# Runs vantelor-rendu once in DOSSIER and checks its exit code, its message (stdout
# when it succeeds, stderr when it fails) and the files it leaves.
file(MAKE_DIRECTORY ${DOSSIER})
foreach(f ${ABSENT} ${PRESENT})
    file(REMOVE ${DOSSIER}/${f})
endforeach()
if(FAUX)
    file(WRITE ${DOSSIER}/${FAUX} "ceci n'est pas du son\n")
endif()

string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND ${OUTIL} ${arguments}
    WORKING_DIRECTORY ${DOSSIER}
    RESULT_VARIABLE code OUTPUT_VARIABLE sortie ERROR_VARIABLE erreurs)

# A debug build of the framework greets on stderr; that line is not the tool's.
string(REGEX REPLACE "JUCE v[0-9][^\n]*\n" "" erreurs "${erreurs}")

if(NOT code STREQUAL CODE)
    message(FATAL_ERROR "code ${code}, attendu ${CODE}\nstdout: ${sortie}\nstderr: ${erreurs}")
endif()
if(CODE EQUAL 0)
    set(message "${sortie}")
    if(NOT erreurs STREQUAL "")
        message(FATAL_ERROR "stderr inattendu: ${erreurs}")
    endif()
else()
    set(message "${erreurs}")
    if(NOT sortie STREQUAL "")
        message(FATAL_ERROR "stdout inattendu: ${sortie}")
    endif()
endif()
if(NOT message MATCHES "${TEXTE}")
    message(FATAL_ERROR "message inattendu: ${message}\nattendu: ${TEXTE}")
endif()
if(PRESENT AND NOT EXISTS ${DOSSIER}/${PRESENT})
    message(FATAL_ERROR "${PRESENT} n'a pas été écrit")
endif()
if(ABSENT AND EXISTS ${DOSSIER}/${ABSENT})
    message(FATAL_ERROR "${ABSENT} ne devrait pas exister")
endif()
message(STATUS "${message}")
