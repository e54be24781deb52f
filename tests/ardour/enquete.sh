#!/usr/bin/env bash
# By hand, not run by ctest: enquete.sh <runs> <bundle folder> <work folder> [LV2|VST3|LV2+VST3|SANS ...]
# Runs the stereo case's steps (essai.lua, its analysis included) once per run and format,
# without essai.sh's retries, both plug-ins' journals on, and prints per run and step: Ardour's
# exit code (and glibc's last word when it died of a signal), each export channel's peak read
# from the WAV, the largest output peak the plug-in itself logged, and the analysis's failed
# checks. LV2+VST3 puts a track of each format in one session, each track exported alone;
# SANS the same two tracks without a plug-in, neither bundle installed: Ardour's own failures.
# A bad export with a sane journal points at the host; garbage in the journal points at us.
set -uo pipefail
runs=$1 artefacts=$2 racine=$3
shift 3
formats=${*:-LV2 VST3}
ici="$(cd "$(dirname "$0")" && pwd)"
limite=${VANTELOR_ARDOUR_LIMITE:-120}
mkdir -p "$racine"

crete_wav() {   # peak of each channel of a float WAV, in dBFS
    python3 - "$1" <<'PY'
import math, struct, sys
b = open(sys.argv[1], "rb").read()
p, canaux, debut, taille = 12, 0, 0, 0
while p + 8 <= len(b):
    ident, t = b[p:p+4], struct.unpack("<I", b[p+4:p+8])[0]
    if ident == b"fmt ": canaux = struct.unpack("<H", b[p+10:p+12])[0]
    if ident == b"data": debut, taille = p + 8, t
    p += 8 + t + (t & 1)
n = taille // (4 * canaux)
s = struct.unpack("<%df" % (n * canaux), b[debut:debut + 4 * n * canaux])
for c in range(canaux):
    k = s[c::canaux]
    m = math.nan if any(x != x for x in k) else max((abs(x) for x in k), default=0.0)
    texte = "empty" if not k else "silent" if m == 0 else "%+.1f" % (20 * math.log10(m)) if m < math.inf else str(m)
    print(texte, end=" ")
PY
}

crete_journal() {   # largest output peak the plug-in logged in a journal, per channel, in dBFS
    [ -f "$1" ] || { echo "no journal"; return; }
    awk '/ peaks in / { for (i = 1; i <= NF; ++i) if ($i == "out") { if ($(i+1) ~ /nan|inf/ || $(i+2) ~ /nan|inf/) f++; else { if ($(i+1) > a) a = $(i+1); if ($(i+2) > b) b = $(i+2) } n++ } }
         END { printf "%d blocks, out max %s %s%s", n, (a > 0 ? sprintf("%+.1f", 20*log(a)/log(10)) : a), (b > 0 ? sprintf("%+.1f", 20*log(b)/log(10)) : b), (f ? sprintf(", %d not finite", f) : "") }' "$1"
}

for ((r = 1; r <= runs; ++r)); do
    for format in $formats; do
        travail="$racine/$format-$r"
        rm -rf "$travail"
        mkdir -p "$travail/home/.lv2" "$travail/home/.vst3" "$travail/config"
        export HOME="$travail/home" XDG_CONFIG_HOME="$travail/config" XDG_CACHE_HOME="$travail/home/.cache"
        export VANTELOR_FORMAT=$format VANTELOR_CANAUX=2 VANTELOR_DOSSIER=$travail
        if [ "$format" != SANS ]; then
            ln -s "$artefacts/LV2/Vantelor.lv2" "$HOME/.lv2/"
            ln -s "$artefacts/VST3/Vantelor.vst3" "$HOME/.vst3/"
        fi
        export LV2_PATH="$HOME/.lv2"
        # The exports' folder suffixes and each one's plug-in.
        case $format in
            LV2+VST3) pistes="-LV2:LV2 -VST3:VST3" ;;
            SANS) pistes="-A: -B:" ;;
            *) pistes=":$format" ;;
        esac
        [[ "$format" = *VST3 ]] && LD_LIBRARY_PATH=/usr/lib/ardour7 timeout "$limite" /usr/lib/ardour7/ardour-vst3-scanner \
            "$HOME/.vst3/Vantelor.vst3" > /dev/null 2>&1
        for etape in creer regler rouvrir automatiser relire analyser; do
            numero=""
            [ $etape = regler ] && numero=1
            [ $etape = rouvrir ] && numero=2
            [ $etape = automatiser ] && numero=3
            [ $etape = relire ] && numero=4
            # A step Ardour died in is run again, as essai.sh does, at most three times, so
            # that the later steps still have a session; each attempt is reported, its
            # journals and log kept apart and its exports kept beside the next attempt's.
            for essai in 1 2 3; do
                nom="$racine/$format-$r.$etape"
                [ $essai -gt 1 ] && nom="$nom.essai$essai"
                export VANTELOR_LV2_JOURNAL="$nom.lv2.journal" VANTELOR_VST3_JOURNAL="$nom.vst3.journal"
                VANTELOR_ETAPE=$etape timeout -k 10 "$limite" ardour7-lua "$ici/essai.lua" < /dev/null > "$nom.log" 2>&1
                code=$?
                grep -q "^RESULTAT OK" "$nom.log" && res=ok || res=NOT-OK
                ligne="run $r $format $etape: exit $code result $res"
                [ $essai -gt 1 ] && ligne="run $r $format $etape (attempt $essai): exit $code result $res"
                mort=""
                [ $code -gt 128 ] && ! grep -q "^RESULTAT" "$nom.log" && mort=1
                [ -n "$mort" ] && ligne="$ligne ($(grep -aE "\(\): |corrupt|double free|Segmentation|terminate called" "$nom.log" | tail -n 1))"
                if [ -n "$numero" ]; then
                    for piste in $pistes; do
                        suffixe=${piste%%:*} greffe=${piste#*:}
                        wav=$(ls "$travail/export$numero$suffixe"/*.wav 2>/dev/null | head -n 1)
                        ligne="$ligne; export$suffixe peaks dBFS: $([ -n "$wav" ] && crete_wav "$wav" || echo none)"
                        [ "$greffe" = LV2 ] && ligne="$ligne; LV2 journal: $(crete_journal "$VANTELOR_LV2_JOURNAL")"
                        [ "$greffe" = VST3 ] && ligne="$ligne; VST3 journal: $(crete_journal "$VANTELOR_VST3_JOURNAL")"
                        [ -n "$mort" ] && [ -d "$travail/export$numero$suffixe" ] && cp -a "$travail/export$numero$suffixe" "$travail/export$numero$suffixe.essai$essai"
                    done
                fi
                echo "$ligne"
                [ -z "$mort" ] && break
            done
            [ $etape = analyser ] && grep "^ECHEC" "$nom.log"
            [ $etape = creer ] && [ $res != ok ] && break
        done
    done
done
