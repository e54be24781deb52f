# Describes every parameter of a generated dsp.ttl as an input control port too, after the
# wrapper's ports and in parameter order (branchement.cpp reads them so), and drops the
# patch:writable and patch:readable lists, so that hosts offer one control per parameter.
# cmake -DTTL=<dsp.ttl> -DPREMIER=<index of the first control port> -P controles.cmake
file(READ "${TTL}" texte)
if(texte MATCHES "lv2:index ${PREMIER} ;")
    return()
endif()

# Turtle's ";" would split a CMake list: blocks are listed by the blank lines between them.
string(REPLACE ";" "<pv>" texte "${texte}")
string(REPLACE "\n\n" ";" blocs "${texte}")
set(ports "")
set(index ${PREMIER})
foreach(bloc IN LISTS blocs)
    if(bloc MATCHES "^plug:([a-z_]+)\n\ta lv2:Parameter <pv>\n\trdfs:label (\"[^\"]*\") <pv>\n\trdfs:range atom:Float <pv>\n(.*) \\.$")
        set(symbole "${CMAKE_MATCH_1}")
        set(nom "${CMAKE_MATCH_2}")
        string(REPLACE "\n" "\n\t" reste "\t${CMAKE_MATCH_3}")
        string(APPEND ports " , [\n\t\ta lv2:InputPort , lv2:ControlPort <pv>\n\t\tlv2:index ${index} <pv>\n"
               "\t\tlv2:symbol \"${symbole}\" <pv>\n\t\tlv2:name ${nom} <pv>\n${reste} <pv>\n\t]")
        math(EXPR index "${index} + 1")
    elseif(bloc MATCHES "a lv2:Parameter")
        message(FATAL_ERROR "${TTL}: a parameter not described as expected:\n${bloc}")
    endif()
endforeach()
if(index EQUAL PREMIER)
    message(FATAL_ERROR "${TTL}: no parameter")
endif()
string(REPLACE ";" "\n\n" texte "${blocs}")

set(finPorts "\t] <pv>\n\topts:supportedOption")
string(FIND "${texte}" "${finPorts}" position)
if(position EQUAL -1)
    message(FATAL_ERROR "${TTL}: the port list does not end as expected")
endif()
string(REPLACE "${finPorts}" "\t]${ports} <pv>\n\topts:supportedOption" texte "${texte}")
string(REGEX REPLACE "\tpatch:(writable|readable)\n(\t\tplug:[a-z_]+ (,|<pv>)\n)+" "" texte "${texte}")
if(texte MATCHES "patch:writable|patch:readable")
    message(FATAL_ERROR "${TTL}: a property list is left")
endif()
string(REPLACE "<pv>" ";" texte "${texte}")
file(WRITE "${TTL}" "${texte}")
